/*
 * Tests how pack inputs are listed and read. list_directory_input names every file by a hex id
 * under one given namespace. list_tree_input takes the namespace from the directories and type ids
 * from the tree's type manifest where it has one. list_dat_input lists the entries of an opened
 * dat container. read_input_file then returns any listed file's bytes, so all three kinds of input
 * must agree on ids, type ids and content. Listings report how many names were skipped, and a
 * duplicate id or a damaged manifest is an error naming what it concerns.
 */
#include "tools/pack/pack_inputs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "test_support.hpp"
#include "tools/tree/extracted_tree.hpp"

namespace quillmarsh::tools::packing {
namespace {

void touch(const std::filesystem::path& path, std::string_view text = "x") {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Both '0E000002.bin' and '01000001' are accepted and sorted by id. Outside the manifest and cell
// cases, type_id is the id's top byte (0x0E000002 gives 0x0E). readme.txt and the directory
// 02000001 make skipped equal 2.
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
  // A different letter case plus a .bin suffix still spell the same id, so the listing fails
  // instead of keeping either file.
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
  // The manifest gives type 0xFFFFFF01 to that entry instead of its top byte 0x4D. Only 'stray'
  // counts as skipped, so the manifest file itself is not counted.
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
  // A 'format' field that holds an array is reported as an unknown format, prefixed by the
  // manifest's path.
  touch(dir / tree::TYPE_MANIFEST_NAME, R"({"format": []})");
  auto input = list_tree_input(dir.path());
  ASSERT_FALSE(input);
  EXPECT_EQ(input.error().to_string(),
            (dir / tree::TYPE_MANIFEST_NAME).string() + ": invalid type manifest: unknown format");
}

TEST(PackInputs, CellFilesOfDirectoriesTreesAndDatFilesGetTheCellKindCodes) {
  testing::TempDir dir;
  const std::map<std::uint32_t, Bytes> cells = {
      {0xA9B40100, Bytes{1}}, {0xA9B4FFFE, Bytes{2, 2}}, {0xA9B4FFFF, Bytes(3000, 3)}};
  for (const auto& [id, bytes] : cells) {
    touch(dir / "cell" / fmt::format("{:08X}", id), std::string(bytes.begin(), bytes.end()));
    touch(dir / "tree" / "eor" / "cell" / fmt::format("{:08X}", id), std::string(bytes.begin(), bytes.end()));
  }
  dat::DatWriteOptions options;
  // With 256-byte blocks, the 3000-byte cell spans several blocks, so reading it follows a chain.
  options.block_size = 256;
  options.data_set = dat::DatHeader::CELL_DATA_SET;
  options.scatter_seed = 7;
  ASSERT_TRUE(dat::write_dat_container(dir / "cell.dat", cells, options));
  auto container = dat::DatContainer::open(dir / "cell.dat");
  ASSERT_TRUE(container) << container.error().to_string();

  auto listed_dir = list_directory_input(dir / "cell", "eor/cell");
  auto listed_tree = list_tree_input(dir / "tree");
  auto listed_dat =
      list_dat_input(dir / "cell.dat", std::make_shared<const dat::DatContainer>(std::move(*container)), "eor/cell");
  for (const auto* listed : {&listed_dir, &listed_tree, &listed_dat}) {
    ASSERT_TRUE(*listed) << (*listed).error().to_string();
    ASSERT_EQ((*listed)->files.size(), 3U);
    // The three cell ids, in sorted order, must get kind codes 253, 254 and 255 from each input
    // kind, not the shared top byte 0xA9.
    const std::vector<std::uint32_t> kinds = {253, 254, 255};
    for (std::size_t i = 0; i < 3; ++i) {
      const InputFile& file = (*listed)->files[i];
      EXPECT_EQ(file.type_id, kinds[i]) << file.path;
      auto bytes = read_input_file(file);
      ASSERT_TRUE(bytes) << bytes.error().to_string();
      EXPECT_EQ(*bytes, cells.at(file.id));
    }
  }
}

TEST(PackInputs, ADatFileWhoseChainIsCutIsAReadErrorNamingTheId) {
  testing::TempDir dir;
  dat::DatWriteOptions options;
  options.block_size = 256;
  ASSERT_TRUE(dat::write_dat_container(dir / "p.dat", {{0x06000001, Bytes(2000, 6)}}, options));
  auto container = dat::DatContainer::open(dir / "p.dat");
  ASSERT_TRUE(container);
  auto listed =
      list_dat_input(dir / "p.dat", std::make_shared<const dat::DatContainer>(std::move(*container)), "eor/portal");
  ASSERT_TRUE(listed);
  InputFile file = listed->files.at(0);
  // A size of 2^30 makes the reader follow the block chain past its end, and the error must show
  // the id in hex.
  file.entry.size = 1U << 30;  // more blocks than the file holds
  auto bytes = read_input_file(file);
  ASSERT_FALSE(bytes);
  EXPECT_NE(bytes.error().to_string().find("0x06000001"), std::string::npos) << bytes.error().to_string();
}

}  // namespace
}  // namespace quillmarsh::tools::packing
