/*
 * Checks how content kinds are derived from a namespace and a file id, and that kind names and
 * codes map one to one.
 */
#include "quillmarsh/tools/content_kind.hpp"

#include <gtest/gtest.h>

namespace quillmarsh::tools {
namespace {

TEST(ContentKind, TopByteExceptCellFilesWhichTakeTheLowBits) {
  struct Case {
    std::string_view namespace_;
    std::uint32_t file_id;
    std::uint32_t kind;
  };
  // Only the exact namespace "eor/cell" uses the low 16 bits: 0xFFFF gives 255, 0xFFFE gives 254
  // and any other value 253. "eor/cellar" falls back to the top byte.
  const Case cases[] = {
      {"eor/portal", 0x01000001, 0x01}, {"eor/portal", 0x0E00000E, 0x0E},      {"eor/portal", 0x34000123, 0x34},
      {"eor/portal", 0x00000000, 0x00}, {"eor/portal", 0xA9B4FFFF, 0xA9},  // only cell files take the low bits
      {"eor/cell", 0xA9B4FFFF, 255},    {"eor/cell", 0xA9B4FFFE, 254},         {"eor/cell", 0xA9B40100, 253},
      {"eor/cell", 0x0000FFFD, 253},    {"eor/cell", 0xFFFF0000, 253},         {"eor/cell", 0x0000FFFF, 255},
      {"eor/cellar", 0xA9B4FFFF, 0xA9}, {"quillmarsh/core", 0xFFFFFF01, 0xFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(content_kind_code(c.namespace_, c.file_id), c.kind) << c.namespace_ << " " << std::hex << c.file_id;
  }
}

// Every listed name must round-trip through its code in both directions; unlisted codes and names
// yield nullopt.
TEST(ContentKind, NamesAndCodesAreOneToOne) {
  for (const ContentKindName& k : content_kind_names()) {
    EXPECT_EQ(content_kind_name(k.code), k.name) << k.name;
    EXPECT_EQ(content_kind_code_of(k.name), k.code) << k.name;
  }
  EXPECT_EQ(content_kind_name(0x06), "texture");
  EXPECT_EQ(content_kind_name(content_kind_code("eor/cell", 0xA9B4FFFE)), "landblock-info");
  EXPECT_EQ(content_kind_name(0x07), std::nullopt);
  EXPECT_EQ(content_kind_code_of("nothing"), std::nullopt);
}

}  // namespace
}  // namespace quillmarsh::tools
