// Writing a boot shard out of bundle archives.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "quillmarsh/dat/archive_source.hpp"
#include "quillmarsh/dat/archive_verify.hpp"
#include "quillmarsh/tools/atomic_file.hpp"
#include "quillmarsh/tools/dat_shard.hpp"

namespace quillmarsh::tools {

namespace {

using FileKey = BootShardReport::FileKey;
using Copy = std::pair<const dat::QmaReader*, dat::QmaEntry>;

ToolError failure(std::string text) { return ToolError::Operation{std::move(text)}; }

std::string entry_name(std::string_view namespace_, std::uint32_t id) {
  return fmt::format("{}:0x{:08X}", namespace_, id);
}

// The entry that answers (namespace, id), by MultiArchiveSource's rule: the first bundle that has it;
// damage in a bundle that has the entry is an error, not a reason to look further.
ToolResult<std::optional<Copy>> locate(const dat::MultiArchiveSource& source, const FileKey& key) {
  for (const auto& reader : source.readers()) {
    auto entry = reader.find_entry_in_namespace(key.first, key.second);
    if (entry) return std::make_optional(Copy{&reader, *entry});
    if (entry.error().get_if<dat::DatError::NotFound>() == nullptr) {
      return tool_fail(failure(fmt::format("{}: {}", entry_name(key.first, key.second), entry.error().to_string())));
    }
  }
  return std::nullopt;
}

// Every core-namespace entry of the bundles, the first bundle's copy of each id.
ToolResult<void> collect_core(const dat::MultiArchiveSource& source, BootShardReport& report,
                              std::vector<Copy>& copies) {
  std::set<std::uint32_t> core_ids;
  for (const auto& reader : source.readers()) {
    for (const auto& span : reader.namespaces()) {
      if (span.namespace_.label() != dat::CORE_NAMESPACE) continue;
      auto scanned = dat::scan_index_records(
          reader, span.start_index, span.entry_count, [&](std::uint32_t, const dat::QmaEntry& entry) {
            if (core_ids.insert(entry.file_id).second) {
              report.core.emplace_back(std::string(dat::CORE_NAMESPACE), entry.file_id);
              copies.emplace_back(&reader, entry);
            }
            return true;
          });
      if (!scanned) return tool_fail(failure(scanned.error().to_string()));
    }
  }
  return {};
}

ToolResult<void> write_copies(const std::vector<Copy>& copies, const std::filesystem::path& output,
                              OperationProgress& progress) {
  auto cannot_write = [&](const dat::DatError& error) {
    return tool_fail(failure(fmt::format("cannot write {}: {}", output.string(), error.to_string())));
  };
  auto out = AtomicFile::create(output);
  if (!out) return tl::unexpected(std::move(out.error()));
  auto writer = dat::QmaStreamWriter::create_on_descriptor(out->descriptor(), out->temp_path());
  if (!writer)
    return tool_fail(failure(fmt::format("cannot create {}: {}", output.string(), writer.error().to_string())));
  progress.start(copies.size());
  for (const auto& [reader, entry] : copies) {
    const std::string label(entry.namespace_.label());
    auto data = reader->read_entry_data(entry);
    if (!data)
      return tool_fail(failure(fmt::format("{}: {}", entry_name(label, entry.file_id), data.error().to_string())));
    const std::size_t size = data->size();
    if (auto added = writer->add(label, entry.file_id, entry.type_id, std::move(*data)); !added) {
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
  std::vector<dat::QmaReader> readers;
  for (const auto& path : options.bundles) {
    auto reader = dat::QmaReader::open(path);
    if (!reader) return tool_fail(archive_open_error(path, reader.error()));
    readers.push_back(std::move(*reader));
  }
  const dat::MultiArchiveSource source(std::move(readers));

  BootShardReport report;
  report.spawn = options.spawn & 0xFFFF;
  const dat::KeepSet keep = compute_boot_keep_set(source, options.spawn);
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
  if (!options.output) return report;

  if (auto written = write_copies(copies, *options.output, progress_or_none(progress)); !written) {
    return tl::unexpected(std::move(written.error()));
  }
  std::error_code ec;
  report.bytes_out = std::filesystem::file_size(*options.output, ec);
  return report;
}

}  // namespace quillmarsh::tools
