// Output files that appear atomically: written under a fresh temporary name in the target's own
// directory, renamed over the target on success, removed on any failure, so no partial file is ever
// left under either name.
//
// The temporary file is created exclusively and stays open: writers get its descriptor and never
// reopen it by name, so nobody who can write to the directory can swap in a symbolic link and have the
// output land elsewhere. `commit` flushes the file and the directory to disk, so the rename also holds
// across a power loss.
//
// An output path never has its link or special file replaced. A symbolic link is written through: the
// temporary file goes beside the link's final target and the rename replaces that target, so the link
// stays and keeps pointing at the new file (a dangling link gets its target created). /dev/null (or a
// link to it) is written straight, without a temporary file or a rename. Any other path that is not a
// regular file (a directory, a FIFO, a socket, another device) is refused before anything is written.
#pragma once

#include <filesystem>
#include <string_view>

#include "quillmarsh/tools/error.hpp"

namespace quillmarsh::tools {

// Told about every temporary file an AtomicFile creates and about the moment it is gone again
// (committed or removed). A program removes the pending ones when it is killed by a signal; the
// library keeps no such state itself. Calls may come from any thread.
class TempFileObserver {
 public:
  virtual ~TempFileObserver() = default;
  // Just before the file is created, so that a signal handler knows the name from the moment the file
  // exists; when it cannot be created, temp_file_finished follows.
  virtual void temp_file_creating(const std::filesystem::path& /*temp*/) {}
  virtual void temp_file_created(const std::filesystem::path& temp) = 0;
  virtual void temp_file_finished(const std::filesystem::path& temp) = 0;
};

// Installs the observer for temporary files created from now on (nullptr: none). The observer must
// outlive every AtomicFile created while it is installed.
void set_temp_file_observer(TempFileObserver* observer);
// The observer installed now (nullptr: none), for code that writes temporary files of its own, such as
// extract, and reports them the same way.
TempFileObserver* temp_file_observer();

// Whether `target` can take an output, with the error AtomicFile::create would give if not: for commands
// that want to refuse an unusable output before any work. Nothing is created.
ToolResult<void> check_output_path(const std::filesystem::path& target);

class AtomicFile {
 public:
  // Creates a fresh temporary file beside `target`, or beside the final target of its symbolic links
  // (O_EXCL, mode 0666 before the umask); opens /dev/null itself. Fails with Operation when the target
  // names no file, a directory or another file that is not regular (a FIFO, a socket, a device other
  // than /dev/null), a chain of links that does not end, or the temporary file cannot be created.
  static ToolResult<AtomicFile> create(const std::filesystem::path& target);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();  // removes the temporary file unless committed

  // The open temporary file, empty at offset 0 when created. Writers take it as it is (or a duplicate
  // of it); it stays owned by the AtomicFile.
  int descriptor() const { return fd_; }
  // The file being written, for messages: the temporary file, or /dev/null when written straight.
  const std::filesystem::path& temp_path() const { return temp_; }
  // The output as named by the caller.
  const std::filesystem::path& target() const { return target_; }
  // The name `commit` replaces: the target, or the final target of its symbolic links.
  const std::filesystem::path& destination() const { return destination_; }
  // True for /dev/null: no temporary file, nothing renamed.
  bool written_straight() const { return straight_; }

  // Flushes the file, renames it over the target and flushes the directory. On failure the temporary
  // file is removed.
  ToolResult<void> commit();
  // Removes the temporary file now.
  void discard();

 private:
  AtomicFile(std::filesystem::path target, std::filesystem::path destination, std::filesystem::path temp, int fd,
             bool straight)
      : target_(std::move(target)),
        destination_(std::move(destination)),
        temp_(std::move(temp)),
        fd_(fd),
        straight_(straight) {}
  void close_descriptor();

  std::filesystem::path target_;
  std::filesystem::path destination_;
  std::filesystem::path temp_;
  int fd_ = -1;
  bool straight_ = false;  // temp_ is the destination itself (/dev/null): never unlinked nor renamed
  bool done_ = false;
};

// Writes `contents` to `target` atomically.
ToolResult<void> write_file_atomically(const std::filesystem::path& target, std::string_view contents);

}  // namespace quillmarsh::tools
