// Atomic output files. Temporary names are ".<target name>.<pid>.<counter>.<random>.tmp" in the directory
// of the file the rename replaces (a link's final target), so the rename never crosses file systems.
#include "quillmarsh/tools/atomic_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <string>
#include <string_view>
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

// Where an output's bytes go.
struct Destination {
  std::filesystem::path file;  // the name the rename replaces
  bool straight = false;       // /dev/null: opened and written as it is
};

// The kernel's own limit on links followed in one lookup.
constexpr int MAX_LINKS = 40;

bool is_null_device(const struct stat& st) {
  struct stat null_device {};
  return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null_device) == 0 && S_ISCHR(null_device.st_mode) &&
         st.st_rdev == null_device.st_rdev;
}

std::string_view kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "a special file";
}

// The last name in the chain of symbolic links that starts at `target` (the target itself when it is
// no link), which need not exist. Each link's text is taken relative to the directory holding the link,
// leaving ".." and linked directories to the kernel, as it resolves them on open.
ToolResult<std::filesystem::path> final_link_target(const std::filesystem::path& target) {
  std::filesystem::path path = target;
  for (int links = 0;; ++links) {
    struct stat st {};
    // Nothing there, or nothing to look at (a missing or unreadable directory): creating the temporary
    // file beside it says what is wrong.
    if (::lstat(path.c_str(), &st) != 0) return path;
    if (!S_ISLNK(st.st_mode)) return path;
    if (links == MAX_LINKS) {
      return tool_fail(failure(fmt::format("cannot write {}: {}", target.string(), internal::errno_message(ELOOP))));
    }
    std::error_code ec;
    std::filesystem::path link = std::filesystem::read_symlink(path, ec);
    if (ec) return tool_fail(failure(fmt::format("cannot write {}: {}", target.string(), ec.message())));
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
}

ToolResult<Destination> resolve_output(const std::filesystem::path& target) {
  if (target.empty() || !target.has_filename()) {
    return tool_fail(failure(fmt::format("output path '{}' does not name a file", target.string())));
  }
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) return tool_fail(failure(fmt::format("output path {} is a directory", target.string())));
    if (is_null_device(st)) return Destination{target, true};
    if (!S_ISREG(st.st_mode)) {
      return tool_fail(
          failure(fmt::format("output path {} is {}, not a regular file", target.string(), kind_of(st.st_mode))));
    }
  }
  auto file = final_link_target(target);
  if (!file) return tl::unexpected(std::move(file.error()));
  if (exists && *file != target) {
    // A link whose text names no file while the lookup found one (a /proc descriptor link such as
    // "/dev/stdout" to a deleted file): replacing the name would miss the file the user meant.
    struct stat found {};
    if (::stat(file->c_str(), &found) != 0 || found.st_dev != st.st_dev || found.st_ino != st.st_ino) {
      return tool_fail(failure(fmt::format("output path {} is a link that names no file to replace", target.string())));
    }
  }
  return Destination{std::move(*file), false};
}

}  // namespace

ToolResult<void> check_output_path(const std::filesystem::path& target) {
  auto destination = resolve_output(target);
  if (!destination) return tl::unexpected(std::move(destination.error()));
  return {};
}

void set_temp_file_observer(TempFileObserver* observer) { g_observer.store(observer); }
TempFileObserver* temp_file_observer() { return g_observer.load(); }

ToolResult<AtomicFile> AtomicFile::create(const std::filesystem::path& target) {
  auto destination = resolve_output(target);
  if (!destination) return tl::unexpected(std::move(destination.error()));
  if (destination->straight) {
    const int fd = internal::open_retrying(destination->file.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      return tool_fail(failure(fmt::format("cannot write {}: {}", target.string(), internal::errno_message(errno))));
    }
    std::filesystem::path file = destination->file;
    return AtomicFile(target, std::move(destination->file), std::move(file), fd, true);
  }
  const std::filesystem::path dir = directory_of(destination->file);
  const std::string name = destination->file.filename().string();
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path temp = dir / fmt::format(".{}.{}.{}.{:08x}.tmp", name, ::getpid(), counter++, random());
    TempFileObserver* observer = g_observer.load();
    if (observer != nullptr) observer->temp_file_creating(temp);
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      if (observer != nullptr) observer->temp_file_created(temp);
      return AtomicFile(target, std::move(destination->file), std::move(temp), fd, false);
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
      destination_(std::move(other.destination_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      straight_(other.straight_),
      done_(std::exchange(other.done_, true)) {}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::close_descriptor() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void AtomicFile::discard() {
  close_descriptor();
  if (done_) return;
  done_ = true;
  if (straight_) return;  // /dev/null itself: nothing to remove
  ::unlink(temp_.c_str());
  if (TempFileObserver* observer = g_observer.load()) observer->temp_file_finished(temp_);
}

ToolResult<void> AtomicFile::commit() {
  if (done_) return tool_fail(failure("output already finished"));
  if (straight_) {
    close_descriptor();
    done_ = true;
    return {};
  }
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
  if (::rename(temp_.c_str(), destination_.c_str()) != 0) {
    const int err = errno;
    discard();
    return tool_fail(failure(fmt::format("cannot rename {} to {}: {}", temp_.string(), destination_.string(),
                                         internal::errno_message(err))));
  }
  done_ = true;
  if (TempFileObserver* observer = g_observer.load()) observer->temp_file_finished(temp_);
  if (const int err = fsync_directory(directory_of(destination_)); err != 0) {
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
