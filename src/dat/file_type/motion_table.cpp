/*
 * Decodes and encodes a motion table: an id, a default style, then four u32-keyed maps read in a
 * fixed order (defaults, cycles, secondary entries, and paired entries whose values are themselves
 * entry maps). Each map is a u32 count followed by key/value pairs. MotionEntry::read parses one
 * value: a 4-byte head, its animation references, and an optional velocity and omega vector chosen
 * by flag bits. pack writes the same layout with each map in sorted key order, so a table unpacked
 * and packed again comes out with one pair per key.
 */
#include "quillmarsh/dat/file_type/motion_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "dat/file_type/codec.hpp"
#include "quillmarsh/common/sorted_keys.hpp"

namespace quillmarsh::dat {

namespace {

// Bytes one AnimRef takes: a u32 id, two i32 parameters and an f32 framerate, 4 bytes each.
constexpr std::size_t ANIM_REF_SIZE = 16;
constexpr std::size_t MOTION_ENTRY_MIN_SIZE = 4;  // count, bits, flags, padding

BinResult<void> read_entry_map(ByteReader& r, MotionEntryMap& map) {
  QM_TRY_ASSIGN(const std::uint32_t count, r.read_u32());
  // The last argument is the fewest bytes one pair can take, 8 here: a 4-byte key plus the 4-byte
  // entry head with no animations or vectors.
  detail::reserve_bounded(map, count, r, 4 + MOTION_ENTRY_MIN_SIZE);
  for (std::uint32_t i = 0; i < count; ++i) {
    QM_TRY_ASSIGN(const std::uint32_t key, r.read_u32());
    QM_TRY_ASSIGN(MotionEntry entry, MotionEntry::read(r));
    // A key that appears twice keeps its later entry rather than failing.
    map.insert_or_assign(key, std::move(entry));
  }
  return {};
}

BinResult<void> read_defaults(ByteReader& r, std::unordered_map<std::uint32_t, std::uint32_t>& map) {
  QM_TRY_ASSIGN(const std::uint32_t count, r.read_u32());
  detail::reserve_bounded(map, count, r, 8);
  for (std::uint32_t i = 0; i < count; ++i) {
    QM_TRY_ASSIGN(const std::uint32_t key, r.read_u32());
    QM_TRY_ASSIGN(const std::uint32_t value, r.read_u32());
    map.insert_or_assign(key, value);
  }
  return {};
}

// Each inner map is read by read_entry_map directly after its key, so a paired entry with no inner
// entries still takes 8 bytes.
BinResult<void> read_paired(ByteReader& r, std::unordered_map<std::uint32_t, MotionEntryMap>& map) {
  QM_TRY_ASSIGN(const std::uint32_t count, r.read_u32());
  detail::reserve_bounded(map, count, r, 8);  // key and inner count
  for (std::uint32_t i = 0; i < count; ++i) {
    QM_TRY_ASSIGN(const std::uint32_t key, r.read_u32());
    MotionEntryMap inner;
    QM_TRY(read_entry_map(r, inner));
    map.insert_or_assign(key, std::move(inner));
  }
  return {};
}

using detail::write_count;

BinResult<void> write_entry_map(ByteWriter& w, const MotionEntryMap& map, const char* what) {
  QM_TRY(write_count(w, map.size(), what));
  // Writing in sorted key order makes the output independent of the map's iteration order; each
  // value comes back pointer-like, hence entry->write.
  for (const auto& [key, entry] : sorted_entries(map, "sorted motion entry key should exist")) {
    w.write_u32(key);
    QM_TRY(entry->write(w));
  }
  return {};
}

}  // namespace

BinResult<AnimRef> AnimRef::read(ByteReader& reader) {
  RecordReader rec(reader, "AnimRef");
  AnimRef ref;
  QM_TRY_ASSIGN(ref.anim_id, rec.u32("anim_id"));
  QM_TRY_ASSIGN(ref.param_a, rec.i32("param_a"));
  QM_TRY_ASSIGN(ref.param_b, rec.i32("param_b"));
  QM_TRY_ASSIGN(ref.framerate, rec.f32("framerate"));
  return ref;
}

void AnimRef::write(ByteWriter& writer) const {
  writer.write_u32(anim_id);
  // The signed parameters are written as their u32 conversions, which keep the two's complement
  // bit pattern, so reading them back as i32 gives the same value.
  writer.write_u32(static_cast<std::uint32_t>(param_a));
  writer.write_u32(static_cast<std::uint32_t>(param_b));
  writer.write_f32(framerate);
}

BinResult<MotionEntry> MotionEntry::read(ByteReader& reader) {
  RecordReader rec(reader, "MotionEntry");
  MotionEntry entry;
  // The count shares the frame of the list it sizes.
  QM_TRY_ASSIGN(const std::uint8_t anim_count, rec.u8("anims"));
  QM_TRY_ASSIGN(entry.bits, rec.u8("bits"));
  QM_TRY_ASSIGN(entry.flags, rec.u8("flags"));
  QM_TRY(rec.u8("padding"));  // pads the 3-byte head to 4; its value is not checked
  detail::reserve_bounded(entry.anims, anim_count, reader, ANIM_REF_SIZE);
  for (std::uint8_t i = 0; i < anim_count; ++i) {
    QM_TRY_ASSIGN(AnimRef ref, rec.record<AnimRef>("anims"));
    entry.anims.push_back(ref);
  }
  // The vectors follow the animations, velocity before omega, and exist only when their flag bit
  // is set; all other flag bits stay in flags as read.
  if ((entry.flags & FLAG_VELOCITY) != 0) {
    QM_TRY_ASSIGN(entry.velocity, rec.record<Vector3>("velocity"));
  }
  if ((entry.flags & FLAG_OMEGA) != 0) {
    QM_TRY_ASSIGN(entry.omega, rec.record<Vector3>("omega"));
  }
  return entry;
}

BinResult<void> MotionEntry::write(ByteWriter& writer) const {
  if (anims.size() > std::numeric_limits<std::uint8_t>::max()) {
    return bin_fail(BinError::Assert{writer.position(),
                                     fmt::format("MotionEntry has {} animations; at most 255 fit", anims.size())});
  }
  // The vector flag bits are rebuilt from which optionals hold a value, so the written bits always
  // match the vectors that follow and read consumes exactly what is written.
  auto out_flags = static_cast<std::uint8_t>(flags & ~(FLAG_VELOCITY | FLAG_OMEGA));
  if (velocity) out_flags |= FLAG_VELOCITY;
  if (omega) out_flags |= FLAG_OMEGA;
  writer.write_u8(static_cast<std::uint8_t>(anims.size()));
  writer.write_u8(bits);
  writer.write_u8(out_flags);
  writer.write_u8(0);
  for (const AnimRef& ref : anims) ref.write(writer);
  if (velocity) velocity->write(writer);
  if (omega) omega->write(writer);
  return {};
}

BinResult<MotionTable> MotionTable::unpack(ByteView bytes) {
  ByteReader reader(bytes);
  RecordReader rec(reader, "MotionTable");
  MotionTable table;
  QM_TRY_ASSIGN(table.id, rec.u32("id"));
  QM_TRY_ASSIGN(table.default_style, rec.u32("default_style"));
  // Each map is read inside rec.field under its own name; the order here is the file's order,
  // mirrored by pack.
  QM_TRY(rec.field("defaults", [&table](ByteReader& r) { return read_defaults(r, table.defaults); }));
  QM_TRY(rec.field("cycles", [&table](ByteReader& r) { return read_entry_map(r, table.cycles); }));
  QM_TRY(
      rec.field("secondary_entries", [&table](ByteReader& r) { return read_entry_map(r, table.secondary_entries); }));
  QM_TRY(rec.field("paired_entries", [&table](ByteReader& r) { return read_paired(r, table.paired_entries); }));
  // Bytes after the last paired entry are not checked.
  return table;
}

BinResult<Bytes> MotionTable::pack() const {
  Bytes out;
  ByteWriter w(out);
  w.write_u32(id);
  w.write_u32(default_style);
  // Each default is a key and a u32 style, with no record around them.
  QM_TRY(write_count(w, defaults.size(), "defaults"));
  for (const auto& [key, style] : sorted_entries(defaults, "sorted default key should exist")) {
    w.write_u32(key);
    w.write_u32(*style);
  }
  QM_TRY(write_entry_map(w, cycles, "cycles"));
  QM_TRY(write_entry_map(w, secondary_entries, "secondary_entries"));
  QM_TRY(write_count(w, paired_entries.size(), "paired_entries"));
  for (const auto& [key, entries] : sorted_entries(paired_entries, "sorted paired entry key should exist")) {
    w.write_u32(key);
    QM_TRY(write_entry_map(w, *entries, "paired_entries"));
  }
  return out;
}

}  // namespace quillmarsh::dat
