/*
 * Gives a read-at-offset interface over two byte sources: a File that owns a descriptor opened as
 * a regular file, and a MemoryFile over an in-memory buffer. A File closes its descriptor when
 * destroyed or when another File is move-assigned over it.
 */
#include "quillmarsh/dat/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/internal/fd_io.hpp"
#include "common/internal/regular_file.hpp"

namespace quillmarsh::dat {

tl::expected<File, IoError> File::open(const std::filesystem::path& path) {
  auto fd = internal::open_regular_file(AT_FDCWD, path.c_str());
  if (!fd) return tl::unexpected(std::move(fd.error()));
  return File(*fd);
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // Leaves other holding -1, so its destructor closes nothing.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

tl::expected<std::uint64_t, IoError> File::len_compat() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return tl::unexpected(IoError::from_errno(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

tl::expected<void, IoError> File::read_exact_at_compat(std::span<std::uint8_t> buf, std::uint64_t offset) const {
  return internal::pread_exact(fd_, buf, offset);
}

tl::expected<void, IoError> MemoryFile::read_exact_at_compat(std::span<std::uint8_t> buf, std::uint64_t offset) const {
  if (buf.empty()) return {};
  // Compares offset before subtracting, so the subtraction cannot wrap; e.g. 10 bytes, offset 8
  // and a 4-byte buffer give 2 < 4, an end-of-file error.
  if (offset > bytes_.size() || bytes_.size() - offset < buf.size()) {
    return tl::unexpected(IoError::unexpected_eof());
  }
  std::memcpy(buf.data(), bytes_.data() + offset, buf.size());
  return {};
}

}  // namespace quillmarsh::dat
