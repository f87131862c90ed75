// The inputs of `pack`: directories of content files, extracted trees, the client's DAT files and
// existing archives, listed up front (names, directory entries and index records only) so that their
// contents can be streamed one file at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "quillmarsh/dat/archive.hpp"
#include "quillmarsh/dat/container.hpp"
#include "quillmarsh/tools/error.hpp"

namespace quillmarsh::tools::packing {

// One content file of a directory, tree or DAT input.
struct InputFile {
  std::string namespace_;
  std::uint32_t id = 0;
  std::uint32_t type_id = 0;
  std::filesystem::path path;                    // directory and tree inputs: the file; DAT inputs: the container
  const dat::DatContainer* container = nullptr;  // DAT inputs: read `entry` from it
  dat::DatEntry entry{};
};

struct PackInput {
  enum class Kind { Directory, Tree, Dat, Archive };

  std::filesystem::path path;
  Kind kind = Kind::Directory;
  std::vector<InputFile> files;  // Directory, Tree and Dat, sorted by (namespace, id)
  std::uint64_t skipped = 0;     // Directory and Tree: entries whose names are not content file names
  std::optional<dat::QmaReader> archive;
  std::shared_ptr<const dat::DatContainer> container;  // Dat: the files refer to it

  std::uint64_t file_count() const { return archive ? archive->header().entry_count : files.size(); }
};

// A directory input: each regular file named by eight hex digits (plus an optional extension) directly
// inside `dir` is the file with that id, in `namespace_`, with the kind code of (namespace_, id) as
// type id.
ToolResult<PackInput> list_directory_input(const std::filesystem::path& dir, const std::string& namespace_);
// An extracted tree (see tree/extracted_tree.hpp): namespaces from the directories, type ids from the manifest.
ToolResult<PackInput> list_tree_input(const std::filesystem::path& dir);
// A client DAT file: every file of its directory, in `namespace_`, with the kind code as for directories.
ToolResult<PackInput> list_dat_input(const std::filesystem::path& path,
                                     std::shared_ptr<const dat::DatContainer> container, const std::string& namespace_);
// An existing archive, opened with every check of the reader.
ToolResult<PackInput> open_archive_input(const std::filesystem::path& path);

// Strips trailing separators, so that "content/cell/" names the directory "cell".
std::filesystem::path without_trailing_separator(std::filesystem::path path);

// The whole content of one input file (from its DAT container for DAT inputs). Failures are DatRead
// naming the file's id.
ToolResult<Bytes> read_input_file(const InputFile& file);

}  // namespace quillmarsh::tools::packing
