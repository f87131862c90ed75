/*
 * Exercises write_boot_shard: each test writes small bundle archives through the archive helper,
 * fills BootShardOptions and checks both the BootShardReport and the shard read back with
 * QmaReader. The report keys files as (namespace, id) pairs and sorts them into written, missing
 * and core lists, with planned counting what the neighbourhood walk wanted. Leaving output unset
 * makes a run plan only, writing nothing. Files that fail to decode become warnings, and strict
 * turns those into an error before any shard file appears.
 */
#include <gtest/gtest.h>

#include "quillmarsh/dat/archive.hpp"
#include "quillmarsh/dat/archive_digest.hpp"
#include "quillmarsh/dat/archive_verify.hpp"
#include "quillmarsh/dat/file_type/setup_model.hpp"
#include "quillmarsh/dat/landblock.hpp"
#include "quillmarsh/tools/dat2qma.hpp"
#include "quillmarsh/tools/dat_shard.hpp"
#include "test_support.hpp"

namespace quillmarsh::tools {
namespace {

using Entries = std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t, Bytes>>;

// Writes the given (namespace, id, type id, bytes) entries in order into a new archive under dir
// and returns its path; failures are only EXPECTed, so the path comes back even if writing failed,
// and an empty list gives an archive with no entries.
std::filesystem::path archive(const testing::TempDir& dir, std::string_view name, const Entries& entries) {
  const auto path = dir / name;
  auto writer = dat::QmaStreamWriter::create(path);
  EXPECT_TRUE(writer);
  for (const auto& [ns, id, type_id, bytes] : entries) EXPECT_TRUE(writer->add(ns, id, type_id, bytes));
  EXPECT_TRUE(std::move(*writer).finish());
  return path;
}

// A bundle's digest entry stays behind with the core namespace; the shard gets its own when asked.
TEST(WriteBootShard, ABundlesDigestIsNotCarriedAlong) {
  testing::TempDir dir;
  const std::string cell(dat::EOR_CELL_NAMESPACE);
  const std::string core(dat::CORE_NAMESPACE);
  {
    auto writer = dat::QmaStreamWriter::create(dir / "bundle.qma");
    ASSERT_TRUE(writer);
    // Turned on before any add, so the bundle carries its own digest entry, which the shard must
    // not copy.
    ASSERT_TRUE(writer->set_content_digests(true));
    // The landblock file of 0xA9B4, the spawn the report gives by default.
    ASSERT_TRUE(writer->add(cell, 0xA9B4FFFF, 0xFF, Bytes(600, 1)));
    ASSERT_TRUE(writer->add(core, MOTION_KINEMATICS_FILE_ID, 0xFFFFFF01, Bytes{2}));
    ASSERT_TRUE(std::move(*writer).finish());
  }
  for (const bool digests : {false, true}) {
    SCOPED_TRACE(digests ? "with a digest" : "without");
    BootShardOptions options;
    options.bundles = {dir / "bundle.qma"};
    options.output = dir / "boot.qma";
    options.content_digests = digests;
    auto report = write_boot_shard(options);
    ASSERT_TRUE(report) << report.error().to_string();
    using Key = BootShardReport::FileKey;
    EXPECT_EQ(report->core, (std::vector<Key>{{core, MOTION_KINEMATICS_FILE_ID}}));

    auto shard = dat::QmaReader::open(dir / "boot.qma");
    ASSERT_TRUE(shard) << shard.error().to_string();
    // The spawn landblock and the kinematics file make two entries; a third appears only when the
    // shard writes its own digest.
    EXPECT_EQ(shard->header().entry_count, digests ? 3U : 2U);
    const auto verified = dat::verify_archive_contents(*shard);
    EXPECT_EQ(verified.content_hashes_checked, digests);
    // The streamed message is built only on failure, so problems[0] is read only when the list is
    // not empty.
    EXPECT_TRUE(verified.problems.empty()) << verified.problems[0].to_string();
  }
}

// With several bundles the first that has a file provides it, type id included; core files too.
TEST(WriteBootShard, TheFirstBundleThatHasAFileProvidesIt) {
  testing::TempDir dir;
  const std::string portal(dat::EOR_PORTAL_NAMESPACE);
  const std::string core(dat::CORE_NAMESPACE);
  // Both bundles hold 0x0E000002 and the kinematics file with different bytes and type ids; only
  // the second holds 0x0E000007.
  const auto first = archive(dir, "first.qma",
                             {{portal, 0x0E000002, 0x0E, Bytes{1}}, {core, MOTION_KINEMATICS_FILE_ID, 0x77, Bytes{2}}});
  const auto second = archive(dir, "second.qma",
                              {{portal, 0x0E000002, 0x0E, Bytes{9}},
                               {portal, 0x0E000007, 0x42, Bytes{3}},
                               {core, MOTION_KINEMATICS_FILE_ID, 0x88, Bytes{9}}});
  BootShardOptions options;
  options.bundles = {first, second};
  options.output = dir / "boot.qma";
  auto report = write_boot_shard(options);
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(report->spawn, 0xA9B4U);
  using Key = BootShardReport::FileKey;
  EXPECT_EQ(report->written, (std::vector<Key>{{portal, 0x0E000002}, {portal, 0x0E000007}}));
  EXPECT_EQ(report->core, (std::vector<Key>{{core, MOTION_KINEMATICS_FILE_ID}}));
  // Every planned file ends up either written or missing.
  EXPECT_EQ(report->written.size() + report->missing.size(), report->planned);

  auto shard = dat::QmaReader::open(*options.output);
  ASSERT_TRUE(shard) << shard.error().to_string();
  // Two portal files and the core file, with no digest entry.
  EXPECT_EQ(shard->header().entry_count, 3U);
  EXPECT_EQ(*shard->get_file_in_namespace(portal, 0x0E000002), Bytes{1});
  EXPECT_EQ(shard->find_entry_in_namespace(portal, 0x0E000007)->type_id, 0x42U);
  EXPECT_EQ(shard->find_entry_in_namespace(core, MOTION_KINEMATICS_FILE_ID)->type_id, 0x77U);
  EXPECT_EQ(report->bytes_out, std::filesystem::file_size(*options.output));
}

TEST(WriteBootShard, PlanOnlyWritesNothingAndAMissingBundleIsNamedOnce) {
  testing::TempDir dir;
  BootShardOptions options;
  // No output is set, so this run only plans; the bundle is empty, so every planned file is
  // missing.
  options.bundles = {archive(dir, "bundle.qma", {})};
  auto planned = write_boot_shard(options);
  ASSERT_TRUE(planned) << planned.error().to_string();
  EXPECT_TRUE(planned->written.empty());
  EXPECT_EQ(planned->missing.size(), planned->planned);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  // An unopenable bundle fails the whole run with the system's error text, and no shard is left
  // behind.
  options.bundles.push_back(dir / "missing.qma");
  options.output = dir / "boot.qma";
  auto failed = write_boot_shard(options);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            "cannot open archive " + (dir / "missing.qma").string() + ": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir / "boot.qma"));
}

// The radius reaches the landblocks it names, and one past the grid's reach is refused before anything
// is read or written.
TEST(WriteBootShard, RadiusWidensTheNeighbourhoodAndIsBounded) {
  testing::TempDir dir;
  const std::string cell(dat::EOR_CELL_NAMESPACE);
  // Three landblocks on a diagonal, zero, one and two steps from the spawn 0xA9B4 in both halves
  // of the id, so each larger radius reaches exactly one more.
  const auto bundle = archive(dir, "bundle.qma",
                              {{cell, landblock_file_id(0xA9B4), 255, Bytes{1}},
                               {cell, landblock_file_id(0xAAB5), 255, Bytes{2}},
                               {cell, landblock_file_id(0xABB6), 255, Bytes{3}}});
  using Key = BootShardReport::FileKey;
  BootShardOptions options;
  options.bundles = {bundle};
  // Output stays unset in this loop, so these runs only plan.
  for (const auto& [radius, written] : std::vector<std::pair<unsigned, std::vector<Key>>>{
           {0, {{cell, 0xA9B4FFFF}}},
           {1, {{cell, 0xA9B4FFFF}, {cell, 0xAAB5FFFF}}},
           {2, {{cell, 0xA9B4FFFF}, {cell, 0xAAB5FFFF}, {cell, 0xABB6FFFF}}}}) {
    options.radius = radius;
    auto report = write_boot_shard(options);
    ASSERT_TRUE(report) << report.error().to_string();
    EXPECT_EQ(report->written, written) << "radius " << radius;
    // The neighbourhood is a square (2·radius+1) landblocks wide with two planned files each, plus
    // six more: radius 0 gives 8, radius 1 gives 6 + 2·9 = 24, radius 2 gives 6 + 2·25 = 56.
    EXPECT_EQ(report->planned, 6U + 2U * (2U * radius + 1U) * (2U * radius + 1U)) << "radius " << radius;
  }

  // 256 is one past MAX_BOOT_RADIUS; the refusal comes before the output path is created.
  options.radius = MAX_BOOT_RADIUS + 1;
  options.output = dir / "boot.qma";
  auto refused = write_boot_shard(options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "the boot radius 256 is more than 255, which already takes the whole grid");
  EXPECT_FALSE(std::filesystem::exists(dir / "boot.qma"));
}

// A landblock info file that does not decode drops what its objects need: the report says so, and
// a strict shard refuses to be written; so does a missing spawn landblock.
TEST(WriteBootShard, UndecodableLandblockInfoIsAWarningAndStrictFails) {
  testing::TempDir dir;
  const std::string cell(dat::EOR_CELL_NAMESPACE);
  // Little-endian id, a zero word and an object count of five, then nothing, so decoding the first
  // object's id runs out of bytes.
  const Bytes truncated = testing::Le().u32(0xA9B4FFFE).u32(0).u32(5).take();  // five objects, none there
  BootShardOptions options;
  options.bundles = {archive(dir, "bundle.qma",
                             {{cell, 0xA9B4FFFF, 0, Bytes{1}},
                              {cell, 0xA9B4FFFE, 0, truncated},
                              {cell, 0xA8B3FFFE, 0, testing::Le().u32(0xA8B3FFFE).zeros(12).take()}})};
  options.output = dir / "boot.qma";
  auto report = write_boot_shard(options);
  ASSERT_TRUE(report) << report.error().to_string();
  ASSERT_EQ(report->warnings.size(), 1U);
  EXPECT_EQ(report->warnings[0].namespace_, cell);
  EXPECT_EQ(report->warnings[0].file_id, 0xA9B4FFFEU);
  // The expected reason comes from the decoder itself, so the problem text is matched whole.
  const std::string reason = dat::LandblockInfo::unpack(truncated).error().to_string();
  EXPECT_EQ(report->warnings[0].problem,
            "landblock info does not decode, its objects and buildings are left out: " + reason);
  // One line, the decoder's context frames included.
  EXPECT_EQ(report->warnings[0].to_string(),
            "eor/cell:0xA9B4FFFE: landblock info does not decode, its objects and buildings are left out: Binary read "
            "error: failed to fill whole buffer; While parsing field 'id' in Stab; While parsing field 'objects' in "
            "LandblockInfo");
  EXPECT_TRUE(std::filesystem::exists(dir / "boot.qma"));  // without --strict the shard is still written

  options.output = dir / "strict.qma";
  options.strict = true;
  auto strict = write_boot_shard(options);
  ASSERT_FALSE(strict);
  // Strict mode turns the warnings into one error and writes no file.
  EXPECT_EQ(strict.error().to_string(), "incomplete boot shard, nothing written: " + report->warnings[0].to_string());
  EXPECT_FALSE(std::filesystem::exists(dir / "strict.qma"));

  // Another spawn: its own landblock file is in no bundle (0xA9B4's info is still in its neighbourhood).
  options.spawn = 0xAAB5;
  auto elsewhere = write_boot_shard(options);
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().to_string(),
            "incomplete boot shard, nothing written: " + report->warnings[0].to_string() +
                "; eor/cell:0xAAB5FFFF: the spawn landblock 0xAAB5 is in none of the bundles");
  EXPECT_FALSE(std::filesystem::exists(dir / "strict.qma"));

  // A strict plan of a sound bundle succeeds.
  options.bundles = {archive(dir, "sound.qma", {{cell, 0xA9B4FFFF, 0, Bytes{1}}})};
  options.spawn = 0xA9B4;
  auto sound = write_boot_shard(options);
  ASSERT_TRUE(sound) << sound.error().to_string();
  EXPECT_TRUE(sound->warnings.empty());
  EXPECT_TRUE(std::filesystem::exists(dir / "strict.qma"));
}

// A model the walk reaches but cannot decode drops what it references: a warning too.
TEST(WriteBootShard, UndecodableModelIsAWarning) {
  testing::TempDir dir;
  const std::string cell(dat::EOR_CELL_NAMESPACE);
  const std::string portal(dat::EOR_PORTAL_NAMESPACE);
  // Four bytes, the setup's id, and nothing after it.
  const Bytes setup = testing::Le().u32(0x02000001).take();  // cut short after its id
  BootShardOptions options;
  options.bundles = {
      archive(dir, "bundle.qma",
              {{cell, 0xA9B4FFFE, 0,
                testing::Le().u32(0xA9B4FFFE).u32(0).u32(1).u32(0x02000001).zeros(28).u16(0).u16(0).take()},
               {cell, 0xA9B4FFFF, 0, Bytes{1}},
               {portal, 0x02000001, 0, setup}})};
  auto report = write_boot_shard(options);
  ASSERT_TRUE(report) << report.error().to_string();
  ByteReader reader(setup);
  // The reason is formatted through DatError to match how the warning prints the decoder's error.
  const std::string reason = dat::DatError(dat::SetupModel::unpack(reader).error()).to_string();
  ASSERT_EQ(report->warnings.size(), 1U);
  EXPECT_EQ(report->warnings[0].to_string(),
            "eor/portal:0x02000001: setup cannot be used, what it references is left out: " + reason);
  // The setup that fails to decode is still written; only what it would reference is left out.
  EXPECT_TRUE(std::find(report->written.begin(), report->written.end(), BootShardReport::FileKey{portal, 0x02000001}) !=
              report->written.end());
}

}  // namespace
}  // namespace quillmarsh::tools
