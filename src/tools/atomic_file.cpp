// Atomic output files. Temporary names are ".<target name>.<pid>.<counter>.<random>.tmp" in the target's
// directory, so the final rename never crosses file systems.
#include "quillmarsh/tools/atomic_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <utility>

#include "common/internal/fd_io.hpp"

namespace quillmarsh::tools {

namespace {

std::atomic<TempFileObserver*> g_observer{nullptr};

ToolError failure(std::string text) { return ToolError::Operation{std::move(text)}; }

int fsync_retrying(int fd) {
  int r = 0;
  do {
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

// Flushes the directory entry of a rename. File systems that cannot sync a directory say EINVAL.
int fsync_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = fsync_retrying(fd);
  ::close(fd);
  return err == EINVAL ? 0 : err;
}

// True when `path` is still the file open at `fd`, not something planted under its name since.
bool names_open_file(const std::filesystem::path& path, int fd) {
  struct stat open_file {};
  struct stat named {};
  return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 && open_file.st_dev == named.st_dev &&
         open_file.st_ino == named.st_ino;
}

std::filesystem::path directory_of(const std::filesystem::path& target) {
  return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

}  // namespace

void set_temp_file_observer(TempFileObserver* observer) { g_observer.store(observer); }
TempFileObserver* temp_file_observer() { return g_observer.load(); }

ToolResult<AtomicFile> AtomicFile::create(const std::filesystem::path& target) {
  if (target.empty() || !target.has_filename()) {
    return tool_fail(failure(fmt::format("output path '{}' does not name a file", target.string())));
  }
  std::error_code ec;
  if (std::filesystem::is_directory(target, ec)) {
    return tool_fail(failure(fmt::format("output path {} is a directory", target.string())));
  }
  const std::filesystem::path dir = directory_of(target);
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path temp =
        dir / fmt::format(".{}.{}.{}.{:08x}.tmp", target.filename().string(), ::getpid(), counter++, random());
    TempFileObserver* observer = g_observer.load();
    if (observer != nullptr) observer->temp_file_creating(temp);
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      if (observer != nullptr) observer->temp_file_created(temp);
      return AtomicFile(target, std::move(temp), fd);
    }
    const int err = errno;
    if (observer != nullptr) observer->temp_file_finished(temp);
    errno = err;
    if (errno != EEXIST) {
      return tool_fail(
          failure(fmt::format("cannot create a file in {}: {}", dir.string(), internal::errno_message(errno))));
    }
  }
  return tool_fail(failure(fmt::format("cannot find a free temporary name in {}", dir.string())));
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      done_(std::exchange(other.done_, true)) {}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::close_descriptor() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void AtomicFile::discard() {
  close_descriptor();
  if (done_) return;
  done_ = true;
  ::unlink(temp_.c_str());
  if (TempFileObserver* observer = g_observer.load()) observer->temp_file_finished(temp_);
}

ToolResult<void> AtomicFile::commit() {
  if (done_) return tool_fail(failure("output already finished"));
  if (const int err = fsync_retrying(fd_); err != 0) {
    discard();
    return tool_fail(failure(fmt::format("cannot write {}: {}", target_.string(), internal::errno_message(err))));
  }
  if (!names_open_file(temp_, fd_)) {
    // Someone replaced the temporary name; renaming it would install their file as the target.
    close_descriptor();
    done_ = true;
    if (TempFileObserver* observer = g_observer.load()) observer->temp_file_finished(temp_);
    return tool_fail(failure(
        fmt::format("cannot rename {} to {}: the temporary file was replaced", temp_.string(), target_.string())));
  }
  close_descriptor();
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    discard();
    return tool_fail(failure(
        fmt::format("cannot rename {} to {}: {}", temp_.string(), target_.string(), internal::errno_message(err))));
  }
  done_ = true;
  if (TempFileObserver* observer = g_observer.load()) observer->temp_file_finished(temp_);
  if (const int err = fsync_directory(directory_of(target_)); err != 0) {
    return tool_fail(failure(fmt::format("cannot write {}: {}", target_.string(), internal::errno_message(err))));
  }
  return {};
}

ToolResult<void> write_file_atomically(const std::filesystem::path& target, std::string_view contents) {
  auto out = AtomicFile::create(target);
  if (!out) return tl::unexpected(std::move(out.error()));
  std::uint64_t written = 0;
  const ByteView bytes(reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size());
  if (auto write = internal::write_all(out->descriptor(), bytes, written); !write) {
    return tool_fail(failure(fmt::format("cannot write {}: {}", target.string(), write.error().message)));
  }
  return out->commit();
}

}  // namespace quillmarsh::tools
