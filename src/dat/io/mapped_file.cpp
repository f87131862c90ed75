/*
 * Maps a regular file read-only and privately into memory, and serves reads by copying out of the
 * mapping. open closes the descriptor on every path, success included, and the mapping outlives
 * it. unmap releases the mapping and resets to empty, and both the destructor and move assignment
 * go through it. An empty file is held as a null pointer with size zero.
 */
#include "quillmarsh/dat/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "common/internal/regular_file.hpp"

namespace quillmarsh::dat {

tl::expected<MappedFile, IoError> MappedFile::open(const std::filesystem::path& path) {
  auto opened = internal::open_regular_file(AT_FDCWD, path.c_str());
  if (!opened) return tl::unexpected(std::move(opened.error()));
  const int fd = *opened;

  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return tl::unexpected(IoError::from_errno(err));
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Where size_t is narrower than 64 bits, a file too large to address is refused with EFBIG
  // before any mapping is tried.
  if (size > std::numeric_limits<std::size_t>::max()) {
    ::close(fd);
    return tl::unexpected(IoError::from_errno(EFBIG));
  }
  // A zero-length mapping is refused by the kernel; an empty file needs none.
  void* data = nullptr;
  if (size > 0) {
    data = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) {
      const int err = errno;
      ::close(fd);
      return tl::unexpected(IoError::from_errno(err));
    }
  }
  ::close(fd);  // the mapping keeps the file alive
  return MappedFile(static_cast<const std::uint8_t*>(data), size);
}

void MappedFile::unmap() noexcept {
  // munmap takes a non-const pointer, so the const is cast away; the null check skips an empty
  // file, which was never mapped.
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), static_cast<std::size_t>(size_));
  data_ = nullptr;
  size_ = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    unmap();
    // Exchanging to null and zero leaves the source's destructor nothing to unmap.
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() { unmap(); }

tl::expected<void, IoError> MappedFile::read_exact_at_compat(std::span<std::uint8_t> buf, std::uint64_t offset) const {
  // An empty buffer succeeds at any offset, even past the end, before either check runs.
  if (buf.empty()) return {};
  // pread refuses offsets that do not fit its signed offset type; so does this, with the same error.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return tl::unexpected(IoError::from_errno(EINVAL));
  }
  // This is the same wrap-free bounds check as MemoryFile uses: offset is tested before the
  // subtraction.
  if (offset > size_ || size_ - offset < buf.size()) return tl::unexpected(IoError::unexpected_eof());
  std::memcpy(buf.data(), data_ + offset, buf.size());
  return {};
}

}  // namespace quillmarsh::dat
