// Reading a whole input file into memory: type manifests, spell tables, single records. Only regular
// files are read (a FIFO or a device is refused without blocking), and each use has a size limit, so
// no input can make the program block or grow without end. Standard input, which a user chose to give,
// is read whatever it is (a pipe, a terminal), under the same limits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace quillmarsh::tools {

// What a file is read as, and the most bytes such a file may have.
struct WholeFileKind {
  std::string_view what;  // for messages: "a spell table"
  std::uint64_t max_bytes = 0;
};

// An extracted tree's .quillmarsh-types.json: a row of ~80 bytes per entry with a non-default type.
inline constexpr WholeFileKind TYPE_MANIFEST_FILE{"a type manifest", std::uint64_t{256} << 20};
// A spell table, as its file or as JSON (a few MiB for the client's).
inline constexpr WholeFileKind SPELL_TABLE_FILE{"a spell table", std::uint64_t{64} << 20};
// One content record (inspect FILE); the largest are textures of some tens of MiB.
inline constexpr WholeFileKind RECORD_FILE{"a record file", std::uint64_t{256} << 20};

// The whole content of the regular file `path`. Errors read "cannot read <path>: <why>", where why is
// the system's message, "not a regular file", or "file of <n> bytes is larger than the limit of <max>
// bytes for <what>". No more than max_bytes + 1 bytes are read, even from a file that grows meanwhile.
tl::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path, const WholeFileKind& kind);

// Everything that can be read from the open descriptor `fd` until its end, named `name` in errors
// ("cannot read <name>: <why>", as read_whole_file). No more than max_bytes + 1 bytes are read; the
// descriptor is left open.
tl::expected<std::string, std::string> read_whole_descriptor(int fd, std::string_view name, const WholeFileKind& kind);
// read_whole_descriptor of standard input, named "standard input".
tl::expected<std::string, std::string> read_standard_input(const WholeFileKind& kind);

}  // namespace quillmarsh::tools
