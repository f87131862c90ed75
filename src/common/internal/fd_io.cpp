#include "common/internal/fd_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillmarsh::internal {

int open_retrying(const char* path, int flags, mode_t mode) {
  int fd = -1;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

namespace {

// Repeats `transfer(done)` (done: bytes moved so far; it moves some of the rest) until all `total`
// bytes are moved. An interrupted call is repeated; a call that moves nothing fails with `stalled`.
template <class Transfer>
tl::expected<void, IoError> transfer_fully(std::size_t total, Transfer transfer, IoError (*stalled)()) {
  std::size_t done = 0;
  while (done < total) {
    const ssize_t n = transfer(done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) return tl::unexpected(stalled());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// strerror_r comes in two forms: the GNU one returns the message, the POSIX one fills the buffer.
[[maybe_unused]] const char* message_of(const char* returned, const char* /*buffer*/) { return returned; }
[[maybe_unused]] const char* message_of(int returned, const char* buffer) {
  return returned == 0 ? buffer : "Unknown error";
}

}  // namespace

tl::expected<void, IoError> write_all(int fd, ByteView bytes, std::uint64_t& pos) {
  return transfer_fully(
      bytes.size(),
      [&](std::size_t done) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) pos += static_cast<std::uint64_t>(n);
        return n;
      },
      IoError::write_zero);
}

tl::expected<void, IoError> pwrite_all(int fd, ByteView bytes, std::uint64_t offset) {
  return transfer_fully(
      bytes.size(),
      [&](std::size_t done) {
        return ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
      },
      IoError::write_zero);
}

tl::expected<void, IoError> pread_exact(int fd, std::span<std::uint8_t> buf, std::uint64_t offset) {
  return transfer_fully(
      buf.size(),
      [&](std::size_t done) {
        return ::pread(fd, buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
      },
      IoError::unexpected_eof);
}

std::string errno_message(int err) {
  char buffer[256] = {};
  return message_of(::strerror_r(err, buffer, sizeof buffer), buffer);
}

}  // namespace quillmarsh::internal
