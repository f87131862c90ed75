// Reads a directory input's files ahead of the packer, in order, on a thread of its own: opening and
// reading the next files overlaps compressing this one. A bounded number of files and bytes is held;
// files too large to hold are only opened (see read_input_content). Nothing the reading throws leaves
// the thread: it reaches `next` as the error of the file being read.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

#include "tools/pack/pack_inputs.hpp"

namespace quillmarsh::tools::packing {

class InputPrefetcher {
 public:
  // Files read ahead and not yet taken: at most this many, and about this many bytes (a single larger
  // file is always let in).
  static constexpr std::size_t MAX_FILES = 256;
  static constexpr std::size_t MAX_BYTES = std::size_t{32} << 20;
  // `next`, once it has to wait, waits for this many files or bytes (or the last file).
  static constexpr std::size_t WAKE_FILES = 32;
  static constexpr std::size_t WAKE_BYTES = std::size_t{1} << 20;

  using ReadFile = std::function<ToolResult<InputContent>(const InputFile&)>;

  // Starts reading `files`, which must outlive the prefetcher, with `read`. When the system refuses
  // the thread, `next` reads each file itself.
  explicit InputPrefetcher(std::span<const InputFile> files, ReadFile read = read_input_content);
  InputPrefetcher(const InputPrefetcher&) = delete;
  InputPrefetcher& operator=(const InputPrefetcher&) = delete;
  // Stops reading after the file in progress.
  ~InputPrefetcher();

  // The next file's content, or the error reading it gave (as read_input_content): once per file, in
  // order.
  ToolResult<InputContent> next();

 private:
  void run();
  void read_all();
  // `read_(file)`, with an exception it throws turned into the file's error.
  ToolResult<InputContent> read_guarded(const InputFile& file) const;
  bool has_room() const;
  bool below_half() const;

  const std::span<const InputFile> files_;
  const ReadFile read_;
  std::size_t taken_ = 0;  // files handed out by `next`
  std::mutex mutex_;
  std::condition_variable room_;
  std::condition_variable filled_;
  std::deque<ToolResult<InputContent>> ready_;  // read ahead, in order
  std::size_t ready_bytes_ = 0;
  bool reader_waiting_ = false;  // the thread waits for room
  bool taker_waiting_ = false;   // `next` waits for files; cleared by the thread that wakes it
  bool stopping_ = false;
  bool broken_ = false;  // the thread stopped early (memory ran out queueing a file)
  std::thread thread_;
};

}  // namespace quillmarsh::tools::packing
