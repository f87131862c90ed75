// Content inputs as the tools take them: a client DAT file, a QMA archive or a directory of
// `<ID>.bin` files, recognised by what they hold rather than by their names, and served together
// through one ResourceSource.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmarsh/dat/archive.hpp"
#include "quillmarsh/dat/archive_digest.hpp"
#include "quillmarsh/dat/container.hpp"
#include "quillmarsh/dat/resource.hpp"
#include "quillmarsh/tools/error.hpp"

namespace quillmarsh::tools {

enum class ContentFormat {
  Directory,     // a directory of content files named by their ids
  QmaArchive,    // starts with the archive magic "QMA\0"
  DatContainer,  // the client's block container: file type 0x5442 at byte 0x140
  Other,         // a regular file that is neither (a single record, a JSON table, ...)
};

std::string_view content_format_name(ContentFormat format);

// What `path` holds, from its first bytes. Anything but a directory or a regular file (a FIFO, a
// device, a socket) is refused before it is opened for reading, so nothing blocks on it.
ToolResult<ContentFormat> detect_content_format(const std::filesystem::path& path);

// The namespace of a DAT file: `explicit_` when given, else its header's data set (1 "eor/portal",
// 2 "eor/cell"), else the converter's fallback from the file name.
std::string dat_input_namespace(const dat::DatHeader& header, const std::filesystem::path& path,
                                std::optional<std::string_view> explicit_);

// One opened input.
struct ContentInput {
  std::filesystem::path path;
  ContentFormat format = ContentFormat::Other;
  std::string namespace_;                              // DAT and directory inputs: the one namespace
  std::shared_ptr<const dat::QmaReader> archive;       // QmaArchive
  std::shared_ptr<const dat::DatContainer> container;  // DatContainer
  std::shared_ptr<const dat::ResourceSource> source;   // every input
};

// Opens one input. `namespace_` names the namespace of a DAT or directory input (see
// dat_input_namespace; a directory without it takes the converter's fallback from its name).
// An input of format Other is an error naming the path.
ToolResult<ContentInput> open_content_input(const std::filesystem::path& path,
                                            std::optional<std::string_view> namespace_ = {});

// As open_content_input, except that a missing path, or a file that is neither a DAT file nor an
// archive, fails with the archive reader's message ("cannot open archive X: ..."), as the commands that
// read only archives always did. Paths that are not regular files or directories are still refused
// without being opened.
ToolResult<ContentInput> open_content_or_archive(const std::filesystem::path& path,
                                                 std::optional<std::string_view> namespace_ = {});

// Reads files of one input as cat does: from an archive that has a content digest entry (see
// quillmarsh/dat/archive_digest.hpp), each file's content is checked against the hash the digest
// recorded before it is handed out, as unzip checks an entry's CRC-32. A DAT file or a directory has
// no digest, nor does an archive written without one: their files are returned as read.
class CheckedContentReader {
 public:
  // With `check`, loads an archive input's digest: a digest entry that is there but unusable is an
  // Operation error naming the input (none of its files could be checked). Without, nothing is read.
  static ToolResult<CheckedContentReader> open(ContentInput input, bool check = true);

  // Whether files are checked: `check` was given and the input is an archive with a digest.
  bool checks_content() const { return digests_ != nullptr; }
  const ContentInput& input() const { return input_; }

  // The file's bytes, as input().source returns them. When checked, content that differs from the
  // digest (or a file the digest has no hash of) is a Corruption error, and no bytes are returned.
  dat::DatResult<Bytes> read(const dat::ResourceKey& key) const;
  // The same for an index record of the archive input (as a listing row carries it).
  dat::DatResult<Bytes> read_entry(const dat::QmaEntry& entry) const;

 private:
  CheckedContentReader(ContentInput input, std::shared_ptr<const dat::ContentDigests> digests)
      : input_(std::move(input)), digests_(std::move(digests)) {}
  ContentInput input_;
  std::shared_ptr<const dat::ContentDigests> digests_;
};

// Several inputs searched in order: the first input that holds the (namespace, id) answers, and one
// that holds it but cannot return its bytes answers with that error (later inputs are not consulted).
class ContentSource final : public dat::ResourceSource {
 public:
  // Each path as open_content_or_archive opens it.
  static ToolResult<ContentSource> open(const std::vector<std::filesystem::path>& paths,
                                        std::optional<std::string_view> namespace_ = {});
  explicit ContentSource(std::vector<ContentInput> inputs) : inputs_(std::move(inputs)) {}

  dat::DatResult<Bytes> get_file_by_key(const dat::ResourceKey& key) const override;
  const std::vector<ContentInput>& inputs() const { return inputs_; }

 private:
  std::vector<ContentInput> inputs_;
};

}  // namespace quillmarsh::tools
