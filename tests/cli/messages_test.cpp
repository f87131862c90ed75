// End-to-end: data on standard output, every message on standard error, and -q silencing summaries
// and warnings, for info, deps, texture, spells, inspect and demo.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli_test_support.hpp"
#include "quillmarsh/tools/text_format.hpp"

namespace quillmarsh::testing {
namespace {

TEST(Messages, DataOnStandardOutputMessagesOnStandardErrorQuietSilencesThem) {
  World world;
  ASSERT_EQ(world.run({"pack", "-q", "-o", "bundle.qma", "content/portal", "content/cell"}).code, 0);
  const std::string texture = tools::hex_id(tools::SYNTHETIC_SAMPLE_TEXTURE_FIRST_ID);
  struct Case {
    std::vector<std::string> args;
    bool data;            // the command prints data on standard output
    std::string message;  // a summary or warning on standard error without -q ("" for none)
  };
  const std::vector<Case> cases = {
      {{"info", "bundle.qma"}, true, ""},
      {{"info", "--json", "bundle.qma"}, true, ""},
      {{"deps", "--landblock", "0xA9B4", "content/portal", "content/cell"}, true, ""},
      // Only the cell files: the models the landblock places are missing, a warning.
      {{"deps", "--landblock", "0xA9B4", "content/cell"}, true, "quillmarsh: warning: "},
      {{"texture", "content/portal", texture, "-o", "t.png"}, false, "texture " + texture},
      {{"texture", "content/portal", texture, "-o", "-"}, true, "written to standard output"},
      {{"spells", "content/portal"}, true, ""},
      {{"spells", "content/portal", "-o", "s.json"}, false, "exported"},
      {{"spells", "content/portal", "--school", "200"}, true, "quillmarsh: warning: --school 200"},
      {{"inspect", "texture", "bundle.qma", "eor/portal", texture}, true, ""},
      {{"demo", "out"}, false, "demo finished"},
  };
  for (const Case& c : cases) {
    for (const bool quiet : {false, true}) {
      std::vector<std::string> args = c.args;
      if (quiet) args.insert(args.begin(), "-q");
      const Outcome run = world.run(args);
      ASSERT_EQ(run.code, 0) << ::testing::PrintToString(args) << run.err;
      EXPECT_EQ(run.out.empty(), !c.data) << ::testing::PrintToString(args);
      if (quiet || c.message.empty()) {
        EXPECT_EQ(run.err, "") << ::testing::PrintToString(args);
      } else {
        EXPECT_THAT(run.err, ::testing::HasSubstr(c.message)) << ::testing::PrintToString(args);
      }
    }
  }
}

}  // namespace
}  // namespace quillmarsh::testing
