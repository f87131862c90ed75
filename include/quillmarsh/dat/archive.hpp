// The QMA archive: a header, the entries' stored bytes in the order they were added, the namespace
// metadata block, then the index, sorted by namespace bytes and then file id.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "quillmarsh/dat/error.hpp"
#include "quillmarsh/dat/file.hpp"
#include "quillmarsh/dat/resource.hpp"

namespace quillmarsh::dat {

inline constexpr std::size_t QMA_HEADER_SIZE = 24;
inline constexpr std::size_t QMA_ENTRY_SIZE = 60;
inline constexpr std::size_t QMA_NAMESPACE_RECORD_SIZE = 40;
inline constexpr std::uint32_t QMA_VERSION = 2;
inline constexpr std::uint8_t FLAG_COMPRESSED = 0x01;
inline constexpr std::array<std::uint8_t, 4> QMA_MAGIC = {0x51, 0x4D, 0x41, 0x00};  // "QMA\0"
// zstd levels a writer compresses entries at: 3 unless set otherwise, and at most 19 (zstd's levels
// above it trade much more memory, to write and to read, for little gain).
inline constexpr int QMA_DEFAULT_COMPRESSION_LEVEL = 3;
inline constexpr int QMA_MIN_COMPRESSION_LEVEL = 1;
inline constexpr int QMA_MAX_COMPRESSION_LEVEL = 19;
// The most compression threads a writer starts.
inline constexpr unsigned QMA_MAX_COMPRESSION_WORKERS = 256;
// 60 × entry_count must fit in 32 bits.
inline constexpr std::uint32_t QMA_MAX_ENTRIES = 0xFFFFFFFFU / QMA_ENTRY_SIZE;
// Index records a sequential scan reads at once: about one MiB.
inline constexpr std::uint32_t QMA_INDEX_SCAN_RECORDS = 16384;

struct QmaHeader {
  std::array<std::uint8_t, 4> magic = QMA_MAGIC;
  std::uint32_t version = QMA_VERSION;
  std::uint32_t entry_count = 0;
  std::uint64_t index_offset = 0;
  std::uint32_t metadata_size = 0;

  static BinResult<QmaHeader> read(ByteReader& reader);
  void write(ByteWriter& writer) const;
};

struct QmaNamespaceIndexEntry {
  ResourceNamespace namespace_;
  std::uint32_t start_index = 0;
  std::uint32_t entry_count = 0;

  static BinResult<QmaNamespaceIndexEntry> read(ByteReader& reader);  // namespace not validated here
  void write(ByteWriter& writer) const;
};

struct QmaEntry {
  ResourceNamespace namespace_;
  std::uint32_t file_id = 0;
  std::uint32_t type_id = 0;
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
  std::uint32_t comp_size = 0;
  std::uint8_t flags = 0;
  std::uint8_t storage_id = 0;
  std::uint16_t reserved = 0;

  bool compressed() const { return (flags & FLAG_COMPRESSED) != 0; }
  static BinResult<QmaEntry> read(ByteReader& reader);  // namespace bytes taken as stored
  void write(ByteWriter& writer) const;
};

class ContentHasher;  // archive_digest.hpp

// Reads an entry's bytes at `offset` into all of `out`, or fails.
using EntryReader = std::function<DatResult<void>(std::uint64_t offset, std::span<std::uint8_t> out)>;

// Writes an archive in one pass: `create`, any number of `add`, then `finish`. By default each entry's
// bytes are written at once, and memory holds only the 60-byte index records; compression workers and
// a write buffer (opt-in, below) defer writes within a bounded amount of memory.
class QmaStreamWriter {
 public:
  // Creates (or truncates) the file at `path` and writes the placeholder header.
  static DatResult<QmaStreamWriter> create(const std::filesystem::path& path);
  // The same on a file the caller has already opened for writing (not for appending), so that the
  // archive goes to exactly that file even if its name is replaced meanwhile. The writer works on a
  // duplicate of `fd`, which it owns and closes; the caller keeps and closes its own. The file is
  // truncated and written from offset 0 (the descriptors share that offset). `path` names the file in
  // error messages only.
  static DatResult<QmaStreamWriter> create_on_descriptor(int fd, const std::filesystem::path& path);

  QmaStreamWriter(QmaStreamWriter&&) noexcept;
  QmaStreamWriter& operator=(QmaStreamWriter&&) noexcept;
  ~QmaStreamWriter();

  DatResult<void> add(std::string_view namespace_, std::uint32_t file_id, std::uint32_t type_id, Bytes data);
  // The same for an entry of `size` bytes that is not held in memory: `read` supplies it a piece at a
  // time, and it is compressed on its way to the file into the frame `add` would make of it (it is read
  // a second time, from the start, when that frame is not shorter). Entries in flight and buffered
  // blobs are written first; memory stays within the compressor's window and a few pieces. A failure,
  // of `read` as of a write, leaves the file ending inside the blob and fails the writer for good.
  DatResult<void> add_streamed(std::string_view namespace_, std::uint32_t file_id, std::uint32_t type_id,
                               std::uint64_t size, const EntryReader& read);
  DatResult<void> finish() &&;

  // Entries accepted so far, including those still being compressed.
  std::size_t entry_count() const;

  // Compresses entries on `workers` threads; 0 (the default) compresses inside `add`. Blobs are still
  // written in `add` order, so the archive is byte for byte the one a single-threaded writer makes.
  // With workers, `add` checks the namespace, the limits and duplicates at once and queues the entry
  // (waiting while the bounded queue of entries in flight is full); its blob is written by a later
  // `add` or by `finish`. A write that fails there is returned by that call, and then by every later
  // `add` and `finish`: the writer is failed for good. Changing the count first writes every entry in
  // flight, so it can return such an error too. More than QMA_MAX_COMPRESSION_WORKERS, or threads the
  // system refuses to start, is an error after which the writer goes on with the workers it had.
  DatResult<void> set_compression_workers(unsigned workers);
  unsigned compression_workers() const;

  // The zstd level of the entries added from now on (workers and `add_streamed` included); levels
  // outside QMA_MIN_COMPRESSION_LEVEL .. QMA_MAX_COMPRESSION_LEVEL are refused and change nothing. At
  // the default, QMA_DEFAULT_COMPRESSION_LEVEL, archives are byte for byte what they always were.
  DatResult<void> set_compression_level(int level);
  int compression_level() const;

  // Collects stored blobs, in `add` order, up to `bytes` and writes them with one write; a blob of
  // that size or more is written on its own. 0 (the default) writes each blob within its `add`. Many
  // small entries then cost far fewer system calls, and full buffers are written by a thread of the
  // writer's own while `add` goes on (memory: two buffers); the archive's bytes are the same. Writes
  // become deferred as with workers, with the same error rule; changing the size first writes what is
  // held.
  DatResult<void> set_write_buffer_size(std::size_t bytes);

  // Adds, at finish, a content digest entry (see archive_digest.hpp): XXH3-64 hashes of each entry's
  // content and stored bytes, taken in `add` / `add_streamed` as the bytes pass. Off by default, and
  // then the archive is byte for byte what it was without the option. Only switched before the first
  // entry; while on, the digest entry's own key is refused to `add`. With workers, they hash what they
  // compress. Memory: about 64 bytes more per entry until finish (a key and two hashes).
  DatResult<void> set_content_digests(bool enabled);
  bool content_digests() const;

  bool compress = true;

 private:
  struct State;
  explicit QmaStreamWriter(std::unique_ptr<State> state);
  // Takes ownership of `fd`, open for writing at offset 0 of an empty file, and writes the placeholder.
  static DatResult<QmaStreamWriter> start(int fd);
  std::unique_ptr<State> state_;
};

// Called by an index scan with each record's position and contents; false stops the scan.
using IndexVisitor = std::function<bool(std::uint32_t position, const QmaEntry& entry)>;

// Validates an archive at open, then serves lookups by (namespace, file id) with positional reads
// only: the index stays on disk, and a reader may be shared by threads. From a plain file, the ids of
// the records every search probes first are kept once read (one 8-byte slot each, 128 KiB at most).
class QmaReader {
 public:
  static DatResult<QmaReader> open(const std::filesystem::path& path);
  // The same over a memory mapping of the file (see MappedFile): lookups without system calls, and
  // compressed entries decompressed straight out of the mapping. Errors as `open`.
  static DatResult<QmaReader> open_mapped(const std::filesystem::path& path);
  static DatResult<QmaReader> from_source(std::unique_ptr<FileExtPolyfill> source);

  QmaReader(QmaReader&&) noexcept;
  QmaReader& operator=(QmaReader&&) noexcept;
  ~QmaReader();

  DatResult<QmaEntry> find_entry_in_namespace(std::string_view namespace_, std::uint32_t file_id) const;
  DatResult<Bytes> get_file_in_namespace(std::string_view namespace_, std::uint32_t file_id) const;
  // The entry's bytes: stored ones as they are, compressed ones decompressed. Memory follows the output
  // the frames really produce, never a size that the record or a frame header merely claims.
  DatResult<Bytes> read_entry_data(const QmaEntry& entry) const;
  // Whether read_entry_data would succeed, with the same errors, without holding the entry: compressed
  // bytes are read and decompressed piece by piece into a fixed buffer, and the output only counted.
  // Stored bytes of an uncompressed entry are not read. One error more: a frame that needs a larger
  // decoding window than streaming it may use (8 MiB, or up to 128 MiB as the entry's size allows).
  DatResult<void> check_entry_data(const QmaEntry& entry) const;
  // The same pass, also over an uncompressed entry's stored bytes, returning the XXH3-64 hashes of the
  // entry's content and of its stored bytes (what a content digest records; see archive_digest.hpp).
  // Same errors.
  struct EntryHashes {
    std::uint64_t content = 0;
    std::uint64_t stored = 0;
  };
  DatResult<EntryHashes> hash_entry_data(const QmaEntry& entry) const;

  const QmaHeader& header() const;
  std::span<const QmaNamespaceIndexEntry> namespaces() const;
  std::uint64_t file_len() const;
  // The index record at `position` (0 .. entry_count - 1), read from disk.
  DatResult<QmaEntry> entry_at(std::uint32_t position) const;
  const FileExtPolyfill& source() const;

  // Reads the index records at positions [first, first + count) in order, QMA_INDEX_SCAN_RECORDS at a
  // time (never one read per record), and calls visit(position, entry) for each; a false return stops
  // the scan early. Fails when the range lies outside the index or a chunk cannot be read.
  DatResult<void> for_each_index_record(std::uint32_t first, std::uint32_t count, const IndexVisitor& visit) const;

 private:
  struct Rep;
  explicit QmaReader(std::unique_ptr<Rep> rep);
  DatResult<void> stream_entry_data(const QmaEntry& entry, ContentHasher* content, ContentHasher* stored) const;
  std::unique_ptr<Rep> rep_;
};

// Whether one more entry of `data_size` bytes fits the format: sizes are 32-bit and the index holds at
// most QMA_MAX_ENTRIES records. `add` runs this before it writes or records anything for the entry.
DatResult<void> check_qma_entry_limits(std::string_view namespace_, std::uint32_t file_id, std::uint64_t data_size,
                                       std::size_t entries_so_far);

// One-shot zstd decompression into exactly `capacity` bytes at most; nothing on any zstd error.
std::optional<Bytes> decompress_zstd(ByteView data, std::size_t capacity);

}  // namespace quillmarsh::dat
