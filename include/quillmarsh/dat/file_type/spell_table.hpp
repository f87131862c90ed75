// The spell table (file 0x0E00000E): one SpellBase per spell id, plus the spell sets, and its codec.
//
// The table file is read strictly, because no client file is at hand to check the layout against: it
// must be consumed exactly, and any value that does not fit is an error naming the spell, the field and
// the byte offset. The layout, all little-endian:
//
//   u32 id
//   u16 spell count, u16 bucket count (a sizing hint), then per spell: u32 spell id, SpellBase
//   u16 set count, u16 bucket count, then per set: u32 set id,
//       u16 list count, u16 bucket count, then per list: u32 key, u32 count c, c x u32 spell id
//
// A spell on disk, fields back to back: name, description, school, icon, category, bitfield,
// base_mana, base_range_constant, base_range_mod, power, spell_economy_mod, formula_version,
// component_loss, meta_spell_type, meta_spell_id, the meta-spell body (by meta_spell_type: 1 and 12
// an enchantment, f64 + f32 + f32; 7 a portal summon, f64; any other type nothing), raw_components
// (8 x u32), caster_effect, target_effect, fizzle_effect, recovery_interval (f64), recovery_amount,
// display_order, non_component_target_type, mana_mod. Floats are kept bit for bit.
//
// Texts are stored as u16 length, the Windows-1252 bytes with their nibbles swapped, then zero bytes up
// to the next multiple of 4 counted from the start of the file; in memory they are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "quillmarsh/common/binary.hpp"

namespace quillmarsh::dat {

// The body of an enchantment (meta_spell_type 1) or fellowship enchantment (12).
struct SpellEnchantment {
  double duration = 0.0;
  float degrade_modifier = 0.0F;
  float degrade_limit = 0.0F;
  friend bool operator==(const SpellEnchantment&, const SpellEnchantment&) = default;
};

// The body of a portal summon (meta_spell_type 7).
struct SpellPortalSummon {
  double portal_lifetime = 0.0;
  friend bool operator==(const SpellPortalSummon&, const SpellPortalSummon&) = default;
};

// Every other meta_spell_type has no body: std::monostate.
using SpellMetaBody = std::variant<std::monostate, SpellEnchantment, SpellPortalSummon>;

// The meta_spell_type codes that carry a body.
inline constexpr std::uint32_t META_SPELL_ENCHANTMENT = 1;
inline constexpr std::uint32_t META_SPELL_PORTAL_SUMMON = 7;
inline constexpr std::uint32_t META_SPELL_FELLOWSHIP_ENCHANTMENT = 12;

// Which alternative of SpellMetaBody a meta_spell_type calls for (its index in the variant).
constexpr std::size_t meta_body_index(std::uint32_t meta_spell_type) {
  if (meta_spell_type == META_SPELL_ENCHANTMENT || meta_spell_type == META_SPELL_FELLOWSHIP_ENCHANTMENT) return 1;
  if (meta_spell_type == META_SPELL_PORTAL_SUMMON) return 2;
  return 0;
}

struct SpellBase {
  // Members the spell export reads; their names are the export's field keys.
  std::string name;  // UTF-8
  std::string description;
  std::uint32_t school = 0;  // school code; export selector k stands for code k + 1
  std::uint32_t category = 0;
  std::uint32_t bitfield = 0;
  std::uint32_t base_mana = 0;
  float base_range_constant = 0.0F;
  float base_range_mod = 0.0F;
  std::uint32_t power = 0;
  std::vector<std::uint32_t> raw_components = std::vector<std::uint32_t>(8, 0);  // as stored, never trimmed
  std::uint32_t mana_mod = 0;
  std::uint32_t formula_version = 0;

  // Further members of the table file, carried so that a table encodes back to the same bytes.
  std::uint32_t icon = 0;
  float spell_economy_mod = 0.0F;
  float component_loss = 0.0F;
  std::uint32_t meta_spell_type = 0;  // decides which alternative `meta_spell` holds
  std::uint32_t meta_spell_id = 0;
  std::uint32_t caster_effect = 0;
  std::uint32_t target_effect = 0;
  std::uint32_t fizzle_effect = 0;
  double recovery_interval = 0.0;
  float recovery_amount = 0.0F;
  std::uint32_t display_order = 0;
  std::uint32_t non_component_target_type = 0;
  SpellMetaBody meta_spell;  // std::monostate by default

  friend bool operator==(const SpellBase&, const SpellBase&) = default;
};

// One spell set of the table's grouped lists: each key owns its list of spell ids.
struct SpellGroup {
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> lists;
  friend bool operator==(const SpellGroup&, const SpellGroup&) = default;
};

struct SpellTable {
  static constexpr std::uint32_t FILE_ID = 0x0E00000E;

  std::uint32_t id = 0;
  std::unordered_map<std::uint32_t, SpellBase> spells;
  std::unordered_map<std::uint32_t, SpellGroup> grouped_lists;  // the spell sets, keyed by set id

  // Decodes a table file. Fails on anything that does not fit the layout: a count or length past the
  // end, a spell, set or list key met twice, non-zero text padding, a byte that is not a Windows-1252
  // character, or bytes left after the last set. The bucket counts are read but not checked.
  static BinResult<SpellTable> unpack(ByteView bytes);
  // Encodes the table, every map in ascending key order, each bucket count equal to its entry count;
  // so pack(unpack(b)) == b for every file written that way. Fails, naming the spell, when a text has a
  // character outside Windows-1252 or is not valid UTF-8, a text or list is too long for its count,
  // `raw_components` does not hold exactly eight entries, or `meta_spell` does not hold the body that
  // `meta_spell_type` calls for.
  BinResult<Bytes> pack() const;

  friend bool operator==(const SpellTable&, const SpellTable&) = default;
};

}  // namespace quillmarsh::dat
