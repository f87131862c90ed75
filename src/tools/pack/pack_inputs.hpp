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
#include "quillmarsh/dat/file.hpp"
#include "quillmarsh/tools/error.hpp"
#include "quillmarsh/tools/pack.hpp"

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
  std::vector<InputFile> files;         // Directory, Tree and Dat, sorted by (namespace, id)
  std::uint64_t skipped = 0;            // Directory and Tree: entries whose names are not content file names
  std::vector<PackSkip> skipped_files;  // when listed with `list_skipped`: those entries, sorted by path
  std::optional<dat::QmaReader> archive;
  std::shared_ptr<const dat::DatContainer> container;  // Dat: the files refer to it

  std::uint64_t file_count() const { return archive ? archive->header().entry_count : files.size(); }
};

// A directory input: each regular file named by eight hex digits (plus an optional extension) directly
// inside `dir` is the file with that id, in `namespace_`, with the kind code of (namespace_, id) as
// type id. With `list_skipped`, what is not taken is kept in `skipped_files` with the reason.
ToolResult<PackInput> list_directory_input(const std::filesystem::path& dir, const std::string& namespace_,
                                           bool list_skipped = false);
// An extracted tree (see tree/extracted_tree.hpp): namespaces from the directories, type ids from the
// manifest. With `list_skipped` as for directories, links to directories (not followed) included.
ToolResult<PackInput> list_tree_input(const std::filesystem::path& dir, bool list_skipped = false);
// A client DAT file: every file of its directory, in `namespace_`, with the kind code as for directories.
ToolResult<PackInput> list_dat_input(const std::filesystem::path& path,
                                     std::shared_ptr<const dat::DatContainer> container, const std::string& namespace_);
// An existing archive, opened with every check of the reader.
ToolResult<PackInput> open_archive_input(const std::filesystem::path& path);

// Strips trailing separators, so that "content/cell/" names the directory "cell".
std::filesystem::path without_trailing_separator(std::filesystem::path path);

// The whole content of one input file (from its DAT container for DAT inputs). Failures are DatRead
// naming the file's id; a file that ends before its length, or memory that runs out, an Operation
// naming the file.
ToolResult<Bytes> read_input_file(const InputFile& file);

// Files of directory and tree inputs this large or larger are streamed into the archive rather than
// held: pack's memory is bounded by its buffers, not by its largest input.
inline constexpr std::uint64_t STREAM_THRESHOLD = std::uint64_t{16} << 20;

// An input file's content for packing: all of it in `bytes`, or, for a file of STREAM_THRESHOLD bytes
// or more, the open file in `large` (`size` bytes of it are the content).
struct InputContent {
  Bytes bytes;
  std::optional<dat::File> large;
  std::uint64_t size = 0;
};

// read_input_file, except that a large file is opened and left to be read piece by piece.
ToolResult<InputContent> read_input_content(const InputFile& file);
// `size` bytes of `large` at `offset` into `out` (as read_input_content's caller streams them).
ToolResult<void> read_large_piece(const InputFile& file, const dat::File& large, std::uint64_t offset,
                                  std::span<std::uint8_t> out);

// The error for running out of memory while reading `file`.
ToolError out_of_memory_reading(const InputFile& file);

}  // namespace quillmarsh::tools::packing
