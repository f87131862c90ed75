// End-to-end: a mod made with pack --replace, files left out with --drop, and quillmarsh diff.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli_test_support.hpp"

namespace quillmarsh::testing {
namespace {

using ::testing::HasSubstr;

// Replacing one texture of an archive with pack --replace gives the archive that extracting, editing
// the texture and packing the whole tree again gives: diff finds nothing, and the bytes are the same.
TEST(Overlay, ReplacingOneTextureEqualsRepackingTheEditedTree) {
  const World world;
  ASSERT_EQ(world.run({"pack", "-o", "base.qma", "content/portal", "content/cell"}).code, 0);
  ASSERT_EQ(world.run({"extract", "base.qma", "-C", "tree"}).code, 0);
  const auto texture = world.dir / "tree" / "eor" / "portal" / "06FFFF01";
  std::string pixels = slurp(texture);
  ASSERT_GT(pixels.size(), 16U);
  // XOR with a nonzero constant always changes the byte (0x00 becomes 0x5A), so the edited tree
  // differs from base.qma in this one file only.
  pixels.back() = static_cast<char>(pixels.back() ^ 0x5A);
  spit(texture, pixels);
  ASSERT_EQ(world.run({"pack", "--tree", "-o", "full.qma", "tree"}).code, 0);
  std::filesystem::create_directory(world.dir / "mod");
  // The extracted tree names files without a suffix; the mod copy takes the .bin form, and both
  // read as id 0x06FFFF01.
  std::filesystem::copy_file(texture, world.dir / "mod" / "06FFFF01.bin");

  // Without --replace, the same (namespace, id) in two inputs is an error with exit 1, naming both
  // inputs.
  const Outcome refused = world.run({"pack", "-o", "over.qma", "base.qma", "mod"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_THAT(refused.err, HasSubstr("two inputs hold eor/portal:0x06FFFF01: base.qma and mod/06FFFF01.bin"));

  // With --replace the later input wins, so mod's copy replaces the one in base.qma.
  const Outcome packed = world.run({"pack", "--replace", "-o", "over.qma", "base.qma", "mod"});
  ASSERT_EQ(packed.code, 0) << packed.err;
  EXPECT_THAT(packed.err, HasSubstr("; replaced 1 file of earlier inputs"));
  // -v lists every skipped file with its reason: one replaced by a later input, one dropped by
  // --drop.
  const Outcome listed =
      world.run({"pack", "-v", "--replace", "--drop", "eor/portal:0x0E000002", "-o", "listed.qma", "base.qma", "mod"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_THAT(listed.err, HasSubstr("skipped eor/portal:0x06FFFF01 in base.qma: replaced by a later input\n"));
  EXPECT_THAT(listed.err, HasSubstr("skipped eor/portal:0x0E000002 in base.qma: dropped by --drop\n"));
  // Exit 0 with empty output means diff found no difference; the byte comparison after it also
  // shows that both ways of packing write the same archive.
  const Outcome same = world.run({"diff", "full.qma", "over.qma"});
  EXPECT_EQ(same.code, 0) << same.err;
  EXPECT_EQ(same.out, "");
  EXPECT_EQ(slurp(world.dir / "full.qma"), slurp(world.dir / "over.qma"));

  // Exit 1 means the archives differ; the one changed file is printed as an M line.
  const Outcome changed = world.run({"diff", "base.qma", "over.qma"});
  EXPECT_EQ(changed.code, 1);
  EXPECT_EQ(changed.out, "M eor/portal 0x06FFFF01\n");
  EXPECT_THAT(changed.err, HasSubstr("0 added, 0 removed, 1 changed"));
}

// The kinematics derivation decodes the copy that is written, and never a dropped one.
TEST(Overlay, DerivationSeesTheWrittenCopyAndNoDroppedOne) {
  const World world;
  std::filesystem::create_directory(world.dir / "mod");
  // Garbage under a setup id: with --replace this is the copy written, so derivation decodes it
  // and the pack fails.
  spit(world.dir / "mod" / "02000001.bin", "not a setup");
  const Outcome replaced = world.run({"pack", "--replace", "-o", "out.qma", "content/portal", "mod"});
  EXPECT_EQ(replaced.code, 1);
  EXPECT_THAT(replaced.err, HasSubstr("failed to read content file 0x02000001"));

  // One --drop rule matches both copies, the portal file and the mod file, so the summary counts 2
  // dropped files and neither is decoded.
  const Outcome dropped =
      world.run({"pack", "--replace", "--drop", "eor/portal:0x02000001", "-o", "out.qma", "content/portal", "mod"});
  ASSERT_EQ(dropped.code, 0) << dropped.err;
  EXPECT_THAT(dropped.err,
              HasSubstr("; dropped 2 files; motion kinematics derived from 6 motion tables and 23 setups"));
  // Neither copy of 0x02000001 reaches the archive.
  EXPECT_FALSE(read_entries(world.dir / "out.qma").contains({"eor/portal", 0x02000001U}));
}

TEST(Diff, TextJsonAndExitCodes) {
  const World world;
  // --no-derive leaves the derived core asset out of both archives, so the diff sees only content
  // files.
  ASSERT_EQ(world.run({"pack", "--no-derive", "-o", "a.qma", "content/portal"}).code, 0);
  ASSERT_EQ(world
                .run({"pack", "--no-derive", "--drop", "eor/portal:0x0E000002", "-o", "b.qma", "content/portal",
                      "content/cell"})
                .code,
            0);
  // -q silences the summary on standard error; the exit is still 1 because the archives differ.
  const Outcome text = world.run({"diff", "-q", "a.qma", "b.qma"});
  EXPECT_EQ(text.code, 1);
  EXPECT_EQ(text.err, "");
  // In (namespace, id) order: the cell files B added come before the portal file it left out.
  EXPECT_THAT(text.out, ::testing::StartsWith("A eor/cell "));
  EXPECT_THAT(text.out, ::testing::EndsWith("\nD eor/portal 0x0E000002\n"));
  // One A line for each cell file plus the single D line.
  EXPECT_EQ(static_cast<std::size_t>(std::count(text.out.begin(), text.out.end(), '\n')),
            world.content.cell.size() + 1);

  // With the operands swapped, the portal file that b.qma left out counts as added and the cell
  // files as removed.
  const Outcome json = world.run({"diff", "--json", "b.qma", "a.qma"});
  EXPECT_EQ(json.code, 1);
  const auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["equal"], false);
  EXPECT_EQ(doc["added"].size(), 1U);
  EXPECT_EQ(doc["added"][0]["namespace"], "eor/portal");
  EXPECT_EQ(doc["added"][0]["id"], "0x0E000002");
  EXPECT_EQ(doc["removed"].size(), world.content.cell.size());
  EXPECT_TRUE(doc["changed"].empty());

  // Trouble is 2, as diff and cmp have it: 1 already means "they differ".
  const Outcome missing = world.run({"diff", "a.qma", "nothing.qma"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_THAT(missing.err, HasSubstr("quillmarsh: error: "));
  EXPECT_THAT(missing.err, HasSubstr("nothing.qma"));
  const Outcome missing_json = world.run({"diff", "--json", "a.qma", "nothing.qma"});
  EXPECT_EQ(missing_json.code, 2);
  EXPECT_TRUE(nlohmann::json::parse(missing_json.out).contains("error"));
  // A single archive is a usage error, also exit 2.
  EXPECT_EQ(world.run({"diff", "a.qma"}).code, 2);
}

TEST(PackDrop, CountsWhatItLeftOutAndWarnsAboutRulesThatMatchNothing) {
  const World world;
  // The range rule drops the two files 0x06FFFF01 and 0x06FFFF02; the second rule matches nothing
  // and only warns.
  const Outcome run = world.run({"pack", "--no-derive", "-o", "out.qma", "--drop", "eor/portal:0x06FFFF01-0x06FFFF02",
                                 "--drop", "eor/portal:0x0EFFFFFF", "content/portal"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("quillmarsh: warning: --drop \"eor/portal:0x0EFFFFFF\" matched no file\n"));
  EXPECT_THAT(run.err, HasSubstr("; dropped 2 files"));
  const Entries entries = read_entries(world.dir / "out.qma");
  EXPECT_EQ(entries.size(), world.content.portal.size() - 2);
  EXPECT_FALSE(entries.contains({"eor/portal", 0x06FFFF01U}));

  // -q silences the no-match warning as well.
  EXPECT_EQ(world.run({"pack", "-q", "-o", "q.qma", "--drop", "eor/portal:0x0EFFFFFF", "content/portal"}).err, "");
  // A rule naming only a namespace, with no id, is a usage error (exit 2).
  const Outcome bad = world.run({"pack", "-o", "bad.qma", "--drop", "eor/portal", "content/portal"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_THAT(bad.err, HasSubstr("invalid drop rule \"eor/portal\""));
}

}  // namespace
}  // namespace quillmarsh::testing
