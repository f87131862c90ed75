/*
 * Reads a whole file or descriptor into a string, refusing anything over the kind's byte limit,
 * with each failure worded as "cannot read <name>: <reason>". Paths go to the regular-file reader.
 * Descriptors are checked by size first when they are regular files, then read in growing blocks.
 * Standard input is read as a descriptor.
 */
#include "quillmarsh/tools/whole_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/internal/fd_io.hpp"
#include "common/internal/regular_file.hpp"

namespace quillmarsh::tools {

tl::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path, const WholeFileKind& kind) {
  auto text = internal::read_regular_file(AT_FDCWD, path.c_str(), kind.max_bytes, kind.what);
  if (!text) return tl::unexpected(fmt::format("cannot read {}: {}", path.string(), text.error().message));
  return std::move(*text);
}

tl::expected<std::string, std::string> read_whole_descriptor(int fd, std::string_view name, const WholeFileKind& kind) {
  const auto cannot_read = [name](std::string_view why) {
    return tl::unexpected(fmt::format("cannot read {}: {}", name, why));
  };
  // A redirected file says its size: one too large is refused before it is read.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    if (size > kind.max_bytes) return cannot_read(internal::file_too_large(size, kind.max_bytes, kind.what).message);
  }
  // A pipe says nothing: read in blocks until the end, never past one byte above the limit.
  std::string text;
  std::size_t done = 0;
  for (;;) {
    if (done == text.size()) {
      if (done > kind.max_bytes) {
        return cannot_read(fmt::format("more than {} bytes, the limit for {}", kind.max_bytes, kind.what));
      }
      const std::uint64_t left = kind.max_bytes - done;
      // One byte above the limit is allowed so that a full read proves the input too large. Adding
      // one to UINT64_MAX would wrap to zero.
      const std::uint64_t room = left == UINT64_MAX ? left : left + 1;
      // Blocks double the buffer, with at least 64 KiB, capped by room. For example, with a limit
      // of 100000 and done at 65536, the buffer grows to 100001; filling it trips the check above.
      text.resize(done + static_cast<std::size_t>(std::min<std::uint64_t>(room, std::max<std::size_t>(done, 65536))));
    }
    const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      // A read interrupted by a signal is retried rather than failed.
      if (errno == EINTR) continue;
      return cannot_read(internal::errno_message(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  return text;
}

tl::expected<std::string, std::string> read_standard_input(const WholeFileKind& kind) {
  return read_whole_descriptor(STDIN_FILENO, "standard input", kind);
}

}  // namespace quillmarsh::tools
