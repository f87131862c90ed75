/*
 * Lists archive, DAT file and directory inputs through list_content with an EntryFilter and checks
 * that namespace, kind and id-range conditions pick the same entries from each input, in index
 * order. The fixture writes one archive holding cell, portal and core entries. It also writes the
 * portal files again as a DAT container and as a directory of hex-named files, and each test opens
 * its inputs from there. A wrapping file counts the bytes read, which shows that filtering reads
 * only the needed part of a large index. parse_kind is checked for names and hex codes.
 */
#include "quillmarsh/tools/entry_filter.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "quillmarsh/dat/archive.hpp"
#include "quillmarsh/dat/container.hpp"
#include "quillmarsh/dat/file.hpp"
#include "quillmarsh/tools/content_kind.hpp"
#include "quillmarsh/tools/content_listing.hpp"
#include "quillmarsh/tools/text_format.hpp"
#include "test_support.hpp"

namespace quillmarsh::tools {
namespace {

namespace fs = std::filesystem;
using quillmarsh::testing::TempDir;

constexpr std::uint32_t CELL_LANDBLOCK = 0xA9B4FFFF;
constexpr std::uint32_t CELL_INFO = 0xA9B4FFFE;
constexpr std::uint32_t CELL = 0xA9B40100;
// The top byte of each portal id becomes that entry's type id in the archive, so 0x06000001 has
// kind 0x06, and the kind cases below rely on that.
const std::vector<std::uint32_t> PORTAL_IDS = {0x01000001, 0x01000002, 0x06000001, 0x06000002, 0x0E000002};

// Each listed entry becomes "namespace:id" text so that cases compare as strings. The visitor
// returns true to keep listing every match. A failed listing is recorded as a test failure, and
// the rows gathered so far are still returned.
std::vector<std::string> listed(const ContentInput& input, const EntryFilter& filter) {
  std::vector<std::string> rows;
  auto done = list_content(input, filter, [&](const ContentListingRow& row) {
    rows.push_back(std::string(row.namespace_) + ":" + hex_id(row.id));
    return true;
  });
  EXPECT_TRUE(done) << done.error().to_string();
  return rows;
}

// One archive of three namespaces (each entry's type id its kind code), and the portal files again as
// a DAT file and as a directory.
class EntryFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto writer = dat::QmaStreamWriter::create(dir / "bundle.qma");
    ASSERT_TRUE(writer);
    for (std::uint32_t id : {CELL_LANDBLOCK, CELL_INFO, CELL}) {
      // Cell entries take their type id from content_kind_code; the case asking for kind 255 shows
      // that of the three only CELL_LANDBLOCK gets that code.
      ASSERT_TRUE(writer->add("eor/cell", id, content_kind_code("eor/cell", id), Bytes{1}));
    }
    std::map<std::uint32_t, Bytes> portal;
    fs::create_directory(dir / "portal");
    for (std::uint32_t id : PORTAL_IDS) {
      ASSERT_TRUE(writer->add("eor/portal", id, id >> 24, Bytes{2, 3}));
      portal[id] = Bytes{2, 3};
      // The directory copy holds "ab" rather than the archive's {2, 3}: the rows compared here
      // carry only namespace and id, so content never matters.
      std::ofstream(dir / "portal" / fmt::format("{:08X}.bin", id), std::ios::binary) << "ab";
    }
    ASSERT_TRUE(writer->add("quillmarsh/core", 0x4D4F544B, 0xFFFFFF01, Bytes{4}));
    ASSERT_TRUE(std::move(*writer).finish());
    // The DAT container is built from the same portal map with default options, so it holds
    // exactly the five portal ids.
    ASSERT_TRUE(dat::write_dat_container(dir / "portal.dat", portal, dat::DatWriteOptions{}));
  }
  TempDir dir;
};

TEST_F(EntryFilterTest, SelectsByNamespaceKindAndIdAlikeInEveryInput) {
  struct Case {
    EntryFilter filter;
    std::vector<std::string> archive_rows;  // in index order
  };
  const std::string landblock = "eor/cell:0xA9B4FFFF", info = "eor/cell:0xA9B4FFFE", cell = "eor/cell:0xA9B40100";
  const std::string model1 = "eor/portal:0x01000001", model2 = "eor/portal:0x01000002";
  const std::string texture1 = "eor/portal:0x06000001", texture2 = "eor/portal:0x06000002";
  const std::string table = "eor/portal:0x0E000002", kinematics = "quillmarsh/core:0x4D4F544B";
  // Index order sorts by namespace label and then by id, so the cell ids run 0xA9B40100,
  // 0xA9B4FFFE, 0xA9B4FFFF although they were added in the other order.
  const std::vector<std::string> everything = {cell,     info,     landblock, model1,    model2,
                                               texture1, texture2, table,     kinematics};
  // An empty filter keeps everything. Several values within one condition are alternatives (any
  // listed namespace, kind or range), while different conditions must all hold. Ranges are
  // inclusive at both ends, so {0x0E000002, 0x0E000002} picks the table, and {0, 0} picks nothing
  // because no entry has id 0.
  const Case cases[] = {
      {{}, everything},
      {{{"eor/portal"}, {}, {}}, {model1, model2, texture1, texture2, table}},
      // Index order, whatever the order of the namespaces asked for.
      {{{"quillmarsh/core", "eor/cell"}, {}, {}}, {cell, info, landblock, kinematics}},
      {{{"eor/nothing"}, {}, {}}, {}},
      {{{}, {0x06}, {}}, {texture1, texture2}},
      {{{}, {0x0E, 0x06}, {}}, {texture1, texture2, table}},
      {{{}, {255, 0xFFFFFF01}, {}}, {landblock, kinematics}},
      {{{}, {0x07}, {}}, {}},
      {{{}, {}, {{0x06000000, 0x06FFFFFF}}}, {texture1, texture2}},
      {{{}, {}, {{0x0E000002, 0x0E000002}, {0x01000002, 0x01000002}}}, {model2, table}},
      {{{}, {}, {{0, 0xFFFFFFFF}}}, everything},
      {{{}, {}, {{0xA9B40100, 0xA9B4FFFE}}}, {cell, info}},
      {{{}, {}, {{0xFFFFFFFF, 0xFFFFFFFF}}}, {}},
      {{{}, {}, {{0, 0}}}, {}},
      // Every condition at once: namespace and kind and range.
      {{{"eor/portal"}, {0x01}, {{0x01000002, 0x0E000002}}}, {model2}},
  };
  auto archive = open_content_input(dir / "bundle.qma");
  auto dat_file = open_content_input(dir / "portal.dat");
  // The directory input gets its namespace from the second argument, since its file names give
  // only the id.
  auto directory = open_content_input(dir / "portal", "eor/portal");
  ASSERT_TRUE(archive && dat_file && directory);
  for (const Case& c : cases) {
    const std::string label = ::testing::PrintToString(c.archive_rows);
    EXPECT_EQ(listed(*archive, c.filter), c.archive_rows) << label;
    // The DAT file and the directory hold the portal files: the same rows of that namespace.
    std::vector<std::string> portal_rows;
    // The expected DAT and directory rows are the archive's eor/portal rows in the same order, so
    // a kind or range condition must give those inputs the same answer as the archive's stored
    // type ids.
    for (const std::string& row : c.archive_rows) {
      if (row.starts_with("eor/portal:")) portal_rows.push_back(row);
    }
    EXPECT_EQ(listed(*dat_file, c.filter), portal_rows) << label;
    EXPECT_EQ(listed(*directory, c.filter), portal_rows) << label;
  }
}

TEST_F(EntryFilterTest, StopsWhenTheVisitorSaysSoAndRefusesAnInvalidLabel) {
  auto archive = open_content_input(dir / "bundle.qma");
  ASSERT_TRUE(archive);
  int visits = 0;
  // Returning false from the visitor ends the listing after the first row, and the listing still
  // counts as a success.
  ASSERT_TRUE(list_content(*archive, EntryFilter{{"eor/portal"}, {}, {}}, [&](const ContentListingRow&) {
    ++visits;
    return false;
  }));
  EXPECT_EQ(visits, 1);
  // A namespace label of 33 characters is refused with a Validation error rather than simply
  // matching nothing.
  auto invalid = list_content(*archive, EntryFilter{{std::string(33, 'x')}, {}, {}},
                              [](const ContentListingRow&) { return true; });
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(std::holds_alternative<ToolError::Validation>(invalid.error().variant()));
}

// Counts the bytes read from an archive.
class CountingFile final : public dat::FileExtPolyfill {
 public:
  // read is held by reference, so the counter must outlive the file. Each read_exact_at_compat
  // adds the size asked for before delegating, whether or not the read succeeds, while len_compat
  // is not counted.
  CountingFile(Bytes bytes, std::uint64_t& read) : inner_(std::move(bytes)), read_(read) {}
  tl::expected<std::uint64_t, IoError> len_compat() const override { return inner_.len_compat(); }
  tl::expected<void, IoError> read_exact_at_compat(std::span<std::uint8_t> buf, std::uint64_t offset) const override {
    read_ += buf.size();
    return inner_.read_exact_at_compat(buf, offset);
  }

 private:
  dat::MemoryFile inner_;
  std::uint64_t& read_;
};

TEST(EntryFilterReads, OnlyTheChosenPartOfTheIndexIsRead) {
  TempDir dir;
  auto writer = dat::QmaStreamWriter::create(dir / "big.qma");
  ASSERT_TRUE(writer);
  writer->compress = false;
  for (std::uint32_t id = 0; id < 20000; ++id) ASSERT_TRUE(writer->add("a", id, 1, Bytes{1}));
  for (std::uint32_t id = 0; id < 2; ++id) ASSERT_TRUE(writer->add("b", id, 1, Bytes{1}));
  ASSERT_TRUE(std::move(*writer).finish());
  std::ifstream in(dir / "big.qma", std::ios::binary);
  // The whole archive is loaded into memory so that every read goes through CountingFile instead
  // of the file system.
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::uint64_t read = 0;
  auto reader = dat::QmaReader::from_source(std::make_unique<CountingFile>(std::move(bytes), read));
  ASSERT_TRUE(reader);
  ContentInput input;
  // The input is built by hand around the counting reader instead of being opened from a path.
  input.archive = std::make_shared<const dat::QmaReader>(std::move(*reader));

  // Worked counts: the range {100, 101} without a namespace gives a:100 and a:101 only; {19990,
  // 0xFFFFFFFF} in "a" gives ids 19990 to 19999, which is 10 rows; and {5, 5} with {7, 9} gives 5,
  // 7, 8 and 9.
  struct Case {
    EntryFilter filter;
    std::size_t rows;
  };
  // The index holds 20002 records of 60 bytes (1.2 MB): each of these reads a few KiB at most.
  const Case cases[] = {
      {{{"b"}, {}, {}}, 2},
      {{{}, {}, {{100, 101}}}, 2},  // both in "a"; "b" holds 0 and 1
      {{{"a"}, {}, {{19990, 0xFFFFFFFF}}}, 10},
      {{{"a"}, {}, {{5, 5}, {7, 9}}}, 4},
  };
  for (const Case& c : cases) {
    // read is reset for each case, so the 8192-byte limit applies to one listing, far below the
    // roughly 1.2 MB of the whole index.
    read = 0;
    std::size_t rows = 0;
    ASSERT_TRUE(list_content(input, c.filter, [&](const ContentListingRow&) {
      ++rows;
      return true;
    }));
    EXPECT_EQ(rows, c.rows);
    EXPECT_LT(read, 8192U) << rows;
  }
}

// Names are matched exactly in lower case, so "Texture" and "textures" fail. Bare digits are read
// as hex ("6", "0E"), and signs, empty text and values over 32 bits are refused.
TEST(ParseKind, TakesANameOrAHexCode) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> kind;  // nullopt: refused
  };
  const Case cases[] = {
      {"texture", 0x06},
      {"0x06", 0x06},
      {"6", 0x06},
      {"0E", 0x0E},
      {"kinematics", 0xFFFFFF01},
      {"0xFFFFFF01", 0xFFFFFF01},
      {"landblock", 255},
      {"Texture", std::nullopt},
      {"", std::nullopt},
      {"-6", std::nullopt},
      {"0x100000000", std::nullopt},
      {"textures", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_kind(c.text);
    if (c.kind) {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.kind) << c.text;
    } else {
      EXPECT_FALSE(parsed) << c.text;
    }
  }
  // An unknown name gets a message that shows the hex form and then lists the names, beginning
  // with gfx-object and setup.
  EXPECT_TRUE(
      parse_kind("bogus").error().starts_with("unknown kind \"bogus\": give a kind code (0x06) or one of "
                                              "gfx-object, setup, "));
}

}  // namespace
}  // namespace quillmarsh::tools
