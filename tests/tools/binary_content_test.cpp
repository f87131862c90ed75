#include "quillmarsh/tools/binary_content.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillmarsh::tools {
namespace {

TEST(LooksBinary, TextIsUtf8WithoutControlCharacters) {
  struct Case {
    std::string bytes;
    bool binary;
  };
  const Case cases[] = {
      {"", false},
      {"{\"spells\": [1, 2]}\r\n\tend\f", false},
      {"caf\xC3\xA9 \xE2\x9C\x93", false},
      {"text cut in a character: \xE2\x9C", false},  // the probe's end, not the file's
      {std::string("a\0b", 3), true},
      {"\x1B[2J", true},
      {"bell\a", true},
      {"\x7F", true},
      {"C1 \xC2\x85", true},
      {"\xFF\xFE", true},
      {"\xC0\xAF", true},      // an overlong form
      {"\xED\xA0\x80", true},  // a surrogate
      {"cut \xE2"
       "A",
       true},  // a cut character whose bytes are not continuation bytes
  };
  for (const Case& c : cases) {
    const ByteView bytes(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(looks_binary(bytes), c.binary) << ::testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace quillmarsh::tools
