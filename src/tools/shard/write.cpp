// Writing a boot shard out of bundles: archives, the client's DAT files or content directories.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "quillmarsh/dat/archive_digest.hpp"
#include "quillmarsh/dat/archive_source.hpp"
#include "quillmarsh/dat/archive_verify.hpp"
#include "quillmarsh/tools/atomic_file.hpp"
#include "quillmarsh/tools/content_kind.hpp"
#include "quillmarsh/tools/content_source.hpp"
#include "quillmarsh/tools/dat_shard.hpp"
#include "quillmarsh/tools/model_dependencies.hpp"

namespace quillmarsh::tools {

namespace {

using FileKey = BootShardReport::FileKey;
// One planned file and where it comes from: an archive entry (kept with its type id), or a DAT or
// directory input's file (stored with its kind code).
struct Copy {
  const ContentInput* input = nullptr;
  std::string namespace_;
  std::uint32_t file_id = 0;
  std::optional<dat::QmaEntry> archive_entry;
  std::optional<dat::DatEntry> dat_entry;
};

ToolError failure(std::string text) { return ToolError::Operation{std::move(text)}; }

std::string entry_name(std::string_view namespace_, std::uint32_t id) {
  return fmt::format("{}:0x{:08X}", namespace_, id);
}

// Whether one input holds (namespace, id): the entry that says where, or NotFound.
dat::DatResult<Copy> locate_in(const ContentInput& input, const FileKey& key) {
  Copy copy{&input, key.first, key.second, std::nullopt, std::nullopt};
  if (input.archive) {
    auto entry = input.archive->find_entry_in_namespace(key.first, key.second);
    if (!entry) return tl::unexpected(std::move(entry.error()));
    copy.archive_entry = *entry;
    return copy;
  }
  if (key.first != input.namespace_) return dat::dat_fail(dat::DatError::NotFound{key.second});
  if (input.container) {
    auto entry = input.container->find(key.second);
    if (!entry) return tl::unexpected(std::move(entry.error()));
    if (!*entry) return dat::dat_fail(dat::DatError::NotFound{key.second});
    copy.dat_entry = **entry;
    return copy;
  }
  // A directory: present when its file reads (it is read again when copied).
  auto bytes = input.source->get_file_by_key(dat::ResourceKey{key.first, key.second});
  if (!bytes) return tl::unexpected(std::move(bytes.error()));
  return copy;
}

// The entry that answers (namespace, id), by ContentSource's rule: the first bundle that has it;
// damage in a bundle that has the entry is an error, not a reason to look further.
ToolResult<std::optional<Copy>> locate(const ContentSource& source, const FileKey& key) {
  for (const auto& input : source.inputs()) {
    auto copy = locate_in(input, key);
    if (copy) return std::make_optional(std::move(*copy));
    if (copy.error().get_if<dat::DatError::NotFound>() == nullptr) {
      return tool_fail(failure(fmt::format("{}: {}", entry_name(key.first, key.second), copy.error().to_string())));
    }
  }
  return std::nullopt;
}

// The bytes and type id of one copy.
dat::DatResult<std::pair<Bytes, std::uint32_t>> read_copy(const Copy& copy) {
  if (copy.archive_entry) {
    auto data = copy.input->archive->read_entry_data(*copy.archive_entry);
    if (!data) return tl::unexpected(std::move(data.error()));
    return std::make_pair(std::move(*data), copy.archive_entry->type_id);
  }
  auto data = copy.dat_entry ? copy.input->container->read(*copy.dat_entry)
                             : copy.input->source->get_file_by_key(dat::ResourceKey{copy.namespace_, copy.file_id});
  if (!data) return tl::unexpected(std::move(data.error()));
  return std::make_pair(std::move(*data), content_kind_code(copy.namespace_, copy.file_id));
}

// Every core-namespace entry of the bundles, the first bundle's copy of each id. A bundle's content
// digest describes that bundle and is not carried along (the shard gets its own when asked for).
ToolResult<void> collect_core(const ContentSource& source, BootShardReport& report, std::vector<Copy>& copies) {
  std::set<std::uint32_t> core_ids;
  for (const auto& input : source.inputs()) {
    if (!input.archive) continue;
    const dat::QmaReader& reader = *input.archive;
    for (const auto& span : reader.namespaces()) {
      if (span.namespace_.label() != dat::CORE_NAMESPACE) continue;
      auto scanned = dat::scan_index_records(
          reader, span.start_index, span.entry_count, [&](std::uint32_t, const dat::QmaEntry& entry) {
            if (dat::is_content_digest_key(entry.namespace_, entry.file_id)) return true;
            if (core_ids.insert(entry.file_id).second) {
              report.core.emplace_back(std::string(dat::CORE_NAMESPACE), entry.file_id);
              copies.push_back(Copy{&input, std::string(dat::CORE_NAMESPACE), entry.file_id, entry, std::nullopt});
            }
            return true;
          });
      if (!scanned) return tool_fail(failure(scanned.error().to_string()));
    }
  }
  return {};
}

// What the walks from the landblock info files could not follow: a setup, graphics object, surface,
// surface texture or texture that cannot be read or does not decode ends its branch of the walk, and
// what it references is left out. The dependency graph walks as the plan does and marks such files.
void add_walk_warnings(const dat::ResourceSource& source, std::uint32_t spawn, unsigned radius,
                       std::vector<BootPlanWarning>& warnings) {
  std::set<std::pair<std::string, std::uint32_t>> reported;
  for (const std::uint32_t landblock : spawn_neighborhood_cells(spawn, radius)) {
    for (const DependencyNode& node : landblock_dependencies(source, landblock).nodes) {
      // The landblock info is reported by the plan; the plan neither decodes landblock files nor follows palettes.
      if (node.status != DependencyStatus::Undecodable || node.kind == "landblock" || node.kind == "landblock_info" ||
          node.kind == "palette" || !reported.insert({node.namespace_, node.id}).second) {
        continue;
      }
      warnings.push_back(
          {node.namespace_, node.id,
           fmt::format("{} cannot be used, what it references is left out: {}", node.kind, node.detail)});
    }
  }
}

ToolResult<void> write_copies(const std::vector<Copy>& copies, const std::filesystem::path& output,
                              bool content_digests, OperationProgress& progress) {
  auto cannot_write = [&](const dat::DatError& error) {
    return tool_fail(failure(fmt::format("cannot write {}: {}", output.string(), error.to_string())));
  };
  auto out = AtomicFile::create(output);
  if (!out) return tl::unexpected(std::move(out.error()));
  auto writer = dat::QmaStreamWriter::create_on_descriptor(out->descriptor(), out->temp_path());
  if (!writer)
    return tool_fail(failure(fmt::format("cannot create {}: {}", output.string(), writer.error().to_string())));
  if (auto digests = writer->set_content_digests(content_digests); !digests) return cannot_write(digests.error());
  progress.start(copies.size());
  for (const Copy& copy : copies) {
    auto data = read_copy(copy);
    if (!data) {
      return tool_fail(
          failure(fmt::format("{}: {}", entry_name(copy.namespace_, copy.file_id), data.error().to_string())));
    }
    const std::size_t size = data->first.size();
    if (auto added = writer->add(copy.namespace_, copy.file_id, data->second, std::move(data->first)); !added) {
      return cannot_write(added.error());
    }
    progress.advance(1, size);
  }
  if (auto finished = std::move(*writer).finish(); !finished) return cannot_write(finished.error());
  if (auto committed = out->commit(); !committed) return committed;
  progress.finish();
  return {};
}

}  // namespace

ToolResult<BootShardReport> write_boot_shard(const BootShardOptions& options, OperationProgress* progress) {
  if (options.radius > MAX_BOOT_RADIUS) {
    return tool_fail(failure(fmt::format("the boot radius {} is more than {}, which already takes the whole grid",
                                         options.radius, MAX_BOOT_RADIUS)));
  }
  if (options.output) {
    if (auto usable = check_output_path(*options.output); !usable) return tl::unexpected(std::move(usable.error()));
  }
  auto opened = ContentSource::open(options.bundles);
  if (!opened) return tl::unexpected(std::move(opened.error()));
  const ContentSource& source = *opened;

  BootShardReport report;
  report.spawn = options.spawn & 0xFFFF;
  const dat::KeepSet keep = compute_boot_keep_set(source, options.spawn, &report.warnings, options.radius);
  add_walk_warnings(source, options.spawn, options.radius, report.warnings);
  std::vector<FileKey> planned;
  planned.reserve(keep.size());
  for (const auto& id : keep) planned.emplace_back(id.namespace_, id.file_id);
  std::sort(planned.begin(), planned.end());
  report.planned = planned.size();

  std::vector<Copy> copies;
  for (const auto& key : planned) {
    auto found = locate(source, key);
    if (!found) return tl::unexpected(std::move(found.error()));
    if (*found) {
      report.written.push_back(key);
      copies.push_back(**found);
    } else {
      report.missing.push_back(key);
    }
  }
  if (auto core = collect_core(source, report, copies); !core) return tl::unexpected(std::move(core.error()));
  const FileKey spawn_file{std::string(dat::EOR_CELL_NAMESPACE), landblock_file_id(options.spawn)};
  if (std::binary_search(report.missing.begin(), report.missing.end(), spawn_file)) {
    report.warnings.push_back({spawn_file.first, spawn_file.second,
                               fmt::format("the spawn landblock 0x{:04X} is in none of the bundles", report.spawn)});
  }
  if (options.strict && !report.warnings.empty()) {
    std::string text = "incomplete boot shard, nothing written: ";
    for (std::size_t i = 0; i < report.warnings.size(); ++i) {
      text += (i == 0 ? "" : "; ") + report.warnings[i].to_string();
    }
    return tool_fail(failure(std::move(text)));
  }
  if (!options.output) return report;

  if (auto written = write_copies(copies, *options.output, options.content_digests, progress_or_none(progress));
      !written) {
    return tl::unexpected(std::move(written.error()));
  }
  std::error_code ec;
  report.bytes_out = std::filesystem::file_size(*options.output, ec);
  return report;
}

}  // namespace quillmarsh::tools
