/*
 * Checks parse_id_range, which reads either one hex id or two hex ids joined by a dash into an
 * inclusive IdRange, and the messages that it and parse_file_id give for refused text.
 */
#include "quillmarsh/tools/id_range.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillmarsh::tools {
namespace {

// A single id becomes a range holding just that id. Digits are hex, with or without 0x and in
// either case. An empty side, a sign, a third part, a first id above the last, or a value over 32
// bits is refused.
TEST(ParseIdRange, TakesOneIdOrAnInclusiveRange) {
  struct Case {
    std::string text;
    std::optional<IdRange> range;  // nullopt: refused
  };
  const Case cases[] = {
      {"0x0E000002", IdRange{0x0E000002, 0x0E000002}},
      {"0e000002", IdRange{0x0E000002, 0x0E000002}},
      {"0x01000000-0x01FFFFFF", IdRange{0x01000000, 0x01FFFFFF}},
      {"5-5", IdRange{5, 5}},
      {"0-0xFFFFFFFF", IdRange{0, 0xFFFFFFFF}},
      {"0x2-0x1", std::nullopt},
      {"0x1-", std::nullopt},
      {"-0x1", std::nullopt},
      {"+1", std::nullopt},
      {"0x1-+2", std::nullopt},
      {"0x1-0x2-0x3", std::nullopt},
      {"0x100000000", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_id_range(c.text);
    if (c.range) {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.range) << c.text;
    } else {
      EXPECT_FALSE(parsed) << c.text;
    }
  }
}

// Messages quote the whole text given; when an id fails to parse, the reason comes from the hex
// parser.
TEST(ParseIdRange, MessagesQuoteTheText) {
  EXPECT_EQ(parse_id_range("0x2-0x1").error(), "invalid id range \"0x2-0x1\": the first id is above the last");
  EXPECT_EQ(parse_file_id("+1").error(), "invalid hex u32 \"+1\": a sign is not allowed");
  // A dash after the prefix is a sign, not a range.
  EXPECT_EQ(parse_id_range("0x-1").error(), "invalid hex u32 \"0x-1\": a sign is not allowed");
  EXPECT_EQ(parse_file_id("0xZ").error(), "invalid hex u32 \"0xZ\": invalid digit found in string");
}

}  // namespace
}  // namespace quillmarsh::tools
