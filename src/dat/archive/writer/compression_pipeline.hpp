// The writer's optional compression pipeline: entries are compressed on worker threads while the
// writer stores them in the order they were added.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tl/expected.hpp>
#include <vector>

#include "dat/archive/writer/blob_buffer.hpp"
#include "quillmarsh/common/binary.hpp"
#include "quillmarsh/dat/archive.hpp"

namespace quillmarsh::dat::detail {

class EntryCompressor;

// One accepted entry on its way to the file: its index record so far (without offset and comp_size),
// its bytes, and what compression made of them.
struct PendingEntry {
  QmaEntry entry;
  std::string namespace_text;  // as the caller gave it, for the warning
  Bytes data;
  bool try_compress = false;
  int level = QMA_DEFAULT_COMPRESSION_LEVEL;  // the writer's level when the entry was added
  bool hash_data = false;                     // the worker also takes the content hash of `data` (set when it did)
  std::optional<std::uint64_t> data_hash;
  // Set by the worker: the frame when it is strictly shorter than `data` (else empty, and `compressed`
  // false), or zstd's failure message.
  BlobBuffer frame;
  bool compressed = false;
  std::optional<std::string> failure;
  bool done = false;
};

// Compresses entries on `workers` threads. Entries leave in the order they came in, each once a worker
// has finished it; the caller stores them. At most `max_entries` entries and about `max_bytes` bytes
// of input are in flight (a single larger entry is always let in), which bounds memory.
class CompressionPipeline {
 public:
  // What a worker claims at once: up to this many entries, stopping once their input reaches the bytes.
  static constexpr std::size_t CLAIM_ENTRIES = 8;
  static constexpr std::size_t CLAIM_BYTES = 32 * 1024;

  // Starts the workers; the operating system's refusal to start a thread is an error text.
  static tl::expected<std::unique_ptr<CompressionPipeline>, std::string> start(unsigned workers,
                                                                               std::size_t max_entries,
                                                                               std::size_t max_bytes);
  CompressionPipeline(std::size_t max_entries, std::size_t max_bytes);
  CompressionPipeline(const CompressionPipeline&) = delete;
  CompressionPipeline& operator=(const CompressionPipeline&) = delete;
  // Stops the workers; entries still in flight are dropped.
  ~CompressionPipeline();

  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }
  std::size_t in_flight() const;
  // Whether `push` must wait until the caller has taken the front entry.
  bool full() const;
  void push(std::unique_ptr<PendingEntry> entry);
  // The front entry once it is finished (waits for it); null when nothing is in flight.
  std::unique_ptr<PendingEntry> pop_front();
  // The front entry if it is already finished; null otherwise.
  std::unique_ptr<PendingEntry> try_pop_front();

 private:
  void run_worker() noexcept;
  static void compress_entry(EntryCompressor& compressor, PendingEntry& entry) noexcept;
  std::unique_ptr<PendingEntry> take_front_locked();

  const std::size_t max_entries_;
  const std::size_t max_bytes_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable front_done_;
  std::deque<std::unique_ptr<PendingEntry>> window_;  // in add order
  std::deque<PendingEntry*> todo_;                    // not yet claimed by a worker, in add order
  std::size_t todo_bytes_ = 0;                        // their input bytes
  std::size_t bytes_in_flight_ = 0;
  unsigned idle_workers_ = 0;    // workers waiting for work
  bool caller_waiting_ = false;  // the caller waits for the front entry
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quillmarsh::dat::detail
