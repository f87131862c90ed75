// Listing pack inputs. Directory listings are sorted so that archives come out the same whatever the
// order the file system returns names in.
#include "tools/pack/pack_inputs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

#include "quillmarsh/dat/file.hpp"
#include "quillmarsh/tools/whole_file.hpp"
#include "tools/tree/extracted_tree.hpp"

namespace quillmarsh::tools::packing {

namespace {

using tree::content_file_id;
using tree::default_type_id;

bool by_key(const InputFile& a, const InputFile& b) {
  return std::tie(a.namespace_, a.id) < std::tie(b.namespace_, b.id);
}

// Two names for one id ("0E000002" and "0E000002.bin") would be two files for one entry.
ToolResult<void> check_unique(const std::vector<InputFile>& files) {
  const auto dup = std::adjacent_find(files.begin(), files.end(), [](const InputFile& a, const InputFile& b) {
    return a.namespace_ == b.namespace_ && a.id == b.id;
  });
  if (dup == files.end()) return {};
  return tool_fail(ToolError::Operation{fmt::format("two input files for {}:0x{:08X}: {} and {}", dup->namespace_,
                                                    dup->id, dup->path.string(), std::next(dup)->path.string())});
}

// The last component of a path as the directory iterator gave it, without building another path.
std::string_view file_name_of(const std::filesystem::path& path) {
  const std::string& text = path.native();
  const auto slash = text.rfind('/');
  return slash == std::string::npos ? std::string_view(text) : std::string_view(text).substr(slash + 1);
}

// Why a directory entry that is not taken as a content file is skipped.
constexpr std::string_view NOT_AN_ID = "not named as a content id";
constexpr std::string_view NOT_A_FILE = "not a regular file";

void note_skip(std::vector<PackSkip>* skipped, const std::filesystem::path& path, std::string_view reason) {
  if (skipped != nullptr) skipped->push_back(PackSkip{path, std::nullopt, std::string(reason)});
}

// The skips of one input in path order, whatever order the file system listed them in.
void sort_skips(std::vector<PackSkip>& skipped) {
  std::sort(skipped.begin(), skipped.end(), [](const PackSkip& a, const PackSkip& b) { return a.path < b.path; });
}

// Calls visit(namespace, directory entry) for everything below `dir` that is not a directory, where the
// namespace is the '/'-separated path of its directory relative to `dir` ("" directly in `dir`).
// Symbolic links to directories are neither followed nor visited (but given to `linked`, when not
// null). The first error opening or reading a directory ends the walk and is returned. Tracking
// namespaces while descending spares building a relative path for every file.
template <class Visit>
std::error_code walk_tree(const std::filesystem::path& dir, Visit visit, std::vector<PackSkip>* linked) {
  std::vector<std::pair<std::filesystem::path, std::string>> pending{{dir, ""}};
  while (!pending.empty()) {
    const auto [directory, namespace_] = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec)) {
        if (!it->is_symlink(type_ec)) {
          const std::string_view name = file_name_of(it->path());
          pending.emplace_back(it->path(),
                               namespace_.empty() ? std::string(name) : namespace_ + "/" + std::string(name));
        } else {
          note_skip(linked, it->path(), "a link to a directory, not followed");
        }
        continue;
      }
      visit(namespace_, *it);
    }
    if (ec) return ec;
  }
  return {};
}

}  // namespace

ToolResult<PackInput> list_directory_input(const std::filesystem::path& dir, const std::string& namespace_,
                                           bool list_skipped) {
  PackInput input;
  input.path = dir;
  input.kind = PackInput::Kind::Directory;
  std::vector<PackSkip>* skipped = list_skipped ? &input.skipped_files : nullptr;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto id = content_file_id(it->path().filename().string());
    std::error_code type_ec;
    if (!id || !it->is_regular_file(type_ec)) {
      ++input.skipped;
      note_skip(skipped, it->path(), id ? NOT_A_FILE : NOT_AN_ID);
      continue;
    }
    input.files.push_back(InputFile{namespace_, *id, default_type_id(namespace_, *id), it->path()});
  }
  if (ec) return tool_fail(ToolError::DatOpen{dir, ec.message()});
  std::sort(input.files.begin(), input.files.end(), by_key);
  sort_skips(input.skipped_files);
  if (auto unique = check_unique(input.files); !unique) return tl::unexpected(std::move(unique.error()));
  return input;
}

ToolResult<PackInput> list_tree_input(const std::filesystem::path& dir, bool list_skipped) {
  PackInput input;
  input.path = dir;
  input.kind = PackInput::Kind::Tree;
  std::vector<PackSkip>* skipped = list_skipped ? &input.skipped_files : nullptr;
  tree::TypeOverrides overrides;
  std::error_code manifest_ec;
  const std::filesystem::path manifest = dir / tree::TYPE_MANIFEST_NAME;
  if (std::filesystem::exists(manifest, manifest_ec)) {
    auto text = read_whole_file(manifest, TYPE_MANIFEST_FILE);
    if (!text) return tool_fail(ToolError::Operation{std::move(text.error())});
    auto parsed = tree::parse_type_manifest(*text);
    if (!parsed) return tool_fail(ToolError::Operation{fmt::format("{}: {}", manifest.string(), parsed.error())});
    overrides = std::move(*parsed);
  }
  const std::error_code ec = walk_tree(
      dir,
      [&](const std::string& namespace_, const std::filesystem::directory_entry& entry) {
        const std::string_view name = file_name_of(entry.path());
        const auto id = content_file_id(name);
        std::error_code type_ec;
        if (!id || namespace_.empty() || !entry.is_regular_file(type_ec)) {
          if (!namespace_.empty() || name != tree::TYPE_MANIFEST_NAME) {
            ++input.skipped;
            note_skip(skipped, entry.path(),
                      !id                  ? NOT_AN_ID
                      : namespace_.empty() ? "not in a namespace directory"
                                           : NOT_A_FILE);
          }
          return;
        }
        const auto override_ = overrides.find({namespace_, *id});
        const std::uint32_t type_id =
            override_ == overrides.end() ? default_type_id(namespace_, *id) : override_->second;
        input.files.push_back(InputFile{namespace_, *id, type_id, entry.path()});
      },
      skipped);
  if (ec) return tool_fail(ToolError::DatOpen{dir, ec.message()});
  std::sort(input.files.begin(), input.files.end(), by_key);
  sort_skips(input.skipped_files);
  if (auto unique = check_unique(input.files); !unique) return tl::unexpected(std::move(unique.error()));
  return input;
}

ToolResult<PackInput> list_dat_input(const std::filesystem::path& path,
                                     std::shared_ptr<const dat::DatContainer> container,
                                     const std::string& namespace_) {
  auto entries = container->entries();
  if (!entries) return tool_fail(ToolError::DatOpen{path, entries.error().to_string()});
  PackInput input;
  input.path = path;
  input.kind = PackInput::Kind::Dat;
  input.files.reserve(entries->size());
  // The directory is in ascending id order already, and the container's own check keeps ids unique.
  for (const dat::DatEntry& entry : *entries) {
    input.files.push_back(
        InputFile{namespace_, entry.file_id, default_type_id(namespace_, entry.file_id), path, container.get(), entry});
  }
  input.container = std::move(container);
  return input;
}

ToolResult<PackInput> open_archive_input(const std::filesystem::path& path) {
  auto reader = dat::QmaReader::open(path);
  if (!reader) {
    return tool_fail(
        ToolError::DatOpen{path, "not a directory, a DAT file or a QMA archive: " + reader.error().to_string()});
  }
  PackInput input;
  input.path = path;
  input.kind = PackInput::Kind::Archive;
  input.archive.emplace(std::move(*reader));
  return input;
}

namespace {

ToolError read_failure(const InputFile& file, IoError error) {
  // The length was taken when the file was opened: a read that ends before it means the file shrank.
  if (error.kind == IoErrorKind::UnexpectedEof) {
    return ToolError::Operation{
        fmt::format("cannot read content file {}: it ended early (it shrank while being packed)", file.path.string())};
  }
  return ToolError::DatRead{file.id, dat::DatError::PathError{file.path, std::move(error)}};
}

// Opens a directory or tree input's file; its length with it.
ToolResult<std::pair<dat::File, std::uint64_t>> open_input_file(const InputFile& file) {
  auto handle = dat::File::open(file.path);
  if (!handle) return tl::unexpected(read_failure(file, std::move(handle.error())));
  auto len = handle->len_compat();
  if (!len) return tl::unexpected(read_failure(file, std::move(len.error())));
  if (*len > std::numeric_limits<std::uint32_t>::max()) {
    return tl::unexpected(read_failure(
        file,
        IoError{IoErrorKind::Os, EFBIG, fmt::format("file of {} bytes is too large for an archive entry", *len)}));
  }
  return std::make_pair(std::move(*handle), *len);
}

ToolResult<Bytes> read_whole(const InputFile& file) {
  if (file.container != nullptr) {
    dat::DatEntry entry = file.entry;
    entry.file_id = file.id;  // an error names the id asked for
    auto bytes = file.container->read(entry);
    if (!bytes) return tool_fail(ToolError::DatRead{file.id, std::move(bytes.error())});
    return std::move(*bytes);
  }
  auto opened = open_input_file(file);
  if (!opened) return tl::unexpected(std::move(opened.error()));
  auto& [handle, len] = *opened;
  Bytes bytes(static_cast<std::size_t>(len));
  if (auto read = handle.read_exact_at_compat(bytes, 0); !read) return tl::unexpected(read_failure(file, read.error()));
  return bytes;
}

}  // namespace

ToolError out_of_memory_reading(const InputFile& file) {
  if (file.container != nullptr) {
    return ToolError::Operation{fmt::format("out of memory reading 0x{:08X} from {}", file.id, file.path.string())};
  }
  return ToolError::Operation{fmt::format("out of memory reading {}", file.path.string())};
}

ToolResult<Bytes> read_input_file(const InputFile& file) {
  try {
    return read_whole(file);
  } catch (const std::bad_alloc&) {
    return tool_fail(out_of_memory_reading(file));
  }
}

ToolResult<InputContent> read_input_content(const InputFile& file) {
  try {
    if (file.container != nullptr) {
      auto bytes = read_whole(file);
      if (!bytes) return tl::unexpected(std::move(bytes.error()));
      return InputContent{std::move(*bytes), std::nullopt, 0};
    }
    auto opened = open_input_file(file);
    if (!opened) return tl::unexpected(std::move(opened.error()));
    auto& [handle, len] = *opened;
    if (len >= STREAM_THRESHOLD) return InputContent{{}, std::move(handle), len};
    Bytes bytes(static_cast<std::size_t>(len));
    if (auto read = handle.read_exact_at_compat(bytes, 0); !read) {
      return tl::unexpected(read_failure(file, read.error()));
    }
    return InputContent{std::move(bytes), std::nullopt, 0};
  } catch (const std::bad_alloc&) {
    return tool_fail(out_of_memory_reading(file));
  }
}

ToolResult<void> read_large_piece(const InputFile& file, const dat::File& large, std::uint64_t offset,
                                  std::span<std::uint8_t> out) {
  if (auto read = large.read_exact_at_compat(out, offset); !read)
    return tl::unexpected(read_failure(file, read.error()));
  return {};
}

std::filesystem::path without_trailing_separator(std::filesystem::path path) {
  while (!path.empty() && !path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

}  // namespace quillmarsh::tools::packing
