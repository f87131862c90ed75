/*
 * Tests how content inputs are opened: format detection by content, namespace choice for DAT
 * containers, lookup across several inputs, and digest checking when reading single files. SetUp
 * builds a temp directory holding a portal DAT, a cell DAT, a QMA bundle, a directory of per-id
 * .bin files, and a file of zeros that matches no format. The archive and portal.dat hold
 * different bytes under the same key, so the answers show which input won.
 */
#include "quillmarsh/tools/content_source.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "quillmarsh/dat/archive.hpp"
#include "quillmarsh/dat/container.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using quillmarsh::Bytes;
using namespace quillmarsh::tools;
namespace dat = quillmarsh::dat;

void write_bytes(const fs::path& path, const Bytes& bytes) {
  // The temporary stream is flushed and closed at the end of the statement, before anything reads
  // the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

class ContentSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dat::write_dat_container(dir.path() / "portal.dat",
                                         {{0x01000001, Bytes{1, 2, 3}}, {0x0E00000E, Bytes(3000, 7)}},
                                         dat::DatWriteOptions{})
                    .has_value());
    dat::DatWriteOptions cell;
    cell.block_size = 256;
    // Setting the cell data set in the header is what makes data.dat open under eor/cell without a
    // namespace option.
    cell.data_set = dat::DatHeader::CELL_DATA_SET;
    ASSERT_TRUE(dat::write_dat_container(dir.path() / "data.dat", {{0xA9B4FFFF, Bytes{9}}}, cell).has_value());
    auto writer = dat::QmaStreamWriter::create(dir.path() / "bundle.qma");
    ASSERT_TRUE(writer.has_value());
    // Bytes {4, 5} differ from portal.dat's {1, 2, 3} for the same id, so a lookup shows which
    // input answered.
    ASSERT_TRUE(writer->add("eor/portal", 0x01000001, 1, Bytes{4, 5}).has_value());
    ASSERT_TRUE(writer->add("eor/portal", 0x01000002, 1, Bytes{6}).has_value());
    ASSERT_TRUE(std::move(*writer).finish().has_value());
    fs::create_directory(dir.path() / "portal");
    // The directory file is named by the eight-digit hex id, and it answers for 0x01000003 below.
    write_bytes(dir.path() / "portal" / "01000003.bin", Bytes{8});
    // 400 zero bytes that no format accepts; detection reports them as Other.
    write_bytes(dir.path() / "record.bin", Bytes(400, 0));
  }
  quillmarsh::testing::TempDir dir;
};

TEST_F(ContentSourceTest, FormatsAreRecognisedByContentNotName) {
  // A QMA archive under a .dat name must still be detected as QMA, so the extension plays no part.
  fs::copy_file(dir.path() / "bundle.qma", dir.path() / "looks_like.dat");
  const std::pair<const char*, ContentFormat> cases[] = {
      {"portal.dat", ContentFormat::DatContainer}, {"data.dat", ContentFormat::DatContainer},
      {"bundle.qma", ContentFormat::QmaArchive},   {"looks_like.dat", ContentFormat::QmaArchive},
      {"portal", ContentFormat::Directory},        {"record.bin", ContentFormat::Other},
  };
  for (const auto& [name, expected] : cases) {
    auto format = detect_content_format(dir.path() / name);
    ASSERT_TRUE(format.has_value()) << name << ": " << format.error().to_string();
    EXPECT_EQ(*format, expected) << name;
  }
}

TEST_F(ContentSourceTest, FifoAndMissingPathsAreRefusedWithoutBlocking) {
  // Opening a FIFO for reading blocks until a writer appears, so this test hangs if detection
  // opens it.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  auto fifo = detect_content_format(dir.path() / "pipe");
  ASSERT_FALSE(fifo.has_value());
  EXPECT_NE(fifo.error().to_string().find("not a regular file or a directory"), std::string::npos);
  EXPECT_FALSE(detect_content_format(dir.path() / "absent").has_value());
  // Detection succeeds for Other files, but open_content_input refuses them.
  auto other = open_content_input(dir.path() / "record.bin");
  ASSERT_FALSE(other.has_value());
  EXPECT_NE(other.error().to_string().find("not a DAT file, a QMA archive or a directory"), std::string::npos);
}

TEST_F(ContentSourceTest, DatNamespaceComesFromOptionThenDataSetThenName) {
  auto cell = open_content_input(dir.path() / "data.dat");
  ASSERT_TRUE(cell.has_value());
  EXPECT_EQ(cell->namespace_, "eor/cell");
  auto portal = open_content_input(dir.path() / "portal.dat");
  ASSERT_TRUE(portal.has_value());
  EXPECT_EQ(portal->namespace_, "eor/portal");
  auto forced = open_content_input(dir.path() / "data.dat", "mods/cell");
  ASSERT_TRUE(forced.has_value());
  EXPECT_EQ(forced->namespace_, "mods/cell");
  dat::DatHeader unknown;
  unknown.data_set = 7;
  // Data set 7 settles nothing, so the file name decides the namespace.
  EXPECT_EQ(dat_input_namespace(unknown, "x/client_cell_1.dat", std::nullopt), "eor/cell");
}

TEST_F(ContentSourceTest, FirstInputHoldingAFileAnswers) {
  // The bundle comes first, so it answers for 0x01000001. Each other key exists in only one input.
  auto source = ContentSource::open(
      {dir.path() / "bundle.qma", dir.path() / "portal.dat", dir.path() / "portal", dir.path() / "data.dat"});
  ASSERT_TRUE(source.has_value()) << source.error().to_string();
  EXPECT_EQ(source->get_file_by_key({"eor/portal", 0x01000001}), (Bytes{4, 5}));  // the archive's copy
  EXPECT_EQ(source->get_file_by_key({"eor/portal", 0x0E00000E}), Bytes(3000, 7));
  EXPECT_EQ(source->get_file_by_key({"eor/portal", 0x01000003}), (Bytes{8}));
  EXPECT_EQ(source->get_file_by_key({"eor/cell", 0xA9B4FFFF}), (Bytes{9}));
  auto missing = source->get_file_by_key({"eor/cell", 0x01000001});
  ASSERT_FALSE(missing.has_value());
  // When no input holds the key, the result is NotFound.
  EXPECT_NE(missing.error().get_if<dat::DatError::NotFound>(), nullptr);
}

// Reading one file as cat does: from an archive with a digest, content that differs is refused;
// without the check, or from inputs that have no digest, the bytes are returned as read.
TEST_F(ContentSourceTest, CheckedReaderRefusesContentThatDiffersFromTheDigest) {
  const fs::path path = dir.path() / "digest.qma";
  {
    auto writer = dat::QmaStreamWriter::create(path);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->set_content_digests(true).has_value());
    ASSERT_TRUE(writer->add("eor/portal", 0x01000001, 1, Bytes{4, 5}).has_value());
    ASSERT_TRUE(writer->add("eor/portal", 0x01000002, 1, Bytes{6}).has_value());
    ASSERT_TRUE(std::move(*writer).finish().has_value());
  }
  // The scoped blocks close the writer and reader before the file is patched in place.
  std::uint64_t offset = 0;
  {
    auto reader = dat::QmaReader::open(path);
    ASSERT_TRUE(reader.has_value());
    offset = reader->find_entry_in_namespace("eor/portal", 0x01000002)->offset;
  }
  {
    // in|out opens the file without truncating it, so only the one byte at the entry's offset
    // changes.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.put(7);  // the stored (uncompressed) byte 6 becomes 7
  }
  auto open = [&](const fs::path& input, bool check) {
    auto opened = open_content_input(input);
    // EXPECT is used rather than ASSERT because ASSERT cannot appear in a lambda that returns a
    // value.
    EXPECT_TRUE(opened.has_value());
    return CheckedContentReader::open(std::move(*opened), check);
  };
  auto checked = open(path, true);
  ASSERT_TRUE(checked.has_value()) << checked.error().to_string();
  EXPECT_TRUE(checked->checks_content());
  EXPECT_EQ(checked->read({"eor/portal", 0x01000001}), (Bytes{4, 5}));
  auto altered = checked->read({"eor/portal", 0x01000002});
  ASSERT_FALSE(altered.has_value());
  ASSERT_NE(altered.error().get_if<dat::DatError::Corruption>(), nullptr);
  EXPECT_NE(altered.error().to_string().find("differs from the archive's content digest"), std::string::npos);
  // A key absent from the archive is still NotFound when checking is on.
  EXPECT_NE(checked->read({"eor/portal", 0x0E000001}).error().get_if<dat::DatError::NotFound>(), nullptr);

  auto unchecked = open(path, false);
  ASSERT_TRUE(unchecked.has_value());
  EXPECT_FALSE(unchecked->checks_content());
  // With checking off, the altered byte comes back as stored.
  EXPECT_EQ(unchecked->read({"eor/portal", 0x01000002}), (Bytes{7}));

  // Inputs that carry no digest report no checking even when it is asked for.
  for (const char* plain : {"bundle.qma", "portal.dat", "portal"}) {
    auto reader = open(dir.path() / plain, true);
    ASSERT_TRUE(reader.has_value()) << plain;
    EXPECT_FALSE(reader->checks_content()) << plain;
  }
  auto dat_file = open(dir.path() / "portal.dat", true);
  EXPECT_EQ(dat_file->read({"eor/portal", 0x01000001}), (Bytes{1, 2, 3}));
}

}  // namespace
