/*
 * Tests SetupModel::unpack and AnimationHook::read against records built with the little-endian Le
 * builder. As the builders lay it out, a setup is an id, flags, a counted list of part ids
 * followed by per-part values when flags bit 1 is set and per-part vectors when bit 2 is set, two
 * location counts and a placement count, then the tail that empty_tail writes. Each placement
 * holds one frame per part and a counted list of hooks whose payload size depends on the hook
 * type. The tests pin the 104-byte minimum record, flag gating, zero-as-absent trailing ids,
 * last-wins keys, the negative-count error, hook sizes and padding, and which failures carry field
 * contexts.
 */
#include "quillmarsh/dat/file_type/setup_model.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace quillmarsh::dat {
namespace {

using quillmarsh::testing::Le;
using ::testing::ElementsAre;

// Everything after the placements of a setup with no entries: counts of cylinder spheres and
// spheres, four scalars, two spheres, the light count and the five trailing ids.
Le& empty_tail(Le& le) { return le.u32(0).u32(0).zeros(16 + 32).u32(0).zeros(20); }

// A frame whose origin x is `x` and whose orientation is the identity.
Le& frame(Le& le, float x) { return le.f32(x).f32(0).f32(0).f32(1).f32(0).f32(0).f32(0); }

// Reads a SetupModel from the start of the bytes and leaves the end position unchecked.
BinResult<SetupModel> unpack(const Bytes& bytes) {
  ByteReader reader(bytes);
  return SetupModel::unpack(reader);
}

// True only for an I/O error carrying the reader's end-of-input message. Context messages are not
// examined here.
bool is_bare_eof(const BinError& error) {
  return error.get_if<BinError::Io>() != nullptr && error.io_error()->message == "failed to fill whole buffer";
}

TEST(SetupModel, SmallestRecordDecodesToEmptySetup) {
  Le le;
  // 24 bytes (id, flags, part count, two location counts, placement count) plus the 80-byte tail
  // make the 104-byte minimum.
  le.u32(0x02000001).zeros(100);
  ASSERT_EQ(le.size(), 104U);
  ByteReader reader(le.bytes());
  auto setup = SetupModel::unpack(reader);
  ASSERT_TRUE(setup) << setup.error().to_string();
  // The reader must stop at exactly the record's end, neither short of it nor past it.
  EXPECT_EQ(reader.position(), 104U);
  EXPECT_EQ(setup->id, 0x02000001U);
  EXPECT_EQ(setup->flags, 0U);
  EXPECT_TRUE(setup->parts.empty());
  EXPECT_TRUE(setup->part_values.empty());
  EXPECT_TRUE(setup->part_vectors.empty());
  EXPECT_TRUE(setup->locations_1.empty());
  EXPECT_TRUE(setup->locations_2.empty());
  EXPECT_TRUE(setup->placements.empty());
  EXPECT_TRUE(setup->cyl_spheres.empty());
  EXPECT_TRUE(setup->spheres.empty());
  EXPECT_TRUE(setup->lights.empty());
  EXPECT_EQ(setup->scalar_1, 0U);
  EXPECT_EQ(setup->scalar_4, 0U);
  EXPECT_EQ(setup->sphere_1, Sphere{});
  EXPECT_EQ(setup->sphere_2, Sphere{});
  EXPECT_FALSE(setup->default_id_1);
  EXPECT_FALSE(setup->default_id_2);
  EXPECT_FALSE(setup->default_motion_table);
  EXPECT_FALSE(setup->default_id_4);
  EXPECT_FALSE(setup->default_id_5);

  // One byte short: the setup's own reads add no context.
  Bytes short_bytes(le.bytes().begin(), le.bytes().end() - 1);
  // Cutting one byte leaves the last trailing id short.
  auto failed = unpack(short_bytes);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(is_bare_eof(failed.error()));
  EXPECT_TRUE(failed.error().context_messages().empty());
}

TEST(SetupModel, FlagsGatePartValuesAndVectors) {
  struct Case {
    std::uint32_t flags;
    bool values;
    bool vectors;
  };
  // Bit 0x1 gates the part values and bit 0x2 the part vectors. 0x4 enables neither, so the
  // location counts follow the part ids directly.
  for (const Case c :
       {Case{0x3, true, true}, Case{0x2, false, true}, Case{0x1, true, false}, Case{0x4, false, false}}) {
    SCOPED_TRACE(c.flags);
    Le le;
    // The part count of 2 also sets the length of both optional arrays.
    le.u32(0x02000002).u32(c.flags).u32(2).u32(0x01000010).u32(0x01000011);
    if (c.values) le.u32(7).u32(8);
    if (c.vectors) le.f32(1).f32(2).f32(3).f32(4).f32(5).f32(6);
    le.u32(0).u32(0).u32(0);  // locations_1, locations_2, placements
    empty_tail(le);
    auto setup = unpack(le.bytes());
    ASSERT_TRUE(setup) << setup.error().to_string();
    EXPECT_THAT(setup->parts, ElementsAre(0x01000010U, 0x01000011U));
    if (c.values) {
      EXPECT_THAT(setup->part_values, ElementsAre(7U, 8U));
    } else {
      EXPECT_TRUE(setup->part_values.empty());
    }
    if (c.vectors) {
      EXPECT_THAT(setup->part_vectors, ElementsAre(Vector3{1, 2, 3}, Vector3{4, 5, 6}));
    } else {
      EXPECT_TRUE(setup->part_vectors.empty());
    }
  }
}

TEST(SetupModel, TrailingIdsAreOptionalWithZeroAbsent) {
  Le le;
  // zeros(80) covers flags through the light count (20 + 4 + 4 + 16 + 32 + 4), so the five u32
  // after it are the trailing ids, and each zero reads as nullopt.
  le.u32(0x02000003).zeros(80).u32(0x11).u32(0).u32(0x09000023).u32(0).u32(0x55);
  auto setup = unpack(le.bytes());
  ASSERT_TRUE(setup) << setup.error().to_string();
  EXPECT_EQ(setup->default_id_1, 0x11U);
  EXPECT_FALSE(setup->default_id_2);
  EXPECT_EQ(setup->default_motion_table, 0x09000023U);
  EXPECT_FALSE(setup->default_id_4);
  EXPECT_EQ(setup->default_id_5, 0x55U);
}

TEST(SetupModel, NegativePlacementCountIsRejected) {
  Le le;
  // The placement count is read as signed, so -1 is rejected before any placement is read.
  le.u32(0x02000001).u32(0).u32(0).u32(0).u32(0).i32(-1);
  empty_tail(le);
  auto setup = unpack(le.bytes());
  ASSERT_FALSE(setup);
  const auto* custom = setup.error().get_if<BinError::Custom>();
  ASSERT_NE(custom, nullptr) << setup.error().debug_string();
  EXPECT_EQ(custom->message, "SetupModel 0x02000001 declared negative placement count -1");
  // Position 24 is the offset after six u32 reads: id, flags, part count, both location counts and
  // the count.
  EXPECT_EQ(custom->position, 24U);  // just after the count
}

TEST(SetupModel, PlacementsReadOneFramePerPartThenHooks) {
  // N = 3: each placement starts with 3 frames; one hook of type 1 (4 bytes of payload).
  Le le;
  // A part count of 3 fixes how many frames every placement starts with.
  le.u32(0x02000004).u32(0).u32(3).u32(0x01000001).u32(0x01000002).u32(0x01000003);
  le.u32(0).u32(0).u32(2);  // locations, placements = 2
  le.u32(0x10);
  frame(le, 1.0F);
  frame(le, 2.0F);
  frame(le, 3.0F);
  // Hook count 1, then a type-1 hook: type, value 0xAB and 4 payload bytes.
  le.u32(1).u32(1).u32(0xAB).u32(0xDEADBEEF);
  le.u32(0x10);  // the same key again replaces the first placement
  frame(le, 4.0F);
  frame(le, 5.0F);
  frame(le, 6.0F);
  le.u32(0);
  empty_tail(le);
  auto setup = unpack(le.bytes());
  ASSERT_TRUE(setup) << setup.error().to_string();
  // The second placement with key 0x10 replaced the first, including its hook list, which is now
  // empty.
  ASSERT_EQ(setup->placements.size(), 1U);
  const PlacementType& placement = setup->placements.at(0x10);
  ASSERT_EQ(placement.frames.size(), 3U);
  EXPECT_EQ(placement.frames[2].origin.x, 6.0F);
  EXPECT_EQ(placement.frames[0].orientation, Quaternion{});
  EXPECT_TRUE(placement.hooks.empty());

  // With N = 0 a placement starts directly with its hook count.
  Le zero;
  // The fields are id, flags, part count 0, two zero location counts, placement count 1, key 7,
  // hook count 1, then the hook.
  zero.u32(0x02000005).u32(0).u32(0).u32(0).u32(0).u32(1).u32(7).u32(1).u32(1).u32(0xAB).u32(0xDEADBEEF);
  empty_tail(zero);
  auto setup0 = unpack(zero.bytes());
  ASSERT_TRUE(setup0) << setup0.error().to_string();
  const PlacementType& p0 = setup0->placements.at(7);
  EXPECT_TRUE(p0.frames.empty());
  ASSERT_EQ(p0.hooks.size(), 1U);
  EXPECT_EQ(p0.hooks[0].hook_type, 1U);
  EXPECT_EQ(p0.hooks[0].hook_value, 0xABU);
  // The payload is kept as raw stored bytes, so 0xDEADBEEF appears in little-endian order.
  EXPECT_THAT(p0.hooks[0].data, ElementsAre(0xEF, 0xBE, 0xAD, 0xDE));
}

TEST(AnimationHook, LengthAndDataByType) {
  struct Case {
    std::uint32_t type;
    Bytes payload;  // payload and padding as stored
    std::size_t occupied;
  };
  // occupied is 8 header bytes plus the stored payload, and data keeps any padding bytes. Type 5
  // is the variable case: 8 + 1 + 2 = 11 is padded to 12. When bit 15 of its u16 is set, a second
  // u16 follows, and 13 is padded to 16.
  const std::vector<Case> cases = {
      {0, {}, 8},
      {17, {}, 8},
      {1, Bytes(4, 0x11), 12},
      {12, Bytes(8, 0x22), 16},
      {8, Bytes(12, 0x33), 20},
      {21, Bytes(16, 0x44), 24},
      {3, Bytes(28, 0x55), 36},
      {13, Bytes(40, 0x66), 48},
      {26, Bytes(40, 0x77), 48},
      // Type 5: a byte and 0x1234, one byte of padding.
      {5, {0x09, 0x34, 0x12, 0xEE}, 12},
      // Type 5 with bit 15 set: a byte, 0x8001, a second value, three bytes of padding.
      {5, {0x09, 0x01, 0x80, 0x78, 0x56, 0xEE, 0xEE, 0xEE}, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " size " << c.payload.size());
    Le le;
    // The value after the hook must stay unread, which the reader position confirms.
    le.u32(c.type).u32(0x42).append(c.payload).u32(0xCAFEF00D);  // a following value stays unread
    ByteReader reader(le.bytes());
    auto hook = AnimationHook::read(reader);
    ASSERT_TRUE(hook) << hook.error().to_string();
    EXPECT_EQ(reader.position(), c.occupied);
    EXPECT_EQ(hook->hook_type, c.type);
    EXPECT_EQ(hook->hook_value, 0x42U);
    EXPECT_EQ(hook->data, c.payload);
  }
}

TEST(AnimationHook, PaddingCountsFromTheHooksFirstByte) {
  // A type-5 hook starting at offset 1 still occupies 12 bytes.
  Le le;
  le.u8(0xFF).u32(5).u32(0).u8(1).u16(0x1234).u8(0);
  ByteReader reader(le.bytes());
  reader.set_position(1);
  auto hook = AnimationHook::read(reader);
  ASSERT_TRUE(hook) << hook.error().to_string();
  // Starting at offset 1, the hook ends at 13 rather than at 12, the next multiple of 4. So
  // padding counts from the hook's first byte, not from the buffer start.
  EXPECT_EQ(reader.position(), 13U);
  EXPECT_EQ(hook->data.size(), 4U);
}

TEST(AnimationHook, Failures) {
  {
    // Type 27 is not one the reader supports. The error position 8 shows it fails right after
    // reading type and value.
    Le le;
    le.u32(27).u32(0).zeros(40);
    ByteReader reader(le.bytes());
    auto hook = AnimationHook::read(reader);
    ASSERT_FALSE(hook);
    const auto* custom = hook.error().get_if<BinError::Custom>();
    ASSERT_NE(custom, nullptr) << hook.error().debug_string();
    EXPECT_EQ(custom->message, "Unsupported AnimationHook type: 0x0000001B");
    EXPECT_EQ(custom->position, 8U);
  }
  // Short header, short payload, missing second value, missing padding: each the bare end of input.
  for (const Bytes& bytes : {Le().u32(1).take(), Le().u32(1).u32(0).u16(0).take(),
                             Le().u32(5).u32(0).u8(0).u16(0x8000).take(), Le().u32(5).u32(0).u8(0).u16(1).take()}) {
    SCOPED_TRACE(bytes.size());
    ByteReader reader(bytes);
    auto hook = AnimationHook::read(reader);
    ASSERT_FALSE(hook);
    EXPECT_TRUE(is_bare_eof(hook.error())) << hook.error().debug_string();
  }
}

TEST(SetupModel, LaterLightWithTheSameKeyWins) {
  Le le;
  // The id is followed by seven zero u32 (flags, part count, both location counts, placements,
  // cylinder-sphere and sphere counts), 48 zero bytes of scalars and spheres, then a light count
  // of 2.
  le.u32(0x02000006).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).zeros(48).u32(2);
  le.u32(5);
  // A light is a key, a frame, a color and three floats, the last of which lands in cone_angle.
  frame(le, 1.0F).u32(0x111).f32(1).f32(2).f32(3);
  le.u32(5);
  frame(le, 2.0F).u32(0x222).f32(4).f32(5).f32(6);
  le.zeros(20);
  auto setup = unpack(le.bytes());
  ASSERT_TRUE(setup) << setup.error().to_string();
  // Both lights use key 5, so only the second one's values remain.
  ASSERT_EQ(setup->lights.size(), 1U);
  const LightInfo& light = setup->lights.at(5);
  EXPECT_EQ(light.color, 0x222U);
  EXPECT_EQ(light.viewer_space_location.origin.x, 2.0F);
  EXPECT_EQ(light.cone_angle, 6.0F);
}

TEST(SetupModel, NestedRecordFailuresCarryTheirFieldContexts) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<std::string> contexts;
  };
  Le light;
  // The 28 zero bytes cover flags through the sphere count and the 48 cover the scalars and
  // spheres. One light keyed 9 then follows.
  light.u32(0x02000007).zeros(28).zeros(48).u32(1).u32(9);
  frame(light, 0).u32(0).f32(0).f32(0);  // cone_angle missing
  Le location;
  location.u32(0x02000007).u32(0).u32(0).u32(1).u32(3).u32(0).f32(0).f32(0);  // frame cut in origin.z
  Le cyl;
  cyl.u32(0x02000007).zeros(20).u32(1).f32(0).f32(0).f32(0).f32(0);  // height missing
  Le sphere;
  // 20 + 8 + 16 skips flags through the placement count, the two list counts and the four scalars,
  // leaving sphere_1 with only its center.x.
  sphere.u32(0x02000007).zeros(20 + 8 + 16).f32(0);  // sphere_1 cut in center.y
  // Failures inside nested records list their field names innermost first. The setup's own reads
  // add no outer context, as the one-byte-short case above shows.
  const std::vector<Case> cases = {
      {"light", light.take(), {"While parsing field 'cone_angle' in LightInfo"}},
      {"location",
       location.take(),
       {"While parsing field 'z' in Vector3", "While parsing field 'origin' in Frame",
        "While parsing field 'frame' in LocationType"}},
      {"cyl", cyl.take(), {"While parsing field 'height' in CylSphere"}},
      {"sphere", sphere.take(), {"While parsing field 'y' in Vector3", "While parsing field 'center' in Sphere"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto setup = unpack(c.bytes);
    ASSERT_FALSE(setup);
    EXPECT_EQ(setup.error().context_messages(), c.contexts);
    EXPECT_EQ(setup.error().io_error()->message, "failed to fill whole buffer");
  }
}

TEST(SetupModel, HugeDeclaredCountsFailAtEndOfInput) {
  // id, flags, part count 0xFFFFFFFF and nothing behind it.
  const Bytes parts = Le().u32(0x02000001).u32(0x3).u32(0xFFFFFFFF).take();
  auto setup = unpack(parts);
  ASSERT_FALSE(setup);
  EXPECT_TRUE(is_bare_eof(setup.error()));

  // A placement whose hook count is 0xFFFFFFFF, and huge list counts.
  const Bytes hooks = Le().u32(0x02000001).u32(0).u32(0).u32(0).u32(0).u32(1).u32(0).u32(0xFFFFFFFF).take();
  // zeros(16) covers flags, part count and both location counts, followed by placement count 0 and
  // a cylinder-sphere count of 0xFFFFFFFF.
  const Bytes spheres = Le().u32(0x02000001).zeros(16).u32(0).u32(0xFFFFFFFF).take();
  for (const Bytes& bytes : {hooks, spheres}) {
    auto failed = unpack(bytes);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().io_error()->message, "failed to fill whole buffer");
  }
}

}  // namespace
}  // namespace quillmarsh::dat
