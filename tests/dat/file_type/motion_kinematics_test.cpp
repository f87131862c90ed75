/*
 * Tests the MotionKinematics codec. encode writes an asset through a ByteWriter and decode reads
 * one back through a ByteReader. Results are checked against fixed byte arrays, against
 * little-endian byte strings built with Le, and against a hand-built asset. The Le-built cases
 * show the layout: magic, version, a count of setup-to-table pairs, then a count of tables, each
 * with an id, a default style, a cycle count and per cycle a u32 key, a flag byte and an optional
 * velocity (flag 1) and omega (flag 2). The tests also pin ascending key order on write, last-wins
 * duplicate keys, lookups through cycle_kinematics, and end-of-input errors with their context
 * chains.
 */
#include "quillmarsh/dat/file_type/motion_kinematics.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace quillmarsh::dat {
namespace {

using testing::Le;

// Serializes into a fresh buffer. The write result is only checked non-fatally, so a failed write
// still returns the bytes produced so far, and the caller's byte comparison then fails as well.
Bytes encode(const MotionKinematics& asset) {
  Bytes out;
  ByteWriter w(out);
  auto ok = asset.write(w);
  EXPECT_TRUE(ok);
  return out;
}

// Reads from the start of the bytes. The reader's final position is not checked, so leftover bytes
// after the last table are accepted, as the foreign-magic test relies on.
BinResult<MotionKinematics> decode(ByteView bytes) {
  ByteReader r(bytes);
  return MotionKinematics::read(r);
}

// Each array is compared byte for byte: EMPTY_ASSET with a default MotionKinematics,
// ONE_SETUP_ASSET with a single setup pair, and WALK_TURN_ASSET with walk_turn_asset().
const Bytes EMPTY_ASSET = {0x4B, 0x54, 0x4F, 0x4D, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const Bytes ONE_SETUP_ASSET = {0x4B, 0x54, 0x4F, 0x4D, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                               0x01, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00};
const Bytes WALK_TURN_ASSET = {0x4B, 0x54, 0x4F, 0x4D, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x23, 0x00,
                               0x00, 0x02, 0x23, 0x00, 0x00, 0x09, 0x01, 0x00, 0x00, 0x00, 0x23, 0x00, 0x00, 0x09,
                               0x03, 0x00, 0x00, 0x80, 0x02, 0x00, 0x00, 0x00, 0x07, 0x00, 0x03, 0x00, 0x01, 0x00,
                               0x00, 0x20, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x03,
                               0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x3F};

// Builds the asset that WALK_TURN_ASSET encodes: one setup default and one table whose two cycles
// each hold a single vector, so both flag bits are exercised. Cycle keys are stored already
// packed, so the read test's lookups must land on 0x00030007 and 0x0003000D.
MotionKinematics walk_turn_asset() {
  MotionKinematics asset;
  asset.setup_defaults.emplace(0x02000023, 0x09000023);
  MotionKinematicsTable table(0x09000023, 0x80000003);
  table.cycles.emplace(0x00030007, MotionCommandKinematics{Vector3{2.5F, 0, 0}, std::nullopt});
  table.cycles.emplace(0x0003000D, MotionCommandKinematics{std::nullopt, Vector3{0, 0, 1.5F}});
  asset.tables.emplace(0x09000023, std::move(table));
  return asset;
}

TEST(MotionKinematicsEncoding, MatchesTheFixedEncodingsByteForByte) {
  EXPECT_EQ(encode(MotionKinematics{}), EMPTY_ASSET);

  MotionKinematics one_setup;
  one_setup.setup_defaults.emplace(0x02000001, 0x09000001);
  EXPECT_EQ(encode(one_setup), ONE_SETUP_ASSET);

  // The size is asserted first so that a length mismatch is reported plainly. 70 = 12 for magic,
  // version and setup count, 8 for the setup pair, 4 for the table count, 12 for table id, style
  // and cycle count, and 17 (4 key + 1 flag + 12 vector) for each of the two cycles.
  ASSERT_EQ(WALK_TURN_ASSET.size(), 70U);
  EXPECT_EQ(encode(walk_turn_asset()), WALK_TURN_ASSET);
}

TEST(MotionKinematicsEncoding, AppendsAtTheWritersPosition) {
  // The writer wraps a buffer that already holds two bytes. Moving it to position 2 makes the
  // asset land after them rather than over them.
  Bytes out = {0xAA, 0xBB};
  ByteWriter w(out);
  w.set_position(2);
  ASSERT_TRUE(MotionKinematics{}.write(w));
  Bytes expected = {0xAA, 0xBB};
  expected.insert(expected.end(), EMPTY_ASSET.begin(), EMPTY_ASSET.end());
  EXPECT_EQ(out, expected);
}

TEST(MotionKinematicsRead, DecodesTheFixedEncodingsAndAnswersLookups) {
  auto one = decode(ONE_SETUP_ASSET);
  ASSERT_TRUE(one) << one.error().to_string();
  EXPECT_EQ(one->magic, MOTION_KINEMATICS_MAGIC);
  EXPECT_EQ(one->version, MOTION_KINEMATICS_VERSION);
  // Setup lookups return the table id for a known setup and nullopt for any other.
  EXPECT_EQ(one->default_motion_table_for_setup(0x02000001), 0x09000001U);
  EXPECT_EQ(one->default_motion_table_for_setup(0x02000002), std::nullopt);

  auto asset = decode(WALK_TURN_ASSET);
  ASSERT_TRUE(asset) << asset.error().to_string();
  EXPECT_EQ(*asset, walk_turn_asset());
  // cycle_kinematics packs style and command into a cycle key before the lookup. Style 0x80000003
  // with command 0x44000007 gives key 0x00030007, and with 0x6500000D gives 0x0003000D, following
  // the packing pinned in the motion-table CycleKey test.
  const MotionCommandKinematics* walk = asset->cycle_kinematics(0x09000023, 0x80000003, 0x44000007);
  ASSERT_NE(walk, nullptr);
  EXPECT_EQ(walk->velocity, (Vector3{2.5F, 0, 0}));
  EXPECT_FALSE(walk->omega);
  const MotionCommandKinematics* turn = asset->cycle_kinematics(0x09000023, 0x80000003, 0x6500000D);
  ASSERT_NE(turn, nullptr);
  EXPECT_FALSE(turn->velocity);
  EXPECT_EQ(turn->omega, (Vector3{0, 0, 1.5F}));
  EXPECT_EQ(asset->default_style_for_motion_table(0x09000023), 0x80000003U);
  EXPECT_EQ(asset->default_style_for_motion_table(0x09000024), std::nullopt);
  // A miss yields nullptr in two ways: an unknown table id, or a command whose key (0x00030005
  // here) has no cycle in a known table.
  EXPECT_EQ(asset->cycle_kinematics(0x09000024, 0x80000003, 0x44000007), nullptr);
  EXPECT_EQ(asset->cycle_kinematics(0x09000023, 0x80000003, 0x45000005), nullptr);
}

TEST(MotionKinematicsEncoding, SortsKeysWhateverTheInsertionOrder) {
  MotionKinematics asset;
  // Setups are inserted out of order, each mapped to setup + 7. The expected bytes list them
  // ascending and end with a zero table count.
  for (std::uint32_t setup : {0x02000003U, 0x02000001U, 0x02000002U}) asset.setup_defaults.emplace(setup, setup + 7);
  const Bytes out = encode(asset);
  Le expected;
  expected.u32(MOTION_KINEMATICS_MAGIC).u32(1).u32(3);
  for (std::uint32_t setup : {0x02000001U, 0x02000002U, 0x02000003U}) expected.u32(setup).u32(setup + 7);
  expected.u32(0);
  EXPECT_EQ(out, expected.bytes());
}

// A default MotionCommandKinematics has neither vector, so its cycle is written as a 4-byte key
// plus a zero flag byte and nothing more.
TEST(MotionKinematicsEncoding, CycleWithNeitherVectorIsFiveBytes) {
  MotionKinematics asset;
  MotionKinematicsTable table(0x09000001, 7);
  table.cycles.emplace(0x00030006, MotionCommandKinematics{});
  asset.tables.emplace(0x09000001, std::move(table));
  const Bytes out = encode(asset);
  EXPECT_EQ(out, Le().u32(MOTION_KINEMATICS_MAGIC)
                     .u32(1)
                     .u32(0)
                     .u32(1)
                     .u32(0x09000001)
                     .u32(7)
                     .u32(1)
                     .u32(0x00030006)
                     .u8(0)
                     .bytes());
}

// Magic and version are kept as read rather than validated. The flag byte 0xFC has neither bit 1
// nor bit 2 set, so no vector is read and its other bits are dropped.
TEST(MotionKinematicsRead, KeepsForeignMagicAndVersionAndIgnoresUnknownFlagBits) {
  const Bytes bytes = Le().u32(0x12345678)
                          .u32(3)
                          .u32(0)
                          .u32(1)
                          .u32(0x09000001)
                          .u32(5)
                          .u32(1)
                          .u32(0x00030007)
                          .u8(0xFC)
                          .u8(0x99)
                          .take();  // the trailing byte is not examined
  auto asset = decode(bytes);
  ASSERT_TRUE(asset) << asset.error().to_string();
  EXPECT_EQ(asset->magic, 0x12345678U);
  EXPECT_EQ(asset->version, 3U);
  // Style 0 still reaches key 0x00030007, because the command's own bits 16..19 supply the 3.
  const MotionCommandKinematics* cycle = asset->cycle_kinematics(0x09000001, 0, 0x00030007);
  ASSERT_NE(cycle, nullptr);
  EXPECT_EQ(*cycle, MotionCommandKinematics{});
}

TEST(MotionKinematicsRead, LaterDuplicatesReplaceEarlierOnes) {
  // The input has two pairs for setup 0x02000001 and two tables with id 0x09000001. The second
  // table (default style 2, no cycles) replaces the first wholesale, so the first table's cycles
  // vanish rather than merge.
  const Bytes bytes = Le().u32(MOTION_KINEMATICS_MAGIC)
                          .u32(1)
                          .u32(2)
                          .u32(0x02000001)
                          .u32(0x09000001)
                          .u32(0x02000001)
                          .u32(0x09000002)
                          .u32(2)
                          .u32(0x09000001)
                          .u32(1)
                          .u32(2)
                          .u32(5)
                          .u8(0)
                          .u32(5)
                          .u8(2)
                          .f32(0)
                          .f32(0)
                          .f32(1)
                          .u32(0x09000001)
                          .u32(2)
                          .u32(0)
                          .take();
  auto asset = decode(bytes);
  ASSERT_TRUE(asset) << asset.error().to_string();
  EXPECT_EQ(asset->default_motion_table_for_setup(0x02000001), 0x09000002U);
  ASSERT_EQ(asset->tables.size(), 1U);
  EXPECT_EQ(asset->tables.at(0x09000001).default_style, 2U);
  EXPECT_TRUE(asset->tables.at(0x09000001).cycles.empty());

  // Within one table, the later cycle block of a key wins.
  const Bytes one_table = Le().u32(MOTION_KINEMATICS_MAGIC)
                              .u32(1)
                              .u32(0)
                              .u32(1)
                              .u32(0x09000001)
                              .u32(1)
                              .u32(2)
                              .u32(5)
                              .u8(1)
                              .f32(1)
                              .f32(0)
                              .f32(0)
                              .u32(5)
                              .u8(2)
                              .f32(0)
                              .f32(0)
                              .f32(1)
                              .take();
  // The later block for key 5 carries only omega and replaces the earlier velocity-only block; the
  // two are not merged.
  auto cycles = decode(one_table);
  ASSERT_TRUE(cycles) << cycles.error().to_string();
  EXPECT_EQ(cycles->tables.at(0x09000001).cycles.at(5), (MotionCommandKinematics{std::nullopt, Vector3{0, 0, 1}}));
}

TEST(MotionKinematicsRead, TruncationFailsAtEndOfInput) {
  struct Case {
    Bytes bytes;
    std::vector<std::string> contexts;
  };
  // Prefix lengths follow the layout. 40 bytes stop right after the first cycle's key (24 for
  // header, pair and table count, 12 for table head, 4 for key), so the flag byte is missing and
  // no context is added. 43 stops two bytes into velocity.x.
  const std::vector<Case> cases = {
      // A short count, key or id has no field context.
      {Bytes(ONE_SETUP_ASSET.begin(), ONE_SETUP_ASSET.end() - 1), {}},
      {Bytes(WALK_TURN_ASSET.begin(), WALK_TURN_ASSET.begin() + 40), {}},
      // A short vector carries the vector's own context.
      {Bytes(WALK_TURN_ASSET.begin(), WALK_TURN_ASSET.begin() + 43), {"While parsing field 'x' in Vector3"}},
      {Bytes(WALK_TURN_ASSET.begin(), WALK_TURN_ASSET.end() - 1), {"While parsing field 'z' in Vector3"}},
      // Counts far beyond the input.
      {Le().u32(MOTION_KINEMATICS_MAGIC).u32(1).u32(0xFFFFFFFF).u32(1).take(), {}},
      {Le().u32(MOTION_KINEMATICS_MAGIC).u32(1).u32(0).u32(0xFFFFFFFF).u32(1).u32(2).u32(0xFFFFFFFF).take(), {}},
  };
  // Every case, including a 0xFFFFFFFF count backed by one or two values, must fail with the
  // reader's end-of-input I/O error and exactly the listed contexts.
  for (const Case& c : cases) {
    auto asset = decode(c.bytes);
    ASSERT_FALSE(asset) << c.bytes.size();
    ASSERT_NE(asset.error().io_error(), nullptr);
    EXPECT_EQ(asset.error().io_error()->message, "failed to fill whole buffer");
    EXPECT_EQ(asset.error().context_messages(), c.contexts) << c.bytes.size();
  }
}

TEST(MotionKinematicsEncoding, WriteReadWriteIsIdentity) {
  MotionKinematics asset;
  // Because 37 and 50 share no factor, i * 37 % 50 visits each of 0..49 once in scrambled order.
  // That gives 50 distinct setups, each mapped to one of five tables.
  for (std::uint32_t i = 0; i < 50; ++i) asset.setup_defaults.emplace(0x02000000 + i * 37 % 50, 0x09000000 + i % 5);
  for (std::uint32_t t = 0; t < 5; ++t) {
    MotionKinematicsTable table(0x09000000 + t, 0x80000000 + t);
    for (std::uint32_t c = 0; c < 30; ++c) {
      MotionCommandKinematics cycle;
      // -0.0F compares equal to 0.0F and 1e-30F is tiny, so only the byte comparison of the second
      // encode can show that these bit patterns survive.
      if (c % 2 == 0) cycle.velocity = Vector3{float(c), -0.0F, 1e-30F};
      if (c % 3 == 0) cycle.omega = Vector3{0, float(t), -float(c)};
      // c * 11 stays below 2^20, so all 30 keys in a table are distinct.
      table.cycles.emplace(cycle_key(0x80000000 + t, 0x45000000 + c * 11), cycle);
    }
    asset.tables.emplace(table.motion_table_id, std::move(table));
  }
  const Bytes first = encode(asset);
  auto back = decode(first);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, asset);
  EXPECT_EQ(encode(*back), first);
}

}  // namespace
}  // namespace quillmarsh::dat
