/*
 * Tests how the pack code settles namespace labels. resolve_namespace_hint takes an explicit label
 * first, then a hint, then one inferred from the input's file name, and it validates only the
 * explicit label. manifest_for_profile gives an entry filter for each conversion profile.
 * check_input_namespaces refuses any label that extract could not write back, whether it comes
 * from an archive, a tree's directories or a label given for a directory's files. The tests
 * compare exact error texts, so any change in wording or in the order of checks shows up here.
 */
#include "tools/pack/namespaces.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "quillmarsh/dat/archive.hpp"
#include "quillmarsh/tools/dat2qma.hpp"
#include "test_support.hpp"

namespace quillmarsh::tools {
namespace {

// Each case gives the explicit label, the input path and the hint, then the label expected. The
// earlier choice always wins, so the explicit 'derived/test' beats the hint 'eor/portal', and the
// hint 'eor/cell' beats a portal file name.
TEST(ResolveNamespaceHint, ExplicitThenHintThenFileStem) {
  struct Case {
    std::optional<std::string_view> explicit_;
    std::filesystem::path input;
    std::optional<std::string_view> hint;
    std::string expected;
  };
  // Without a label or hint, only the last named component counts, in any case: a parent directory
  // called cell leaves client_portal.dat as eor/portal, but 'data/cells/' and 'data/cells/.' still
  // give eor/cell, while 'cell/..', empty, '/' and a name with a 0xFF byte give eor/portal.
  const Case cases[] = {
      {"derived/test", "client_portal.dat", "eor/portal", "derived/test"},
      {std::nullopt, "client_portal.dat", std::nullopt, "eor/portal"},
      {std::nullopt, "client_cell_1.dat", std::nullopt, "eor/cell"},
      {std::nullopt, "CLIENT_CELL_1.DAT", std::nullopt, "eor/cell"},
      {std::nullopt, "portal.cell", std::nullopt, "eor/portal"},
      {std::nullopt, "/data/cell/client_portal.dat", std::nullopt, "eor/portal"},
      {std::nullopt, "client_portal.dat", "eor/cell", "eor/cell"},
      // A hint is not validated here.
      {std::nullopt, "client_cell_1.dat", "", ""},
      {std::nullopt, "/data/MyCeLL.dat.bak", std::nullopt, "eor/cell"},
      {std::nullopt, ".cell", std::nullopt, "eor/cell"},
      {std::nullopt, "data/cells/", std::nullopt, "eor/cell"},
      {std::nullopt, "data/cells/.", std::nullopt, "eor/cell"},
      {std::nullopt, "", std::nullopt, "eor/portal"},
      {std::nullopt, "/", std::nullopt, "eor/portal"},
      {std::nullopt, "cell/..", std::nullopt, "eor/portal"},
      {std::nullopt, "cell\xFF.dat", std::nullopt, "eor/portal"},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_namespace_hint(c.explicit_, c.input, c.hint);
    ASSERT_TRUE(resolved) << c.input << ": " << resolved.error().to_string();
    EXPECT_EQ(*resolved, c.expected) << c.input;
    // With neither explicit label nor hint, resolve_namespace_hint must agree with
    // infer_input_namespace_fallback on its own, so the two cannot drift apart.
    if (!c.explicit_ && !c.hint) {
      EXPECT_EQ(infer_input_namespace_fallback(c.input), c.expected) << c.input;
    }
  }
}

TEST(ResolveNamespaceHint, InvalidExplicitNamespaceIsAValidationError) {
  // An empty explicit label is an error even though a valid hint follows it, because the explicit
  // label is validated rather than skipped.
  auto empty = resolve_namespace_hint("", "client_cell_1.dat", "eor/cell");
  ASSERT_FALSE(empty);
  const auto* validation = empty.error().get_if<ToolError::Validation>();
  ASSERT_NE(validation, nullptr);
  EXPECT_EQ(validation->text, "Invalid namespace: namespace label cannot be empty");

  // 33 bytes is one over the 32-byte limit, and the message must carry the 'Invalid namespace: '
  // prefix, the label and the limit.
  const std::string long_label(33, 'a');
  auto too_long = resolve_namespace_hint(long_label, "client_portal.dat", std::nullopt);
  ASSERT_FALSE(too_long);
  validation = too_long.error().get_if<ToolError::Validation>();
  ASSERT_NE(validation, nullptr);
  EXPECT_EQ(validation->text.rfind("Invalid namespace: ", 0), 0U);
  EXPECT_NE(validation->text.find(long_label), std::string::npos);
  EXPECT_NE(validation->text.find("32"), std::string::npos);

  // A label extract could not write back is refused as well.
  auto escaping = resolve_namespace_hint("a/../../b", "client_portal.dat", std::nullopt);
  ASSERT_FALSE(escaping);
  ASSERT_NE(escaping.error().get_if<ToolError::Validation>(), nullptr);
  EXPECT_EQ(escaping.error().to_string(),
            "invalid input: refusing namespace 'a/../../b': it has a '..' path component");

  // 32 bytes is still a valid label.
  auto longest = resolve_namespace_hint(std::string(32, 'a'), "x.dat", std::nullopt);
  ASSERT_TRUE(longest);
  EXPECT_EQ(*longest, std::string(32, 'a'));
}

// Pruned keeps a Model entry but drops Clothing and MotionTable. Micro keeps the skill table and
// drops both MotionTable and Model. Full yields no manifest at all, so its result tests false.
TEST(ManifestForProfile, PrunedMicroAndFull) {
  using dat::DatFileType;
  auto pruned = manifest_for_profile(ConversionProfile::Pruned);
  ASSERT_TRUE(pruned);
  EXPECT_TRUE(pruned->should_keep_entry("eor/portal", 0x01000001, DatFileType::Model));
  EXPECT_FALSE(pruned->should_keep_entry("eor/portal", 0x10000001, DatFileType::Clothing));
  EXPECT_FALSE(pruned->should_keep_entry("eor/portal", 0x09000001, DatFileType::MotionTable));

  auto micro = manifest_for_profile(ConversionProfile::Micro);
  ASSERT_TRUE(micro);
  EXPECT_TRUE(micro->should_keep_entry("eor/portal", dat::SkillTable::FILE_ID, DatFileType::Table));
  EXPECT_FALSE(micro->should_keep_entry("eor/portal", 0x09000001, DatFileType::MotionTable));
  EXPECT_FALSE(micro->should_keep_entry("eor/portal", 0x01000001, DatFileType::Model));

  EXPECT_FALSE(manifest_for_profile(ConversionProfile::Full));
}

// Every label pack would write is one extract can write back, whatever input it comes from: an
// archive's namespaces (which the archive format itself accepts), tree directories, given labels.
TEST(CheckInputNamespaces, RefusesWhatExtractCannotWrite) {
  testing::TempDir dir;
  struct Case {
    std::string label;
    std::string refusal;
  };
  // The archive writer accepts every one of these labels (the ASSERT on add below), so the refusal
  // shown comes from the check on the pack side.
  const Case cases[] = {
      {"../x", "refusing namespace '../x': it has a '..' path component"},
      {"/abs", "refusing namespace '/abs': it is an absolute path"},
      {"a/../../b", "refusing namespace 'a/../../b': it has a '..' path component"},
      {"a//b", "refusing namespace 'a//b': it has an empty path component"},
      {"a/", "refusing namespace 'a/': it has an empty path component"},
      {".", "refusing namespace '.': it has a '.' path component"},
      {"a/./b", "refusing namespace 'a/./b': it has a '.' path component"},
      {".quillmarsh-types.json/x",
       "refusing namespace '.quillmarsh-types.json/x': its first component is the type manifest's name"},
      // Shown escaped: the label comes from a file and must not reach the terminal as it stands.
      {"\x1b[2J/..", "refusing namespace '\\x1B[2J/..': it has a '..' path component"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case writes its own archive, and a sound eor/portal entry sits beside the bad label, so
    // the error can only be about that label.
    const auto path = dir / ("in" + std::to_string(n++) + ".qma");
    {
      auto writer = dat::QmaStreamWriter::create(path);
      ASSERT_TRUE(writer) << writer.error().to_string();
      ASSERT_TRUE(writer->add("eor/portal", 1, 0, Bytes{1}));
      ASSERT_TRUE(writer->add(c.label, 2, 0, Bytes{2})) << c.label;
      ASSERT_TRUE(std::move(*writer).finish());
    }
    std::vector<packing::PackInput> inputs;
    auto input = packing::open_archive_input(path);
    ASSERT_TRUE(input) << input.error().to_string();
    inputs.push_back(std::move(*input));
    const auto checked = packing::check_input_namespaces(inputs);
    ASSERT_FALSE(checked) << c.label;
    ASSERT_NE(checked.error().get_if<ToolError::Validation>(), nullptr);
    // The error names the archive path after 'invalid input: ', then gives the reason.
    EXPECT_EQ(checked.error().to_string(), "invalid input: " + path.string() + ": " + c.refusal);
  }

  // A tree whose directories make a label longer than an archive can store.
  const std::string long_name(33, 'n');
  std::filesystem::create_directories(dir / "tree" / "eor" / "portal");
  std::filesystem::create_directories(dir / "tree" / long_name);
  std::ofstream(dir / "tree" / "eor" / "portal" / "0E000002") << "x";
  std::ofstream(dir / "tree" / long_name / "0E000003") << "y";
  auto tree = packing::list_tree_input(dir / "tree");
  ASSERT_TRUE(tree) << tree.error().to_string();
  std::vector<packing::PackInput> inputs;
  inputs.push_back(std::move(*tree));
  const auto too_long = packing::check_input_namespaces(inputs);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().to_string(), "invalid input: " + (dir / "tree").string() + ": refusing namespace '" +
                                              long_name + "': it is longer than 32 bytes");

  // Sound labels pass, from every kind of input.
  std::filesystem::remove_all(dir / "tree" / long_name);
  inputs.clear();
  auto sound_tree = packing::list_tree_input(dir / "tree");
  ASSERT_TRUE(sound_tree) << sound_tree.error().to_string();
  inputs.push_back(std::move(*sound_tree));
  // A hand-built directory input whose files do not exist: check_input_namespaces passes it, so it
  // looks only at labels and not at the files.
  packing::PackInput files;
  files.path = dir / "cell";
  files.files = {{"eor/cell", 1, 0, dir / "cell/00000001", nullptr, {}},
                 {"eor/cell", 2, 0, dir / "cell/00000002", nullptr, {}}};
  inputs.push_back(std::move(files));
  EXPECT_TRUE(packing::check_input_namespaces(inputs));
  // A label given for a directory's files is checked like any other.
  inputs.back().files[1].namespace_ = "eor/cell/..";
  const auto given = packing::check_input_namespaces(inputs);
  ASSERT_FALSE(given);
  EXPECT_EQ(given.error().to_string(), "invalid input: " + (dir / "cell").string() +
                                           ": refusing namespace 'eor/cell/..': it has a '..' path component");
}

}  // namespace
}  // namespace quillmarsh::tools
