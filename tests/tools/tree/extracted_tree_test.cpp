/*
 * Tests the extracted tree's helpers: the JSON type manifest that maps a (namespace, id) key to a
 * type id, the parsing of content file names, and the checks that turn a namespace label into path
 * components. Each helper returns either its result or an error string. The tests compare those
 * error strings exactly, so changing the wording of any message breaks them. No test touches the
 * file system.
 */
#include "tools/tree/extracted_tree.hpp"

#include <gtest/gtest.h>

namespace quillmarsh::tools::tree {
namespace {

TEST(ExtractedTree, TypeManifestRoundTrips) {
  // The type ids run up to the top of the u32 range, so a value that lost its high bits in the hex
  // text would fail the comparison.
  const TypeOverrides overrides = {{{"quillmarsh/core", 0x4D4F544B}, 0xFFFFFF01}, {{"eor/portal", 0x0E000002}, 0x22}};
  const auto parsed = parse_type_manifest(type_manifest_json(overrides));
  ASSERT_TRUE(parsed) << parsed.error();
  // Comparing the whole map catches a row that is dropped, duplicated or altered.
  EXPECT_EQ(*parsed, overrides);
}

// Damaged manifests are error values naming the fault, never exceptions.
TEST(ExtractedTree, DamagedManifestsAreErrors) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"[]", "invalid type manifest: not a JSON object"},
      {"{", "invalid type manifest: not a JSON object"},
      {R"({"format": 7, "version": 1, "type_ids": []})", "invalid type manifest: unknown format"},
      {R"({"format": null, "version": 1, "type_ids": []})", "invalid type manifest: unknown format"},
      {R"({"version": 1, "type_ids": []})", "invalid type manifest: unknown format"},
      {R"({"format": "quillmarsh-extracted-tree", "version": "1", "type_ids": []})",
       "invalid type manifest: unsupported version"},
      {R"({"format": "quillmarsh-extracted-tree", "version": 1, "type_ids": {}})",
       "invalid type manifest: 'type_ids' is not an array"},
      {R"({"format": "quillmarsh-extracted-tree", "version": 1, "type_ids": [{"namespace": "a", "id": 1,
          "type_id": "0x1"}]})",
       "invalid type manifest: each row needs the strings 'namespace', 'id' and 'type_id'"},
      {R"({"format": "quillmarsh-extracted-tree", "version": 1, "type_ids": [{"namespace": "a", "id": "zz",
          "type_id": "0x1"}]})",
       "invalid type manifest: invalid hex u32 \"zz\": invalid digit found in string"},
  };
  // Each text must fail. The "{" case shows that malformed JSON gives the same message as valid
  // JSON that is not an object.
  for (const auto& c : cases) {
    const auto parsed = parse_type_manifest(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

// Accepted names have exactly eight hex digits in either case, then at most one non-empty
// extension. Lowercase ".png" is refused while ".PNG" is accepted, so that extension is matched
// case-sensitively.
TEST(ExtractedTree, ContentFileNamesAreEightHexDigitsAndAnOptionalExtension) {
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"0E000002", 0x0E000002U},
      {"0e000002.bin", 0x0E000002U},
      {"0E000002.b", 0x0E000002U},
      {"06000001.PNG", 0x06000001U},  // only extract's own picture name is left out
      {"0E00000", std::nullopt},
      {"0E000002bin", std::nullopt},
      {"+E000002", std::nullopt},
      {"0x000002", std::nullopt},
      {"0E00000G", std::nullopt},
      {".quillmarsh-types.json", std::nullopt},
      {"06000001.png", std::nullopt},
      // One dot and one non-empty extension at most: a backup copy or a bare dot is not the file.
      {"0E000002.", std::nullopt},
      {"0E000002.bin.bak", std::nullopt},
      {"0E000002..bin", std::nullopt},
      {"0E000002.png.bak", std::nullopt},
      {"0E000002.bin.", std::nullopt},
  };
  for (const auto& [name, id] : cases) EXPECT_EQ(content_file_id(name), id) << name;
}

TEST(ExtractedTree, NamespaceLabelsThatWouldLeaveTheTreeAreRefused) {
  EXPECT_EQ(*namespace_path_components("eor/portal"), (std::vector<std::string>{"eor", "portal"}));
  EXPECT_EQ(*namespace_path_components("eor/caf\xC3\xA9"), (std::vector<std::string>{"eor", "caf\xC3\xA9"}));
  // 32 bytes is the longest accepted label, and the 33-byte case below is refused.
  EXPECT_TRUE(namespace_path_components(std::string(32, 'a')));
  // These labels are empty, absolute, or contain an empty, '.' or '..' component or a dot-led
  // first component; only the common message prefix is checked.
  for (const char* label : {"", "/etc", "a//b", "a/../b", "./a", ".quillmarsh-types.json/x"}) {
    const auto parts = namespace_path_components(label);
    ASSERT_FALSE(parts) << label;
    EXPECT_NE(parts.error().find("refusing namespace"), std::string::npos);
  }
  // What an archive cannot store, and labels shown with what could drive a terminal escaped.
  const std::pair<std::string, std::string> refused[] = {
      {std::string(33, 'a'), "refusing namespace '" + std::string(33, 'a') + "': it is longer than 32 bytes"},
      {std::string("a\0b", 3), "refusing namespace 'a\\x00b': it contains a NUL byte"},
      {"caf\xE9", "refusing namespace 'caf\\xE9': it is not UTF-8 (incomplete utf-8 byte sequence from index 3)"},
      {"\x1b]0;x\x07/..", "refusing namespace '\\x1B]0;x\\x07/..': it has a '..' path component"},
      {"a\\b'\xC2\x85/..", "refusing namespace 'a\\x5Cb\\x27\\xC2\\x85/..': it has a '..' path component"},
  };
  // In messages, each control or non-ASCII byte, the backslash and the quote appear as \xNN. For
  // example, ESC becomes \x1B and the backslash becomes \x5C.
  for (const auto& [label, error] : refused) {
    const auto parts = namespace_path_components(label);
    ASSERT_FALSE(parts) << label;
    EXPECT_EQ(parts.error(), error);
  }
}

}  // namespace
}  // namespace quillmarsh::tools::tree
