// Packing: inputs are streamed into the archive writer, the files of directories and DAT files read a
// bounded way ahead; only the parsed setups and motion tables (and, at the end, the animations they reference) are
// held for the kinematics derivation. The output is written to an AtomicFile's descriptor.
#include "quillmarsh/tools/pack.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <new>

#include "common/internal/fd_io.hpp"
#include "common/internal/text.hpp"
#include "quillmarsh/dat/archive_digest.hpp"
#include "quillmarsh/dat/archive_verify.hpp"
#include "quillmarsh/tools/atomic_file.hpp"
#include "quillmarsh/tools/content_source.hpp"
#include "tools/pack/input_prefetch.hpp"
#include "tools/pack/kinematics_gatherer.hpp"
#include "tools/pack/namespaces.hpp"
#include "tools/pack/overlay_plan.hpp"
#include "tools/pack/pack_inputs.hpp"

namespace quillmarsh::tools {

namespace {

using namespace packing;

ToolResult<PackInput> open_input(const std::filesystem::path& given, const PackOptions& options) {
  const std::filesystem::path path = without_trailing_separator(given);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    if (options.tree) return list_tree_input(path, options.list_skipped);
    auto namespace_ = resolve_namespace_hint(options.namespace_, path, options.hint);
    if (!namespace_) return tl::unexpected(std::move(namespace_.error()));
    return list_directory_input(path, *namespace_, options.list_skipped);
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

// The error for a failed write of the archive: a system error ("No space left on device") names the
// archive as the user gave it, not its temporary file.
ToolError archive_write_error(const std::filesystem::path& output, const dat::DatError& error) {
  if (const auto* io = error.get_if<dat::DatError::Io>(); io != nullptr && io->error.os_errno != 0) {
    return ToolError::Operation{
        fmt::format("cannot write {}: {}", output.string(), internal::errno_message(io->error.os_errno))};
  }
  return ToolError::QmaWrite{output, error.to_string()};
}

std::string_view profile_name(ConversionProfile profile) {
  switch (profile) {
    case ConversionProfile::Pruned:
      return "pruned";
    case ConversionProfile::Micro:
      return "micro";
    case ConversionProfile::Full:
      break;
  }
  return "full";
}

// Everything between opening the inputs and finishing the archive.
class Packer {
 public:
  Packer(const PackOptions& options, PackProgress& progress, dat::QmaStreamWriter& writer)
      : options_(options), writer_(writer), manifest_(manifest_for_profile(options.profile)), progress_(progress) {}

  ToolResult<void> run(std::vector<PackInput>& inputs, PackSummary& summary) {
    inputs_ = &inputs;
    summary.dropped_by_rule.assign(options_.drop.size(), 0);
    if (options_.replace) {
      // The content digest entry is never copied from an input: it stays out of the plan as well.
      auto plan = OverlayPlan::build(inputs, [this](std::string_view namespace_, std::uint32_t id) {
        return has_own_rule(namespace_, id) || (namespace_ == dat::CORE_NAMESPACE && id == dat::CONTENT_DIGEST_FILE_ID);
      });
      if (!plan) return tl::unexpected(std::move(plan.error()));
      plan_ = std::move(*plan);
    }
    std::uint64_t total = 0;
    for (const auto& input : inputs) total += input.file_count();
    progress_.start(total);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      PackInput& input = inputs[i];
      current_ = &input;
      current_index_ = i;
      summary.skipped_names += input.skipped;
      std::move(input.skipped_files.begin(), input.skipped_files.end(), std::back_inserter(summary.skipped));
      if (input.archive) {
        if (auto done = pack_archive_input(*input.archive, summary); !done) return done;
      } else if (auto done = pack_files(input.files, summary); !done) {
        return done;
      }
    }
    current_ = nullptr;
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

  // The input being read, for an error that can name nothing closer; null once the inputs are done.
  const PackInput* current_input() const { return current_; }

  ToolError write_error(const dat::DatError& error) const { return archive_write_error(options_.output, error); }

 private:
  // What becomes of one input file: packed as usual, left out, or (WriteWinner) packed from the copy of
  // a later input. Only reads the options and the plan, so the read-ahead thread may ask too.
  struct Route {
    enum class Kind { Pack, Dropped, Replaced, AlreadyWritten, WriteWinner };
    Kind kind = Kind::Pack;
    std::size_t rule = 0;                   // Dropped: the drop rule
    const OverlayWinner* winner = nullptr;  // WriteWinner
  };
  Route route(std::size_t input, std::string_view namespace_, std::uint32_t id) const {
    for (std::size_t r = 0; r < options_.drop.size(); ++r) {
      if (options_.drop[r].matches(namespace_, id)) return {Route::Kind::Dropped, r};
    }
    const auto decision = plan_.decide(input, namespace_, id);
    switch (decision.action) {
      case OverlayPlan::Action::Keep:
        return {};
      case OverlayPlan::Action::Replaced:
        return {Route::Kind::Replaced};
      case OverlayPlan::Action::AlreadyWritten:
        return {Route::Kind::AlreadyWritten};
      case OverlayPlan::Action::WriteWinner:
        return {Route::Kind::WriteWinner, 0, decision.winner};
    }
    return {};
  }

  // Counts (and with list_skipped lists) a file that a route leaves unread; false for the routes that
  // pack something.
  bool pass_over(const Route& route, std::string_view namespace_, std::uint32_t id, const FileLocation& location,
                 PackSummary& summary) {
    switch (route.kind) {
      case Route::Kind::Pack:
        return false;
      case Route::Kind::WriteWinner:  // the first holder's copy gives way to a later one
        ++summary.replaced;
        note_skipped("replaced by a later input", namespace_, id, location, summary);
        return false;
      case Route::Kind::Dropped:
        ++summary.dropped;
        ++summary.dropped_by_rule[route.rule];
        note_skipped("dropped by --drop", namespace_, id, location, summary);
        break;
      case Route::Kind::Replaced:
        ++summary.replaced;
        note_skipped("replaced by a later input", namespace_, id, location, summary);
        break;
      case Route::Kind::AlreadyWritten:
        break;
    }
    progress_.advance(1, 0);
    return true;
  }

  // The content a route reads for `file` of input `input`: its own, the winner's, or none.
  ToolResult<InputContent> read_routed(std::size_t input, const InputFile& file) const {
    const Route routed = route(input, file.namespace_, file.id);
    if (routed.kind == Route::Kind::Pack) return read_input_content(file);
    if (routed.kind != Route::Kind::WriteWinner) return InputContent{};
    if (const auto* winner = std::get_if<const InputFile*>(&routed.winner->location))
      return read_input_content(**winner);
    auto bytes = read_location(routed.winner->location, file.id);
    if (!bytes) return tl::unexpected(std::move(bytes.error()));
    return InputContent{std::move(*bytes), std::nullopt, 0};
  }

  ToolResult<void> pack_files(const std::vector<InputFile>& files, PackSummary& summary) {
    const std::size_t input = current_index_;
    std::optional<InputPrefetcher> ahead;
    if (options_.read_ahead) {
      ahead.emplace(files, [this, input](const InputFile& file) { return read_routed(input, file); });
    }
    for (const InputFile& file : files) {
      auto content = ahead ? ahead->next() : read_routed(input, file);
      const Route routed = route(input, file.namespace_, file.id);
      if (routed.kind == Route::Kind::Dropped && pass_over(routed, file.namespace_, file.id, &file, summary)) continue;
      if (divert_existing_asset(file.namespace_, file.id, &file) || skip_input_digest(file.namespace_, file.id)) {
        continue;
      }
      if (pass_over(routed, file.namespace_, file.id, &file, summary)) continue;
      if (!content) return tl::unexpected(std::move(content.error()));
      // The copy whose bytes were read: this file, or a later input's that replaces it.
      const InputFile* source = &file;
      if (routed.kind == Route::Kind::WriteWinner) {
        const auto* winner = std::get_if<const InputFile*>(&routed.winner->location);
        if (winner == nullptr) {
          if (auto done = take(file.namespace_, file.id, routed.winner->type_id, std::move(content->bytes),
                               routed.winner->location, summary);
              !done)
            return done;
          continue;
        }
        source = *winner;
      }
      auto done = content->large ? take_large(*source, *content->large, content->size, summary)
                                 : take(source->namespace_, source->id, source->type_id, std::move(content->bytes),
                                        source, summary);
      if (!done) return done;
    }
    return {};
  }

  // A later input's copy, written where the first input that holds the file would have written it.
  ToolResult<void> take_winner(const std::string& namespace_, std::uint32_t id, const OverlayWinner& winner,
                               PackSummary& summary) {
    if (const auto* file = std::get_if<const InputFile*>(&winner.location)) {
      auto content = read_input_content(**file);
      if (!content) return tl::unexpected(std::move(content.error()));
      if (content->large) return take_large(**file, *content->large, content->size, summary);
      return take(namespace_, id, winner.type_id, std::move(content->bytes), *file, summary);
    }
    auto bytes = read_location(winner.location, id);
    if (!bytes) return tl::unexpected(std::move(bytes.error()));
    return take(namespace_, id, winner.type_id, std::move(*bytes), winner.location, summary);
  }

  // A file too large to hold is streamed from its open descriptor into the archive. Only a setup or
  // motion table the kinematics derivation must decode is read whole first.
  ToolResult<void> take_large(const InputFile& file, const dat::File& handle, std::uint64_t size,
                              PackSummary& summary) {
    if (options_.derive && KinematicsGatherer::parses(file.namespace_, file.id)) {
      Bytes bytes;
      try {
        bytes.resize(static_cast<std::size_t>(size));
      } catch (const std::bad_alloc&) {
        return tool_fail(out_of_memory_reading(file));
      }
      if (auto read = read_large_piece(file, handle, 0, bytes); !read) return read;
      return take(file.namespace_, file.id, file.type_id, std::move(bytes), &file, summary);
    }
    ++summary.files_seen;
    summary.bytes_in += size;
    progress_.advance(1, size);
    if (options_.derive) {
      if (auto seen = gatherer_.observe(file.namespace_, file.id, {}, &file); !seen) return seen;
    }
    if (!keep(file.namespace_, file.id, file.type_id)) {
      note_pruned(file.namespace_, file.id, &file, summary);
      return {};
    }
    std::optional<ToolError> read_error;
    const dat::EntryReader read = [&](std::uint64_t offset, std::span<std::uint8_t> out) -> dat::DatResult<void> {
      auto piece = read_large_piece(file, handle, offset, out);
      if (piece) return {};
      read_error = std::move(piece.error());
      return dat::dat_fail(dat::DatError::Other{"cannot read the input"});
    };
    if (auto added = writer_.add_streamed(file.namespace_, file.id, file.type_id, size, read); !added) {
      if (read_error) return tl::unexpected(std::move(*read_error));
      return tl::unexpected(add_error(file.namespace_, file.id, &file, added.error()));
    }
    ++summary.files_written;
    return {};
  }

  ToolResult<void> pack_archive_input(const dat::QmaReader& reader, PackSummary& summary) {
    std::optional<ToolError> error;
    auto scanned =
        dat::scan_index_records(reader, 0, reader.header().entry_count, [&](std::uint32_t, const dat::QmaEntry& entry) {
          const std::string label(entry.namespace_.label());
          const FileLocation location = std::make_pair(&reader, entry);
          if (auto checked = dat::check_index_record(reader, entry); !checked) {
            const auto* corrupt = checked.error().get_if<dat::DatError::Corruption>();
            error = ToolError::Operation{fmt::format(
                "cannot pack entry {}:0x{:08X} of {}: {}", dat::printable_namespace(entry.namespace_.bytes()),
                entry.file_id, current_->path.string(), corrupt ? corrupt->reason : checked.error().to_string())};
            return false;
          }
          const Route routed = route(current_index_, label, entry.file_id);
          if (routed.kind == Route::Kind::Dropped && pass_over(routed, label, entry.file_id, location, summary)) {
            return true;
          }
          if (divert_existing_asset(label, entry.file_id, location) || skip_input_digest(label, entry.file_id)) {
            return true;
          }
          if (pass_over(routed, label, entry.file_id, location, summary)) return true;
          if (routed.kind == Route::Kind::WriteWinner) {
            auto done = take_winner(label, entry.file_id, *routed.winner, summary);
            if (!done) error = std::move(done.error());
            return done.has_value();
          }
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

  // Keys that never reach the overlay plan: the kinematics asset when it is derived anew.
  bool has_own_rule(std::string_view namespace_, std::uint32_t id) const {
    return options_.derive && namespace_ == dat::CORE_NAMESPACE && id == MOTION_KINEMATICS_FILE_ID;
  }

  // An input's own kinematics asset is not copied when a new one is derived (see KinematicsGatherer).
  bool divert_existing_asset(std::string_view namespace_, std::uint32_t id, const FileLocation& location) {
    if (!has_own_rule(namespace_, id)) return false;
    gatherer_.observe_existing_asset(location);
    progress_.advance(1, 0);
    return true;
  }

  // An input's content digest entry describes that input, not the output: it is never copied.
  bool skip_input_digest(std::string_view namespace_, std::uint32_t id) {
    if (id != dat::CONTENT_DIGEST_FILE_ID || namespace_ != dat::CORE_NAMESPACE) return false;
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
      note_pruned(namespace_, id, location, summary);
      return {};
    }
    if (auto added = writer_.add(namespace_, id, type_id, std::move(bytes)); !added) {
      return tl::unexpected(add_error(namespace_, id, location, added.error()));
    }
    ++summary.files_written;
    return {};
  }

  // A file the profile leaves out: counted, and listed when the caller asked for the list.
  void note_pruned(std::string_view namespace_, std::uint32_t id, const FileLocation& location,
                   PackSummary& summary) const {
    ++summary.pruned;
    if (!options_.list_skipped) return;
    note_skipped(fmt::format("pruned by the {} profile", profile_name(options_.profile)), namespace_, id, location,
                 summary);
  }

  // With list_skipped, a file of an input that is not packed, and why.
  void note_skipped(std::string reason, std::string_view namespace_, std::uint32_t id, const FileLocation& location,
                    PackSummary& summary) const {
    if (!options_.list_skipped) return;
    PackSkip skip;
    skip.reason = std::move(reason);
    const auto* file = std::get_if<const InputFile*>(&location);
    if (file != nullptr && (*file)->container == nullptr) {
      skip.path = (*file)->path;  // a directory or tree input's own file
    } else {
      skip.path = current_ != nullptr ? current_->path : std::filesystem::path();
      skip.entry.emplace(std::string(namespace_), id);
    }
    summary.skipped.push_back(std::move(skip));
  }

  // The error for a refused add: a file already added from another input names both of them.
  ToolError add_error(std::string_view namespace_, std::uint32_t id, const FileLocation& location,
                      const dat::DatError& error) const {
    if (error.get_if<dat::DatError::DuplicateNamespacedId>() == nullptr) return write_error(error);
    const std::string here = source_name(location);
    const std::string earlier = earlier_holder(namespace_, id).value_or("an earlier input");
    return ToolError::Operation{
        fmt::format("two inputs hold {}:0x{:08X}: {} and {}", escape_text(namespace_), id, earlier, here)};
  }

  static std::string escape_text(std::string_view text) {
    std::string out;
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) {
        out += fmt::format("\\x{:02X}", byte);
      } else {
        out += c;
      }
    }
    return out;
  }

  // What a location names in a message: the file of a directory or tree input, the DAT or archive file.
  std::string source_name(const FileLocation& location) const {
    if (const auto* file = std::get_if<const InputFile*>(&location)) return (*file)->path.string();
    return current_ != nullptr ? current_->path.string() : std::string("an input");
  }

  // The input, up to the current one, that holds (namespace, id): its file, or its path.
  std::optional<std::string> earlier_holder(std::string_view namespace_, std::uint32_t id) const {
    if (inputs_ == nullptr) return std::nullopt;
    for (const PackInput& input : *inputs_) {
      if (input.archive) {
        if (input.archive->find_entry_in_namespace(namespace_, id)) return input.path.string();
      } else {
        const auto key = std::make_pair(namespace_, id);
        const auto found = std::lower_bound(
            input.files.begin(), input.files.end(), key,
            [](const InputFile& f, const auto& k) { return std::make_pair(std::string_view(f.namespace_), f.id) < k; });
        if (found != input.files.end() && found->namespace_ == namespace_ && found->id == id) {
          return input.kind == PackInput::Kind::Dat ? input.path.string() : found->path.string();
        }
      }
      if (&input == current_) break;
    }
    return std::nullopt;
  }

  bool keep(std::string_view namespace_, std::uint32_t id, std::uint32_t type_id) const {
    if (!manifest_ || namespace_ == dat::CORE_NAMESPACE) return true;
    return manifest_->should_keep_entry(namespace_, id, static_cast<dat::DatFileType>(type_id));
  }

  const PackOptions& options_;
  const std::vector<PackInput>* inputs_ = nullptr;
  const PackInput* current_ = nullptr;
  std::size_t current_index_ = 0;
  OverlayPlan plan_;  // empty without `replace`
  dat::QmaStreamWriter& writer_;
  std::optional<dat::StripperManifest> manifest_;
  KinematicsGatherer gatherer_;
  PackProgress& progress_;
};

ToolResult<dat::QmaStreamWriter> open_writer(const PackOptions& options, const AtomicFile& out) {
  auto writer = dat::QmaStreamWriter::create_on_descriptor(out.descriptor(), out.temp_path());
  if (!writer) return tool_fail(archive_write_error(options.output, writer.error()));
  writer->compress = options.compress;
  if (auto level = writer->set_compression_level(options.level); !level) {
    return tool_fail(ToolError::Operation{level.error().to_string()});
  }
  if (auto digests = writer->set_content_digests(options.content_digests); !digests) {
    return tool_fail(ToolError::Operation{digests.error().to_string()});
  }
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

// The error for memory that ran out while packing: it names what was being read.
ToolError out_of_memory(const std::filesystem::path& reading) {
  return ToolError::Operation{fmt::format("out of memory reading {}", reading.string())};
}

ToolResult<PackSummary> pack_inputs(const PackOptions& options, std::vector<PackInput>& inputs, PackProgress* progress);

}  // namespace

std::string PackSkip::to_string() const {
  // A backslash is escaped too, so that an escape in the message always stands for one byte.
  const std::string file = internal::printable_utf8(path.string(), "\\");
  if (!entry) return fmt::format("{}: {}", file, reason);
  return fmt::format("{}:0x{:08X} in {}: {}", internal::printable_utf8(entry->first, "\\"), entry->second, file,
                     reason);
}

ToolResult<PackSummary> pack(const PackOptions& options, PackProgress* progress) {
  if (options.level < dat::QMA_MIN_COMPRESSION_LEVEL || options.level > dat::QMA_MAX_COMPRESSION_LEVEL) {
    return tool_fail(
        ToolError::Operation{fmt::format("cannot compress at level {}: levels go from {} to {}", options.level,
                                         dat::QMA_MIN_COMPRESSION_LEVEL, dat::QMA_MAX_COMPRESSION_LEVEL)});
  }
  if (auto usable = check_output_path(options.output); !usable) return tl::unexpected(std::move(usable.error()));
  std::vector<PackInput> inputs;
  inputs.reserve(options.inputs.size());  // archive readers are referred to by address while packing
  for (const auto& path : options.inputs) {
    try {
      auto input = open_input(path, options);
      if (!input) return tl::unexpected(std::move(input.error()));
      inputs.push_back(std::move(*input));
    } catch (const std::bad_alloc&) {
      return tool_fail(out_of_memory(path));
    }
  }
  // Every label must be one extract can write back, checked before the output exists.
  if (auto checked = packing::check_input_namespaces(inputs); !checked)
    return tl::unexpected(std::move(checked.error()));
  return pack_inputs(options, inputs, progress);
}

namespace {

ToolResult<PackSummary> pack_inputs(const PackOptions& options, std::vector<PackInput>& inputs,
                                    PackProgress* progress) {
  PackSummary summary;
  summary.inputs = inputs.size();

  auto out = AtomicFile::create(options.output);
  if (!out) return tl::unexpected(std::move(out.error()));
  auto writer = open_writer(options, *out);
  if (!writer) return tl::unexpected(std::move(writer.error()));
  Packer packer(options, progress_or_none(progress), *writer);
  try {
    if (auto packed = packer.run(inputs, summary); !packed) return tl::unexpected(std::move(packed.error()));
  } catch (const std::bad_alloc&) {
    // Reading a file runs out of memory as an error of its own; this is what is left: the listings,
    // the decoded kinematics records, an archive input's entries.
    const PackInput* input = packer.current_input();
    if (input != nullptr) return tool_fail(out_of_memory(input->path));
    return tool_fail(ToolError::Operation{
        fmt::format("out of memory deriving the kinematics asset for {}", options.output.string())});
  }
  if (auto finished = std::move(*writer).finish(); !finished)
    return tl::unexpected(packer.write_error(finished.error()));
  if (auto committed = out->commit(); !committed) return tl::unexpected(std::move(committed.error()));
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(options.output, ec);
  summary.bytes_out = ec ? 0 : size;  // /dev/null has no size
  return summary;
}

}  // namespace

}  // namespace quillmarsh::tools
