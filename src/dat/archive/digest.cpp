// The content digest entry: encoding, strict decoding, lookups and the XXH3 hash it records.
#include <fmt/format.h>
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "quillmarsh/dat/archive_digest.hpp"
#include "quillmarsh/dat/archive_verify.hpp"

namespace quillmarsh::dat {

namespace {

// Reads little-endian byte by byte, so the result depends neither on the host's byte order nor on
// alignment.
std::uint32_t load_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::uint64_t load_u64(const std::uint8_t* p) {
  return std::uint64_t{load_u32(p)} | std::uint64_t{load_u32(p + 4)} << 32;
}

// Every decode failure becomes Corruption, with a prefix so the message names the digest entry.
tl::unexpected<DatError> bad_digest(std::string reason) {
  return dat_fail(DatError::Corruption{"content digest entry: " + std::move(reason)});
}

// Formats an entry as namespace:0xFILEID for messages, with the namespace escaped by
// printable_namespace.
std::string entry_name(const QmaEntry& entry) {
  return fmt::format("{}:0x{:08X}", printable_namespace(entry.namespace_.bytes()), entry.file_id);
}

}  // namespace

// This one hash serves both for entry contents and for the digest entry's own trailer.
std::uint64_t content_hash(ByteView content) { return XXH3_64bits(content.data(), content.size()); }

// Owns one XXH3 state. A failed creation throws bad_alloc, so a constructed ContentHasher holds a
// usable state. Copying is deleted so the state is freed only once.
struct ContentHasher::State {
  XXH3_state_t* xxh = nullptr;
  State() : xxh(XXH3_createState()) {
    if (xxh == nullptr) throw std::bad_alloc();
    XXH3_64bits_reset(xxh);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { XXH3_freeState(xxh); }
};

ContentHasher::ContentHasher() : state_(std::make_unique<State>()) {}
ContentHasher::ContentHasher(ContentHasher&&) noexcept = default;
ContentHasher& ContentHasher::operator=(ContentHasher&&) noexcept = default;
ContentHasher::~ContentHasher() = default;

// reset starts a new hash on the same state. update takes pieces of any size, and digest reads the
// current result.
void ContentHasher::reset() { XXH3_64bits_reset(state_->xxh); }
void ContentHasher::update(ByteView piece) { XXH3_64bits_update(state_->xxh, piece.data(), piece.size()); }
std::uint64_t ContentHasher::digest() const { return XXH3_64bits_digest(state_->xxh); }

// Only CONTENT_DIGEST_FILE_ID in the core namespace is the digest entry; the same id in another
// namespace is an ordinary entry.
bool is_content_digest_key(const ResourceNamespace& namespace_, std::uint32_t file_id) {
  return file_id == CONTENT_DIGEST_FILE_ID && namespace_.label() == CORE_NAMESPACE;
}

Bytes encode_content_digests(std::vector<ContentDigestRecord> records) {
  // Sorts by namespace and then by file id. This lets the namespace table be built by dropping
  // adjacent repeats, and it produces the ascending order that decode requires.
  std::sort(records.begin(), records.end(), [](const ContentDigestRecord& a, const ContentDigestRecord& b) {
    return std::tie(a.namespace_, a.file_id) < std::tie(b.namespace_, b.file_id);
  });
  std::vector<ResourceNamespace> namespaces;
  for (const auto& r : records) {
    if (namespaces.empty() || namespaces.back() != r.namespace_) namespaces.push_back(r.namespace_);
  }
  Bytes out;
  // Reserves exactly the encoded size, which is the same sum that decode checks.
  out.reserve(CONTENT_DIGEST_HEADER_SIZE + namespaces.size() * NAMESPACE_SIZE +
              records.size() * CONTENT_DIGEST_RECORD_SIZE + CONTENT_DIGEST_TRAILER_SIZE);
  ByteWriter w(out);
  w.write_bytes(CONTENT_DIGEST_MAGIC);
  w.write_u32(CONTENT_DIGEST_VERSION);
  w.write_u32(static_cast<std::uint32_t>(namespaces.size()));
  w.write_u32(static_cast<std::uint32_t>(records.size()));
  for (const auto& ns : namespaces) w.write_bytes(ns.bytes());
  std::uint32_t index = 0;
  for (const auto& r : records) {
    while (namespaces[index] != r.namespace_) ++index;
    w.write_u32(index);
    w.write_u32(r.file_id);
    w.write_u64(r.hash);
    w.write_u64(r.stored_hash);
  }
  // The trailer is the hash of every byte before it: the header, the namespace table and the
  // records.
  const std::uint64_t own = content_hash(out);
  w.write_u64(own);
  return out;
}

DatResult<ContentDigests> ContentDigests::decode(ByteView bytes) {
  // A header and trailer alone, with zero namespaces and zero records, is the smallest entry
  // decode accepts.
  if (bytes.size() < CONTENT_DIGEST_HEADER_SIZE + CONTENT_DIGEST_TRAILER_SIZE)
    return bad_digest(fmt::format("too short: {} bytes", bytes.size()));
  if (!std::equal(CONTENT_DIGEST_MAGIC.begin(), CONTENT_DIGEST_MAGIC.end(), bytes.begin())) {
    return bad_digest("bad magic");
  }
  const std::uint32_t version = load_u32(bytes.data() + 4);
  if (version != CONTENT_DIGEST_VERSION) return bad_digest(fmt::format("unsupported version {}", version));
  const std::uint64_t namespace_count = load_u32(bytes.data() + 8);
  const std::uint64_t record_count = load_u32(bytes.data() + 12);
  // 64-bit arithmetic: neither product can overflow, and nothing is allocated before this holds.
  const std::uint64_t expected = CONTENT_DIGEST_HEADER_SIZE + namespace_count * NAMESPACE_SIZE +
                                 record_count * CONTENT_DIGEST_RECORD_SIZE + CONTENT_DIGEST_TRAILER_SIZE;
  // The size must match exactly, so extra or missing bytes are refused before anything is
  // reserved. A claimed count of 2^32-1 records cannot pass unless the entry really is that long.
  if (expected != bytes.size()) {
    return bad_digest(fmt::format("{} namespaces and {} records need {} bytes, the entry has {}", namespace_count,
                                  record_count, expected, bytes.size()));
  }
  const std::size_t body = bytes.size() - CONTENT_DIGEST_TRAILER_SIZE;
  // The stored trailer hash must equal the hash of the body before it, and this is checked before
  // any namespace or record is parsed.
  if (content_hash(bytes.first(body)) != load_u64(bytes.data() + body)) {
    return bad_digest("its own hash differs from its bytes");
  }
  ContentDigests digests;
  digests.namespaces_.reserve(namespace_count);
  const std::uint8_t* p = bytes.data() + CONTENT_DIGEST_HEADER_SIZE;
  for (std::uint64_t i = 0; i < namespace_count; ++i, p += NAMESPACE_SIZE) {
    ResourceNamespace::Raw raw;
    std::memcpy(raw.data(), p, NAMESPACE_SIZE);
    auto ns = ResourceNamespace::from_bytes(raw);
    if (!ns) return bad_digest(fmt::format("namespace {} is invalid: {}", i, ns.error().to_string()));
    // Namespaces must be strictly ascending, so there are no duplicates and find can binary-search
    // them.
    if (!digests.namespaces_.empty() && !(digests.namespaces_.back() < *ns)) {
      return bad_digest(fmt::format("namespace {} is not in ascending order", i));
    }
    digests.namespaces_.push_back(*ns);
  }
  digests.records_.reserve(record_count);
  for (std::uint64_t i = 0; i < record_count; ++i, p += CONTENT_DIGEST_RECORD_SIZE) {
    // A record holds a namespace index, a file id, a content hash and a stored hash, little-endian
    // at offsets 0, 4, 8 and 16.
    const Record r{load_u32(p), load_u32(p + 4), load_u64(p + 8), load_u64(p + 16)};
    if (r.namespace_index >= namespace_count) {
      return bad_digest(fmt::format("record {} names namespace {} of {}", i, r.namespace_index, namespace_count));
    }
    if (!digests.records_.empty()) {
      const Record& prev = digests.records_.back();
      // Keys must rise strictly, which also rules out two records for the same entry.
      if (std::tie(r.namespace_index, r.file_id) <= std::tie(prev.namespace_index, prev.file_id)) {
        return bad_digest(fmt::format("record {} is not in ascending order", i));
      }
      // No namespace may be skipped: a record in namespace 2 right after one in namespace 0 means
      // namespace 1 has no record.
      if (r.namespace_index > prev.namespace_index + 1) {
        return bad_digest(fmt::format("namespace {} has no record", prev.namespace_index + 1));
      }
    } else if (r.namespace_index != 0) {
      return bad_digest("namespace 0 has no record");
    }
    const ResourceNamespace& ns = digests.namespaces_[r.namespace_index];
    // The digest may not record a hash of itself.
    if (is_content_digest_key(ns, r.file_id)) return bad_digest(fmt::format("record {} is the digest entry", i));
    digests.records_.push_back(r);
  }
  // The last record must use the last namespace. With 3 namespaces and the last record in
  // namespace 1, used is 2 and namespace 2 is reported empty. No records requires no namespaces.
  const std::uint64_t used = digests.records_.empty() ? 0 : std::uint64_t{digests.records_.back().namespace_index} + 1;
  if (used != namespace_count) return bad_digest(fmt::format("namespace {} has no record", used));
  return digests;
}

// An archive without the digest entry yields an empty optional, not an error. Any other lookup
// failure is passed on unchanged.
DatResult<std::optional<ContentDigests>> ContentDigests::load(const QmaReader& reader) {
  auto entry = reader.find_entry_in_namespace(CORE_NAMESPACE, CONTENT_DIGEST_FILE_ID);
  if (!entry) {
    if (entry.error().get_if<DatError::NotFound>() != nullptr) return std::optional<ContentDigests>();
    return tl::unexpected(std::move(entry.error()));
  }
  // The entry's index record is checked before its data is read, and a failure there is reported
  // as a corrupt digest entry.
  if (auto checked = check_index_record(reader, *entry); !checked) {
    return bad_digest(checked.error().to_string());
  }
  QM_TRY_ASSIGN(const Bytes bytes, reader.read_entry_data(*entry));
  QM_TRY_ASSIGN(ContentDigests digests, decode(bytes));
  return std::optional<ContentDigests>(std::move(digests));
}

std::optional<ContentDigestRecord> ContentDigests::find(const ResourceNamespace& namespace_,
                                                        std::uint32_t file_id) const {
  // Two binary searches, both relying on the orders decode enforced: the namespace gives its table
  // index, then the record is found by (index, file id).
  const auto ns = std::lower_bound(namespaces_.begin(), namespaces_.end(), namespace_);
  if (ns == namespaces_.end() || *ns != namespace_) return std::nullopt;
  // The hashes in the key are zeros because the comparator looks only at namespace index and file
  // id.
  const Record key{static_cast<std::uint32_t>(ns - namespaces_.begin()), file_id, 0, 0};
  const auto it = std::lower_bound(records_.begin(), records_.end(), key, [](const Record& a, const Record& b) {
    return std::tie(a.namespace_index, a.file_id) < std::tie(b.namespace_index, b.file_id);
  });
  if (it == records_.end() || it->namespace_index != key.namespace_index || it->file_id != file_id) {
    return std::nullopt;
  }
  return ContentDigestRecord{*ns, file_id, it->hash, it->stored_hash};
}

// Turns each record's namespace index back into its namespace, in stored order.
std::vector<ContentDigestRecord> ContentDigests::records() const {
  std::vector<ContentDigestRecord> out;
  out.reserve(records_.size());
  for (const Record& r : records_) out.push_back({namespaces_[r.namespace_index], r.file_id, r.hash, r.stored_hash});
  return out;
}

// Compares only the content hash; stored_hash plays no part. An entry that the digest does not
// list is Corruption, not a pass.
DatResult<void> ContentDigests::check(const QmaEntry& entry, ByteView content) const {
  const auto expected = find(entry.namespace_, entry.file_id);
  if (!expected) {
    return dat_fail(DatError::Corruption{fmt::format("{}: the content digest has no hash of it", entry_name(entry))});
  }
  const std::uint64_t actual = content_hash(content);
  if (actual != expected->hash) {
    return dat_fail(DatError::Corruption{fmt::format("{}: content hash 0x{:016X} differs from the recorded 0x{:016X}",
                                                     entry_name(entry), actual, expected->hash)});
  }
  return {};
}

}  // namespace quillmarsh::dat
