/*
 * Tests the optional content digest: when the writer's option is on, `finish` adds one entry under
 * `CORE_NAMESPACE` that holds a content hash and a stored-bytes hash for every other entry.
 * `ContentDigests` decodes that entry, looks up hashes and checks single entries, and
 * `verify_archive_contents` uses it to report entries and records that disagree. Archives are
 * written to a `TempDir`, read back as bytes, and opened from memory through `open_bytes`. The
 * malformed-digest cases build entry bytes by hand with `Le`, then seal them with a correct
 * trailing hash so the decoder reaches the intended fault.
 */
#include "quillmarsh/dat/archive_digest.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <tuple>

#include "archive_test_support.hpp"
#include "quillmarsh/dat/archive_verify.hpp"

namespace quillmarsh::dat {
namespace {

using quillmarsh::testing::Le;
using quillmarsh::testing::open_bytes;
using quillmarsh::testing::read_file;
using quillmarsh::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The same seed always gives the same bytes, so every run and every parameterised case writes
// identical entries.
Bytes noise(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// A streamed entry served from memory, a piece at a time.
EntryReader from_memory(const Bytes& data) {
  // The lambda keeps a reference to `data`, which must outlive the writer's reads. `memcpy` does
  // no bounds check, so the writer must ask only for ranges within the declared size.
  return [&data](std::uint64_t offset, std::span<std::uint8_t> out) -> DatResult<void> {
    std::memcpy(out.data(), data.data() + offset, out.size());
    return {};
  };
}

// One writer configuration per parameterised case: compression worker count, write buffer size and
// whether entries are compressed.
struct WriterSetup {
  unsigned workers;
  std::size_t write_buffer;
  bool compress;
};

// Entries added out of index order, through both add paths; the streamed noise is read twice (its
// frame is not shorter than it).
void digest_archive(const WriterSetup& setup, const std::filesystem::path& path) {
  const Bytes streamed_text(300000, 'q');
  const Bytes streamed_noise = noise(70000, 3);
  auto writer = QmaStreamWriter::create(path);
  EXPECT_TRUE(writer);
  writer->compress = setup.compress;
  // Digests are switched on before any entry is added; `RefusesTheDigestKeyAndLateSwitching` shows
  // that the setting can no longer change after an add.
  EXPECT_TRUE(writer->set_content_digests(true));
  EXPECT_TRUE(writer->set_compression_workers(setup.workers));
  EXPECT_TRUE(writer->set_write_buffer_size(setup.write_buffer));
  EXPECT_TRUE(writer->add("eor/portal", 5, 0x0E, Bytes(4096, 0)));
  EXPECT_TRUE(writer->add("eor/cell", 9, 0xA9, noise(100, 1)));
  EXPECT_TRUE(writer->add_streamed("eor/portal", 2, 0x01, streamed_text.size(), from_memory(streamed_text)));
  EXPECT_TRUE(writer->add_streamed("eor/cell", 1, 0x01, streamed_noise.size(), from_memory(streamed_noise)));
  EXPECT_TRUE(writer->add("eor/portal", 1, 0x01, Bytes{1, 2, 3}));
  EXPECT_TRUE(writer->add("eor/portal", 7, 0x01, Bytes{}));
  // File id 1 in the core namespace is an ordinary key, so it is hashed like any other entry.
  EXPECT_TRUE(writer->add(CORE_NAMESPACE, 1, 0xFFFFFF01, noise(40, 2)));
  EXPECT_TRUE(std::move(*writer).finish());
}

// A small archive with digests: compressed (portal:5), stored (cell:9, portal:1) and empty (portal:7).
Bytes small_digest_archive() {
  TempDir dir;
  auto writer = QmaStreamWriter::create(dir / "a.qma");
  EXPECT_TRUE(writer);
  EXPECT_TRUE(writer->set_content_digests(true));
  EXPECT_TRUE(writer->add("eor/portal", 5, 0x0E, Bytes(512, 0)));
  EXPECT_TRUE(writer->add("eor/cell", 9, 0xA9, noise(24, 1)));
  EXPECT_TRUE(writer->add("eor/portal", 1, 0x01, Bytes{1, 2, 3}));
  EXPECT_TRUE(writer->add("eor/portal", 7, 0x01, Bytes{}));
  EXPECT_TRUE(std::move(*writer).finish());
  return read_file(dir / "a.qma");
}

// If the bytes do not open, this records a non-fatal failure and returns a default-constructed
// result, so the caller's own expectations then report what is missing.
ArchiveVerification verify_bytes(Bytes bytes) {
  auto reader = open_bytes(std::move(bytes));
  EXPECT_TRUE(reader) << reader.error().to_string();
  if (!reader) return {};
  return verify_archive_contents(*reader);
}

// Collects every index record from position 0 to the header's entry count, in index order. The
// callback returns true for each record.
std::vector<QmaEntry> index_of(const QmaReader& reader) {
  std::vector<QmaEntry> entries;
  EXPECT_TRUE(reader.for_each_index_record(0, reader.header().entry_count, [&](std::uint32_t, const QmaEntry& e) {
    entries.push_back(e);
    return true;
  }));
  return entries;
}

// Archive-level problems carry no namespace and so never match an entry. Otherwise a problem must
// name the entry's printable namespace and its file id.
bool names(const ArchiveProblem& p, const QmaEntry& e) {
  return p.namespace_ && *p.namespace_ == printable_namespace(e.namespace_.bytes()) && p.file_id == e.file_id;
}

class DigestWriter : public ::testing::TestWithParam<WriterSetup> {};

// Seven adds plus the digest entry make eight index records, and the digest lists the seven
// others. The digest entry is stored uncompressed and never lists itself. For every other entry,
// the recorded content hash must match both a fresh `content_hash` of the read bytes and
// `hash_entry_data`. An uncompressed entry's stored bytes are its content, so its two hashes are
// equal.
TEST_P(DigestWriter, DigestHoldsTheHashOfEveryOtherEntry) {
  TempDir dir;
  digest_archive(GetParam(), dir / "a.qma");
  auto reader = QmaReader::open(dir / "a.qma");
  ASSERT_TRUE(reader) << reader.error().to_string();
  auto digests = ContentDigests::load(*reader);
  ASSERT_TRUE(digests) << digests.error().to_string();
  ASSERT_TRUE(digests->has_value());
  const auto entries = index_of(*reader);
  ASSERT_EQ(entries.size(), 8U);
  EXPECT_EQ((*digests)->size(), entries.size() - 1);
  bool saw_digest = false;
  for (const QmaEntry& entry : entries) {
    if (is_content_digest_key(entry.namespace_, entry.file_id)) {
      saw_digest = true;
      EXPECT_EQ(entry.type_id, CONTENT_DIGEST_TYPE_ID);
      EXPECT_FALSE(entry.compressed());
      EXPECT_FALSE((*digests)->find(entry.namespace_, entry.file_id));
      continue;
    }
    auto content = reader->read_entry_data(entry);
    ASSERT_TRUE(content);
    const auto recorded = (*digests)->find(entry.namespace_, entry.file_id);
    ASSERT_TRUE(recorded) << entry.file_id;
    EXPECT_EQ(recorded->hash, content_hash(*content)) << entry.file_id;
    auto hashes = reader->hash_entry_data(entry);
    ASSERT_TRUE(hashes);
    EXPECT_EQ(hashes->content, recorded->hash);
    EXPECT_EQ(hashes->stored, recorded->stored_hash);
    if (!entry.compressed()) {
      EXPECT_EQ(recorded->stored_hash, recorded->hash);
    }
  }
  EXPECT_TRUE(saw_digest);
  const ArchiveVerification verified = verify_archive_contents(*reader);
  EXPECT_THAT(verified.problems, IsEmpty());
  EXPECT_TRUE(verified.content_hashes_checked);
}

// Compression on and off, two workers, a 64 KiB write buffer, and workers and buffer together.
INSTANTIATE_TEST_SUITE_P(AddPaths, DigestWriter,
                         ::testing::Values(WriterSetup{0, 0, true}, WriterSetup{0, 0, false}, WriterSetup{2, 0, true},
                                           WriterSetup{0, 1 << 16, true}, WriterSetup{2, 1 << 16, true}));

// Switching digests on and off before any add must leave the file byte for byte as if the option
// was never touched. With the option off, the digest key is accepted as an ordinary one-byte
// entry. Verify still reads that entry as a digest, reports it as too short, and leaves
// `content_hashes_checked` false.
TEST(DigestWriter, OptionOffLeavesTheArchiveAsBefore) {
  TempDir dir;
  const auto write = [&](const std::filesystem::path& path, bool toggle) {
    auto writer = QmaStreamWriter::create(path);
    EXPECT_TRUE(writer);
    // Switched on and off again before any entry: nothing of it may remain.
    if (toggle) {
      EXPECT_TRUE(writer->set_content_digests(true) && writer->set_content_digests(false));
    }
    EXPECT_TRUE(writer->add("eor/portal", 5, 0x0E, Bytes(4096, 0)));
    EXPECT_TRUE(writer->add(CORE_NAMESPACE, CONTENT_DIGEST_FILE_ID, 7, Bytes{1}));  // an ordinary entry now
    EXPECT_TRUE(std::move(*writer).finish());
    return read_file(path);
  };
  EXPECT_EQ(write(dir / "a.qma", false), write(dir / "b.qma", true));
  const ArchiveVerification verified = verify_bytes(read_file(dir / "a.qma"));
  EXPECT_FALSE(verified.content_hashes_checked);
  // Its "digest" is one byte: reported on that record, and the other content is not vouched for.
  ASSERT_EQ(verified.problems.size(), 1U);
  EXPECT_THAT(verified.problems[0].to_string(),
              HasSubstr("quillmarsh/core:0x47444D51): Corruption detected: content digest entry: too short: 1 bytes"));
}

// While digests are on, both `add` and `add_streamed` refuse the digest key. After the first add,
// switching off fails and the option stays on.
TEST(DigestWriter, RefusesTheDigestKeyAndLateSwitching) {
  TempDir dir;
  auto writer = QmaStreamWriter::create(dir / "a.qma");
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->set_content_digests(true));
  auto refused = writer->add(CORE_NAMESPACE, CONTENT_DIGEST_FILE_ID, 1, Bytes{1});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().to_string(), HasSubstr("content digest"));
  const Bytes one{1};
  EXPECT_FALSE(writer->add_streamed(CORE_NAMESPACE, CONTENT_DIGEST_FILE_ID, 1, one.size(), from_memory(one)));
  ASSERT_TRUE(writer->add("eor/portal", 1, 1, Bytes{2}));
  EXPECT_FALSE(writer->set_content_digests(false));
  EXPECT_TRUE(writer->content_digests());
  ASSERT_TRUE(std::move(*writer).finish());
  EXPECT_TRUE(verify_bytes(read_file(dir / "a.qma")).content_hashes_checked);
}

TEST(VerifyDigests, ArchiveWithoutDigestVerifiesAsBefore) {
  TempDir dir;
  auto writer = QmaStreamWriter::create(dir / "a.qma");
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->add("eor/portal", 1, 1, Bytes(100, 9)));
  ASSERT_TRUE(std::move(*writer).finish());
  const ArchiveVerification verified = verify_bytes(read_file(dir / "a.qma"));
  EXPECT_THAT(verified.problems, IsEmpty());
  EXPECT_FALSE(verified.content_hashes_checked);
}

// Every bit of every entry's stored bytes, the digest entry's own included, flipped in turn: verify
// must fail and name that entry.
TEST(VerifyDigests, AnyFlippedStoredBitNamesItsEntry) {
  // Four entries plus the digest make five records, and only portal:5 is compressed. Each stored
  // byte is flipped at each of its 8 bits, so more than 800 flips means over 100 stored bytes were
  // covered.
  const Bytes sound = small_digest_archive();
  ASSERT_TRUE(verify_bytes(sound).content_hashes_checked);
  auto reader = open_bytes(sound);
  ASSERT_TRUE(reader);
  const auto entries = index_of(*reader);
  ASSERT_EQ(entries.size(), 5U);
  int compressed = 0;
  std::size_t flips = 0;
  for (const QmaEntry& entry : entries) {
    compressed += entry.compressed() ? 1 : 0;
    for (std::uint64_t at = entry.offset; at < entry.offset + entry.comp_size; ++at) {
      for (int bit = 0; bit < 8; ++bit) {
        Bytes damaged = sound;
        damaged[at] ^= static_cast<std::uint8_t>(1U << bit);
        const ArchiveVerification verified = verify_bytes(std::move(damaged));
        const bool named = std::any_of(verified.problems.begin(), verified.problems.end(),
                                       [&](const ArchiveProblem& p) { return names(p, entry); });
        EXPECT_TRUE(named) << "byte " << at << " bit " << bit << " of file id " << entry.file_id;
        ++flips;
      }
    }
  }
  EXPECT_EQ(compressed, 1);
  EXPECT_GT(flips, 8U * 100);
}

// A digest entry added by hand: hashes for entries the index lacks, none for some it has.
TEST(VerifyDigests, ReportsRecordsAndEntriesThatDoNotMatchUp) {
  TempDir dir;
  const auto portal = ResourceNamespace::create("eor/portal");
  ASSERT_TRUE(portal);
  // The same bytes go under ids 1 and 2, but the hand-made digest lists ids 3 and 1. That leaves
  // id 2 without a hash and id 3 without an entry. Id 3's zero hashes are never compared because
  // it has no entry.
  const Bytes content = noise(64, 4);  // stored as it is: one hash for both
  auto writer = QmaStreamWriter::create(dir / "a.qma");
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->add("eor/portal", 1, 1, content));
  ASSERT_TRUE(writer->add("eor/portal", 2, 1, content));
  ASSERT_TRUE(writer->add(
      CORE_NAMESPACE, CONTENT_DIGEST_FILE_ID, CONTENT_DIGEST_TYPE_ID,
      encode_content_digests({{*portal, 3, 0, 0}, {*portal, 1, content_hash(content), content_hash(content)}})));
  ASSERT_TRUE(std::move(*writer).finish());
  const ArchiveVerification verified = verify_bytes(read_file(dir / "a.qma"));
  EXPECT_TRUE(verified.content_hashes_checked);
  std::vector<std::string> messages;
  for (const auto& p : verified.problems) messages.push_back(p.to_string());
  EXPECT_THAT(messages, ::testing::ElementsAre(
                            "index 1 (eor/portal:0x00000002): the content digest has no hash of this entry",
                            "archive: the content digest has a hash of eor/portal:0x00000003, which the index does "
                            "not list"));
}

TEST(ContentDigests, EncodeDecodeAndCheck) {
  const auto a = ResourceNamespace::create("eor/cell");
  const auto b = ResourceNamespace::create("eor/portal");
  ASSERT_TRUE(a && b);
  // Three records over two distinct namespaces: each namespace is encoded once, hence two
  // namespace slots in the expected size. `records()` comes back sorted by namespace, then by id,
  // not in input order, so eor/cell:9 comes first and portal:2 comes last.
  const Bytes encoded = encode_content_digests({{*b, 2, 22, 23}, {*a, 9, 99, 98}, {*b, 1, 11, 12}});
  EXPECT_EQ(encoded.size(), CONTENT_DIGEST_HEADER_SIZE + 2 * NAMESPACE_SIZE + 3 * CONTENT_DIGEST_RECORD_SIZE +
                                CONTENT_DIGEST_TRAILER_SIZE);
  auto digests = ContentDigests::decode(encoded);
  ASSERT_TRUE(digests) << digests.error().to_string();
  ASSERT_TRUE(digests->find(*b, 1) && digests->find(*a, 9));
  EXPECT_EQ(std::tie(digests->find(*b, 1)->hash, digests->find(*b, 1)->stored_hash), std::make_tuple(11U, 12U));
  EXPECT_EQ(digests->find(*a, 9)->hash, 99U);
  EXPECT_FALSE(digests->find(*a, 1));
  const auto records = digests->records();
  ASSERT_EQ(records.size(), 3U);
  EXPECT_EQ(records[0].namespace_, *a);
  EXPECT_EQ(records[2].file_id, 2U);

  // The per-entry check that cat and extract use.
  const Bytes content{1, 2, 3};
  // The stored hash is 0 here and `check` still passes for the right content. A different content
  // fails, and so does an id the digest does not list.
  const auto with_hash = ContentDigests::decode(encode_content_digests({{*b, 4, content_hash(content), 0}}));
  ASSERT_TRUE(with_hash);
  QmaEntry entry;
  entry.namespace_ = *b;
  entry.file_id = 4;
  EXPECT_TRUE(with_hash->check(entry, content));
  const Bytes altered{1, 2, 4};
  auto refused = with_hash->check(entry, altered);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().to_string(), HasSubstr("eor/portal:0x00000004: content hash 0x"));
  entry.file_id = 5;
  refused = with_hash->check(entry, content);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().to_string(), HasSubstr("eor/portal:0x00000005: the content digest has no hash"));
}

// Bytes of a digest entry with the trailing hash made right, so that the decoder reaches the fault.
Bytes sealed(Le body) {
  // The eight trailing bytes are the body's `content_hash`, copied with `memcpy` in host byte
  // order. The "own hash" case shows the decoder refuses a wrong trailer, so each malformed body
  // is sealed first.
  Bytes bytes = body.take();
  const std::uint64_t own = content_hash(bytes);
  bytes.resize(bytes.size() + 8);
  std::memcpy(bytes.data() + bytes.size() - 8, &own, 8);
  return bytes;
}

// Magic, version, namespace count, record count. Each record that follows is a u32 namespace
// index, a u32 file id, and two u64 hashes.
Le head(std::uint32_t namespaces, std::uint32_t records, std::uint32_t version = CONTENT_DIGEST_VERSION) {
  Le b;
  b.text("QMDG").u32(version).u32(namespaces).u32(records);
  return b;
}

TEST(ContentDigests, DecodeRefusesMalformedBytes) {
  // An empty digest with its last trailer byte flipped, so only its own-hash check fails.
  Bytes bad_self = encode_content_digests({});
  bad_self.back() ^= 1;
  const struct {
    const char* what;
    Bytes bytes;
    const char* message;
  } cases[] = {
      {"too short", Bytes{'Q', 'M', 'D', 'G'}, "too short: 4 bytes"},
      {"magic", sealed(std::move(Le().text("QMDX").u32(1).u32(0).u32(0))), "bad magic"},
      {"version", sealed(head(0, 0, 2)), "unsupported version 2"},
      // Counts that would ask for gigabytes are refused by the size alone.
      {"counts beyond the size", sealed(head(0xFFFFFFFF, 0xFFFFFFFF)), "records need"},
      {"own hash", bad_self, "its own hash differs"},
      {"namespace order",
       sealed(std::move(
           head(2, 2).ns("eor/portal").ns("eor/cell").u32(0).u32(1).u64(0).u64(0).u32(1).u32(1).u64(0).u64(0))),
       "namespace 1 is not in ascending order"},
      {"invalid namespace", sealed(std::move(head(1, 1).zeros(32).u32(0).u32(1).u64(0).u64(0))),
       "namespace 0 is invalid"},
      {"record order",
       sealed(std::move(head(1, 2).ns("eor/cell").u32(0).u32(2).u64(0).u64(0).u32(0).u32(2).u64(0).u64(0))),
       "record 1 is not in ascending order"},
      {"namespace index", sealed(std::move(head(1, 1).ns("eor/cell").u32(1).u32(2).u64(0).u64(0))),
       "names namespace 1 of 1"},
      {"unused namespace", sealed(std::move(head(2, 1).ns("eor/cell").ns("eor/portal").u32(0).u32(2).u64(0).u64(0))),
       "namespace 1 has no record"},
      {"skipped namespace", sealed(std::move(head(2, 1).ns("eor/cell").ns("eor/portal").u32(1).u32(2).u64(0).u64(0))),
       "namespace 0 has no record"},
      {"its own key",
       sealed(std::move(head(1, 1).ns("quillmarsh/core").u32(0).u32(CONTENT_DIGEST_FILE_ID).u64(0).u64(0))),
       "is the digest entry"},
  };
  // Each case must fail to decode, and its error must contain that case's message. Together the
  // cases show the rules: namespaces and records strictly ascending, each namespace index in range
  // and used by some record, and no record for the digest key itself.
  for (const auto& c : cases) {
    auto decoded = ContentDigests::decode(c.bytes);
    ASSERT_FALSE(decoded) << c.what;
    EXPECT_THAT(decoded.error().to_string(), HasSubstr(c.message)) << c.what;
  }
}

}  // namespace
}  // namespace quillmarsh::dat
