// Packing: inputs are streamed into the archive writer, the files of directories and DAT files read a
// bounded way ahead; only the parsed setups and motion tables (and, at the end, the animations they reference) are
// held for the kinematics derivation. The output is written to an AtomicFile's descriptor.
#include "quillmarsh/tools/pack.hpp"

#include "quillmarsh/dat/archive_verify.hpp"
#include "quillmarsh/tools/atomic_file.hpp"
#include "quillmarsh/tools/content_source.hpp"
#include "tools/pack/input_prefetch.hpp"
#include "tools/pack/kinematics_gatherer.hpp"
#include "tools/pack/pack_inputs.hpp"

namespace quillmarsh::tools {

namespace {

using namespace packing;

ToolResult<PackInput> open_input(const std::filesystem::path& given, const PackOptions& options) {
  const std::filesystem::path path = without_trailing_separator(given);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    if (options.tree) return list_tree_input(path);
    auto namespace_ = resolve_namespace_hint(options.namespace_, path, options.hint);
    if (!namespace_) return tl::unexpected(std::move(namespace_.error()));
    return list_directory_input(path, *namespace_);
  }
  if (!std::filesystem::exists(path, ec)) return tool_fail(ToolError::DatOpen{path, "no such file or directory"});
  auto format = detect_content_format(path);
  if (!format) return tl::unexpected(std::move(format.error()));
  if (*format == ContentFormat::DatContainer) {
    auto container = dat::DatContainer::open(path);
    if (!container) return tool_fail(ToolError::DatOpen{path, container.error().to_string()});
    std::string namespace_;
    if (options.namespace_ || options.hint) {
      auto resolved = resolve_namespace_hint(options.namespace_, path, options.hint);
      if (!resolved) return tl::unexpected(std::move(resolved.error()));
      namespace_ = std::move(*resolved);
    } else {
      namespace_ = dat_input_namespace(container->header(), path, std::nullopt);
    }
    return list_dat_input(path, std::make_shared<const dat::DatContainer>(std::move(*container)), namespace_);
  }
  return open_archive_input(path);
}

// Everything between opening the inputs and finishing the archive.
class Packer {
 public:
  Packer(const PackOptions& options, PackProgress& progress, dat::QmaStreamWriter& writer)
      : options_(options), writer_(writer), manifest_(manifest_for_profile(options.profile)), progress_(progress) {}

  ToolResult<void> run(std::vector<PackInput>& inputs, PackSummary& summary) {
    std::uint64_t total = 0;
    for (const auto& input : inputs) total += input.file_count();
    progress_.start(total);
    for (const auto& input : inputs) {
      summary.skipped_names += input.skipped;
      if (input.archive) {
        if (auto done = pack_archive_input(*input.archive, summary); !done) return done;
      } else if (auto done = pack_files(input.files, summary); !done) {
        return done;
      }
    }
    if (options_.derive) {
      auto emitted = gatherer_.emit(writer_, options_.output);
      if (!emitted) return tl::unexpected(std::move(emitted.error()));
      summary.derived = emitted->derived;
      summary.kinematics_tables = emitted->motion_tables;
      summary.kinematics_setups = emitted->setups;
      ++summary.files_written;
    }
    progress_.finish();
    return {};
  }

 private:
  ToolResult<void> pack_files(const std::vector<InputFile>& files, PackSummary& summary) {
    std::optional<InputPrefetcher> ahead;
    if (options_.read_ahead) ahead.emplace(files);
    for (const InputFile& file : files) {
      auto bytes = ahead ? ahead->next() : read_input_file(file);
      if (divert_existing_asset(file.namespace_, file.id, &file)) continue;
      if (!bytes) return tl::unexpected(std::move(bytes.error()));
      if (auto done = take(file.namespace_, file.id, file.type_id, std::move(*bytes), &file, summary); !done) {
        return done;
      }
    }
    return {};
  }

  ToolResult<void> pack_archive_input(const dat::QmaReader& reader, PackSummary& summary) {
    std::optional<ToolError> error;
    auto scanned =
        dat::scan_index_records(reader, 0, reader.header().entry_count, [&](std::uint32_t, const dat::QmaEntry& entry) {
          const std::string label(entry.namespace_.label());
          const FileLocation location = std::make_pair(&reader, entry);
          if (divert_existing_asset(label, entry.file_id, location)) return true;
          auto data = read_location(location, entry.file_id);
          if (!data) {
            error = std::move(data.error());
            return false;
          }
          auto done = take(label, entry.file_id, entry.type_id, std::move(*data), location, summary);
          if (!done) error = std::move(done.error());
          return done.has_value();
        });
    if (!scanned) return tool_fail(ToolError::Operation{scanned.error().to_string()});
    if (error) return tl::unexpected(std::move(*error));
    return {};
  }

  // An input's own kinematics asset is not copied when a new one is derived (see KinematicsGatherer).
  bool divert_existing_asset(std::string_view namespace_, std::uint32_t id, const FileLocation& location) {
    if (!options_.derive || namespace_ != dat::CORE_NAMESPACE || id != MOTION_KINEMATICS_FILE_ID) return false;
    gatherer_.observe_existing_asset(location);
    progress_.advance(1, 0);
    return true;
  }

  ToolResult<void> take(const std::string& namespace_, std::uint32_t id, std::uint32_t type_id, Bytes bytes,
                        const FileLocation& location, PackSummary& summary) {
    ++summary.files_seen;
    summary.bytes_in += bytes.size();
    progress_.advance(1, bytes.size());
    if (options_.derive) {
      if (auto seen = gatherer_.observe(namespace_, id, bytes, location); !seen) return seen;
    }
    if (!keep(namespace_, id, type_id)) {
      ++summary.pruned;
      return {};
    }
    if (auto added = writer_.add(namespace_, id, type_id, std::move(bytes)); !added) {
      return tool_fail(ToolError::QmaWrite{options_.output, added.error().to_string()});
    }
    ++summary.files_written;
    return {};
  }

  bool keep(std::string_view namespace_, std::uint32_t id, std::uint32_t type_id) const {
    if (!manifest_ || namespace_ == dat::CORE_NAMESPACE) return true;
    return manifest_->should_keep_entry(namespace_, id, static_cast<dat::DatFileType>(type_id));
  }

  const PackOptions& options_;
  dat::QmaStreamWriter& writer_;
  std::optional<dat::StripperManifest> manifest_;
  KinematicsGatherer gatherer_;
  PackProgress& progress_;
};

ToolResult<dat::QmaStreamWriter> open_writer(const PackOptions& options, const AtomicFile& out) {
  auto writer = dat::QmaStreamWriter::create_on_descriptor(out.descriptor(), out.temp_path());
  if (!writer) return tool_fail(ToolError::QmaWrite{options.output, writer.error().to_string()});
  writer->compress = options.compress;
  if (auto buffered = writer->set_write_buffer_size(options.write_buffer_bytes); !buffered) {
    return tool_fail(ToolError::Operation{buffered.error().to_string()});
  }
  if (options.jobs > 1 && writer->compress) {
    // Entries are still written in input order: the archive is the same whatever the thread count.
    if (auto workers = writer->set_compression_workers(options.jobs); !workers) {
      return tool_fail(ToolError::Operation{workers.error().to_string()});
    }
  }
  return std::move(*writer);
}

}  // namespace

ToolResult<PackSummary> pack(const PackOptions& options, PackProgress* progress) {
  PackSummary summary;
  std::vector<PackInput> inputs;
  inputs.reserve(options.inputs.size());  // archive readers are referred to by address while packing
  for (const auto& path : options.inputs) {
    auto input = open_input(path, options);
    if (!input) return tl::unexpected(std::move(input.error()));
    inputs.push_back(std::move(*input));
  }
  summary.inputs = inputs.size();

  auto out = AtomicFile::create(options.output);
  if (!out) return tl::unexpected(std::move(out.error()));
  auto writer = open_writer(options, *out);
  if (!writer) return tl::unexpected(std::move(writer.error()));
  Packer packer(options, progress_or_none(progress), *writer);
  if (auto packed = packer.run(inputs, summary); !packed) return tl::unexpected(std::move(packed.error()));
  if (auto finished = std::move(*writer).finish(); !finished) {
    return tool_fail(ToolError::QmaWrite{options.output, finished.error().to_string()});
  }
  if (auto committed = out->commit(); !committed) return tl::unexpected(std::move(committed.error()));
  std::error_code ec;
  summary.bytes_out = std::filesystem::file_size(options.output, ec);
  return summary;
}

}  // namespace quillmarsh::tools
