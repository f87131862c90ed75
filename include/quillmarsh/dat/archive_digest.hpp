// Content digests: one entry of the core namespace that holds 64-bit XXH3 hashes of every other
// entry's content and of its stored bytes, so that any changed byte of stored data is found (a frame
// can change in bits that leave its output alone; the stored bytes' hash sees those too). The archive format is
// unchanged: to a reader that knows nothing of it, the digest is an ordinary uncompressed entry.
//
// Layout of the digest entry's bytes (little-endian):
//   magic "QMDG" (4 bytes), version u32 (1), namespace_count u32, record_count u32,
//   namespace_count × 32 bytes: the namespaces of the records, zero-padded, strictly ascending;
//   record_count × 24 bytes: namespace index u32, file id u32, content hash u64, stored hash u64
//     (xxh3-64, seed 0, of the entry's content and of its bytes as stored: equal when uncompressed),
//     strictly ascending by (namespace index, file id): the order of the archive's index;
//   xxh3-64 (seed 0) u64 of every byte before it, so that damage to the digest itself is found as such.
// The digest entry itself has no record. Its size is exactly 24 + 32 × namespaces + 24 × records,
// every namespace is used by at least one record, and the decoder checks all of that before it
// allocates anything.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quillmarsh/dat/archive.hpp"

namespace quillmarsh::dat {

// Where the digest lives: (CORE_NAMESPACE, CONTENT_DIGEST_FILE_ID), type CONTENT_DIGEST_TYPE_ID.
inline constexpr std::uint32_t CONTENT_DIGEST_FILE_ID = 0x47444D51;  // "QMDG" read as a little-endian u32
inline constexpr std::uint32_t CONTENT_DIGEST_TYPE_ID = 0xFFFFFF02;
inline constexpr std::array<std::uint8_t, 4> CONTENT_DIGEST_MAGIC = {0x51, 0x4D, 0x44, 0x47};  // "QMDG"
inline constexpr std::uint32_t CONTENT_DIGEST_VERSION = 1;
inline constexpr std::size_t CONTENT_DIGEST_HEADER_SIZE = 16;
inline constexpr std::size_t CONTENT_DIGEST_RECORD_SIZE = 24;
inline constexpr std::size_t CONTENT_DIGEST_TRAILER_SIZE = 8;

// XXH3-64 with seed 0 of `content`.
std::uint64_t content_hash(ByteView content);

// The same hash over content that arrives in pieces.
class ContentHasher {
 public:
  ContentHasher();
  ContentHasher(ContentHasher&&) noexcept;
  ContentHasher& operator=(ContentHasher&&) noexcept;
  ~ContentHasher();

  void reset();
  void update(ByteView piece);
  std::uint64_t digest() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct ContentDigestRecord {
  ResourceNamespace namespace_;
  std::uint32_t file_id = 0;
  std::uint64_t hash = 0;         // of the content
  std::uint64_t stored_hash = 0;  // of the bytes as stored
};

// Whether (namespace, file id) is where the digest entry lives.
bool is_content_digest_key(const ResourceNamespace& namespace_, std::uint32_t file_id);

// The digest entry's bytes for `records` (sorted here; keys must be distinct).
Bytes encode_content_digests(std::vector<ContentDigestRecord> records);

// A decoded digest entry: lookups by (namespace, file id).
class ContentDigests {
 public:
  // Strict: any deviation from the layout above is a Corruption error.
  static DatResult<ContentDigests> decode(ByteView bytes);
  // The archive's digest entry, decoded; nullopt when the archive has none. Its stored range is
  // checked against the data area before its bytes are read.
  static DatResult<std::optional<ContentDigests>> load(const QmaReader& reader);

  std::optional<ContentDigestRecord> find(const ResourceNamespace& namespace_, std::uint32_t file_id) const;
  std::size_t size() const { return records_.size(); }
  // Every record, in index order.
  std::vector<ContentDigestRecord> records() const;

  // Whether `content` is what the digest recorded for the entry: a Corruption error naming the entry
  // when the hash differs or the digest has no record of it.
  DatResult<void> check(const QmaEntry& entry, ByteView content) const;

 private:
  struct Record {
    std::uint32_t namespace_index;
    std::uint32_t file_id;
    std::uint64_t hash;
    std::uint64_t stored_hash;
  };
  std::vector<ResourceNamespace> namespaces_;
  std::vector<Record> records_;
};

}  // namespace quillmarsh::dat
