/*
 * Reads and writes an animation record: an id, three header words (flags, part count, frame
 * count), then position frames if FLAG_POSITION_FRAMES is set, then one record per frame. Each
 * record holds a pose per part and a counted hook list. unpack takes both list lengths from the
 * header words. pack checks every list against those same words, so a packed animation reads back
 * with the same shape. A hook is written only after a trial re-read shows it round-trips.
 */
#include "quillmarsh/dat/file_type/animation.hpp"

#include <fmt/format.h>

#include <limits>

#include "dat/file_type/codec.hpp"

namespace quillmarsh::dat {

namespace {

// Lower bounds on the encoded size of a frame and a hook, passed to reserve_bounded so that a
// corrupt count reserves no more elements than the unread bytes could hold; 8 covers a hook's two
// leading u32 words.
constexpr std::size_t FRAME_SIZE = 28;
constexpr std::size_t HOOK_MIN_SIZE = 8;

// The count comes from the caller (a header word), not from the stream; the first Frame::read that
// fails ends the list with its error.
BinResult<void> read_frames(ByteReader& r, std::uint32_t count, std::vector<Frame>& out) {
  detail::reserve_bounded(out, count, r, FRAME_SIZE);
  for (std::uint32_t i = 0; i < count; ++i) {
    QM_TRY_ASSIGN(const Frame frame, Frame::read(r));
    out.push_back(frame);
  }
  return {};
}

// Unlike read_frames, this reads its own u32 count first, so the count sits right before the hooks
// in the stream.
BinResult<void> read_hooks(ByteReader& r, std::vector<AnimationHook>& out) {
  QM_TRY_ASSIGN(const std::uint32_t count, r.read_u32());
  detail::reserve_bounded(out, count, r, HOOK_MIN_SIZE);
  for (std::uint32_t i = 0; i < count; ++i) {
    QM_TRY_ASSIGN(AnimationHook hook, AnimationHook::read(r));
    out.push_back(std::move(hook));
  }
  return {};
}

// Every record is read with the same part_count, so each holds exactly part_count frames.
BinResult<void> read_frame_records(ByteReader& r, std::uint32_t count, std::uint32_t part_count,
                                   std::vector<AnimFrame>& out) {
  // Each record holds its part poses and at least a hook count.
  const std::uint64_t min_size = std::uint64_t{part_count} * FRAME_SIZE + 4;
  // The bound is computed in 64 bits, so a part_count near 2^32 cannot overflow; part_count 3
  // gives 3 * 28 + 4 = 88 bytes per record. It is never zero, so the division inside
  // reserve_bounded is defined.
  detail::reserve_bounded(out, count, r, min_size);
  for (std::uint32_t i = 0; i < count; ++i) {
    QM_TRY_ASSIGN(AnimFrame record, AnimFrame::read(r, part_count));
    out.push_back(std::move(record));
  }
  return {};
}

// The error carries the writer's position at the moment of failure, which shows how far the output
// got.
BinError cannot_encode(const ByteWriter& w, std::string message) {
  return BinError::Assert{w.position(), std::move(message)};
}

// A hook's data carries its payload and padding; it is written only if it reads back as the same hook.
BinResult<void> write_hook(ByteWriter& w, const AnimationHook& hook) {
  // The hook is encoded into a scratch buffer first, so a rejected hook leaves w untouched.
  Bytes encoded;
  ByteWriter hw(encoded);
  hw.write_u32(hook.hook_type);
  hw.write_u32(hook.hook_value);
  hw.write_bytes(hook.data);
  ByteReader check(encoded);
  auto reread = AnimationHook::read(check);
  // The hook must re-read equal to itself and use up exactly the encoded bytes; data bytes beyond
  // what its type's payload reads leave check.remaining() nonzero and fail.
  if (!reread || !(*reread == hook) || check.remaining() != 0) {
    return bin_fail(cannot_encode(w, fmt::format("AnimationHook of type {} with {} data bytes does not match its "
                                                 "type's payload",
                                                 hook.hook_type, hook.data.size())));
  }
  w.write_bytes(encoded);
  return {};
}

}  // namespace

BinResult<AnimFrame> AnimFrame::read(ByteReader& reader, std::uint32_t part_count) {
  RecordReader rec(reader, "AnimFrame");
  AnimFrame record;
  // part_count comes from the enclosing Animation's header; each record has no count of its own.
  QM_TRY(rec.field("frames", [&](ByteReader& r) { return read_frames(r, part_count, record.frames); }));
  // The hook count shares the frame of the hook list.
  QM_TRY(rec.field("hooks", [&](ByteReader& r) { return read_hooks(r, record.hooks); }));
  return record;
}

BinResult<Animation> Animation::unpack(ByteView bytes) {
  ByteReader reader(bytes);
  RecordReader rec(reader, "Animation");
  Animation anim;
  QM_TRY_ASSIGN(anim.id, rec.u32("id"));
  QM_TRY_ASSIGN(anim.header_words[0], rec.u32("flags"));
  QM_TRY_ASSIGN(anim.header_words[1], rec.u32("part_count"));
  QM_TRY_ASSIGN(anim.header_words[2], rec.u32("frame_count"));
  const std::uint32_t part_count = anim.header_words[1];
  const std::uint32_t frame_count = anim.header_words[2];
  // Position frames appear only with the flag, and there are frame_count of them, the same number
  // as the frame records.
  if ((anim.header_words[0] & FLAG_POSITION_FRAMES) != 0) {
    QM_TRY(
        rec.field("position_frames", [&](ByteReader& r) { return read_frames(r, frame_count, anim.position_frames); }));
  }
  QM_TRY(rec.field("frame_records",
                   [&](ByteReader& r) { return read_frame_records(r, frame_count, part_count, anim.frame_records); }));
  return anim;
}

BinResult<Bytes> Animation::pack() const {
  Bytes out;
  ByteWriter w(out);
  // The list lengths are checked before any byte is written. The part counts are checked per
  // record, after earlier records are already in out, but out is discarded when an error is
  // returned.
  const auto [flags, part_count, frame_count] = header_words;
  const std::size_t expected_positions = (flags & FLAG_POSITION_FRAMES) != 0 ? frame_count : 0;
  if (position_frames.size() != expected_positions) {
    return bin_fail(cannot_encode(w, fmt::format("Animation 0x{:08X} has {} position frames; its header asks for {}",
                                                 id, position_frames.size(), expected_positions)));
  }
  if (frame_records.size() != frame_count) {
    return bin_fail(cannot_encode(w, fmt::format("Animation 0x{:08X} has {} frame records; its header asks for {}", id,
                                                 frame_records.size(), frame_count)));
  }
  w.write_u32(id);
  for (const std::uint32_t word : header_words) w.write_u32(word);
  for (const Frame& frame : position_frames) frame.write(w);
  for (const AnimFrame& record : frame_records) {
    if (record.frames.size() != part_count) {
      return bin_fail(cannot_encode(w, fmt::format("Animation 0x{:08X} has a frame record of {} parts; its header "
                                                   "asks for {}",
                                                   id, record.frames.size(), part_count)));
    }
    // This is checked before the record's frames are written, because the hook count goes out as a
    // u32 after them.
    if (record.hooks.size() > std::numeric_limits<std::uint32_t>::max()) {
      return bin_fail(cannot_encode(w, "too many hooks in one frame record"));
    }
    for (const Frame& frame : record.frames) frame.write(w);
    w.write_u32(static_cast<std::uint32_t>(record.hooks.size()));
    for (const AnimationHook& hook : record.hooks) QM_TRY(write_hook(w, hook));
  }
  return out;
}

}  // namespace quillmarsh::dat
