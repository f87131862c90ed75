// End-to-end: the program's conventions on every command: usage errors exit 2, standard output that
// cannot be written fails the command, JSON carries text as text, and a --json failure is a document.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive_test_support.hpp"
#include "cli_test_support.hpp"
#include "quillmarsh/tools/text_format.hpp"

namespace quillmarsh::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Packed : World {
  Packed() { EXPECT_EQ(run({"pack", "-o", "bundle.qma", "content/portal", "content/cell"}).code, 0); }
};

// Runs the program with standard output sent to `stdout_path` (a device such as /dev/full).
Outcome run_with_stdout(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                        const std::string& stdout_path) {
  return quillmarsh(args, cwd, RunSetup{stdout_path});
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(Conventions, EveryCommandFailsWhenStandardOutputCannotBeWritten) {
  const Packed world;
  const std::string portal_id = tools::hex_id(world.content.portal.begin()->first);
  const std::vector<std::vector<std::string>> commands = {
      {"ls", "bundle.qma"},
      {"ls", "--json", "bundle.qma"},
      {"verify", "--json", "bundle.qma"},  // (plain verify of a sound archive writes only to standard error)
      {"cat", "bundle.qma", "eor/portal", portal_id},
      {"info", "bundle.qma"},
      {"info", "--json", "bundle.qma"},
      {"shard", "--plan", "bundle.qma"},
      {"spells", "content/portal"},
      {"deps", "--landblock", "0xA9B4", "content/portal", "content/cell"},
      {"--help"},
  };
  for (const auto& args : commands) {
    const Outcome run = run_with_stdout(args, world.dir.path(), "/dev/full");
    EXPECT_EQ(run.code, 1) << ::testing::PrintToString(args);
    // Reported once, with the reason.
    EXPECT_EQ(occurrences(run.err, "quillmarsh: error: cannot write standard output: No space left on device\n"), 1U)
        << ::testing::PrintToString(args) << run.err;
  }

  // The shard file is written, but the JSON report promised on standard output is lost: still a failure.
  const Outcome shard =
      run_with_stdout({"shard", "--json", "-o", "boot.qma", "bundle.qma"}, world.dir.path(), "/dev/full");
  EXPECT_EQ(shard.code, 1);
  EXPECT_THAT(shard.err, HasSubstr("cannot write standard output: No space left on device"));
  EXPECT_TRUE(std::filesystem::exists(world.dir / "boot.qma"));

  // Standard output that works: the same commands succeed.
  EXPECT_EQ(run_with_stdout({"verify", "--json", "bundle.qma"}, world.dir.path(), "/dev/null").code, 0);
}

TEST(Conventions, InvalidValuesAreUsageErrors) {
  const Packed world;
  struct Case {
    std::vector<std::string> args;
    std::string message;  // the error line, when the case pins it
  };
  const std::vector<Case> cases = {
      {{"bogus"}, "unknown subcommand 'bogus'"},
      {{"-q", "bogus\x1b[2J"}, "unknown subcommand 'bogus\\u{1b}[2J'"},
      {{"cat", "bundle.qma", "", "1"}, ""},
      {{"cat", "bundle.qma", "eor/portal", "+0E000002"}, "invalid hex u32 \"+0E000002\": a sign is not allowed"},
      {{"cat", "bundle.qma", "eor/portal", "0x-1"}, "invalid hex u32 \"0x-1\": a sign is not allowed"},
      {{"ls", "--namespace", "", "bundle.qma"}, ""},
      {{"ls", ""}, "INPUT must not be empty"},
      {{"pack", "-o", "x.qma", "--hint", "", "content/portal"}, ""},
      {{"pack", "-o", "", "content/portal"}, "--output must not be empty"},
      {{"pack", "-o", "x.qma", "content/portal", ""}, "INPUT must not be empty"},
      {{"extract", "bundle.qma", "-C", ""}, "--directory must not be empty"},
      {{"shard", "--plan", "--spawn", "0x1A9B4", "bundle.qma"}, "--spawn takes a landblock 0xXXYY, not \"0x1A9B4\""},
      {{"shard", "-o", "", "bundle.qma"}, "--output must not be empty"},
      {{"spells", "--table", ""}, "--table must not be empty"},
      {{"spells", "content/portal", "-o", ""}, "--output must not be empty"},
      {{"inspect", "texture", "bundle.qma", "", "0x06000001"}, ""},
      {{"inspect", "texture", "bundle.qma", "eor/portal", "-6000001"}, ""},
      {{"texture", "bundle.qma", "0x06000001", "-o", ""}, "--output must not be empty"},
      {{"texture", "bundle.qma", "0x06000001", "-o", "t.png", "--palette", "+4000001"}, ""},
      {{"deps", "--landblock", "+A9B4", "bundle.qma"}, ""},
      {{"demo", ""}, "DIR must not be empty"},
  };
  for (const Case& c : cases) {
    const Outcome run = world.run(c.args);
    EXPECT_EQ(run.code, 2) << ::testing::PrintToString(c.args) << run.err;
    EXPECT_THAT(run.err, StartsWith("quillmarsh: error: ")) << ::testing::PrintToString(c.args);
    if (!c.message.empty()) {
      EXPECT_THAT(run.err, StartsWith("quillmarsh: error: " + c.message + "\n")) << ::testing::PrintToString(c.args);
    }
    EXPECT_EQ(run.out, "") << ::testing::PrintToString(c.args);
  }
  // Nothing was written by any of them.
  EXPECT_EQ(names_in(world.dir.path()), (std::vector<std::string>{"bundle.qma", "content"}));
}

TEST(Conventions, AnUnknownNamespaceIsNamed) {
  const Packed world;
  const std::string portal_id = tools::hex_id(world.content.portal.begin()->first);
  const Outcome archive = world.run({"cat", "bundle.qma", "eor/bogus", portal_id});
  EXPECT_EQ(archive.code, 1);
  EXPECT_EQ(archive.err, "quillmarsh: error: no namespace 'eor/bogus' in the archive bundle.qma\n");
  const Outcome directory = world.run({"cat", "content/portal", "eor/cell", portal_id});
  EXPECT_EQ(directory.code, 1);
  EXPECT_EQ(directory.err, "quillmarsh: error: no namespace 'eor/cell' in content/portal, which holds 'eor/portal'\n");
  const Outcome inspect = world.run({"inspect", "texture", "bundle.qma", "eor/bogus", "0x06000001"});
  EXPECT_EQ(inspect.code, 1);
  EXPECT_EQ(inspect.err, "quillmarsh: error: no namespace 'eor/bogus' in the archive bundle.qma\n");
  // A namespace that exists but lacks the id keeps the reader's message.
  EXPECT_THAT(world.run({"cat", "bundle.qma", "eor/portal", "0x0E0000FF"}).err, HasSubstr("not found"));
}

TEST(Conventions, JsonFailuresAreJsonDocuments) {
  const Packed world;
  const std::vector<std::vector<std::string>> failing = {
      {"ls", "--json", "missing.qma"},
      {"shard", "--json", "--plan", "missing.qma"},
      {"info", "--json", "missing.qma"},
      {"inspect", "texture", "--json", "bundle.qma", "eor/portal", "0x06FFFFFF"},
      {"deps", "--json", "--landblock", "0x0101", "content/portal"},
      {"ls", "--json", "--namespace", "", "bundle.qma"},     // a usage error after parsing
      {"ls", "--json", "--bogus", "bundle.qma"},             // a usage error of the parser
      {"inspect", "texture", "--json", "bundle.qma", "+1"},  // a usage error of the command
  };
  for (const auto& args : failing) {
    const Outcome run = world.run(args);
    EXPECT_NE(run.code, 0) << ::testing::PrintToString(args);
    const auto doc = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << ::testing::PrintToString(args) << run.out;
    ASSERT_TRUE(doc.is_object() && doc.size() == 1 && doc.contains("error")) << run.out;
    // The same message as on standard error.
    EXPECT_EQ("quillmarsh: error: " + doc["error"].get<std::string>() + "\n", run.err.substr(0, run.err.find('\n') + 1))
        << ::testing::PrintToString(args);
  }
  // verify keeps its own document for an archive that does not open: one document, not two.
  const Outcome verify = world.run({"verify", "--json", "missing.qma"});
  EXPECT_EQ(verify.code, 1);
  const auto doc = nlohmann::json::parse(verify.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << verify.out;
  EXPECT_EQ(doc["ok"], false);
  EXPECT_TRUE(doc["open_error"].is_string());
  // Without --json, standard output stays empty.
  EXPECT_EQ(world.run({"ls", "missing.qma"}).out, "");
}

TEST(Conventions, JsonCarriesLabelsAsText) {
  const TempDir dir;
  const std::string cafe = "eor/caf\xC3\xA9";
  // Two entries in the namespace eor/café: the first stores 3 of its 4 bytes (a problem verify
  // reports), the second's record holds bytes that are not UTF-8 where the label is.
  Le b;
  qma_header(b, 2, 24 + 8 + 4 + 40, 4 + 40).text("abcdefgh");
  b.u32(1).ns(cafe).u32(0).u32(2);
  qma_entry(b, cafe, 1, 0, 24, 4, 3, 0);
  qma_entry(b, "eor/caf\xC3(", 2, 0, 28, 4, 4, 0);
  const Bytes bytes = b.take();
  spit(dir / "cafe.qma", std::string(bytes.begin(), bytes.end()));

  const Outcome ls = quillmarsh({"ls", "--json", "cafe.qma"}, dir.path());
  const auto listing = nlohmann::json::parse(ls.out, nullptr, false);
  ASSERT_FALSE(listing.is_discarded()) << ls.out;
  ASSERT_EQ(listing["entries"].size(), 2U) << ls.out;
  EXPECT_EQ(listing["entries"][0]["namespace"], cafe);
  EXPECT_EQ(listing["entries"][1]["namespace"], "eor/caf\\xC3(");  // no text: the escaped form stands
  // The text listing keeps its escaped form, safe on any terminal.
  EXPECT_THAT(quillmarsh({"ls", "cafe.qma"}, dir.path()).out, HasSubstr("eor/caf\\xC3\\xA9 "));

  const Outcome verify = quillmarsh({"verify", "--json", "cafe.qma"}, dir.path());
  EXPECT_EQ(verify.code, 1);
  const auto report = nlohmann::json::parse(verify.out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << verify.out;
  ASSERT_GE(report["problems"].size(), 2U) << verify.out;
  EXPECT_EQ(report["problems"][0]["namespace"], cafe) << verify.out;
  EXPECT_EQ(report["problems"].back()["namespace"], "eor/caf\\xC3(") << verify.out;

  // The label from the listing is what cat takes.
  const Outcome cat = quillmarsh({"cat", "cafe.qma", listing["entries"][0]["namespace"], "1"}, dir.path());
  EXPECT_THAT(cat.err, ::testing::Not(HasSubstr("no namespace")));
}

}  // namespace
}  // namespace quillmarsh::testing
