// End-to-end: quillmarsh spells with presets, fields and filters, from every kind of source.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli_test_support.hpp"
#include "quillmarsh/dat/container.hpp"
#include "quillmarsh/tools/spell_table_json.hpp"

namespace quillmarsh::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Collects an object's member names in the order they appear; with ordered_json that is the order
// the program printed them, so callers can check field and spell order, not just membership.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// The demo's content plus the same table in the JSON form, as content/spells.json.
struct SpellWorld : World {
  // Writes the JSON form of the same table that World put into the portal files, so a test can
  // compare the binary and JSON sources directly.
  SpellWorld() { spit(dir / "content" / "spells.json", tools::spell_table_to_json(content.spells)); }
};

// With no preset or --fields, the export has three top-level members in a fixed order, twelve
// fields per spell, and one entry per spell in the table, keyed by its decimal id.
TEST(Spells, PresetsAndExplicitFields) {
  const SpellWorld world;
  const Outcome base = world.run({"spells", "content/portal"});
  ASSERT_EQ(base.code, 0) << base.err;
  EXPECT_EQ(base.err, "");
  // Parsed as ordered_json so that keys_of sees the printed member order.
  const auto doc = nlohmann::ordered_json::parse(base.out);
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"table_id", "fields", "spells"}));
  EXPECT_EQ(doc["table_id"], 0x0E00000E);
  EXPECT_EQ(doc["spells"].size(), world.content.spells.spells.size());
  EXPECT_EQ(doc["fields"].size(), 12U);
  // Ascending ids, and the table file's Windows-1252 names as UTF-8.
  std::vector<std::uint32_t> ids;
  for (const auto& [key, value] : doc["spells"].items()) {
    // Keys are decimal strings; stoul throws on any other key, which fails the test.
    const auto id = static_cast<std::uint32_t>(std::stoul(key));
    ids.push_back(id);
    EXPECT_EQ(value["name"], world.content.spells.spells.at(id).name);
  }
  // Ids are compared as numbers: string order would put "10" before "9", so this checks numeric
  // ordering.
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));

  const Outcome minimal = world.run({"spells", "content/portal", "--preset", "minimal"});
  ASSERT_EQ(minimal.code, 0);
  // front() of the spells object is the first spell's member object, whose keys are the preset's
  // fields in order.
  const auto first = nlohmann::ordered_json::parse(minimal.out)["spells"].front();
  EXPECT_EQ(keys_of(first), (std::vector<std::string>{"name", "description", "school", "category", "bitfield",
                                                      "base_range_constant", "base_range_mod", "power"}));

  // The repeated "power" is dropped and first-appearance order is kept, so the fields come out as
  // power then name, not sorted or in the default order.
  const Outcome fields = world.run({"spells", "--table", "content/spells.json", "--fields", "power,name,power"});
  ASSERT_EQ(fields.code, 0);
  const auto picked = nlohmann::ordered_json::parse(fields.out);
  EXPECT_THAT(picked["fields"], ElementsAre("power", "name"));
  EXPECT_EQ(keys_of(picked["spells"].front()), (std::vector<std::string>{"power", "name"}));
}

TEST(Spells, ReadsTheTableFromEverySourceKind) {
  const SpellWorld world;
  ASSERT_EQ(world.run({"pack", "-o", "bundle.qma", "content/portal", "content/cell"}).code, 0);
  // Empty options write the portal files into a DAT with the writer's defaults.
  ASSERT_TRUE(dat::write_dat_container(world.dir / "client_portal.dat", world.content.portal, {}));
  // A copy of the table under a name that is not its file id, so the program has to recognise the
  // contents rather than the name.
  std::filesystem::copy_file(world.dir / "content" / "portal" / "0E00000E.bin", world.dir / "table.raw");
  // A UTF-8 byte order mark and leading whitespace before the JSON must still be read as the JSON
  // form.
  spit(world.dir / "bom.json", "\xEF\xBB\xBF\n  " + tools::spell_table_to_json(world.content.spells));

  const Outcome expected = world.run({"spells", "--table", "content/spells.json", "--preset", "minimal"});
  ASSERT_EQ(expected.code, 0) << expected.err;
  ASSERT_EQ(nlohmann::json::parse(expected.out)["spells"].size(), world.content.spells.spells.size());
  // Each source, including a directory with a trailing slash, must give byte-for-byte the same
  // minimal export as the JSON table.
  for (const char* source : {"content/portal", "content/portal/", "content/portal/0E00000E.bin", "table.raw",
                             "bundle.qma", "client_portal.dat", "content/spells.json", "bom.json"}) {
    const Outcome run = world.run({"spells", source, "--preset", "minimal"});
    EXPECT_EQ(run.code, 0) << source << ": " << run.err;
    EXPECT_EQ(run.out, expected.out) << source;
  }
}

TEST(Spells, DumpTableRoundTripsEveryMember) {
  const SpellWorld world;
  const Outcome dumped = world.run({"spells", "--dump-table", "content/portal", "-o", "dump.json"});
  ASSERT_EQ(dumped.code, 0) << dumped.err;
  EXPECT_EQ(dumped.out, "");
  EXPECT_THAT(dumped.err, HasSubstr("dump.json"));
  const std::string dump = slurp(world.dir / "dump.json");
  // The dump is parsed back with the library, independent of the CLI, so the comparison checks
  // every member of the table.
  auto table = tools::spell_table_from_json(dump);
  ASSERT_TRUE(table) << table.error().to_string();
  EXPECT_EQ(*table, world.content.spells);
  // Packing the parsed dump must reproduce the original file 0x0E00000E exactly, so no member is
  // lost or reordered.
  EXPECT_EQ(table->pack(), world.content.portal.at(0x0E00000E));  // back to the same bytes

  // The JSON form dumps to itself, on stdout with a final newline.
  const Outcome again = world.run({"spells", "--dump-table", "dump.json"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, dump);
  EXPECT_EQ(again.out.back(), '\n');

  // Exporting through the dump gives what exporting the binary table gives.
  const Outcome direct = world.run({"spells", "content/portal", "--school", "1"});
  const Outcome through = world.run({"spells", "--table", "dump.json", "--school", "1"});
  ASSERT_EQ(direct.code, 0);
  // The same --school filter applied to the binary table and to its dump must give identical
  // output.
  EXPECT_EQ(through.out, direct.out);
}

// The demo writes only the binary table, so its spells-export.json is produced from the binary
// form; both the content directory and the bundle must reproduce it.
TEST(Spells, DemoExportsFromItsBinaryTable) {
  const TempDir dir;
  const Outcome demo = quillmarsh({"-q", "demo", "out/demo"}, dir.path());
  ASSERT_EQ(demo.code, 0) << demo.err;
  const std::string exported = slurp(dir / "out/demo/spells-export.json");
  ASSERT_FALSE(exported.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "out/demo/content/spells.json"));

  for (const char* source : {"out/demo/content/portal", "out/demo/bundle.qma"}) {
    const Outcome run = quillmarsh({"spells", source, "--preset", "minimal"}, dir.path());
    EXPECT_EQ(run.code, 0) << source << ": " << run.err;
    EXPECT_EQ(run.out, exported) << source;
  }
  // Dumping the demo's bundle and exporting from that JSON must also reproduce the demo's export.
  ASSERT_EQ(quillmarsh({"spells", "--dump-table", "out/demo/bundle.qma", "-o", "table.json"}, dir.path()).code, 0);
  const Outcome through_json = quillmarsh({"spells", "--table", "table.json", "--preset", "minimal"}, dir.path());
  ASSERT_EQ(through_json.code, 0) << through_json.err;
  EXPECT_EQ(through_json.out, exported);
}

// Selector k picks school k+1, so --school 0 and --school 2 select schools 1 and 3; repeats of one
// filter are alternatives, and the school and category filters must both pass.
TEST(Spells, SchoolSelectorKIsSchoolKPlusOneAndFiltersCombine) {
  const SpellWorld world;
  const auto& spells = world.content.spells.spells;
  // Categories that some spell of school 1 and some spell of school 3 have.
  std::vector<std::uint32_t> categories;
  // Takes the category of the first spell, in id order, that has school 1 and then school 3, so
  // each filter is known to match at least one spell.
  for (const std::uint32_t school : {1U, 3U}) {
    const auto found =
        std::find_if(spells.begin(), spells.end(), [&](const auto& s) { return s.second.school == school; });
    ASSERT_NE(found, spells.end());
    categories.push_back(found->second.category);
  }
  // With -o the document goes to the file and stdout stays empty.
  const Outcome run = world.run({"spells", "content/portal", "--fields", "school,category", "--school", "0", "--school",
                                 "2", "--category", std::to_string(categories[0]), "--category",
                                 std::to_string(categories[1]), "-o", "out.json"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  const auto doc = nlohmann::json::parse(slurp(world.dir / "out.json"));
  std::size_t expected = 0;
  for (const auto& [id, spell] : spells) {
    // The filter is recomputed here from the raw spells: school in {1, 3} and category in the two
    // picked categories.
    const bool pass = (spell.school == 1 || spell.school == 3) &&
                      (spell.category == categories[0] || spell.category == categories[1]);
    expected += pass ? 1 : 0;
    EXPECT_EQ(doc["spells"].contains(std::to_string(id)), pass) << id;
  }
  // The two spells found above both pass, so at least two are exported and the filter cannot pass
  // trivially with an empty result.
  EXPECT_GE(expected, 2U);
  EXPECT_EQ(doc["spells"].size(), expected);
}

// A two-spell table: spell 1 of school 1 and category 10, spell 2 of school 2 and category 20.
constexpr std::string_view SMALL_TABLE =
    R"({"id": 1, "spells": {"1": {"school": 1, "category": 10}, "2": {"school": 2, "category": 20}}})";

// The raw school value comes from --school-code and selector plus one from --school, so "--school
// 5" is reported as school 6; each filter that matches nothing warns before the empty-export
// warning.
TEST(Spells, SchoolCodesAndWarningsAboutFiltersThatNameNothing) {
  const TempDir dir;
  spit(dir / "small.json", SMALL_TABLE);
  spit(dir / "empty.json", R"({"id": 1, "spells": {}})");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> exported;  // spell ids
    std::vector<std::string> warnings;  // each "quillmarsh: warning: " + this, in this order
  };
  const std::string empty = "no spell passes the filters; the export is empty";
  const std::vector<Case> cases = {
      {{"--school-code", "1"}, {"1"}, {}},
      {{"--school", "1"}, {"2"}, {}},  // selector 1 is school 2
      {{"--school-code", "1", "--school", "1"}, {"1", "2"}, {}},
      {{"--school-code", "3"}, {}, {"--school-code 3 names no school of the table (no spell has school 3)", empty}},
      {{"--school", "5"}, {}, {"--school 5 names no school of the table (no spell has school 6)", empty}},
      {{"--category", "30"}, {}, {"--category 30 names no category of the table (no spell has category 30)", empty}},
      // Both filters name something, but no spell passes both.
      {{"--school-code", "1", "--category", "20"}, {}, {empty}},
      {{"--school-code", "1", "--school-code", "3", "--category", "10"},
       {"1"},
       {"--school-code 3 names no school of the table (no spell has school 3)"}},
      {{"--table", "empty.json"}, {}, {"the table holds no spells; the export is empty"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"spells"};
    // small.json is passed as the SOURCE unless the case reads its table through --table.
    if (c.args.front() != "--table") args.emplace_back("small.json");
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = quillmarsh(args, dir.path());
    const std::string name = ::testing::PrintToString(c.args);
    ASSERT_EQ(run.code, 0) << name << ": " << run.err;
    // The exported spell ids, compared in printed order.
    EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(run.out)["spells"]), c.exported) << name;
    std::string expected_err;
    for (const auto& warning : c.warnings) expected_err += "quillmarsh: warning: " + warning + "\n";
    EXPECT_EQ(run.err, expected_err) << name;

    // Placed after the other options, so -q is also accepted at the end of the command line.
    args.emplace_back("-q");  // silences the warnings, not the document
    const Outcome quiet = quillmarsh(args, dir.path());
    EXPECT_EQ(quiet.code, 0) << name;
    EXPECT_EQ(quiet.err, "") << name;
    EXPECT_EQ(quiet.out, run.out) << name;
  }
}

// Each bad combination or value must exit with 2 and a message naming the problem.
TEST(Spells, UsageErrors) {
  const SpellWorld world;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"spells"}, "SOURCE or --table is required"},
      {{"spells", "content/portal", "--table", "content/spells.json"}, "excludes"},
      {{"spells", "--dump-table", "content/portal", "--school", "1"}, "excludes"},
      {{"spells", "--dump-table", "content/portal", "--fields", "name"}, "excludes"},
      {{"spells", "content/portal", "--fields", "name,colour"}, "unknown spell field 'colour'"},
      {{"spells", "content/portal", "--school", "256"}, "--school"},
      {{"spells", "content/portal", "--school-code", "-1"}, "--school-code"},
      {{"spells", "content/portal", "--preset", "huge"}, "--preset"},
  };
  for (const Case& c : cases) {
    const Outcome run = world.run(c.args);
    EXPECT_EQ(run.code, 2) << ::testing::PrintToString(c.args) << ": " << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.message)) << ::testing::PrintToString(c.args);
  }
}

// Each source either has no spell table or fails to read; each must exit 1 with an error, write no
// out.json, and print no warning.
TEST(Spells, SourcesWithoutAReadableTable) {
  const SpellWorld world;
  ASSERT_EQ(world.run({"pack", "-o", "cells.qma", "content/cell"}).code, 0);
  dat::DatWriteOptions cell;
  // The cell data set makes this DAT's files appear under eor/cell, which the error message names.
  cell.data_set = dat::DatHeader::CELL_DATA_SET;
  ASSERT_TRUE(dat::write_dat_container(world.dir / "client_cell_1.dat", world.content.cell, cell));
  const Bytes& table = world.content.portal.at(0x0E00000E);
  // The first 40 bytes of the real table, so decoding stops early and the error reports a byte
  // offset.
  spit(world.dir / "truncated.bin", std::string(table.begin(), table.begin() + 40));
  spit(world.dir / "broken.json", R"({"id": 1, "spells": {)");
  spit(world.dir / "wrong.json", R"({"id": 1, "spells": {"7": {"power": "lots"}}})");
  // Duplicate JSON keys are rejected rather than letting the last one win, both for spell ids and
  // for members inside a spell.
  spit(world.dir / "twice.json", R"({"id": 1, "spells": {"7": {"power": 1}, "7": {"power": 2}}})");
  spit(world.dir / "member-twice.json", R"({"id": 1, "spells": {"7": {"power": 1, "power": 2}}})");
  ASSERT_EQ(::mkfifo((world.dir / "fifo").c_str(), 0600), 0);  // nothing ever writes to it

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {{"content/cell"}, {"content/cell: no spell table (file 0x0E00000E in eor/portal) in this directory"}},
      {{"cells.qma"}, {"cells.qma: no spell table (file 0x0E00000E in eor/portal) in this QMA archive"}},
      {{"client_cell_1.dat"}, {"client_cell_1.dat: no spell table (file 0x0E00000E in eor/cell) in this DAT file"}},
      {{"truncated.bin"}, {"truncated.bin: not a spell table file: ", "byte offset"}},
      {{"broken.json"}, {"broken.json: invalid input: ", "not valid JSON", "read as a spell table file instead"}},
      {{"wrong.json"}, {"wrong.json: invalid input: ", "power"}},
      {{"--table", "wrong.json"}, {"wrong.json: invalid input: ", "power"}},
      {{"--table", "twice.json"}, {"twice.json: invalid input: spell table JSON: spell id key '7' is given twice"}},
      {{"--table", "member-twice.json"},
       {"member-twice.json: invalid input: spell table JSON: spell 7: member 'power' is given twice"}},
      {{"--table", "content/portal/0E00000E.bin"}, {"0E00000E.bin: invalid input: ", "not valid JSON"}},
      {{"fifo"}, {"fifo: not a regular file or a directory"}},
      {{"--table", "fifo"}, {"fifo: not a regular file"}},
      {{"--table", "content"}, {"content: not a regular file"}},
      {{"missing.bin"}, {"missing.bin"}},
      {{"--table", "missing.json"}, {"cannot read missing.json"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"spells"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // -o is always given, so the check below shows that a failure writes no output file.
    args.insert(args.end(), {"-o", "out.json"});
    const Outcome run = world.run(args);
    const std::string name = ::testing::PrintToString(c.args);
    EXPECT_EQ(run.code, 1) << name;
    EXPECT_THAT(run.err, HasSubstr("quillmarsh: error: ")) << name;
    for (const auto& message : c.messages) EXPECT_THAT(run.err, HasSubstr(message)) << name;
    EXPECT_THAT(run.err, Not(HasSubstr("warning"))) << name;
    EXPECT_FALSE(std::filesystem::exists(world.dir / "out.json")) << name;
  }
}

}  // namespace
}  // namespace quillmarsh::testing
