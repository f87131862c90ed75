/*
 * Checks verify_archive against archives that QmaStreamWriter writes and the tests then damage at
 * known record fields. Each reported problem must name the right index position, key and message.
 * Helpers find index records from the header's index offset and patch them in place, and
 * verify_bytes reopens the patched bytes from memory before verifying. Further tests cover gaps,
 * overlaps and trailing bytes, the record-only check_index_record, chunked index reads with
 * progress, scan_index_records and printable_namespace.
 */
#include "quillmarsh/dat/archive_verify.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "archive_test_support.hpp"

namespace quillmarsh::dat {
namespace {

using quillmarsh::testing::Le;
using quillmarsh::testing::open_bytes;
using quillmarsh::testing::qma_header;
using quillmarsh::testing::read_file;
using quillmarsh::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A sound archive written by the writer. Index order: cell:9 (compressed), portal:1 (uncompressed),
// portal:5 (compressed), portal:7 (uncompressed, empty).
Bytes sound_archive() {
  TempDir dir;
  auto writer = QmaStreamWriter::create(dir / "a.qma");
  EXPECT_TRUE(writer);
  // Entries are added out of order; the index lists them sorted by namespace and then id, in the
  // order given above.
  EXPECT_TRUE(writer->add("eor/portal", 5, 0x0E, Bytes(4096, 0)));
  EXPECT_TRUE(writer->add("eor/cell", 9, 0xA9, Bytes(2048, 7)));
  EXPECT_TRUE(writer->add("eor/portal", 1, 0x01, Bytes{1, 2, 3}));
  EXPECT_TRUE(writer->add("eor/portal", 7, 0x01, Bytes{}));
  EXPECT_TRUE(std::move(*writer).finish());
  return read_file(dir / "a.qma");
}

// Reads the 8-byte index offset from header bytes 12..19, copied in host byte order.
std::uint64_t index_offset(const Bytes& archive) {
  std::uint64_t v = 0;
  std::memcpy(&v, archive.data() + 12, 8);
  return v;
}
// Each record is QMA_ENTRY_SIZE bytes, so position p starts at index_offset + QMA_ENTRY_SIZE * p.
// The tests patch file_id (u32) at 32, offset (u64) at 40, size (u32) at 48, comp_size (u32) at
// 52, flags at 56, storage_id at 57 and reserved from 58.
std::uint8_t* record(Bytes& archive, std::size_t position) {
  return archive.data() + index_offset(archive) + QMA_ENTRY_SIZE * position;
}
void put_u32(std::uint8_t* at, std::uint32_t v) { std::memcpy(at, &v, 4); }
void put_u64(std::uint8_t* at, std::uint64_t v) { std::memcpy(at, &v, 8); }
std::uint32_t get_u32(const std::uint8_t* at) {
  std::uint32_t v = 0;
  std::memcpy(&v, at, 4);
  return v;
}

// A failed open is already counted as a test failure, and the function then returns no problems.
std::vector<ArchiveProblem> verify_bytes(Bytes bytes) {
  auto reader = open_bytes(std::move(bytes));
  EXPECT_TRUE(reader) << reader.error().to_string();
  if (!reader) return {};
  return verify_archive(*reader);
}

TEST(VerifyArchive, SoundArchiveHasNoProblems) { EXPECT_THAT(verify_bytes(sound_archive()), IsEmpty()); }

TEST(VerifyArchive, EmptyArchiveHasNoProblems) {
  TempDir dir;
  auto writer = QmaStreamWriter::create(dir / "e.qma");
  ASSERT_TRUE(writer);
  ASSERT_TRUE(std::move(*writer).finish());
  EXPECT_THAT(verify_bytes(read_file(dir / "e.qma")), IsEmpty());
}

// One damage case: apply patches a sound archive, and position, namespace_, file_id and message
// describe the first problem verify must report.
struct Damage {
  const char* name;
  std::function<void(Bytes&)> apply;
  std::uint32_t position;
  const char* namespace_;
  std::uint32_t file_id;
  const char* message;
  // Layout problems that follow from the damage (a moved range leaves its old bytes unused).
  std::size_t layout_problems = 0;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class VerifyDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(VerifyDamage, ReportsTheEntry) {
  const Damage& d = GetParam();
  Bytes archive = sound_archive();
  d.apply(archive);
  const auto problems = verify_bytes(std::move(archive));
  // Expects exactly one entry problem plus the layout problems the damage implies. On a mismatch,
  // the text of the last problem is shown.
  ASSERT_EQ(problems.size(), 1 + d.layout_problems) << (problems.empty() ? "" : problems.back().to_string());
  EXPECT_EQ(problems[0].index_position, d.position);
  ASSERT_TRUE(problems[0].namespace_.has_value());
  EXPECT_EQ(*problems[0].namespace_, d.namespace_);
  EXPECT_EQ(problems[0].file_id, d.file_id);
  EXPECT_THAT(problems[0].message, HasSubstr(d.message));
  // Every problem after the first must be an unowned-bytes report left behind by a moved range.
  for (std::size_t i = 1; i < problems.size(); ++i) EXPECT_THAT(problems[i].message, HasSubstr("no entry owns"));
}

// RangePastDataArea sets the offset to index_offset - 2, so its 3 bytes run into the index. This
// case, RangeInHeader and offset 0 all leave portal:1's old 3 bytes unowned, hence layout_problems
// 1. The name eor/celm sorts between eor/cell and eor/portal, so only the span check catches it.
// Copying comp_size into size makes a compressed entry no smaller than its data. Byte 59 is
// reserved's high byte, so it reads as 0x1200.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyDamage,
    ::testing::Values(
        // portal:7 renumbered 3 now sorts before portal:5.
        Damage{"OutOfOrder", [](Bytes& a) { put_u32(record(a, 3) + 32, 3); }, 3, "eor/portal", 3,
               "index out of order: sorts before index 2 (eor/portal:0x00000005)"},
        Damage{"Duplicate", [](Bytes& a) { put_u32(record(a, 3) + 32, 5); }, 3, "eor/portal", 5,
               "duplicate of index 2"},
        // The first portal record relabelled "eor/celm": still in order, but inside the portal span.
        Damage{"NamespaceOutsideItsSpan", [](Bytes& a) { std::memcpy(record(a, 1), "eor/celm\0\0", 10); }, 1,
               "eor/celm", 1, "namespace differs from that of its span 'eor/portal' (index 1..3)"},
        Damage{"RangePastDataArea", [](Bytes& a) { put_u64(record(a, 1) + 40, index_offset(a) - 2); }, 1, "eor/portal",
               1, "stored range out of bounds", 1},
        Damage{"RangeInHeader", [](Bytes& a) { put_u64(record(a, 1) + 40, 4); }, 1, "eor/portal", 1,
               "stored range out of bounds: offset 4 + comp_size 3", 1},
        // Offset 0: the reader would hand out the header as the entry's bytes.
        Damage{"RangeAtOffsetZero", [](Bytes& a) { put_u64(record(a, 1) + 40, 0); }, 1, "eor/portal", 1,
               "stored range out of bounds: offset 0 + comp_size 3", 1},
        Damage{"UndefinedFlagBits", [](Bytes& a) { record(a, 1)[56] = 0x06; }, 1, "eor/portal", 1,
               "flags 0x06 set bits other than bit 0 (compressed), which the writer leaves 0"},
        Damage{"StorageId", [](Bytes& a) { record(a, 2)[57] = 3; }, 2, "eor/portal", 5,
               "storage_id is 3, where the writer writes 0"},
        Damage{"Reserved", [](Bytes& a) { record(a, 3)[59] = 0x12; }, 3, "eor/portal", 7,
               "reserved is 0x1200, where the writer writes 0"},
        Damage{"UncompressedSizeMismatch", [](Bytes& a) { put_u32(record(a, 1) + 48, 4); }, 1, "eor/portal", 1,
               "uncompressed entry has comp_size 3 but size 4"},
        Damage{"CompressedNotSmaller", [](Bytes& a) { put_u32(record(a, 2) + 48, get_u32(record(a, 2) + 52)); }, 2,
               "eor/portal", 5, "compressed entry is not smaller than its data"},
        Damage{"CompressedFrameDamaged",
               [](Bytes& a) {
                 // The data offsets here fit in 32 bits, so the low half alone locates the frame.
                 const std::uint32_t offset = get_u32(record(a, 2) + 40);    // the low half of the u64
                 // Only the stored bytes change, so the record itself still passes its checks and
                 // only decompression fails.
                 for (std::size_t i = 0; i < 4; ++i) a[offset + i] ^= 0xFF;  // the frame's magic
               },
               2, "eor/portal", 5, "Failed to recover compressed file 00000005"},
        Damage{"CompressedToWrongSize", [](Bytes& a) { put_u32(record(a, 0) + 48, 2049); }, 0, "eor/cell", 9,
               "Decompressed size mismatch for 0x00000009: expected 2049, got 2048"}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// Verification continues past the first damaged record. Both problems come back in index order,
// and the second is named by its new id 5.
TEST(VerifyArchive, EveryDamagedEntryIsReported) {
  Bytes archive = sound_archive();
  put_u32(record(archive, 1) + 48, 4);  // portal:1 size
  put_u32(record(archive, 3) + 32, 5);  // portal:7 becomes a duplicate of portal:5
  const auto problems = verify_bytes(std::move(archive));
  ASSERT_EQ(problems.size(), 2U);
  EXPECT_EQ(problems[0].to_string(), "index 1 (eor/portal:0x00000001): uncompressed entry has comp_size 3 but size 4");
  EXPECT_EQ(problems[1].to_string(), "index 3 (eor/portal:0x00000005): duplicate of index 2");
}

// Three uncompressed 4-byte entries a, b, c stored back to back at 24, 28 and 32 (index positions 0, 1, 2).
Bytes three_blobs() {
  // With compression off, each blob is stored unchanged, so size equals comp_size and the offsets
  // follow from the 24-byte header.
  TempDir dir;
  auto writer = QmaStreamWriter::create(dir / "l.qma");
  EXPECT_TRUE(writer);
  writer->compress = false;
  EXPECT_TRUE(writer->add("x", 0xA, 0, Bytes{1, 2, 3, 4}));
  EXPECT_TRUE(writer->add("x", 0xB, 0, Bytes{5, 6, 7, 8}));
  EXPECT_TRUE(writer->add("x", 0xC, 0, Bytes{9, 10, 11, 12}));
  EXPECT_TRUE(std::move(*writer).finish());
  return read_file(dir / "l.qma");
}
// Gives the record at `position` a new stored range of `size` bytes (size and comp_size alike).
void restore(Bytes& archive, std::size_t position, std::uint64_t offset, std::uint32_t size) {
  put_u64(record(archive, position) + 40, offset);
  // Setting size and comp_size alike keeps the size checks quiet, so only layout problems show up.
  put_u32(record(archive, position) + 48, size);
  put_u32(record(archive, position) + 52, size);
}

// The stored bytes lie back to back from the header to the metadata (at 36 here), and the index ends
// the file; each departure is named by the entry next to it, or by the archive.
TEST(VerifyArchive, ReportsGapsOverlapsAndTrailingBytes) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> apply;
    std::vector<std::string> problems;
  };
  // With blobs at 24, 28 and 32 and metadata at 36, "overlap" moves b to 26..31. That crosses a's
  // 24..27 but ends exactly at c, so there is no gap. In the shared case, c covers 28..35 and
  // meets the metadata. "gap" ends b at 30, and byte 31 is charged to c, the next entry. Three
  // 60-byte records end the index at 260.
  const std::vector<Case> cases = {
      {"sound", [](Bytes&) {}, {}},
      {"overlap",
       [](Bytes& a) { restore(a, 1, 26, 6); },
       {"index 1 (x:0x0000000B): stored bytes at offset 26 + comp_size 6 overlap those of index 0 (offset 24 + "
        "comp_size 4)"}},
      {"two entries share their bytes",
       [](Bytes& a) {
         restore(a, 1, 24, 4);
         restore(a, 2, 28, 8);
       },
       {"index 1 (x:0x0000000B): stored bytes at offset 24 + comp_size 4 overlap those of index 0 (offset 24 + "
        "comp_size 4)"}},
      {"gap",
       [](Bytes& a) { restore(a, 1, 28, 3); },
       {"index 2 (x:0x0000000C): no entry owns the 1 byte at offset 31, before its stored bytes (offset 32)"}},
      {"unused end of the data area",
       [](Bytes& a) { restore(a, 2, 32, 3); },
       {"index 2 (x:0x0000000C): no entry owns the 1 byte at offset 35, after its stored bytes and before the "
        "namespace metadata (offset 36)"}},
      {"bytes after the index",
       [](Bytes& a) {
         a.insert(a.end(), {0, 0, 0, 0, 0});
       },
       {"archive: the index does not end the file: 5 bytes more from offset 260"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes archive = three_blobs();
    c.apply(archive);
    std::vector<std::string> shown;
    // Compares the full texts, so both the order and the wording of each report matter.
    for (const auto& p : verify_bytes(std::move(archive))) shown.push_back(p.to_string());
    EXPECT_EQ(shown, c.problems);
  }
}

TEST(VerifyArchive, StoredBytesOfAnArchiveWithoutEntries) {
  Le b;
  // With no entries, the 8 zero bytes at 24..31 belong to nobody before the 4-byte metadata at 32,
  // so the problem is charged to the whole file.
  qma_header(b, 0, 24 + 8 + 4, 4).zeros(8).u32(0);
  const auto problems = verify_bytes(b.take());
  ASSERT_EQ(problems.size(), 1U);
  EXPECT_TRUE(problems[0].whole_file);
  EXPECT_EQ(problems[0].to_string(),
            "archive: no entry owns the 8 bytes at offset 24, between the header and the namespace metadata (offset "
            "32)");
}

// What pack refuses before it copies an entry: the record-level half of verify, without reading data.
TEST(CheckIndexRecord, RefusesRangesOutsideTheDataAreaAndSizesThatDisagree) {
  Bytes archive = sound_archive();
  // Points portal:1 into the header while the other three records stay sound, so exactly one
  // refusal is expected.
  put_u64(record(archive, 1) + 40, 0);  // portal:1 at offset 0
  auto reader = open_bytes(std::move(archive));
  ASSERT_TRUE(reader);
  std::vector<std::string> refused;
  for (std::uint32_t position = 0; position < 4; ++position) {
    auto checked = check_index_record(*reader, *reader->entry_at(position));
    if (!checked) refused.push_back(checked.error().to_string());
  }
  EXPECT_THAT(refused, ::testing::ElementsAre(::testing::StartsWith(
                           "Corruption detected: stored range out of bounds: offset 0 + comp_size 3 is not within "
                           "the data area 24..")));
  // The reader itself still hands the bytes out.
  EXPECT_TRUE(reader->get_file_in_namespace("eor/portal", 1));
}

// Counts positional reads, to show the index is not read one record at a time.
class CountingFile final : public FileExtPolyfill {
 public:
  // reads_ refers to the caller's counter, which must outlive this file. Each positional read
  // bumps it before delegating to the in-memory file.
  CountingFile(Bytes bytes, std::size_t& reads) : inner_(std::move(bytes)), reads_(reads) {}
  tl::expected<std::uint64_t, IoError> len_compat() const override { return inner_.len_compat(); }
  tl::expected<void, IoError> read_exact_at_compat(std::span<std::uint8_t> buf, std::uint64_t offset) const override {
    ++reads_;
    return inner_.read_exact_at_compat(buf, offset);
  }

 private:
  MemoryFile inner_;
  std::size_t& reads_;
};

TEST(VerifyArchive, ReadsTheIndexInChunks) {
  TempDir dir;
  auto writer = QmaStreamWriter::create(dir / "big.qma");
  ASSERT_TRUE(writer);
  writer->compress = false;
  // 20000 one-byte uncompressed entries make an index longer than one 16384-record chunk.
  for (std::uint32_t id = 0; id < 20000; ++id) ASSERT_TRUE(writer->add("eor/portal", id, 1, Bytes{1}));
  ASSERT_TRUE(std::move(*writer).finish());
  std::size_t reads = 0;
  auto reader = QmaReader::from_source(std::make_unique<CountingFile>(read_file(dir / "big.qma"), reads));
  ASSERT_TRUE(reader);
  // Reset after opening, so only the reads made by verify_archive are counted.
  reads = 0;
  std::vector<std::uint32_t> progress;
  EXPECT_THAT(verify_archive(*reader, [&](std::uint32_t done, std::uint32_t) { progress.push_back(done); }), IsEmpty());
  EXPECT_LE(reads, 4U);  // 20000 records of 60 bytes in chunks of 16384
  // Progress is reported once per chunk: after 16384 records, then after the remaining 3616.
  EXPECT_EQ(progress, (std::vector<std::uint32_t>{16384, 20000}));
}

TEST(ScanIndexRecords, VisitsARangeInOrderAndStopsWhenAsked) {
  auto reader = open_bytes(sound_archive());
  ASSERT_TRUE(reader);
  std::vector<std::uint32_t> ids;
  // The arguments are a first position and a count, so 1, 3 visits positions 1..3, which hold ids
  // 1, 5 and 7.
  ASSERT_TRUE(scan_index_records(*reader, 1, 3, [&](std::uint32_t, const QmaEntry& e) {
    ids.push_back(e.file_id);
    return true;
  }));
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 5, 7}));

  ids.clear();
  ASSERT_TRUE(scan_index_records(*reader, 0, 4, [&](std::uint32_t, const QmaEntry& e) {
    ids.push_back(e.file_id);
    // Returning false stops the scan after the second record, and the scan still reports success.
    return ids.size() < 2;
  }));
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{9, 1}));

  // Positions 2..4 run past the fourth and last record, so the scan fails.
  auto outside = scan_index_records(*reader, 2, 3, [](std::uint32_t, const QmaEntry&) { return true; });
  ASSERT_FALSE(outside);
  EXPECT_THAT(outside.error().to_string(), HasSubstr("out of range"));
}

TEST(PrintableNamespace, EscapesBytesThatAreNotPrintableAscii) {
  ResourceNamespace::Raw raw{};
  std::memcpy(raw.data(), "a\x01\xC3\xA9/b\\", 7);
  // Bytes outside printable ASCII become \xNN in upper-case hex. The backslash itself is escaped
  // too, as \x5C, while '/' is kept as it is.
  EXPECT_EQ(printable_namespace(raw), "a\\x01\\xC3\\xA9/b\\x5C");
}

}  // namespace
}  // namespace quillmarsh::dat
