/*
 * Checks the UTF-8 helpers. decode_utf8 reads one character at an offset and reports Ok with its
 * code point and length, Incomplete when the text ends mid-sequence, or Invalid. utf8_error scans
 * a whole string and names the index of the first bad or unfinished sequence. hex_digit_value maps
 * digits of either case to 0–15 and anything else to nullopt.
 */
#include "common/internal/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillmarsh::internal {
namespace {

TEST(DecodeUtf8, OneCharacterAtATime) {
  struct Case {
    std::string text;
    Utf8Status status;
    std::uint32_t code_point;
    std::size_t length;
  };
  // E.g. C3 A9 carries bits 00011 and 101001, giving (3 << 6) | 0x29 = 0xE9. A five-byte sequence
  // led by F8 is Invalid because UTF-8 sequences stop at four bytes.
  const std::vector<Case> cases = {
      {"A", Utf8Status::Ok, 0x41, 1},
      {"\xC3\xA9", Utf8Status::Ok, 0xE9, 2},
      {"\xE2\x82\xAC!", Utf8Status::Ok, 0x20AC, 3},
      {"\xF0\x9F\x98\x80", Utf8Status::Ok, 0x1F600, 4},
      {"\xC3", Utf8Status::Incomplete, 0, 0},
      {"\xF0\x9F\x98", Utf8Status::Incomplete, 0, 0},
      {"\x80", Utf8Status::Invalid, 0, 0},
      {"\xC0\x80", Utf8Status::Invalid, 0, 0},          // overlong
      {"\xED\xA0\x80", Utf8Status::Invalid, 0, 0},      // surrogate
      {"\xF4\x90\x80\x80", Utf8Status::Invalid, 0, 0},  // above U+10FFFF
      {"\xE2\x28\xA1", Utf8Status::Invalid, 0, 0},      // bad continuation
      {std::string("\xF8\x88\x80\x80\x80"), Utf8Status::Invalid, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Utf8Char ch = decode_utf8(c.text, 0);
    EXPECT_EQ(ch.status, c.status);
    // The code point and length are checked only for Ok results.
    if (c.status == Utf8Status::Ok) {
      EXPECT_EQ(ch.code_point, c.code_point);
      EXPECT_EQ(ch.length, c.length);
    }
  }
}

TEST(Utf8Error, NamesTheFirstBadIndex) {
  EXPECT_EQ(utf8_error("plain \xC3\xA9t\xC3\xA9"), std::nullopt);
  // Index 2 is the 0xFF byte, which can never start a sequence.
  EXPECT_EQ(utf8_error("ab\xFF"), "invalid utf-8 sequence starting at index 2");
  // E2 leads a three-byte sequence, but only two bytes are left from index 3.
  EXPECT_EQ(utf8_error("abc\xE2\x82"), "incomplete utf-8 byte sequence from index 3");
}

TEST(HexDigitValue, BothCasesAndNothingElse) {
  EXPECT_EQ(hex_digit_value('0'), 0U);
  EXPECT_EQ(hex_digit_value('9'), 9U);
  EXPECT_EQ(hex_digit_value('a'), 10U);
  EXPECT_EQ(hex_digit_value('F'), 15U);
  // '/', ':', '@' and '`' sit just outside the digit and letter ranges in ASCII, so an off-by-one
  // range check would accept them.
  for (const char c : {'g', 'G', 'x', ' ', '/', ':', '@', '`'}) EXPECT_EQ(hex_digit_value(c), std::nullopt) << c;
}

}  // namespace
}  // namespace quillmarsh::internal
