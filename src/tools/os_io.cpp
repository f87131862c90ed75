/*
 * Thin POSIX helpers for the tools: errno text through the GNU strerror_r, a write loop that
 * finishes partial writes, and a whole-file read into a string.
 */
#include "tools/os_io.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace quillmarsh::tools::detail {

std::string errno_text(int err) {
  char buffer[256];
  // The GNU form returns the text, which may or may not be in `buffer`.
  return ::strerror_r(err, buffer, sizeof buffer);
}

int write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns zero would loop forever, so it is reported as EIO; a real failure
    // returns its errno.
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

tl::expected<std::string, std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return tl::unexpected(fmt::format("cannot read {}: {}", path.string(), errno_text(errno)));
  // The extra parentheses keep this a variable definition rather than a function declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return tl::unexpected(fmt::format("cannot read {}: read failed", path.string()));
  return text;
}

}  // namespace quillmarsh::tools::detail
