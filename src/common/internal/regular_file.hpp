// Opening and reading input files that must be regular files. Opening a FIFO for reading blocks until a
// writer appears, and reading a device such as /dev/zero never ends: such paths are opened without
// blocking, checked, and refused before a single byte is read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "quillmarsh/common/binary.hpp"

namespace quillmarsh::internal {

// The error for a path that names anything but a regular file: "not a regular file".
IoError not_a_regular_file();

// The error for a file above a whole-file read's limit: "file of <size> bytes is larger than the
// limit of <max_size> bytes[ for <what>]".
IoError file_too_large(std::uint64_t size, std::uint64_t max_size, std::string_view what = {});
// The same for a file that was within the limit when opened and grew past it while it was read.
IoError file_grew_too_large(std::uint64_t max_size, std::string_view what = {});

// Opens `path` (relative to `dir_fd`, or AT_FDCWD) read-only with O_CLOEXEC | O_NOCTTY | `extra_flags`
// and returns the descriptor, in blocking mode, once fstat has shown it is a regular file; anything
// else is closed again and refused with not_a_regular_file(). Other failures carry errno.
tl::expected<int, IoError> open_regular_file(int dir_fd, const char* path, int extra_flags = 0);

// The whole content of the regular file `path` (opened as open_regular_file opens it). A file larger
// than `max_size` bytes is refused with file_too_large(); no more than max_size + 1 bytes are ever
// read, so a file that grows while it is read is refused as well rather than followed.
tl::expected<std::string, IoError> read_regular_file(int dir_fd, const char* path, std::uint64_t max_size,
                                                     std::string_view what = {}, int extra_flags = 0);

}  // namespace quillmarsh::internal
