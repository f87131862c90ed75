/*
 * Checks what the archive stream writer puts on disk: the exact bytes of small archives, index
 * order, refusals and their error text, when entries are stored compressed or raw, opening by path
 * or by descriptor, and streamed entries and compression levels. Helpers at the top make
 * repeatable inputs. Most tests add entries, call `finish` on the moved writer, and then reopen
 * the file with `QmaReader` or compare its raw bytes. The numbers fit a 24-byte header, then the
 * blobs in add order, then metadata (a u32 namespace count plus 40 bytes per namespace), then 60
 * bytes per index entry.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>

#include "archive_test_support.hpp"
#include "dat/archive/writer/entry_compressor.hpp"
#include "quillmarsh/dat/archive.hpp"

namespace quillmarsh::dat {
namespace {

using quillmarsh::testing::fresh_frame;
using quillmarsh::testing::fresh_level3_frame;
using quillmarsh::testing::Le;
using quillmarsh::testing::read_file;
using quillmarsh::testing::TempDir;

// The same seed always gives the same bytes, so a test can rebuild an input to compare against
// what it reads back. Each byte is the low 8 bits of one 32-bit draw.
Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Copies the characters only, with no terminator, so "five" gives a 4-byte entry.
Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Reads entries by position up to the header's `entry_count`, in index order. A failed read is a
// non-fatal expectation and the entry is skipped, so the result can be shorter than the count; the
// callers' size asserts catch that.
std::vector<QmaEntry> index_of(const QmaReader& reader) {
  std::vector<QmaEntry> out;
  for (std::uint32_t i = 0; i < reader.header().entry_count; ++i) {
    auto e = reader.entry_at(i);
    EXPECT_TRUE(e.has_value()) << e.error().to_string();
    if (e) out.push_back(*e);
  }
  return out;
}

// No entries: 24-byte header, then metadata that is only the u32 namespace count 0 (4 bytes). The
// index therefore starts at 24 + 4 = 28, which is also the whole file length.
TEST(QmaStreamWriter, EmptyArchiveIsTheTwentyEightByteLayout) {
  TempDir dir;
  auto writer = QmaStreamWriter::create(dir / "empty.qma");
  ASSERT_TRUE(writer) << writer.error().to_string();
  ASSERT_TRUE(std::move(*writer).finish());

  Le expected;
  quillmarsh::testing::qma_header(expected, 0, 28, 4).u32(0);
  EXPECT_EQ(read_file(dir / "empty.qma"), expected.bytes());
}

// The one-entry layout: header, stored bytes, one namespace record, one index entry.
TEST(QmaStreamWriter, OneEntryLayoutByteForByte) {
  for (const bool compressed : {true, false}) {
    SCOPED_TRACE(compressed);
    TempDir dir;
    // 4096 zero bytes compress well, so the level-3 frame is smaller than the asset. The non-empty
    // check guards against the helper returning nothing.
    const Bytes asset(4096, 0);
    const Bytes stored = compressed ? fresh_level3_frame(asset) : asset;
    ASSERT_FALSE(stored.empty());
    const auto c = static_cast<std::uint32_t>(stored.size());

    auto writer = QmaStreamWriter::create(dir / "bundle.qma");
    ASSERT_TRUE(writer);
    writer->compress = compressed;
    ASSERT_TRUE(writer->add("quillmarsh/core", 0x4D4F544B, 0xFFFFFF01, asset));
    ASSERT_TRUE(std::move(*writer).finish());

    Le expected;
    // Metadata is 4 + 40 = 44 bytes: count 1, one 32-byte label, start index 0 and entry count 1.
    // The index then begins at 24 + c + 44 = 68 + c.
    quillmarsh::testing::qma_header(expected, 1, 68 + c, 44).append(stored).u32(1).ns("quillmarsh/core").u32(0).u32(1);
    // The blob sits at offset 24, right after the header. It keeps its 4096-byte original size,
    // and the flag is 1 only when the frame was stored.
    quillmarsh::testing::qma_entry(expected, "quillmarsh/core", 0x4D4F544B, 0xFFFFFF01, 24, 4096, c,
                                   compressed ? 1 : 0);
    EXPECT_EQ(read_file(dir / "bundle.qma"), expected.bytes());
  }
}

// Three uncompressed blobs are written in add order: "five" at 24, "nine!" at 28 and "one" at 33.
// The index and namespace records are sorted by label, then id.
TEST(QmaStreamWriter, IndexIsSortedWhileBlobsKeepAddOrder) {
  TempDir dir;
  auto writer = QmaStreamWriter::create(dir / "a.qma");
  ASSERT_TRUE(writer);
  writer->compress = false;
  ASSERT_TRUE(writer->add("eor/portal", 5, 0x10, text_bytes("five")));
  ASSERT_TRUE(writer->add("eor/cell", 9, 0x20, text_bytes("nine!")));
  ASSERT_TRUE(writer->add("eor/portal", 1, 0x30, text_bytes("one")));
  ASSERT_TRUE(std::move(*writer).finish());

  auto reader = QmaReader::open(dir / "a.qma");
  ASSERT_TRUE(reader) << reader.error().to_string();
  const auto ns = reader->namespaces();
  ASSERT_EQ(ns.size(), 2U);
  EXPECT_EQ(ns[0].namespace_.label(), "eor/cell");
  EXPECT_EQ(ns[0].start_index, 0U);
  EXPECT_EQ(ns[0].entry_count, 1U);
  EXPECT_EQ(ns[1].namespace_.label(), "eor/portal");
  EXPECT_EQ(ns[1].start_index, 1U);
  EXPECT_EQ(ns[1].entry_count, 2U);

  struct Want {
    std::string_view ns;
    std::uint32_t id, type;
    std::uint64_t offset;
    std::uint32_t size;
  };
  // Index order: eor/cell comes before eor/portal, and within eor/portal id 1 comes before id 5.
  // Each offset is still the blob's place in add order.
  const Want want[] = {{"eor/cell", 9, 0x20, 28, 5}, {"eor/portal", 1, 0x30, 33, 3}, {"eor/portal", 5, 0x10, 24, 4}};
  const auto index = index_of(*reader);
  ASSERT_EQ(index.size(), 3U);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(index[i].namespace_.label(), want[i].ns);
    EXPECT_EQ(index[i].file_id, want[i].id);
    EXPECT_EQ(index[i].type_id, want[i].type);
    EXPECT_EQ(index[i].offset, want[i].offset);
    EXPECT_EQ(index[i].size, want[i].size);
    EXPECT_EQ(index[i].comp_size, want[i].size);
    EXPECT_EQ(index[i].flags, 0);
  }
  // Two namespaces give 4 + 2 × 40 = 84 bytes of metadata. It starts after 24 header bytes and 12
  // blob bytes (36), and three 60-byte index entries end the file.
  EXPECT_EQ(reader->header().metadata_size, 84U);
  EXPECT_EQ(reader->header().index_offset, 36U + 84U);
  EXPECT_EQ(reader->file_len(), 36U + 84U + 180U);
}

TEST(QmaStreamWriter, DuplicatePairIsRejectedAndTheFirstDataKept) {
  TempDir dir;
  auto writer = QmaStreamWriter::create(dir / "d.qma");
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->add("eor/portal", 0x0E000004, 1, text_bytes("first")));
  auto dup = writer->add("eor/portal", 0x0E000004, 2, text_bytes("second"));
  ASSERT_FALSE(dup);
  const auto* v = dup.error().get_if<DatError::DuplicateNamespacedId>();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->namespace_, "eor/portal");
  // The id shows here as eight uppercase hex digits with no 0x prefix.
  EXPECT_EQ(dup.error().to_string(), "Duplicate namespaced file eor/portal:0E000004 detected");
  // Same id in another namespace is a different file; the writer stays usable after the refusal.
  ASSERT_TRUE(writer->add("eor/cell", 0x0E000004, 3, text_bytes("cell")));
  // The refused add is not counted.
  EXPECT_EQ(writer->entry_count(), 2U);
  ASSERT_TRUE(std::move(*writer).finish());

  auto reader = QmaReader::open(dir / "d.qma");
  ASSERT_TRUE(reader);
  const auto index = index_of(*reader);
  ASSERT_EQ(index.size(), 2U);
  EXPECT_EQ(index[0].namespace_.label(), "eor/cell");
  EXPECT_EQ(index[1].namespace_.label(), "eor/portal");
  EXPECT_EQ(index[1].type_id, 1U);
  // Type 1 and "first" survive: the refused add changed nothing already written.
  EXPECT_EQ(reader->get_file_in_namespace("eor/portal", 0x0E000004), text_bytes("first"));
  EXPECT_EQ(reader->get_file_in_namespace("eor/cell", 0x0E000004), text_bytes("cell"));
}

// The duplicate check across many entries, in runs of one namespace and interleaved, at the ends of
// the id range, and after a refused label: only a repeated (namespace, id) pair is refused.
TEST(QmaStreamWriter, DuplicatesAreFoundAmongManyEntries) {
  TempDir dir;
  auto writer = QmaStreamWriter::create(dir / "many.qma");
  ASSERT_TRUE(writer);
  writer->compress = false;
  const std::vector<std::string> namespaces = {"eor/portal", "eor/cell", "mod/ui"};
  // Covers both ends of the id range. The 3000 multiplicative ids are all different because the
  // multiplier is odd, and none is 0 since i stays below 2^32. That makes 3 × 3002 = 9006 distinct
  // pairs.
  std::vector<std::uint32_t> ids = {0U, 0xFFFFFFFFU};
  for (std::uint32_t i = 1; i <= 3000; ++i) ids.push_back(i * 2654435761U);
  for (const auto& ns : namespaces) {
    for (const std::uint32_t id : ids) ASSERT_TRUE(writer->add(ns, id, 0, {})) << ns << " " << id;
  }
  // The second identical add is refused again, as an invalid label rather than a duplicate.
  EXPECT_FALSE(writer->add(std::string(33, 'x'), 7, 0, {}));  // too long: refused, not remembered
  EXPECT_FALSE(writer->add(std::string(33, 'x'), 7, 0, {}));
  // Every seventh id is re-added, with the namespace cycling through all three, so repeats are
  // probed across namespaces and across the id list.
  for (std::size_t k = 0; k < ids.size(); k += 7) {
    const std::string& ns = namespaces[k % namespaces.size()];
    auto dup = writer->add(ns, ids[k], 0, {});
    ASSERT_FALSE(dup) << ns << " " << ids[k];
    EXPECT_NE(dup.error().get_if<DatError::DuplicateNamespacedId>(), nullptr);
  }
  // A new namespace with an id already used elsewhere is still accepted.
  ASSERT_TRUE(writer->add("mod/textures", 0xFFFFFFFFU, 0, {}));
  EXPECT_EQ(writer->entry_count(), namespaces.size() * ids.size() + 1);
  ASSERT_TRUE(std::move(*writer).finish());
}

TEST(QmaStreamWriter, InvalidNamespaceWritesNothing) {
  TempDir dir;
  auto writer = QmaStreamWriter::create(dir / "n.qma");
  ASSERT_TRUE(writer);
  // `create` writes a 24-byte placeholder header at once. The refused add must not grow the file
  // past it.
  EXPECT_EQ(std::filesystem::file_size(dir / "n.qma"), 24U);  // the placeholder header, at once
  auto r = writer->add("", 1, 0, text_bytes("data"));
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().get_if<DatError::InvalidNamespace>(), nullptr);
  // An empty label fails validation before any data is written.
  EXPECT_EQ(r.error().to_string(), "Invalid namespace: namespace label cannot be empty");
  EXPECT_EQ(std::filesystem::file_size(dir / "n.qma"), 24U);
  EXPECT_EQ(writer->entry_count(), 0U);
}

// Storage is chosen per entry from the data and from `compress` at the time of each add.
TEST(QmaStreamWriter, StorageFormDependsOnCompressionPayoff) {
  TempDir dir;
  auto writer = QmaStreamWriter::create(dir / "s.qma");
  ASSERT_TRUE(writer);
  // An empty entry is stored raw with flags 0 even while compression is on.
  ASSERT_TRUE(writer->add("eor/portal", 1, 0, Bytes{}));
  ASSERT_TRUE(writer->add("eor/portal", 2, 0, Bytes(4096, 0)));
  ASSERT_TRUE(writer->add("eor/portal", 3, 0, random_bytes(512, 7)));  // incompressible: stored raw
  // Turning compression off here affects only later adds; entry 2 stays compressed.
  writer->compress = false;
  ASSERT_TRUE(writer->add("eor/portal", 4, 0, Bytes(4096, 0)));
  ASSERT_TRUE(std::move(*writer).finish());

  auto reader = QmaReader::open(dir / "s.qma");
  ASSERT_TRUE(reader);
  const auto index = index_of(*reader);
  ASSERT_EQ(index.size(), 4U);
  // The index is sorted by id, so positions 0 to 3 are ids 1 to 4.
  EXPECT_EQ(index[0].size, 0U);
  EXPECT_EQ(index[0].comp_size, 0U);
  EXPECT_EQ(index[0].flags, 0);
  EXPECT_EQ(index[1].size, 4096U);
  EXPECT_LT(index[1].comp_size, 4096U);
  EXPECT_EQ(index[1].flags, FLAG_COMPRESSED);
  EXPECT_EQ(index[2].comp_size, index[2].size);
  EXPECT_EQ(index[2].flags, 0);
  EXPECT_EQ(index[3].comp_size, 4096U);
  EXPECT_EQ(index[3].flags, 0);
  EXPECT_EQ(reader->get_file_in_namespace("eor/portal", 2), Bytes(4096, 0));
  EXPECT_EQ(reader->get_file_in_namespace("eor/portal", 3), random_bytes(512, 7));
}

// The compression context is reused across entries; every frame must still equal a fresh one.
TEST(QmaStreamWriter, ReusedContextGivesFreshFrames) {
  TempDir dir;
  std::vector<Bytes> inputs;
  // Five inputs repeat a mod-17 pattern with lengths 2000 + 700·i (2000, 2700, …). Input 2 is
  // random bytes instead, so it likely stays raw.
  for (unsigned i = 0; i < 6; ++i) {
    Bytes b;
    for (unsigned k = 0; k < 2000 + 700 * i; ++k) b.push_back(static_cast<std::uint8_t>((k * (i + 3)) % 17));
    inputs.push_back(i == 2 ? random_bytes(3000, i) : b);
  }
  auto writer = QmaStreamWriter::create(dir / "r.qma");
  ASSERT_TRUE(writer);
  for (std::uint32_t i = 0; i < inputs.size(); ++i) ASSERT_TRUE(writer->add("eor/portal", i, 0, inputs[i]));
  ASSERT_TRUE(std::move(*writer).finish());

  const Bytes file = read_file(dir / "r.qma");
  auto reader = QmaReader::open(dir / "r.qma");
  ASSERT_TRUE(reader);
  for (std::uint32_t i = 0; i < inputs.size(); ++i) {
    auto e = reader->find_entry_in_namespace("eor/portal", i);
    ASSERT_TRUE(e);
    const Bytes frame = fresh_level3_frame(inputs[i]);
    // Mirrors the writer's choice: the frame is kept only when strictly shorter than the input,
    // otherwise the raw bytes are stored.
    const Bytes expected = frame.size() < inputs[i].size() ? frame : inputs[i];
    // The comparison is made on the raw file bytes at the entry's offset, not on decompressed
    // data, so the frame itself must match a fresh one.
    const auto begin = file.begin() + static_cast<std::ptrdiff_t>(e->offset);
    EXPECT_EQ(Bytes(begin, begin + e->comp_size), expected) << "entry " << i;
  }
}

TEST(QmaStreamWriter, RefusesWhatTheFormatCannotDescribe) {
  // 2^32 is one more than a u32 size can hold.
  constexpr std::uint64_t four_gib = std::uint64_t{1} << 32;
  // The largest size, 2^32 − 1, and one entry short of the maximum count both pass.
  EXPECT_TRUE(check_qma_entry_limits("eor/portal", 1, four_gib - 1, 0));
  EXPECT_TRUE(check_qma_entry_limits("eor/portal", 1, 0, QMA_MAX_ENTRIES - 1));
  EXPECT_EQ(QMA_MAX_ENTRIES, 71'582'788U);

  auto big = check_qma_entry_limits("eor/portal", 0x0E000004, four_gib, 0);
  ASSERT_FALSE(big);
  ASSERT_NE(big.error().get_if<DatError::Other>(), nullptr);
  // This message prints the id with a 0x prefix, unlike the duplicate message above.
  EXPECT_THAT(big.error().to_string(), ::testing::HasSubstr("eor/portal:0x0E000004"));
  EXPECT_THAT(big.error().to_string(), ::testing::HasSubstr("4294967296 bytes"));

  // With the entry count already at `QMA_MAX_ENTRIES`, any further entry is refused whatever its
  // size.
  auto full = check_qma_entry_limits("eor/cell", 7, 10, QMA_MAX_ENTRIES);
  ASSERT_FALSE(full);
  ASSERT_NE(full.error().get_if<DatError::Other>(), nullptr);
  EXPECT_THAT(full.error().to_string(), ::testing::HasSubstr("index is full (71582788 entries)"));
}

TEST(QmaStreamWriter, CreateFailureIsAnIoError) {
  TempDir dir;
  // The parent directory does not exist, so opening fails and the OS errno is kept in the error.
  auto writer = QmaStreamWriter::create(dir / "missing" / "x.qma");
  ASSERT_FALSE(writer);
  const auto* io = writer.error().get_if<DatError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->error.os_errno, ENOENT);
}

// An archive written through the caller's descriptor is the one `create` makes, whatever the file held
// and wherever its offset was; the name may meanwhile point elsewhere, and the caller's descriptor
// stays open.
TEST(QmaStreamWriter, CreateOnDescriptorWritesToThatFileOnly) {
  TempDir dir;
  // Both archives get the same two entries, so a correct descriptor write must be byte-identical
  // to the by-name one.
  const auto write_archive = [](DatResult<QmaStreamWriter> writer) {
    EXPECT_TRUE(writer) << writer.error().to_string();
    if (!writer) return;
    EXPECT_TRUE(writer->add("eor/portal", 2, 0, Bytes(3000, 'a')));
    EXPECT_TRUE(writer->add("eor/cell", 1, 0, text_bytes("short")));
    EXPECT_TRUE(std::move(*writer).finish());
  };
  write_archive(QmaStreamWriter::create(dir / "by-name.qma"));

  const int fd = ::open((dir / "by-fd.qma").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // 100000 stale bytes leave the offset far past where the archive starts. The archive is much
  // shorter, so leftover bytes would break the equality check below.
  const std::string stale(100000, 'x');
  ASSERT_EQ(::write(fd, stale.data(), stale.size()), static_cast<ssize_t>(stale.size()));
  // The name now leads to another file; the archive must still go to the open one.
  ASSERT_EQ(::rename((dir / "by-fd.qma").c_str(), (dir / "moved.qma").c_str()), 0);
  { std::ofstream(dir / "decoy") << "untouched"; }
  std::filesystem::create_symlink(dir / "decoy", dir / "by-fd.qma");

  write_archive(QmaStreamWriter::create_on_descriptor(fd, dir / "by-fd.qma"));
  // moved.qma is the renamed original of the descriptor's file.
  EXPECT_EQ(read_file(dir / "moved.qma"), read_file(dir / "by-name.qma"));
  EXPECT_EQ(read_file(dir / "decoy"), text_bytes("untouched"));
  // A valid `F_GETFD` result shows the descriptor was not closed, and its close-on-exec flag is
  // unchanged.
  EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);  // still open, and still the caller's to close
  EXPECT_EQ(::close(fd), 0);
}

TEST(QmaStreamWriter, CreateOnDescriptorRefusalsNameThePath) {
  TempDir dir;
  // An append-only descriptor would send every write to the end of the file, and the writer
  // refuses it with EINVAL.
  const int appending = ::open((dir / "a.qma").c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(appending, 0);
  // A duplicate that is closed at once gives a descriptor number that is no longer open, so its
  // use fails with EBADF.
  const int closed = ::dup(appending);
  ASSERT_EQ(::close(closed), 0);
  struct Case {
    int fd;
    int os_errno;
  };
  for (const Case c : {Case{appending, EINVAL}, Case{closed, EBADF}}) {
    SCOPED_TRACE(c.os_errno);
    auto writer = QmaStreamWriter::create_on_descriptor(c.fd, dir / "a.qma");
    ASSERT_FALSE(writer);
    const auto* io = writer.error().get_if<DatError::Io>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->error.os_errno, c.os_errno);
    // The message is the path, ": ", and the C library's text for the errno.
    EXPECT_EQ(io->error.message, (dir / "a.qma").string() + ": " + std::strerror(c.os_errno));
  }
  ::close(appending);
}

TEST(QmaStreamWriter, NewFileModeFollowsTheCreationMask) {
  TempDir dir;
  // The mask is restored right after `create`, before any assert can return early and leave it
  // changed for later tests.
  const mode_t old = ::umask(027);
  auto writer = QmaStreamWriter::create(dir / "m.qma");
  ::umask(old);
  ASSERT_TRUE(writer);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "m.qma").c_str(), &st), 0);
  // With mask 027 the group loses write and others lose everything, giving 0640.
  EXPECT_EQ(st.st_mode & 0777, 0640U);
}

// Without `finish` the header is still the placeholder, with a zero metadata offset. The added
// blob is on disk but cannot be reached.
TEST(QmaStreamWriter, DroppedWriterLeavesAPlaceholderTheReaderRejects) {
  TempDir dir;
  {
    auto writer = QmaStreamWriter::create(dir / "p.qma");
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->add("eor/portal", 1, 0, text_bytes("orphan")));
  }
  auto reader = QmaReader::open(dir / "p.qma");
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().to_string(), "Corruption detected: QMA metadata offset 0 is within header area");
}

TEST(QmaStreamWriter, WriteThenReadBack) {
  TempDir dir;
  const Bytes asset = text_bytes("KTOM motion kinematics payload, repeated payload, repeated payload");
  auto writer = QmaStreamWriter::create(dir / "bundle.qma");
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->add(CORE_NAMESPACE, 0x4D4F544B, 0xFFFFFF01, asset));
  ASSERT_TRUE(std::move(*writer).finish());

  auto reader = QmaReader::open(dir / "bundle.qma");
  ASSERT_TRUE(reader) << reader.error().to_string();
  auto entry = reader->find_entry_in_namespace(CORE_NAMESPACE, 0x4D4F544B);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->type_id, 0xFFFFFF01U);
  EXPECT_EQ(reader->get_file_in_namespace(CORE_NAMESPACE, 0x4D4F544B), asset);
}

// The warning goes to the "quillmarsh_dat::archive" logger, created on first use and writing to stderr.
TEST(QmaStreamWriter, CompressionFailureWarningText) {
  ::testing::internal::CaptureStderr();
  // The id is printed as 0x plus eight uppercase hex digits, with the message appended after a
  // colon.
  detail::warn_compression_failed("eor/portal", 0x0E000004, "Allocation error : not enough memory");
  const std::string captured = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(captured, ::testing::HasSubstr("[quillmarsh_dat::archive] [warning] Compression failed for "
                                             "eor/portal:0x0E000004: Allocation error : not enough memory\n"));
}

namespace streamed {

// Compressible, but only with matches the compressor finds within its window: a frame of it made in
// pieces differs from the one-shot frame unless the writer compresses exactly as one call would.
Bytes patterned_bytes(std::size_t n, unsigned seed) {
  // The base value steps every 1000 bytes through 0 to 6. About a quarter of the bytes get 0 to 2
  // added, using a second draw from the generator.
  std::mt19937 rng(seed);
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<std::uint8_t>((i / 1000) % 7 + (rng() % 4 == 0 ? rng() % 3 : 0));
  }
  return out;
}

// Captures `bytes` by reference, so the vector must outlive every call of the returned reader.
EntryReader reader_of(const Bytes& bytes) {
  return [&bytes](std::uint64_t offset, std::span<std::uint8_t> out) -> DatResult<void> {
    // Checks `offset` first so that `bytes.size() - offset` cannot wrap. Any read past the end
    // fails with unexpected EOF and copies nothing.
    if (offset > bytes.size() || bytes.size() - offset < out.size()) return dat_fail(IoError::unexpected_eof());
    std::memcpy(out.data(), bytes.data() + offset, out.size());
    return {};
  };
}

}  // namespace streamed

// An entry streamed from a reader is stored byte for byte as the same bytes given whole: in every
// storage form (compressed, raw because compression does not pay, raw by choice), for entries larger
// than the compressor's window, between held entries and with workers and a write buffer in play.
TEST(QmaStreamWriter, StreamedEntriesAreStoredExactlyAsHeldOnes) {
  using streamed::patterned_bytes;
  const std::vector<Bytes> payloads = {
      Bytes{},
      text_bytes("five!"),
      Bytes(4096, 0),
      random_bytes(512, 3),                  // raw: the frame is longer
      patterned_bytes(8 << 20, 4),           // four times the window
      random_bytes(3 << 20, 5),              // raw, after a frame written part of the way
      patterned_bytes((1 << 20) + 4097, 6),  // ends inside a piece
  };
  struct Mode {
    unsigned workers;
    std::size_t write_buffer;
    bool compress;
  };
  // The modes are: inline compression without a write buffer, two workers with a 64 KiB buffer,
  // and compression off with a 4 KiB buffer.
  for (const Mode mode : {Mode{0, 0, true}, Mode{2, 65536, true}, Mode{0, 4096, false}}) {
    SCOPED_TRACE("workers " + std::to_string(mode.workers) + ", buffer " + std::to_string(mode.write_buffer) +
                 (mode.compress ? "" : ", raw"));
    TempDir dir;
    auto write = [&](const std::filesystem::path& path, bool stream) {
      auto writer = QmaStreamWriter::create(path);
      ASSERT_TRUE(writer);
      writer->compress = mode.compress;
      ASSERT_TRUE(writer->set_compression_workers(mode.workers));
      ASSERT_TRUE(writer->set_write_buffer_size(mode.write_buffer));
      for (std::uint32_t i = 0; i < payloads.size(); ++i) {
        // Held entries before and after each streamed one: with workers some are still in flight.
        ASSERT_TRUE(writer->add("eor/cell", i, 1, Bytes(100 + i, static_cast<std::uint8_t>(i))));
        auto added =
            stream ? writer->add_streamed("eor/portal", i, 2, payloads[i].size(), streamed::reader_of(payloads[i]))
                   : writer->add("eor/portal", i, 2, payloads[i]);
        ASSERT_TRUE(added) << added.error().to_string();
      }
      ASSERT_TRUE(std::move(*writer).finish());
    };
    write(dir / "held.qma", false);
    write(dir / "streamed.qma", true);
    // Plain `==` inside `EXPECT_TRUE` avoids gtest printing multi-megabyte vectors when the check
    // fails.
    EXPECT_TRUE(read_file(dir / "held.qma") == read_file(dir / "streamed.qma"));
    auto reader = QmaReader::open(dir / "streamed.qma");
    ASSERT_TRUE(reader);
    for (std::uint32_t i = 0; i < payloads.size(); ++i) {
      // Reading back checks the payload itself as well as the match between the two files.
      EXPECT_TRUE(reader->get_file_in_namespace("eor/portal", i) == payloads[i]) << i;
    }
  }
}

// A read that fails part-way through a streamed entry is returned as it is; the file then ends inside
// the blob, so the writer takes nothing more.
TEST(QmaStreamWriter, StreamedReadFailureIsReturnedAndFailsTheWriter) {
  TempDir dir;
  auto writer = QmaStreamWriter::create(dir / "f.qma");
  ASSERT_TRUE(writer);
  // Fills every piece with 0x5A until the read offset reaches 2 MiB, then fails. An 8 MiB entry
  // therefore breaks off partway through.
  const EntryReader failing = [](std::uint64_t offset, std::span<std::uint8_t> out) -> DatResult<void> {
    if (offset >= (std::uint64_t{2} << 20)) return dat_fail(DatError::Other{"input went away"});
    std::memset(out.data(), 0x5A, out.size());
    return {};
  };
  auto added = writer->add_streamed("eor/portal", 1, 0, 8 << 20, failing);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().to_string(), "Other error: input went away");
  // After the failure the writer is unusable: later adds and `finish` both fail, and the file
  // cannot be opened.
  EXPECT_FALSE(writer->add("eor/portal", 2, 0, Bytes(10, 1)));
  EXPECT_FALSE(std::move(*writer).finish());
  EXPECT_FALSE(QmaReader::open(dir / "f.qma"));
}

// The level set is the one every compressed entry gets, held or streamed, with or without workers
// and a write buffer: each frame is what a fresh compressor at that level makes of the entry. An
// entry keeps the level of its add when the level changes later. (Level 19 is slow: it gets the
// small entries.)
TEST(QmaStreamWriter, CompressionLevelReachesEveryPath) {
  using streamed::patterned_bytes;
  // One byte-stream makes both the held and the streamed entry 1 and 2, so both must give the same
  // level-9 frame.
  const Bytes big = patterned_bytes((1 << 20) + 4097, 8);  // streamed in two pieces
  const Bytes small = patterned_bytes(20000, 9);
  struct Expected {
    const Bytes* data;
    int level;
    Bytes frame;
  };
  // Listed in id order 0 to 3, which is the order of the sorted index, with the level set at each
  // id's add.
  const std::vector<Expected> expected = {{&small, 19, fresh_frame(small, 19)},
                                          {&big, 9, fresh_frame(big, 9)},
                                          {&big, 9, fresh_frame(big, 9)},
                                          {&small, 1, fresh_frame(small, 1)}};
  struct Mode {
    unsigned workers;
    std::size_t write_buffer;
  };
  for (const Mode mode : {Mode{0, 0}, Mode{2, 0}, Mode{3, 65536}}) {
    SCOPED_TRACE("workers " + std::to_string(mode.workers) + ", buffer " + std::to_string(mode.write_buffer));
    TempDir dir;
    auto writer = QmaStreamWriter::create(dir / "l.qma");
    ASSERT_TRUE(writer);
    // A new writer starts at the default level before any setter is called.
    EXPECT_EQ(writer->compression_level(), QMA_DEFAULT_COMPRESSION_LEVEL);
    ASSERT_TRUE(writer->set_compression_workers(mode.workers));
    ASSERT_TRUE(writer->set_write_buffer_size(mode.write_buffer));
    ASSERT_TRUE(writer->set_compression_level(19));
    EXPECT_EQ(writer->compression_level(), 19);
    ASSERT_TRUE(writer->add("eor/portal", 0, 0, small));
    ASSERT_TRUE(writer->set_compression_level(9));
    ASSERT_TRUE(writer->add("eor/portal", 1, 0, big));
    ASSERT_TRUE(writer->add_streamed("eor/portal", 2, 0, big.size(), streamed::reader_of(big)));
    // Changing the level after entries 1 and 2 must not alter their frames, even if workers are
    // still compressing them.
    ASSERT_TRUE(writer->set_compression_level(1));
    ASSERT_TRUE(writer->add("eor/portal", 3, 0, small));
    ASSERT_TRUE(std::move(*writer).finish());

    const Bytes file = read_file(dir / "l.qma");
    auto reader = QmaReader::open(dir / "l.qma");
    ASSERT_TRUE(reader);
    const std::vector<QmaEntry> index = index_of(*reader);
    ASSERT_EQ(index.size(), expected.size());
    for (std::size_t i = 0; i < index.size(); ++i) {
      // Every entry here is patterned data that compresses, so none should fall back to raw
      // storage.
      ASSERT_TRUE(index[i].compressed()) << i;
      const Bytes stored(file.begin() + static_cast<std::ptrdiff_t>(index[i].offset),
                         file.begin() + static_cast<std::ptrdiff_t>(index[i].offset + index[i].comp_size));
      EXPECT_TRUE(stored == expected[i].frame) << "entry " << i << " at level " << expected[i].level;
      EXPECT_TRUE(reader->get_file_in_namespace("eor/portal", index[i].file_id) == *expected[i].data) << i;
    }
  }
  // The highest level pays on compressible content.
  EXPECT_LT(expected[0].frame.size(), fresh_level3_frame(small).size());
}

TEST(QmaStreamWriter, CompressionLevelOutsideTheRangeIsRefused) {
  TempDir dir;
  auto writer = QmaStreamWriter::create(dir / "r.qma");
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->set_compression_level(7));
  // The valid range is 1 to 19, so 0, negatives, 20 and 22 are all refused with the same message
  // pattern.
  for (const int level : {0, -1, 20, 22}) {
    auto refused = writer->set_compression_level(level);
    ASSERT_FALSE(refused) << level;
    EXPECT_EQ(refused.error().to_string(),
              "Other error: cannot compress at level " + std::to_string(level) + ": levels go from 1 to 19");
    EXPECT_EQ(writer->compression_level(), 7);  // unchanged
  }
  const Bytes data = streamed::patterned_bytes(30000, 10);
  // The entry is written at level 7, the last accepted value, which the stored frame check below
  // confirms.
  ASSERT_TRUE(writer->add("eor/portal", 1, 0, data));
  ASSERT_TRUE(std::move(*writer).finish());
  auto reader = QmaReader::open(dir / "r.qma");
  ASSERT_TRUE(reader);
  const QmaEntry entry = index_of(*reader).at(0);
  const Bytes file = read_file(dir / "r.qma");
  EXPECT_TRUE(Bytes(file.begin() + static_cast<std::ptrdiff_t>(entry.offset),
                    file.begin() + static_cast<std::ptrdiff_t>(entry.offset + entry.comp_size)) ==
              fresh_frame(data, 7));
}

}  // namespace
}  // namespace quillmarsh::dat
