/*
 * Checks that sorted_entries turns an unordered_map into pairs in ascending unsigned key order,
 * each holding a pointer into the map rather than a copy, and that an empty map gives an empty
 * result.
 */
#include "quillmarsh/common/sorted_keys.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unordered_map>

namespace quillmarsh {
namespace {

TEST(SortedEntries, AscendingUnsignedKeysWithTheirValues) {
  std::unordered_map<std::uint32_t, std::string> map;
  // Keys 0x80000000 and 0xFFFFFFFF would sort first under a signed comparison.
  for (const std::uint32_t key : {0xFFFFFFFFU, 7U, 0x80000000U, 0U, 1000U}) map[key] = std::to_string(key);
  const auto entries = sorted_entries(map, "unused");
  ASSERT_EQ(entries.size(), map.size());
  const std::uint32_t expected[] = {0U, 7U, 1000U, 0x80000000U, 0xFFFFFFFFU};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].first, expected[i]);
    EXPECT_EQ(entries[i].second, &map.at(expected[i]));  // borrowed, not copied
  }
  EXPECT_TRUE(sorted_entries(std::unordered_map<std::uint32_t, int>{}, "unused").empty());
}

}  // namespace
}  // namespace quillmarsh
