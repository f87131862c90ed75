/*
 * Tests that Animation::unpack decodes the binary layout and that pack writes it back byte for
 * byte. The layout is a header of id, flags and two counts, then position frames if the flags call
 * for them, then one frame record per frame. A frame record holds one 28-byte pose per part,
 * followed by a hook count and the hooks themselves. The tests also check that truncated input
 * fails with field contexts listed innermost first, that huge counts fail at end of input, and
 * that pack rejects data that disagrees with its header counts.
 */
#include "quillmarsh/dat/file_type/animation.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace quillmarsh::dat {
namespace {

using testing::Le;

// Writes one 28-byte frame: three origin floats, then the four orientation floats 1, 0, 0, 0,
// which read back as Quaternion{1, 0, 0, 0}.
Le& frame(Le& le, float x, float y, float z) { return le.f32(x).f32(y).f32(z).f32(1).f32(0).f32(0).f32(0); }

// Two parts, two frames, position frames present; hooks of types 0, 5 (padded) and 1.
Bytes sample_animation_bytes() {
  Le le;
  // The header is the id, flags 0x01, then two counts of 2. The last of the three header words is
  // the frame count, as the 14-byte truncation case shows.
  le.u32(0x03000023).u32(0x01).u32(2).u32(2);
  // These two frames are the position frames, present because flags 0x01 is set.
  frame(le, 1, 0, 0);
  frame(le, 0.5F, 0.25F, 0);
  // frame record 0: two poses, two hooks
  frame(le, 0, 0, 1);
  frame(le, 0, 0, 2);
  le.u32(2);
  // Each hook is a type word, a second word (11, 12 or 13 here), then a payload whose length
  // depends on the type.
  le.u32(0).u32(11);                                // type 0: no payload
  // The u16 0x1234 is stored little-endian, so the hook's data reads back as AA 34 12 00, padding
  // included.
  le.u32(5).u32(12).u8(0xAA).u16(0x1234).u8(0x00);  // type 5: 3 bytes + 1 padding
  // frame record 1: two poses, one hook
  frame(le, 0, 1, 0);
  frame(le, 0, 2, 0);
  le.u32(1);
  // 0xDEADBEEF is stored little-endian, so the data reads back as EF BE AD DE.
  le.u32(1).u32(13).u32(0xDEADBEEF);  // type 1: 4 bytes
  return le.take();
}

TEST(AnimationUnpack, DecodesFramesAndHooksAndPacksBackToTheSameBytes) {
  const Bytes bytes = sample_animation_bytes();
  auto anim = Animation::unpack(bytes);
  ASSERT_TRUE(anim) << anim.error().to_string();
  EXPECT_EQ(anim->id, 0x03000023U);
  EXPECT_EQ(anim->header_words, (std::array<std::uint32_t, 3>{1, 2, 2}));
  ASSERT_EQ(anim->position_frames.size(), 2U);
  EXPECT_EQ(anim->position_frames[1].origin, (Vector3{0.5F, 0.25F, 0}));
  EXPECT_EQ(anim->position_frames[1].orientation, (Quaternion{1, 0, 0, 0}));
  ASSERT_EQ(anim->frame_records.size(), 2U);
  ASSERT_EQ(anim->frame_records[0].frames.size(), 2U);
  EXPECT_EQ(anim->frame_records[0].frames[1].origin, (Vector3{0, 0, 2}));
  ASSERT_EQ(anim->frame_records[0].hooks.size(), 2U);
  EXPECT_EQ(anim->frame_records[0].hooks[0], (AnimationHook{0, 11, {}}));
  EXPECT_EQ(anim->frame_records[0].hooks[1], (AnimationHook{5, 12, {0xAA, 0x34, 0x12, 0x00}}));
  EXPECT_EQ(anim->frame_records[1].hooks.at(0), (AnimationHook{1, 13, {0xEF, 0xBE, 0xAD, 0xDE}}));

  auto packed = anim->pack();
  ASSERT_TRUE(packed) << packed.error().to_string();
  EXPECT_EQ(*packed, bytes);
}

TEST(AnimationUnpack, FlagBitOneGatesPositionFrames) {
  // Flags 0x02: no position frames, so the frame record follows the header directly.
  Le le;
  le.u32(0x03000001).u32(0x02).u32(1).u32(1);
  frame(le, 3, 2, 1);
  le.u32(0);
  const Bytes bytes = le.take();
  auto anim = Animation::unpack(bytes);
  ASSERT_TRUE(anim) << anim.error().to_string();
  EXPECT_TRUE(anim->position_frames.empty());
  EXPECT_EQ(anim->header_words[0], 0x02U);
  ASSERT_EQ(anim->frame_records.size(), 1U);
  EXPECT_EQ(anim->frame_records[0].frames.at(0).origin, (Vector3{3, 2, 1}));
  auto packed = anim->pack();
  ASSERT_TRUE(packed);
  EXPECT_EQ(*packed, bytes);
}

TEST(AnimationUnpack, TruncationNamesTheFieldsInnermostFirst) {
  const Bytes full = sample_animation_bytes();
  // The frame records begin at byte 72: a 16-byte header plus two 28-byte position frames.
  const std::size_t records = 16 + 2 * 28;
  struct Case {
    std::size_t length;
    std::vector<std::string> contexts;
  };
  // The length 16 + 28 + 17 cuts into the second float of the second position frame's orientation,
  // which starts 12 bytes into the frame. records + 56 + 2 cuts into record 0's hook count.
  const std::vector<Case> cases = {
      {14, {"While parsing field 'frame_count' in Animation"}},
      {16 + 28 + 17,
       {"While parsing field 'x' in Quaternion", "While parsing field 'orientation' in Frame",
        "While parsing field 'position_frames' in Animation"}},
      {records + 28 + 2,
       {"While parsing field 'x' in Vector3", "While parsing field 'origin' in Frame",
        "While parsing field 'frames' in AnimFrame", "While parsing field 'frame_records' in Animation"}},
      {records + 56 + 2,
       {"While parsing field 'hooks' in AnimFrame", "While parsing field 'frame_records' in Animation"}},
      // Inside the type-5 hook's padding byte.
      {records + 56 + 4 + 8 + 11,
       {"While parsing field 'hooks' in AnimFrame", "While parsing field 'frame_records' in Animation"}},
  };
  for (const Case& c : cases) {
    auto anim = Animation::unpack(ByteView(full).first(c.length));
    ASSERT_FALSE(anim) << c.length;
    ASSERT_NE(anim.error().io_error(), nullptr) << c.length;
    EXPECT_EQ(anim.error().io_error()->message, "failed to fill whole buffer");
    EXPECT_EQ(anim.error().context_messages(), c.contexts) << c.length;
  }
}

TEST(AnimationUnpack, UnsupportedHookTypeKeepsTheHookReadersError) {
  // This input is id 1, flags 0 (so no position frames), 0 parts and 1 frame, then a single hook
  // of type 27. 27 is 0x1B, as the expected message shows.
  const Bytes bytes = Le().u32(1).u32(0).u32(0).u32(1).u32(1).u32(27).u32(0).take();
  auto anim = Animation::unpack(bytes);
  ASSERT_FALSE(anim);
  const auto* custom = anim.error().root_cause().get_if<BinError::Custom>();
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom->message, "Unsupported AnimationHook type: 0x0000001B");
  EXPECT_EQ(anim.error().context_messages(),
            (std::vector<std::string>{"While parsing field 'hooks' in AnimFrame",
                                      "While parsing field 'frame_records' in Animation"}));
}

TEST(AnimationUnpack, HugeCountsInShortInputFailAtEndOfInput) {
  // Part count x frame count far beyond the input: nothing may be reserved from the counts.
  const Bytes cases[] = {
      Le().u32(1).u32(1).u32(0xFFFFFFFF).u32(0xFFFFFFFF).zeros(30).take(),
      Le().u32(1).u32(0).u32(0xFFFFFFFF).u32(0xFFFFFFFF).zeros(30).take(),
      Le().u32(1).u32(0).u32(0).u32(0xFFFFFFFF).u32(0).u32(0).take(),
      Le().u32(1).u32(0).u32(0).u32(1).u32(0xFFFFFFFF).u32(0).u32(0).take(),
  };
  for (const Bytes& bytes : cases) {
    auto anim = Animation::unpack(bytes);
    ASSERT_FALSE(anim);
    ASSERT_NE(anim.error().io_error(), nullptr);
    EXPECT_EQ(anim.error().io_error()->message, "failed to fill whole buffer");
  }
}

TEST(AnimationPack, RefusesRecordsThatDisagreeWithTheirHeader) {
  auto base = Animation::unpack(sample_animation_bytes());
  ASSERT_TRUE(base);
  // Each copy breaks one count: a missing position frame, a missing record, a missing pose, or a
  // short hook payload. pack must report an Assert error for each rather than write bytes that
  // disagree with the header.
  std::vector<Animation> bad(4, *base);
  bad[0].position_frames.pop_back();
  bad[1].frame_records.pop_back();
  bad[2].frame_records[1].frames.pop_back();
  bad[3].frame_records[0].hooks[1].data.pop_back();  // type 5 hook without its padding
  for (const Animation& anim : bad) {
    auto packed = anim.pack();
    ASSERT_FALSE(packed);
    EXPECT_NE(packed.error().get_if<BinError::Assert>(), nullptr);
  }
}

}  // namespace
}  // namespace quillmarsh::dat
