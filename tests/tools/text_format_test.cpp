#include "quillmarsh/tools/text_format.hpp"

#include <gtest/gtest.h>

namespace quillmarsh::tools {
namespace {

TEST(EditDistance, CountsInsertionsDeletionsReplacementsAndSwaps) {
  struct Case {
    std::string_view a, b;
    std::size_t want;
  };
  const Case cases[] = {
      {"", "", 0},
      {"", "pack", 4},
      {"verify", "verify", 0},
      {"verfy", "verify", 1},
      {"verfiy", "verify", 1},
      {"sahrd", "shard", 1},
      {"PACK", "pack", 0},
      {"extarct", "extract", 1},
      {"kitten", "sitting", 3},
      {"ab", "ba", 1},
      {"abc", "ca", 3},  // no swap of neighbours that are not both in place: a restricted distance
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edit_distance(c.a, c.b), c.want) << c.a << " -> " << c.b;
    EXPECT_EQ(edit_distance(c.b, c.a), c.want) << c.b << " -> " << c.a;
  }
}

TEST(NearestName, SuggestsOnlyWhatIsNear) {
  const std::vector<std::string> names = {"pack",  "ls",     "cat",  "extract", "verify",
                                          "shard", "spells", "info", "inspect"};
  struct Case {
    std::string_view typed;
    std::optional<std::string> want;
  };
  const Case cases[] =
      {
          {"verfy", "verify"},   {"Pack", "pack"},       {"lss", "ls"},           {"spell", "spells"},
          {"extrct", "extract"}, {"inpsect", "inspect"}, {"bogus", std::nullopt}, {"x", std::nullopt},
          {"cp", std::nullopt},  // two edits from cat and ls: too far for a short word
          {"ls", std::nullopt},  // a name itself has no other suggestion
          {"", std::nullopt},    {"cta", "cat"},
      };
  for (const Case& c : cases) EXPECT_EQ(nearest_name(c.typed, names), c.want) << c.typed;
  // Of names equally near, the earlier wins.
  EXPECT_EQ(nearest_name("bat", {"cat", "bar"}), "cat");
}

}  // namespace
}  // namespace quillmarsh::tools
