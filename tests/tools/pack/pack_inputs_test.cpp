#include "tools/pack/pack_inputs.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support.hpp"
#include "tools/tree/extracted_tree.hpp"

namespace quillmarsh::tools::packing {
namespace {

void touch(const std::filesystem::path& path, std::string_view text = "x") {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(PackInputs, DirectoryFilesAreSortedByIdWithTheirKindCodeAndOthersSkipped) {
  testing::TempDir dir;
  touch(dir / "0E000002.bin");
  touch(dir / "01000001");
  touch(dir / "readme.txt");
  std::filesystem::create_directories(dir / "02000001");  // a directory is not a content file
  auto input = list_directory_input(dir.path(), "eor/portal");
  ASSERT_TRUE(input) << input.error().to_string();
  ASSERT_EQ(input->files.size(), 2U);
  EXPECT_EQ(input->files[0].id, 0x01000001U);
  EXPECT_EQ(input->files[0].type_id, 0x01U);
  EXPECT_EQ(input->files[1].id, 0x0E000002U);
  EXPECT_EQ(input->files[1].type_id, 0x0EU);
  EXPECT_EQ(input->skipped, 2U);
}

TEST(PackInputs, TwoNamesForOneIdAreAnError) {
  testing::TempDir dir;
  touch(dir / "0E000002");
  touch(dir / "0e000002.bin");
  auto input = list_directory_input(dir.path(), "eor/portal");
  ASSERT_FALSE(input);
  EXPECT_NE(input.error().to_string().find("two input files for eor/portal:0x0E000002"), std::string::npos);
}

TEST(PackInputs, TreeNamespacesComeFromDirectoriesAndTypeIdsFromTheManifest) {
  testing::TempDir dir;
  touch(dir / "eor/portal/0E000002");
  touch(dir / "quillmarsh/core/4D4F544B");
  touch(dir / "stray");  // outside any namespace
  touch(dir / tree::TYPE_MANIFEST_NAME, tree::type_manifest_json({{{"quillmarsh/core", 0x4D4F544B}, 0xFFFFFF01}}));
  auto input = list_tree_input(dir.path());
  ASSERT_TRUE(input) << input.error().to_string();
  ASSERT_EQ(input->files.size(), 2U);
  EXPECT_EQ(input->files[0].namespace_, "eor/portal");
  EXPECT_EQ(input->files[0].type_id, 0x0EU);
  EXPECT_EQ(input->files[1].namespace_, "quillmarsh/core");
  EXPECT_EQ(input->files[1].type_id, 0xFFFFFF01U);
  EXPECT_EQ(input->skipped, 1U);
}

TEST(PackInputs, ATreeWithADamagedManifestIsAnErrorNamingIt) {
  testing::TempDir dir;
  touch(dir / tree::TYPE_MANIFEST_NAME, R"({"format": []})");
  auto input = list_tree_input(dir.path());
  ASSERT_FALSE(input);
  EXPECT_EQ(input.error().to_string(),
            (dir / tree::TYPE_MANIFEST_NAME).string() + ": invalid type manifest: unknown format");
}

}  // namespace
}  // namespace quillmarsh::tools::packing
