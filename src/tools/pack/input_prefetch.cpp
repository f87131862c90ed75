// Reading ahead of the packer.
#include "tools/pack/input_prefetch.hpp"

#include <fmt/format.h>

#include <cassert>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

namespace quillmarsh::tools::packing {

namespace {
// An open large file counts as the threshold's bytes, so that only a couple are held open ahead.
std::size_t size_of(const ToolResult<InputContent>& result) {
  if (!result) return 0;
  return result->large ? static_cast<std::size_t>(STREAM_THRESHOLD) : result->bytes.size();
}
}  // namespace

InputPrefetcher::InputPrefetcher(std::span<const InputFile> files, ReadFile read)
    : files_(files), read_(std::move(read)) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {  // read inline instead
  }
}

InputPrefetcher::~InputPrefetcher() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool InputPrefetcher::has_room() const {
  return ready_.empty() || (ready_.size() < MAX_FILES && ready_bytes_ < MAX_BYTES);
}

// The reader, once full, waits until the queue is half empty: each side then wakes the other once per
// many files rather than once per file.
bool InputPrefetcher::below_half() const {
  return ready_.empty() || (ready_.size() <= MAX_FILES / 2 && ready_bytes_ <= MAX_BYTES / 2);
}

ToolResult<InputContent> InputPrefetcher::read_guarded(const InputFile& file) const {
  try {
    return read_(file);
  } catch (const std::bad_alloc&) {
    return tool_fail(out_of_memory_reading(file));
  } catch (const std::exception& e) {
    return tool_fail(ToolError::Operation{fmt::format("cannot read {}: {}", file.path.string(), e.what())});
  }
}

void InputPrefetcher::run() {
  try {
    read_all();
  } catch (...) {  // queueing a file ran out of memory: `next` reports the files not handed over
    bool wake = false;
    {
      const std::lock_guard lock(mutex_);
      broken_ = true;
      wake = std::exchange(taker_waiting_, false);
    }
    if (wake) filled_.notify_one();
  }
}

void InputPrefetcher::read_all() {
  std::size_t left = files_.size();
  for (const InputFile& file : files_) {
    {
      std::unique_lock lock(mutex_);
      if (!has_room()) {
        reader_waiting_ = true;
        room_.wait(lock, [this] { return stopping_ || below_half(); });
        reader_waiting_ = false;
      }
      if (stopping_) return;
    }
    auto content = read_guarded(file);
    const bool last = --left == 0;
    bool wake = false;
    {
      const std::lock_guard lock(mutex_);
      ready_bytes_ += size_of(content);
      ready_.push_back(std::move(content));
      // A waiting taker is woken for a batch of files, not for each one.
      wake = taker_waiting_ && (ready_.size() >= WAKE_FILES || ready_bytes_ >= WAKE_BYTES || last);
      if (wake) taker_waiting_ = false;
    }
    if (wake) filled_.notify_one();
  }
}

ToolResult<InputContent> InputPrefetcher::next() {
  assert(taken_ < files_.size());
  const std::size_t index = taken_++;
  if (!thread_.joinable()) return read_guarded(files_[index]);
  std::unique_lock lock(mutex_);
  if (ready_.empty() && !broken_) {
    taker_waiting_ = true;
    filled_.wait(lock, [this] { return !taker_waiting_; });
  }
  if (ready_.empty()) return tool_fail(out_of_memory_reading(files_[index]));
  auto content = std::move(ready_.front());
  ready_.pop_front();
  ready_bytes_ -= size_of(content);
  const bool wake = reader_waiting_ && below_half();
  lock.unlock();
  if (wake) room_.notify_one();
  return content;
}

}  // namespace quillmarsh::tools::packing
