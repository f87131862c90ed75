/*
 * Reads and writes the motion kinematics asset: magic and version words, a counted list of setup
 * id to motion table id pairs, then a counted list of table blocks. Each table block holds its own
 * id, a default style and counted cycles, each keyed by a u32 with an optional velocity and omega
 * vector. Writing goes through sorted_entries, so output is ordered by key whatever the maps'
 * order. Reading uses insert_or_assign, so a repeated key keeps its last value and a re-write
 * emits fewer entries than were read. The three lookups return nullptr or nullopt for an unknown
 * id.
 */
#include "quillmarsh/dat/file_type/motion_kinematics.hpp"

#include <fmt/format.h>

#include "dat/file_type/codec.hpp"
#include "quillmarsh/common/sorted_keys.hpp"

namespace quillmarsh::dat {

namespace {

// Bits of each cycle's flags byte that say which vectors follow, velocity before omega; reading
// ignores any other bit, so writing again drops it.
constexpr std::uint8_t FLAG_VELOCITY = 0x01;
constexpr std::uint8_t FLAG_OMEGA = 0x02;
// Minimum encoded sizes for reserve_bounded: a setup default is two u32 words, a table block
// starts with three u32 words, and a cycle has at least its u32 key and flags byte with no
// vectors.
constexpr std::size_t SETUP_DEFAULT_SIZE = 8;
constexpr std::size_t TABLE_BLOCK_MIN_SIZE = 12;
constexpr std::size_t CYCLE_BLOCK_MIN_SIZE = 5;

using detail::write_count;

// The "... should exist" texts passed to sorted_entries are fixed messages: keep them word for word.

BinResult<void> write_table(ByteWriter& w, const MotionKinematicsTable& table) {
  w.write_u32(table.motion_table_id);
  w.write_u32(table.default_style);
  QM_TRY(write_count(w, table.cycles.size(), "motion kinematics table cycles"));
  // sorted_entries yields each key with a pointer to its value, hence the dereference; one pair is
  // written per entry counted above.
  for (const auto& [key, kinematics] : sorted_entries(table.cycles, "sorted cycle key should exist")) {
    w.write_u32(key);
    const MotionCommandKinematics& cycle = *kinematics;
    std::uint8_t flags = 0;
    if (cycle.velocity) flags |= FLAG_VELOCITY;
    if (cycle.omega) flags |= FLAG_OMEGA;
    w.write_u8(flags);
    if (cycle.velocity) cycle.velocity->write(w);
    if (cycle.omega) cycle.omega->write(w);
  }
  return {};
}

BinResult<MotionKinematicsTable> read_table(ByteReader& r) {
  QM_TRY_ASSIGN(const std::uint32_t motion_table_id, r.read_u32());
  QM_TRY_ASSIGN(const std::uint32_t default_style, r.read_u32());
  QM_TRY_ASSIGN(const std::uint32_t cycle_count, r.read_u32());
  MotionKinematicsTable table(motion_table_id, default_style);
  detail::reserve_bounded(table.cycles, cycle_count, r, CYCLE_BLOCK_MIN_SIZE);
  for (std::uint32_t i = 0; i < cycle_count; ++i) {
    QM_TRY_ASSIGN(const std::uint32_t key, r.read_u32());
    QM_TRY_ASSIGN(const std::uint8_t flags, r.read_u8());
    MotionCommandKinematics cycle;
    // Flag bits other than 0x01 and 0x02 carry nothing.
    if ((flags & FLAG_VELOCITY) != 0) {
      QM_TRY_ASSIGN(cycle.velocity, Vector3::read(r));
    }
    if ((flags & FLAG_OMEGA) != 0) {
      QM_TRY_ASSIGN(cycle.omega, Vector3::read(r));
    }
    // A repeated key replaces the earlier cycle.
    table.cycles.insert_or_assign(key, cycle);
  }
  return table;
}

}  // namespace

// Both lookups must succeed: an unknown table id, or a key built by cycle_key(style, command) that
// is missing from that table, gives nullptr. Otherwise the pointer refers to an element inside
// tables.
const MotionCommandKinematics* MotionKinematics::cycle_kinematics(std::uint32_t motion_table_id, std::uint32_t style,
                                                                  std::uint32_t command) const {
  const auto table = tables.find(motion_table_id);
  if (table == tables.end()) return nullptr;
  const auto cycle = table->second.cycles.find(cycle_key(style, command));
  return cycle == table->second.cycles.end() ? nullptr : &cycle->second;
}

std::optional<std::uint32_t> MotionKinematics::default_motion_table_for_setup(std::uint32_t setup_id) const {
  const auto it = setup_defaults.find(setup_id);
  if (it == setup_defaults.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint32_t> MotionKinematics::default_style_for_motion_table(std::uint32_t motion_table_id) const {
  const auto it = tables.find(motion_table_id);
  if (it == tables.end()) return std::nullopt;
  return it->second.default_style;
}

// Counts go through write_count, which fails rather than truncate a size above 2^32 - 1.
BinResult<void> MotionKinematics::write(ByteWriter& writer) const {
  writer.write_u32(magic);
  writer.write_u32(version);
  QM_TRY(write_count(writer, setup_defaults.size(), "motion kinematics setup defaults"));
  for (const auto& [setup_id, motion_table_id] :
       sorted_entries(setup_defaults, "sorted setup default key should exist")) {
    writer.write_u32(setup_id);
    writer.write_u32(*motion_table_id);
  }
  QM_TRY(write_count(writer, tables.size(), "motion kinematics tables"));
  for (const auto& entry : sorted_entries(tables, "sorted table ids should exist")) {
    // The block carries the table's own id, not the map key.
    QM_TRY(write_table(writer, *entry.second));
  }
  return {};
}

BinResult<MotionKinematics> MotionKinematics::read(ByteReader& reader) {
  MotionKinematics asset;
  QM_TRY_ASSIGN(asset.magic, reader.read_u32());
  QM_TRY_ASSIGN(asset.version, reader.read_u32());
  QM_TRY_ASSIGN(const std::uint32_t setup_count, reader.read_u32());
  detail::reserve_bounded(asset.setup_defaults, setup_count, reader, SETUP_DEFAULT_SIZE);
  for (std::uint32_t i = 0; i < setup_count; ++i) {
    QM_TRY_ASSIGN(const std::uint32_t setup_id, reader.read_u32());
    QM_TRY_ASSIGN(const std::uint32_t motion_table_id, reader.read_u32());
    asset.setup_defaults.insert_or_assign(setup_id, motion_table_id);
  }
  QM_TRY_ASSIGN(const std::uint32_t table_count, reader.read_u32());
  detail::reserve_bounded(asset.tables, table_count, reader, TABLE_BLOCK_MIN_SIZE);
  for (std::uint32_t i = 0; i < table_count; ++i) {
    QM_TRY_ASSIGN(MotionKinematicsTable table, read_table(reader));
    // Each table is keyed by the id in its own block, which is also what write emits, so a map key
    // that differs from that id does not survive a round trip.
    const std::uint32_t id = table.motion_table_id;
    asset.tables.insert_or_assign(id, std::move(table));
  }
  return asset;
}

}  // namespace quillmarsh::dat
