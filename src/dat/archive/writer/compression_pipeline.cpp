#include "dat/archive/writer/compression_pipeline.hpp"

#include <array>

#include "dat/archive/writer/entry_compressor.hpp"
#include "quillmarsh/dat/archive_digest.hpp"

namespace quillmarsh::dat::detail {

CompressionPipeline::CompressionPipeline(std::size_t max_entries, std::size_t max_bytes)
    : max_entries_(max_entries == 0 ? 1 : max_entries), max_bytes_(max_bytes) {}

tl::expected<std::unique_ptr<CompressionPipeline>, std::string> CompressionPipeline::start(unsigned workers,
                                                                                           std::size_t max_entries,
                                                                                           std::size_t max_bytes) {
  auto pipeline = std::make_unique<CompressionPipeline>(max_entries, max_bytes);
  try {
    pipeline->threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) pipeline->threads_.emplace_back([p = pipeline.get()] { p->run_worker(); });
  } catch (const std::exception& e) {
    // The destructor stops and joins the workers that did start.
    return tl::unexpected(std::string("cannot start compression workers: ") + e.what());
  }
  return pipeline;
}

CompressionPipeline::~CompressionPipeline() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (auto& t : threads_) t.join();
}

std::size_t CompressionPipeline::in_flight() const {
  const std::lock_guard lock(mutex_);
  return window_.size();
}

bool CompressionPipeline::full() const {
  const std::lock_guard lock(mutex_);
  return !window_.empty() && (window_.size() >= max_entries_ || bytes_in_flight_ >= max_bytes_);
}

void CompressionPipeline::push(std::unique_ptr<PendingEntry> entry) {
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    bytes_in_flight_ += entry->data.size();
    if (entry->try_compress) {
      todo_.push_back(entry.get());
      todo_bytes_ += entry->data.size();
      // A busy worker finds the entry on its own; an idle one is woken for a full claim, not for every
      // small entry (`pop_front` wakes one for whatever is left when the caller must wait).
      wake = idle_workers_ > 0 && (todo_.size() >= CLAIM_ENTRIES || todo_bytes_ >= CLAIM_BYTES);
    } else {
      entry->done = true;  // stored as given: nothing for a worker to do
    }
    window_.push_back(std::move(entry));
  }
  if (wake) work_ready_.notify_one();
}

std::unique_ptr<PendingEntry> CompressionPipeline::take_front_locked() {
  auto entry = std::move(window_.front());
  window_.pop_front();
  bytes_in_flight_ -= entry->data.size();
  return entry;
}

std::unique_ptr<PendingEntry> CompressionPipeline::pop_front() {
  std::unique_lock lock(mutex_);
  if (window_.empty()) return nullptr;
  if (!window_.front()->done && !todo_.empty() && idle_workers_ > 0) work_ready_.notify_all();
  caller_waiting_ = true;
  front_done_.wait(lock, [this] { return window_.front()->done; });
  caller_waiting_ = false;
  return take_front_locked();
}

std::unique_ptr<PendingEntry> CompressionPipeline::try_pop_front() {
  const std::lock_guard lock(mutex_);
  if (window_.empty() || !window_.front()->done) return nullptr;
  return take_front_locked();
}

// Nothing may leave a worker: an entry it cannot compress (its frame buffer cannot be had) is stored
// raw with the usual warning, and claiming uses no memory of its own, so every entry is marked done.
void CompressionPipeline::run_worker() noexcept {
  EntryCompressor compressor;
  std::array<PendingEntry*, CLAIM_ENTRIES> claimed{};
  for (;;) {
    std::size_t count = 0;
    {
      std::unique_lock lock(mutex_);
      ++idle_workers_;
      work_ready_.wait(lock, [this] { return stopping_ || !todo_.empty(); });
      --idle_workers_;
      if (stopping_) return;
      // Small entries are claimed a few at a time, so that locking and waking cost little per entry.
      std::size_t bytes = 0;
      while (!todo_.empty() && count < CLAIM_ENTRIES && bytes < CLAIM_BYTES) {
        claimed[count++] = todo_.front();
        bytes += todo_.front()->data.size();
        todo_bytes_ -= todo_.front()->data.size();
        todo_.pop_front();
      }
      if (!todo_.empty() && idle_workers_ > 0) work_ready_.notify_one();
    }
    // Claimed entries are this worker's alone until they are marked done; the window keeps them alive.
    // Each entry is compressed straight into a buffer of its own, which the writer copies into the file's.
    for (std::size_t i = 0; i < count; ++i) compress_entry(compressor, *claimed[i]);
    bool wake = false;
    {
      const std::lock_guard lock(mutex_);
      for (std::size_t i = 0; i < count; ++i) claimed[i]->done = true;
      wake = caller_waiting_;
    }
    if (wake) front_done_.notify_all();
  }
}

void CompressionPipeline::compress_entry(EntryCompressor& compressor, PendingEntry& entry) noexcept {
  if (entry.hash_data) entry.data_hash = content_hash(entry.data);
  compressor.set_level(entry.level);
  try {
    auto written = compressor.compress_into(entry.data, entry.frame.room(EntryCompressor::bound(entry.data.size())));
    if (!written) {
      entry.failure = std::move(written.error());
      entry.frame.release();
    } else if (*written < entry.data.size()) {
      entry.frame.commit(*written);
      entry.compressed = true;
    } else {
      entry.frame.release();
    }
  } catch (...) {  // the frame's buffer could not be had (or the failure text could not be kept)
    entry.frame.release();
    entry.compressed = false;
    try {
      entry.failure = "out of memory";
    } catch (...) {
      entry.failure.reset();
    }
  }
}

}  // namespace quillmarsh::dat::detail
