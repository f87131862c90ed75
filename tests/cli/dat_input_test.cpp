// End-to-end: the client's DAT files as input to every command that reads content.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "cli_test_support.hpp"

namespace quillmarsh::testing {
namespace {

using ::testing::HasSubstr;

// Builds one DatWorld on first call and keeps it for the process, so every parameterized case
// below shares it; the TESTs further down that write files build their own DatWorld instead.
const DatWorld& world() {
  static const DatWorld w;
  return w;
}

// Formats an id as 0x and eight upper-case hex digits, e.g. 0x0E gives "0x0000000E", so ids line
// up with the program's own columns.
std::string hex(std::uint32_t id) { return fmt::format("0x{:08X}", id); }

// The start of an `ls` row: namespace, id and kind.
std::string row(std::string_view ns, std::uint32_t id, std::uint32_t kind) {
  // The leading newline anchors the match at the start of a row. The namespace is padded to 20
  // columns and each id to 10, which "0x" plus eight digits fills exactly. For example,
  // row("eor/portal", 0x0E000002, 0x0E) is a newline, "eor/portal", eleven spaces, then
  // "0x0E000002 0x0000000E ".
  return fmt::format("\n{:<20} {:<10} {:<10} ", ns, hex(id), hex(kind));
}

// One command line with its expected exit code. Because HasSubstr("") matches any string, an empty
// out or err leaves that stream unchecked.
struct DatCase {
  const char* name;
  std::vector<std::string> args;
  int code;
  std::string out;  // a part of standard output
  std::string err;  // a part of standard error
};

// googletest finds this overload by argument lookup and prints only the case name in failure
// messages and test listings.
void PrintTo(const DatCase& c, std::ostream* os) { *os << c.name; }

class DatCommand : public ::testing::TestWithParam<DatCase> {};

TEST_P(DatCommand, Runs) {
  const DatCase& c = GetParam();
  // Runs in the shared world's directory, so a case must not depend on files another case creates.
  const Outcome run = world().run(c.args);
  EXPECT_EQ(run.code, c.code) << run.err;
  EXPECT_THAT(run.out, HasSubstr(c.out));
  EXPECT_THAT(run.err, HasSubstr(c.err));
}

// Called when the suite is instantiated, which is what first builds world(). The counts come from
// the generated content, so the expected totals follow it.
std::vector<DatCase> dat_cases() {
  const auto& content = world().content;
  const std::string portal_files = std::to_string(content.portal.size());
  const std::string cell_files = std::to_string(content.cell.size());
  return {
      {"ls_portal", {"ls", "dat/client_portal.dat"}, 0, row("eor/portal", 0x0E000002, 0x0E), ""},
      {"ls_totals", {"ls", "dat/client_cell_1.dat"}, 0, cell_files + " entries, ", ""},
      {"ls_cell_kind", {"ls", "dat/client_cell_1.dat"}, 0, row("eor/cell", 0xA9B4FFFF, 0xFF), ""},
      {"ls_other_namespace", {"ls", "dat/client_cell_1.dat", "--namespace", "eor/portal"}, 0, "\n0 entries", ""},
      {"ls_json", {"ls", "--json", "dat/client_cell_1.dat"}, 0, R"("type_id":"0x000000FE")", ""},
      {"verify_portal",
       {"verify", "dat/client_portal.dat"},
       0,
       "",
       "dat/client_portal.dat: ok, " + portal_files + " files"},
      {"verify_json", {"verify", "--json", "dat/client_cell_1.dat"}, 0, "\"ok\": true", ""},
      {"info_dat", {"info", "dat/client_cell_1.dat"}, 0, "DAT file", ""},
      {"info_json", {"info", "--json", "dat/client_cell_1.dat"}, 0, "\"data_set\": 2", ""},
      {"info_block_size", {"info", "--json", "dat/client_portal.dat"}, 0, "\"block_size\": 1024", ""},
      {"info_kinds", {"info", "--json", "dat/client_cell_1.dat"}, 0, "\"kind\": 255", ""},
      {"info_not_content", {"info", "content/portal/0E000002.bin"}, 1, "", "not a DAT file or a QMA archive"},
      {"inspect_by_id",
       {"inspect", "landblock-info", "dat/client_cell_1.dat", "0xA9B4FFFE"},
       0,
       "landblock-info eor/cell:0xA9B4FFFE",
       ""},
      {"inspect_by_namespace_and_id",
       {"inspect", "setup", "dat/client_portal.dat", "eor/portal", "0x02000001", "--json"},
       0,
       "\"id\": \"0x02000001\"",
       ""},
      {"inspect_absent", {"inspect", "setup", "dat/client_portal.dat", "0x02FFFFFF"}, 1, "", "0x02FFFFFF"},
      {"cat_wrong_namespace",
       {"cat", "dat/client_portal.dat", "eor/cell", "0xA9B4FFFF"},
       1,
       "",
       "no namespace 'eor/cell' in dat/client_portal.dat, which holds 'eor/portal'"},
      {"shard_plan",
       {"shard", "--plan", "dat/client_portal.dat", "dat/client_cell_1.dat"},
       0,
       "eor/cell     0xA9B4FFFF present",
       ""},
  };
}

// Names each instance after its case, so the names must stay unique and be valid identifiers
// (letters, digits, underscores).
INSTANTIATE_TEST_SUITE_P(Dat, DatCommand, ::testing::ValuesIn(dat_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DatInput, CatAndExtractGiveTheFilesBytes) {
  const DatWorld world;
  // Takes only the first and last files of the cell content, copied into a two-element initializer
  // list.
  for (const auto& [id, bytes] : {*world.content.cell.begin(), *world.content.cell.rbegin()}) {
    const Outcome cat = world.run({"cat", "dat/client_cell_1.dat", "eor/cell", hex(id)});
    ASSERT_EQ(cat.code, 0) << cat.err;
    EXPECT_EQ(cat.out, std::string(bytes.begin(), bytes.end()));
  }
  const Outcome extracted = world.run({"extract", "dat/client_portal.dat", "-C", "tree"});
  ASSERT_EQ(extracted.code, 0) << extracted.err;
  for (const auto& [id, bytes] : world.content.portal) {
    // extract lays files out as tree/<namespace path>/<id in eight upper-case hex digits, no 0x>.
    EXPECT_EQ(slurp(world.dir / "tree" / "eor" / "portal" / fmt::format("{:08X}", id)),
              std::string(bytes.begin(), bytes.end()));
  }
  // Kind codes are what the names imply: the manifest has no rows, and the tree packs back.
  EXPECT_THAT(slurp(world.dir / "tree" / ".quillmarsh-types.json"), HasSubstr("\"type_ids\": []"));
  // The cell DAT holds no eor/portal files (the ls_other_namespace case lists 0), so asking
  // extract for that namespace exits 1.
  EXPECT_EQ(world.run({"extract", "dat/client_cell_1.dat", "-C", "tree", "--namespace", "eor/portal"}).code, 1);
}

TEST(DatInput, PackAndShardFromTheDatFilesEqualPackingTheDirectories) {
  const DatWorld world;
  ASSERT_EQ(world.run({"pack", "-o", "dat.qma", "dat/client_portal.dat", "dat/client_cell_1.dat"}).code, 0);
  ASSERT_EQ(world.run({"pack", "-o", "dirs.qma", "content/portal", "content/cell"}).code, 0);
  // Compares the whole archives byte for byte, so entry order, kinds and any derived entries must
  // match, not just contents.
  EXPECT_EQ(slurp(world.dir / "dat.qma"), slurp(world.dir / "dirs.qma"));

  // --namespace names a DAT file's namespace as a directory's.
  ASSERT_EQ(world.run({"pack", "-o", "ns.qma", "--no-derive", "--namespace", "test/x", "dat/client_cell_1.dat"}).code,
            0);
  // The key's first member is the namespace, so every entry must carry the name given by
  // --namespace instead of the DAT's own.
  const Entries named = read_entries(world.dir / "ns.qma");
  ASSERT_EQ(named.size(), world.content.cell.size());
  EXPECT_EQ(named.begin()->first.first, "test/x");

  // The boot shard straight from the DAT files holds the planned files the bundle's shard holds.
  ASSERT_EQ(world.run({"shard", "-o", "boot-dat.qma", "dat/client_portal.dat", "dat/client_cell_1.dat"}).code, 0);
  ASSERT_EQ(world.run({"shard", "-o", "boot-dirs.qma", "dirs.qma"}).code, 0);
  Entries from_dat = read_entries(world.dir / "boot-dat.qma");
  Entries from_bundle = read_entries(world.dir / "boot-dirs.qma");
  // Drops the bundle shard's quillmarsh/core entries before comparing. The DAT shard is not
  // filtered, so any such entry there would make the two differ.
  std::erase_if(from_bundle, [](const auto& kv) { return kv.first.first == "quillmarsh/core"; });
  // Without this, two empty shards would pass the equality below.
  EXPECT_FALSE(from_dat.empty());
  EXPECT_EQ(from_dat, from_bundle);
}

// Flips bytes of a copy of the portal file.
std::filesystem::path damaged_copy(const DatWorld& world, const std::string& name,
                                   const std::function<void(std::string&)>& damage) {
  // Works on an in-memory copy and writes it under a new name in the world directory, so the
  // original portal DAT stays intact for later copies.
  std::string bytes = slurp(world.dats.portal_dat);
  damage(bytes);
  spit(world.dir / name, bytes);
  return world.dir / name;
}

// Reads four bytes little-endian: the byte at `at + 3` is shifted in first and ends up highest, so
// bytes 01 02 03 04 give 0x04030201. There is no bounds check; callers keep `at + 4` within the
// string.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

// The inverse of u32_at: writes the low byte first, so 0x04030201 becomes 01 02 03 04.
void put_u32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

TEST(DatInput, DamagedFileIsAClearErrorEverywhere) {
  const DatWorld world;
  // Cut in the middle: the header's file size is more than the file holds.
  damaged_copy(world, "cut.dat", [](std::string& b) { b.resize(b.size() / 2); });
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"pack", "-o", "x.qma", "cut.dat"},
                                             {"ls", "cut.dat"},
                                             {"cat", "cut.dat", "eor/portal", "0x0E000002"},
                                             {"verify", "cut.dat"},
                                             {"extract", "cut.dat", "-C", "tree"},
                                             {"shard", "--plan", "cut.dat"}}) {
    const Outcome run = world.run(args);
    // args[0] names the failing command in the message.
    EXPECT_EQ(run.code, 1) << args[0];
    EXPECT_THAT(run.err, HasSubstr("quillmarsh: error: ")) << args[0];
    EXPECT_THAT(run.err, HasSubstr("cut.dat")) << args[0];
    EXPECT_THAT(run.err, HasSubstr("file_size")) << args[0];
  }
  // pack failed on its input and must leave no partial output behind.
  EXPECT_FALSE(std::filesystem::exists(world.dir / "x.qma"));
  // info still shows what the header holds, for a report.
  const Outcome info = world.run({"info", "--json", "cut.dat"});
  // info still fails with exit 1, but its JSON carries both the header fields it could read and an
  // error key.
  EXPECT_EQ(info.code, 1);
  EXPECT_THAT(info.out, HasSubstr("\"block_size\": 1024"));
  EXPECT_THAT(info.out, HasSubstr("\"error\": "));
}

TEST(DatInput, VerifyListsTheProblemsOfACorruptedContainer) {
  const DatWorld world;
  // Two entries of the root node given one first block: a block owned by two files.
  damaged_copy(world, "shared.dat", [](std::string& b) {
    // The value at 0x160 is used as the root node's byte offset in the file.
    const std::uint32_t root = u32_at(b, 0x160);
    // Skips the 4-byte next link, then 62 four-byte child slots and a 4-byte count (248 + 4 =
    // 252). A root at 0x400 puts the entries at 0x500.
    const std::size_t entries = root + 4 + 252;  // past the block's next link and the 62 child slots + count
    // Entries are 24 bytes apart. The field 8 bytes into the first entry is overwritten with the
    // same field of the second, so both claim one first block.
    put_u32(b, entries + 8, u32_at(b, entries + 24 + 8));
  });
  const Outcome run = world.run({"verify", "shared.dat"});
  EXPECT_EQ(run.code, 1);
  // Unlike a sound archive, whose plain verify writes only to standard error, the problem list
  // appears on standard output.
  EXPECT_FALSE(run.out.empty());
  EXPECT_THAT(run.err, HasSubstr("problem"));
  const Outcome json = world.run({"verify", "--json", "shared.dat"});
  EXPECT_EQ(json.code, 1);
  EXPECT_THAT(json.out, HasSubstr("\"ok\": false"));
}

}  // namespace
}  // namespace quillmarsh::testing
