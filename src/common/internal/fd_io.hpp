// System calls on file descriptors with the retries every caller needs: an interrupted call is
// repeated, a short read or write continues where it stopped.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <tl/expected.hpp>

#include "quillmarsh/common/binary.hpp"

namespace quillmarsh::internal {

// open(2), repeated while interrupted: the descriptor, or -1 with errno set.
int open_retrying(const char* path, int flags, mode_t mode = 0);

// Writes all of `bytes` at the descriptor's cursor. `pos` follows every byte that reached the file, so
// it stays the true end even after a failure part way.
tl::expected<void, IoError> write_all(int fd, ByteView bytes, std::uint64_t& pos);

// Writes all of `bytes` at `offset` without moving the cursor.
tl::expected<void, IoError> pwrite_all(int fd, ByteView bytes, std::uint64_t offset);

// Fills all of `buf` with the bytes at `offset` without moving the cursor; reaching the end of the
// file first is the unexpected-end error.
tl::expected<void, IoError> pread_exact(int fd, std::span<std::uint8_t> buf, std::uint64_t offset);

// The system's message for `err`, safe to call from any thread (strerror is not).
std::string errno_message(int err);

}  // namespace quillmarsh::internal
