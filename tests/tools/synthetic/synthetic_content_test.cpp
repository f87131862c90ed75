/*
 * Checks generate_synthetic_content and the writers built on it. It also checks that the library's
 * own decoders, the motion-kinematics derivation and the boot keep-set planner accept the
 * generated portal and cell records. Most tests share one default-options generation through
 * content(); the dat-file test builds its own. Records are told apart by the top byte of their
 * 32-bit id, which of_kind filters on. The writers are checked for both a directory of one file
 * per record and real dat containers, including their block sizes and that their blocks are not
 * laid out in order.
 */
#include "quillmarsh/tools/synthetic_content.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "quillmarsh/dat/container.hpp"
#include "quillmarsh/dat/file_type/setup_model.hpp"
#include "quillmarsh/dat/file_type/spell_table.hpp"
#include "quillmarsh/dat/landblock.hpp"
#include "quillmarsh/dat/walk.hpp"
#include "quillmarsh/tools/dat2qma.hpp"
#include "quillmarsh/tools/dat_shard.hpp"
#include "test_support.hpp"

namespace quillmarsh::tools {
namespace {

using quillmarsh::testing::TempDir;

// Generated once on first use with default options and shared by every test that calls it, so
// tests must not rely on changing it.
const SyntheticContent& content() {
  static const SyntheticContent c = generate_synthetic_content({});
  return c;
}

// Collects portal ids whose top byte equals kind. For example, 0x02000010 >> 24 is 0x02. The ids
// come out in ascending order because portal is a std::map.
std::vector<std::uint32_t> of_kind(std::uint32_t kind) {
  std::vector<std::uint32_t> ids;
  for (const auto& [id, bytes] : content().portal) {
    if (id >> 24 == kind) ids.push_back(id);
  }
  return ids;
}

// A second default run must equal the shared one in all three outputs, and a different seed must
// change the portal records. Scale 3 must give more than twice the portal records, more cell
// records and exactly three times the spells.
TEST(SyntheticContent, IsDeterministicPerSeedAndGrowsWithScale) {
  const SyntheticContent again = generate_synthetic_content({});
  EXPECT_EQ(again.portal, content().portal);
  EXPECT_EQ(again.cell, content().cell);
  EXPECT_EQ(again.spells, content().spells);

  SyntheticContentOptions other;
  other.seed = 7;
  EXPECT_NE(generate_synthetic_content(other).portal, content().portal);

  SyntheticContentOptions bigger;
  bigger.scale = 3;
  const SyntheticContent big = generate_synthetic_content(bigger);
  EXPECT_GT(big.portal.size(), 2 * content().portal.size());
  EXPECT_GT(big.cell.size(), content().cell.size());
  EXPECT_EQ(big.spells.spells.size(), 3 * content().spells.spells.size());
  // At default scale the portal and cell records together must number more than 200 and fewer than
  // 400.
  const std::size_t total = content().portal.size() + content().cell.size();
  EXPECT_GT(total, 200U);
  EXPECT_LT(total, 400U);
}

TEST(SyntheticContent, EveryRecordDecodesWithTheLibrary) {
  // Each setup model must decode, carry its own id, and refer only to parts and a motion table
  // that exist among the portal records.
  for (const auto id : of_kind(0x02)) {
    ByteReader reader(content().portal.at(id));
    auto setup = dat::SetupModel::unpack(reader);
    ASSERT_TRUE(setup) << std::hex << id << ": " << setup.error().to_string();
    EXPECT_EQ(setup->id, id);
    for (const auto part : setup->parts) EXPECT_TRUE(content().portal.contains(part)) << std::hex << part;
    if (setup->default_motion_table) {
      EXPECT_TRUE(content().portal.contains(*setup->default_motion_table));
    }
  }
  for (const auto id : of_kind(0x01)) {
    const auto surfaces = dat::read_gfx_obj_surfaces(content().portal.at(id));
    ASSERT_TRUE(surfaces) << std::hex << id;
    EXPECT_FALSE(surfaces->empty());
  }
  // The spell table file: accented names, every meta-spell body, spell sets.
  auto spells = dat::SpellTable::unpack(content().portal.at(dat::SpellTable::FILE_ID));
  ASSERT_TRUE(spells) << spells.error().to_string();
  EXPECT_EQ(*spells, content().spells);
  EXPECT_EQ(spells->spells.size(), 40U);
  EXPECT_FALSE(spells->grouped_lists.empty());
  std::set<std::size_t> bodies;
  bool accented = false;
  for (const auto& [id, spell] : spells->spells) {
    bodies.insert(spell.meta_spell.index());
    // A name counts as accented when any byte has its high bit set, which in UTF-8 marks a
    // multi-byte character.
    accented = accented || std::any_of(spell.name.begin(), spell.name.end(), [](char c) { return c & 0x80; });
  }
  // Indexes 0, 1 and 2 mean every alternative of the meta_spell variant appears at least once
  // among the 40 spells.
  EXPECT_EQ(bodies, (std::set<std::size_t>{0, 1, 2}));
  EXPECT_TRUE(accented);

  for (const auto& [id, bytes] : content().cell) {
    // Only cell records whose low 16 bits are 0xFFFE are decoded here as landblock info. Every
    // object and building they place must exist among the portal records.
    if ((id & 0xFFFF) != 0xFFFE) continue;
    auto info = dat::LandblockInfo::unpack(bytes);
    ASSERT_TRUE(info) << std::hex << id << ": " << info.error().to_string();
    EXPECT_FALSE(info->objects.empty());
    for (const auto& o : info->objects) EXPECT_TRUE(content().portal.contains(o.id)) << std::hex << o.id;
    for (const auto& b : info->buildings) EXPECT_TRUE(content().portal.contains(b.model_id));
  }
}

TEST(SyntheticContent, DerivesKinematicsFromItsMotionAssets) {
  std::vector<dat::MotionTable> tables;
  std::vector<dat::SetupModel> setups;
  dat::AnimationMap animations;
  for (const auto id : of_kind(0x09)) {
    auto table = dat::MotionTable::unpack(content().portal.at(id));
    ASSERT_TRUE(table) << table.error().to_string();
    tables.push_back(std::move(*table));
  }
  for (const auto id : of_kind(0x02)) {
    ByteReader reader(content().portal.at(id));
    setups.push_back(*dat::SetupModel::unpack(reader));
  }
  for (const auto id : of_kind(0x03)) {
    auto animation = dat::Animation::unpack(content().portal.at(id));
    ASSERT_TRUE(animation) << animation.error().to_string();
    animations.emplace(id, std::move(*animation));
  }
  // The tables and setups are moved in, while the animations are only passed in.
  auto kinematics =
      derive_motion_kinematics_from_parsed_portal_assets(std::move(tables), std::move(setups), animations);
  ASSERT_TRUE(kinematics) << kinematics.error().to_string();
  EXPECT_EQ(kinematics->tables.size(), of_kind(0x09).size());
  std::size_t inferred = 0;
  for (const auto& [id, table] : kinematics->tables) {
    // Counts forward cycles that were given a velocity in every derived table.
    for (const auto& [key, cycle] : table.cycles) inferred += dat::is_forward_cycle(key) && cycle.velocity ? 1 : 0;
  }
  // Each table must have at least two such cycles, for walking and running.
  EXPECT_GE(inferred, 2 * kinematics->tables.size());  // walk and run of every table
}

TEST(SyntheticContent, BootPlanReachesModelsAndTheirTextureChains) {
  BundleSource bundle;
  // Puts every generated record into an in-memory bundle under the portal and cell namespaces that
  // compute_boot_keep_set reads.
  for (const auto& [id, bytes] : content().portal) bundle.files[{"eor/portal", id}] = bytes;
  for (const auto& [id, bytes] : content().cell) bundle.files[{"eor/cell", id}] = bytes;
  const dat::KeepSet keep = compute_boot_keep_set(bundle, DEFAULT_SPAWN_LANDBLOCK);
  std::set<std::uint32_t> kinds;
  for (const auto& id : keep) {
    if (id.namespace_ == "eor/portal") kinds.insert(id.file_id >> 24);
    // Cell records and the single id 0x4D4F544B are exempt from the check that every kept id is a
    // real portal record. 0x4D, that id's top byte, is also among the expected kinds.
    if (id.namespace_ == "eor/cell" || id.file_id == 0x4D4F544B) continue;
    EXPECT_TRUE(content().portal.contains(id.file_id)) << std::hex << id.file_id;  // nothing dangles
  }
  EXPECT_EQ(kinds, (std::set<std::uint32_t>{0x01, 0x02, 0x04, 0x05, 0x06, 0x08, 0x0E, 0x4D}));
  // Each landblock around the default spawn must have both its landblock record and its info
  // record.
  for (const auto lb : spawn_neighborhood_cells(DEFAULT_SPAWN_LANDBLOCK)) {
    EXPECT_TRUE(content().cell.contains(landblock_file_id(lb)));
    EXPECT_TRUE(content().cell.contains(landblock_info_file_id(lb)));
  }
}

TEST(SyntheticContent, WritesTheDirectoryLayout) {
  const TempDir dir;
  auto files = write_synthetic_content(content(), dir / "set");
  ASSERT_TRUE(files) << files.error().to_string();
  EXPECT_EQ(files->portal_dir, dir / "set" / "portal");
  // File names are the id as eight upper-case hex digits followed by ".bin".
  EXPECT_EQ(synthetic_file_name(0x0E000002), "0E000002.bin");
  std::ifstream in(files->portal_dir / "0E000002.bin", std::ios::binary);
  const Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, content().portal.at(0x0E000002));
  // The cell directory must hold exactly one file per cell record.
  EXPECT_EQ(static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(files->cell_dir),
                                                   std::filesystem::directory_iterator())),
            content().cell.size());

  // A regular file at "blocked" prevents making a directory beneath it, so the second write must
  // fail with an Io error.
  std::ofstream(dir / "blocked") << "a file where a directory must go";
  auto failed = write_synthetic_content(content(), dir / "blocked" / "set");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().get_if<ToolError::Io>(), nullptr);
}

TEST(SyntheticContent, DatFilesHoldTheSameFilesScatteredInTheClientsBlockSizes) {
  const TempDir dir;
  const SyntheticContent content = generate_synthetic_content({});
  // Uses its own generation so the check against the written dat files compares with a known copy.
  auto files = write_synthetic_dat_files(content, dir.path());
  ASSERT_TRUE(files) << files.error().to_string();
  struct Case {
    std::filesystem::path path;
    const std::map<std::uint32_t, Bytes>* files;
    std::uint32_t block_size;
    std::uint32_t data_set;
  };
  for (const Case& c :
       {Case{files->portal_dat, &content.portal, 1024, 1}, Case{files->cell_dat, &content.cell, 256, 2}}) {
    auto container = dat::DatContainer::open(c.path);
    ASSERT_TRUE(container) << container.error().to_string();
    EXPECT_EQ(container->header().block_size, c.block_size);
    EXPECT_EQ(container->header().data_set, c.data_set);
    // verify_dat_container returns an empty list when the container has nothing to report.
    EXPECT_TRUE(dat::verify_dat_container(*container).empty());
    auto entries = container->entries();
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), c.files->size());
    bool scattered = false;  // some file's blocks do not follow one another
    for (const auto& entry : *entries) {
      auto bytes = container->read(entry);
      ASSERT_TRUE(bytes) << bytes.error().to_string();
      EXPECT_EQ(*bytes, c.files->at(entry.file_id));
      // An entry whose next neighbour has a lower offset proves the files were not written back to
      // back in entry order. The bounds test keeps std::next from being dereferenced past the last
      // entry.
      if (std::next(&entry) != entries->data() + entries->size() && std::next(&entry)->offset < entry.offset)
        scattered = true;
    }
    EXPECT_TRUE(scattered) << c.path;
  }
}

}  // namespace
}  // namespace quillmarsh::tools
