// End-to-end: `help [COMMAND]` and the hint for a mistyped subcommand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli_test_support.hpp"

namespace quillmarsh::testing {
namespace {

// Each help form must print exactly what the matching --help prints, exit 0 and write nothing to
// standard error. A -q before help leaves the text unchanged, and "help help" gives the help
// command's own help.
TEST(Help, HelpCommandShowsWhatDashDashHelpShows) {
  const TempDir dir;
  struct Case {
    std::vector<std::string> help;
    std::vector<std::string> same_as;
  };
  for (const Case& c :
       {Case{{"help"}, {"--help"}}, Case{{"help", "pack"}, {"pack", "--help"}},
        Case{{"help", "dat2qma"}, {"dat2qma", "--help"}}, Case{{"-q", "help", "verify"}, {"verify", "--help"}},
        Case{{"help", "help"}, {"help", "--help"}}}) {
    const Outcome help = quillmarsh(c.help, dir.path());
    const Outcome same = quillmarsh(c.same_as, dir.path());
    EXPECT_EQ(help.code, 0) << ::testing::PrintToString(c.help) << help.err;
    EXPECT_THAT(help.out, ::testing::HasSubstr("Usage:")) << ::testing::PrintToString(c.help);
    EXPECT_EQ(help.out, same.out) << ::testing::PrintToString(c.help);
    EXPECT_EQ(help.err, "") << ::testing::PrintToString(c.help);
  }
  // The program's help lists the help command; a command's help is not the program's.
  EXPECT_THAT(quillmarsh({"help"}, dir.path()).out, ::testing::HasSubstr("\n  help "));
  // "help pack" must differ from plain "help", so a command name given to help is not ignored.
  EXPECT_NE(quillmarsh({"help", "pack"}, dir.path()).out, quillmarsh({"help"}, dir.path()).out);
}

TEST(Help, UnknownSubcommandsAreNamedWithTheNearestNameWhenOneIsNear) {
  const TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string error;
    std::string note;
  };
  // The note depends on where the bad name came from: at the top level it points to --help, and
  // after help it points to the list of subcommands.
  const std::string usage = "run 'quillmarsh --help' or 'quillmarsh <command> --help' for usage";
  const std::string list = "run 'quillmarsh help' for the list of subcommands";
  for (const Case& c : {
           Case{{"verfy", "a.qma"}, "unknown subcommand 'verfy'; did you mean 'verify'?", usage},
           Case{{"-q", "extarct"}, "unknown subcommand 'extarct'; did you mean 'extract'?", usage},
           Case{{"dat2qam"}, "unknown subcommand 'dat2qam'; did you mean 'dat2qma'?", usage},
           Case{{"bogus"}, "unknown subcommand 'bogus'", usage},
           Case{{"help", "sahrd"}, "unknown subcommand 'sahrd'; did you mean 'shard'?", list},
           Case{{"help", "bogus"}, "unknown subcommand 'bogus'", list},
           Case{{"help", "bogus\x1b[2J"}, "unknown subcommand 'bogus\\u{1b}[2J'", list},
       }) {
    const Outcome run = quillmarsh(c.args, dir.path());
    EXPECT_EQ(run.code, 2) << ::testing::PrintToString(c.args);
    // The whole of standard error is compared, so exactly one error line and one note line are
    // allowed.
    EXPECT_EQ(run.err, "quillmarsh: error: " + c.error + "\nquillmarsh: note: " + c.note + "\n")
        << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.out, "") << ::testing::PrintToString(c.args);
  }
  // help takes one command at most.
  EXPECT_EQ(quillmarsh({"help", "pack", "ls"}, dir.path()).code, 2);
}

}  // namespace
}  // namespace quillmarsh::testing
