#include "common/internal/regular_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "common/internal/fd_io.hpp"

namespace quillmarsh::internal {

namespace {

int openat_retrying(int dir_fd, const char* path, int flags) {
  int fd = -1;
  do {
    fd = ::openat(dir_fd, path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Closes `fd` and returns `error`, keeping errno out of the way of the caller's error.
tl::unexpected<IoError> close_with(int fd, IoError error) {
  ::close(fd);
  return tl::unexpected(std::move(error));
}

}  // namespace

IoError not_a_regular_file() { return {IoErrorKind::Os, EINVAL, "not a regular file"}; }

IoError file_too_large(std::uint64_t size, std::uint64_t max_size, std::string_view what) {
  return {IoErrorKind::Os, EFBIG,
          fmt::format("file of {} bytes is larger than the limit of {} bytes{}{}", size, max_size,
                      what.empty() ? "" : " for ", what)};
}

IoError file_grew_too_large(std::uint64_t max_size, std::string_view what) {
  return {IoErrorKind::Os, EFBIG,
          fmt::format("file grew beyond the limit of {} bytes{}{} while it was read", max_size,
                      what.empty() ? "" : " for ", what)};
}

tl::expected<int, IoError> open_regular_file(int dir_fd, const char* path, int extra_flags) {
  // O_NONBLOCK makes opening a FIFO return at once instead of waiting for a writer; it is cleared
  // again once the descriptor is known to be a regular file, where it changes nothing anyway.
  const int fd = openat_retrying(dir_fd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extra_flags);
  if (fd < 0) return tl::unexpected(IoError::from_errno(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return close_with(fd, IoError::from_errno(errno));
  if (!S_ISREG(st.st_mode)) return close_with(fd, not_a_regular_file());
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return close_with(fd, IoError::from_errno(errno));
  return fd;
}

tl::expected<std::string, IoError> read_regular_file(int dir_fd, const char* path, std::uint64_t max_size,
                                                     std::string_view what, int extra_flags) {
  auto opened = open_regular_file(dir_fd, path, extra_flags);
  if (!opened) return tl::unexpected(std::move(opened.error()));
  const int fd = *opened;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return close_with(fd, IoError::from_errno(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_size) return close_with(fd, file_too_large(size, max_size, what));

  // The size is only a hint: the file may shrink or grow while it is read. Read until the end, but
  // never past one byte above the limit.
  std::string text;
  text.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  for (;;) {
    if (done == text.size()) {
      if (done > max_size) return close_with(fd, file_grew_too_large(max_size, what));
      // Room for the rest of the limit and one byte more, grown geometrically.
      const std::uint64_t left = max_size - done;
      const std::uint64_t room = left == UINT64_MAX ? left : left + 1;
      text.resize(done + static_cast<std::size_t>(std::min<std::uint64_t>(room, std::max<std::size_t>(done, 65536))));
    }
    const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return close_with(fd, IoError::from_errno(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(done);
  return text;
}

}  // namespace quillmarsh::internal
