// End-to-end: help, version, exit codes, messages, and the demo.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli_test_support.hpp"

namespace quillmarsh::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each subcommand is run with --help from an empty temporary directory, so no input files are
// needed; every one must exit 0 and print its usage on standard output, the program's own help
// must name shard, and --version must print the program name followed by a space.
TEST(Program, HelpOnEverySubcommandAndVersion) {
  const TempDir dir;
  for (const char* command :
       {"pack", "dat2qma", "ls", "cat", "extract", "verify", "shard", "spells", "inspect", "demo"}) {
    const Outcome help = quillmarsh({command, "--help"}, dir.path());
    EXPECT_EQ(help.code, 0) << command;
    EXPECT_THAT(help.out, HasSubstr("Usage:")) << command;
  }
  const Outcome top = quillmarsh({"--help"}, dir.path());
  EXPECT_EQ(top.code, 0);
  EXPECT_THAT(top.out, HasSubstr("shard"));
  const Outcome version = quillmarsh({"--version"}, dir.path());
  EXPECT_EQ(version.code, 0);
  EXPECT_THAT(version.out, StartsWith("quillmarsh "));
}

TEST(Program, UsageErrorsExitTwoAndFailuresExitOne) {
  const TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  // Exit code 2 is for usage errors: no subcommand, an unknown one, a missing input, an unknown
  // flag, a missing -o, or --tree given together with --hint. Exit code 1 is for archives that are
  // not in the empty directory. Every case prints only the error prefix on standard error and
  // nothing on standard output.
  for (const Case& c : {Case{{}, 2}, Case{{"frobnicate"}, 2}, Case{{"ls"}, 2}, Case{{"ls", "a.qma", "--bogus"}, 2},
                        Case{{"pack", "in"}, 2}, Case{{"pack", "-o", "x.qma", "--tree", "--hint", "eor/cell", "in"}, 2},
                        Case{{"ls", "missing.qma"}, 1}, Case{{"verify", "missing.qma"}, 1},
                        Case{{"extract", "missing.qma", "-C", "out"}, 1}}) {
    const Outcome run = quillmarsh(c.args, dir.path());
    EXPECT_EQ(run.code, c.code) << ::testing::PrintToString(c.args);
    EXPECT_THAT(run.err, StartsWith("quillmarsh: error: ")) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.out, "") << ::testing::PrintToString(c.args);
  }
}

TEST(Program, DemoRunsToCompletion) {
  const TempDir dir;
  const Outcome run = quillmarsh({"demo", "out/demo"}, dir.path());
  ASSERT_EQ(run.code, 0) << run.err;
  // What it did is told on standard error, as every message; it has no data to print.
  EXPECT_EQ(run.out, "");
  for (const char* step : {"generated", "pack", "verify", "ls", "shard", "spells"}) {
    // The leading newline lets a step match at the start of any line of the log, the first line
    // included, and never in the middle of one.
    EXPECT_THAT("\n" + run.err, HasSubstr(std::string("\n") + step)) << step;
  }
  for (const char* made : {"bundle.qma", "micro.qma", "boot.qma", "bundle-ls.txt", "spells-export.json", "content"}) {
    // The demo writes under the path it is given, relative to the temporary directory it runs in.
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "demo" / made)) << made;
  }
  // Its archives are sound.
  EXPECT_EQ(quillmarsh({"verify", "out/demo/boot.qma"}, dir.path()).code, 0);
}

}  // namespace
}  // namespace quillmarsh::testing
