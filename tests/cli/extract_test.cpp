// End-to-end: quillmarsh extract, the extract -> pack --tree round trip, and the path-traversal refusal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli_test_support.hpp"

namespace quillmarsh::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A bundle with an entry whose type id is not its kind code, so the type manifest has work to do.
struct Bundle : World {
  Bundle() {
    std::filesystem::create_directory(dir / "odd");
    spit(dir / "odd" / "0000002A", "forty-two");
    EXPECT_EQ(run({"pack", "-o", "part.qma", "--namespace", "custom/odd", "--no-derive", "odd"}).code, 0);
  }
};

TEST(Extract, ThenPackTreeReproducesEveryEntry) {
  const Bundle world;
  ASSERT_EQ(world.run({"pack", "-o", "bundle.qma", "content/portal", "content/cell", "part.qma"}).code, 0);
  const Outcome extracted = world.run({"extract", "bundle.qma", "-C", "tree"});
  ASSERT_EQ(extracted.code, 0) << extracted.err;
  // Every entry is extracted, the content digest too (read_entries leaves it out).
  EXPECT_THAT(extracted.err,
              HasSubstr("extracted " + std::to_string(read_entries(world.dir / "bundle.qma").size() + 1)));
  EXPECT_EQ(slurp(world.dir / "tree" / "custom" / "odd" / "0000002A"), "forty-two");
  EXPECT_TRUE(std::filesystem::is_regular_file(world.dir / "tree" / "eor" / "portal" / "0E000002"));
  EXPECT_TRUE(std::filesystem::is_regular_file(world.dir / "tree" / "quillmarsh" / "core" / "4D4F544B"));

  // With and without re-deriving, the entries (namespace, id, type id, bytes) come back unchanged.
  for (const bool derive : {true, false}) {
    std::vector<std::string> args = {"pack", "--tree", "-o", "again.qma", "tree"};
    if (!derive) args.insert(args.begin() + 1, "--no-derive");
    const Outcome packed = world.run(args);
    ASSERT_EQ(packed.code, 0) << packed.err;
    EXPECT_EQ(read_entries(world.dir / "again.qma"), read_entries(world.dir / "bundle.qma"));
  }
  // The type ids that the names do not imply are kept in the tree's manifest.
  EXPECT_THAT(slurp(world.dir / "tree" / ".quillmarsh-types.json"), HasSubstr("\"type_id\": \"0xFFFFFF01\""));
}

TEST(Extract, OneNamespaceOnly) {
  const World world;
  ASSERT_EQ(world.run({"pack", "-o", "bundle.qma", "content/portal", "content/cell"}).code, 0);
  ASSERT_EQ(world.run({"extract", "bundle.qma", "-C", "tree", "--namespace", "eor/cell"}).code, 0);
  EXPECT_EQ(names_in(world.dir / "tree"), (std::vector<std::string>{".quillmarsh-types.json", "eor"}));
  EXPECT_EQ(names_in(world.dir / "tree" / "eor"), (std::vector<std::string>{"cell"}));
  EXPECT_EQ(names_in(world.dir / "tree" / "eor" / "cell").size(), world.content.cell.size());

  const Outcome absent = world.run({"extract", "bundle.qma", "-C", "tree", "--namespace", "nope"});
  EXPECT_EQ(absent.code, 1);
  EXPECT_THAT(absent.err, HasSubstr("has no namespace 'nope'"));
}

// Files an earlier extract left would be packed by pack --tree: the summary says so, and --clean
// removes them first.
TEST(Extract, WarnsAboutLeftoversAndCleanRemovesThem) {
  const World world;
  ASSERT_EQ(world.run({"pack", "-o", "bundle.qma", "content/portal"}).code, 0);
  ASSERT_EQ(world.run({"extract", "bundle.qma", "-C", "tree"}).code, 0);
  spit(world.dir / "tree" / "eor" / "portal" / "0EFFFFFF", "stale");
  const Outcome again = world.run({"extract", "bundle.qma", "-C", "tree"});
  EXPECT_EQ(again.code, 0);
  EXPECT_THAT(again.err, HasSubstr("quillmarsh: warning: tree has 1 other content file that this extract did not "
                                   "write; pack --tree would pack it too (extract --clean removes an earlier "
                                   "extract first)"));

  const Outcome cleaned = world.run({"extract", "--clean", "bundle.qma", "-C", "tree"});
  EXPECT_EQ(cleaned.code, 0);
  // The entries, the content digest among them, the stale file and the manifest.
  EXPECT_THAT(cleaned.err, HasSubstr("removed " + std::to_string(read_entries(world.dir / "bundle.qma").size() + 3) +
                                     " files of an earlier extract from tree\n"));
  EXPECT_THAT(cleaned.err, Not(HasSubstr("warning")));
  EXPECT_FALSE(std::filesystem::exists(world.dir / "tree" / "eor" / "portal" / "0EFFFFFF"));
}

class ExtractRefuses : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(ExtractRefuses, LabelsThatWouldLeaveTheDirectory) {
  const auto [label, reason] = GetParam();
  const World world;
  std::filesystem::create_directories(world.dir / "in");
  spit(world.dir / "in" / "0E000002", "payload");
  // pack refuses such a label, before writing anything; the archive format itself takes it.
  const Outcome packed = world.run({"pack", "-o", "evil.qma", "--no-derive", "--namespace", label, "in"});
  EXPECT_NE(packed.code, 0);
  EXPECT_THAT(packed.err, HasSubstr(std::string("refusing namespace '") + label + "': " + reason));
  EXPECT_FALSE(std::filesystem::exists(world.dir / "evil.qma"));
  {
    auto writer = dat::QmaStreamWriter::create(world.dir / "evil.qma");
    ASSERT_TRUE(writer) << writer.error().to_string();
    ASSERT_TRUE(writer->add(label, 0x0E000002, 0x0E, Bytes{'p'}));
    ASSERT_TRUE(std::move(*writer).finish());
  }
  std::filesystem::create_directories(world.dir / "jail" / "x");

  const Outcome run = world.run({"extract", "evil.qma", "-C", "jail/x"});
  EXPECT_EQ(run.code, 1);
  EXPECT_THAT(run.err, HasSubstr(std::string("refusing namespace '") + label + "': " + reason));
  // Nothing was written anywhere: not inside the directory, not beside or above it.
  EXPECT_TRUE(names_in(world.dir / "jail" / "x").empty());
  EXPECT_EQ(names_in(world.dir / "jail"), (std::vector<std::string>{"x"}));
  EXPECT_EQ(names_in(world.dir.path()), (std::vector<std::string>{"content", "evil.qma", "in", "jail"}));
}

INSTANTIATE_TEST_SUITE_P(Labels, ExtractRefuses,
                         ::testing::Values(std::pair{"..", "it has a '..' path component"},
                                           std::pair{"../../escape", "it has a '..' path component"},
                                           std::pair{"a/../../b", "it has a '..' path component"},
                                           std::pair{"./a", "it has a '.' path component"},
                                           std::pair{"/abs/path", "it is an absolute path"},
                                           std::pair{"a//b", "it has an empty path component"},
                                           std::pair{"a/", "it has an empty path component"}));

TEST(Extract, DoesNotFollowSymbolicLinksPlantedInside) {
  const World world;
  ASSERT_EQ(world.run({"pack", "-o", "bundle.qma", "content/portal"}).code, 0);
  std::filesystem::create_directories(world.dir / "outside");
  std::filesystem::create_directories(world.dir / "tree");
  std::filesystem::create_directory_symlink(world.dir / "outside", world.dir / "tree" / "eor");

  const Outcome run = world.run({"extract", "bundle.qma", "-C", "tree"});
  EXPECT_EQ(run.code, 1);
  EXPECT_THAT(run.err, HasSubstr("refusing to enter"));
  EXPECT_TRUE(names_in(world.dir / "outside").empty());

  // A link in place of a file is replaced, never written through.
  std::filesystem::remove(world.dir / "tree" / "eor");
  std::filesystem::create_directories(world.dir / "tree" / "eor" / "portal");
  spit(world.dir / "outside" / "victim", "keep me");
  std::filesystem::create_symlink(world.dir / "outside" / "victim", world.dir / "tree" / "eor" / "portal" / "0E000002");
  ASSERT_EQ(world.run({"extract", "bundle.qma", "-C", "tree"}).code, 0);
  EXPECT_EQ(slurp(world.dir / "outside" / "victim"), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(world.dir / "tree" / "eor" / "portal" / "0E000002"));
  EXPECT_EQ(slurp(world.dir / "tree" / "eor" / "portal" / "0E000002").size(),
            world.content.portal.at(0x0E000002).size());
}

TEST(Cat, WritesOneFileOrFails) {
  const World world;
  ASSERT_EQ(world.run({"pack", "-o", "bundle.qma", "content/portal"}).code, 0);
  const Outcome cat = world.run({"cat", "bundle.qma", "eor/portal", "0x0E000004"});
  ASSERT_EQ(cat.code, 0);
  const Bytes& expected = world.content.portal.at(0x0E000004);
  EXPECT_EQ(cat.out, std::string(expected.begin(), expected.end()));

  const Outcome missing = world.run({"cat", "bundle.qma", "eor/portal", "0E0000FF"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "quillmarsh: error: eor/portal:0x0E0000FF: File ID 0E0000FF not found in provider\n");
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(world.run({"cat", "bundle.qma", "eor/portal", "0xZZ"}).code, 2);
}

// A stored byte of one entry changed after packing: cat and extract refuse that entry's content
// (naming it) unless --no-check; an archive without a digest has nothing to check.
TEST(Cat, AndExtractCheckTheContentDigest) {
  const Bundle world;  // part.qma: custom/odd:0x0000002A "forty-two", stored uncompressed, with a digest
  ASSERT_EQ(
      world.run({"pack", "--no-digest", "-o", "plain.qma", "--namespace", "custom/odd", "--no-derive", "odd"}).code, 0);
  for (const char* name : {"part.qma", "plain.qma"}) {
    std::string bytes = slurp(world.dir / name);
    const std::size_t at = bytes.find("forty-two");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'F';
    spit(world.dir / name, bytes);
  }
  const std::string named = "custom/odd:0x0000002A: ";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;  // a part of standard error
  };
  const Case cases[] = {
      {{"cat", "part.qma", "custom/odd", "2A"}, 1, "", named + "Corruption detected: content hash 0x"},
      {{"cat", "--no-check", "part.qma", "custom/odd", "2A"}, 0, "Forty-two", ""},
      {{"cat", "plain.qma", "custom/odd", "2A"}, 0, "Forty-two", ""},
      {{"extract", "part.qma", "-C", "checked"},
       1,
       "",
       "1 entry of part.qma differs from its content digest and was not extracted: custom/odd:0x0000002A: content "
       "hash 0x"},
      {{"extract", "--no-check", "part.qma", "-C", "unchecked"}, 0, "", "extracted 2 files"},  // and the digest
      {{"extract", "plain.qma", "-C", "plain"}, 0, "", "extracted 1 files"},
  };
  for (const Case& c : cases) {
    const Outcome run = world.run(c.args);
    EXPECT_EQ(run.code, c.code) << ::testing::PrintToString(c.args) << run.err;
    EXPECT_EQ(run.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_THAT(run.err, HasSubstr(c.err)) << ::testing::PrintToString(c.args);
  }
  EXPECT_FALSE(std::filesystem::exists(world.dir / "checked" / "custom" / "odd" / "0000002A"));
  EXPECT_EQ(slurp(world.dir / "unchecked" / "custom" / "odd" / "0000002A"), "Forty-two");
}

}  // namespace
}  // namespace quillmarsh::testing
