/*
 * Builds a sample spell table that depends only on a seed and a spell count. A SplitMix64-backed
 * Random supplies every drawn field of each spell in a fixed order, so the same seed and count
 * always give the same table. make_sample_spell_table fills spells with ids 1 to count, then
 * groups those ids into sets of eight, each split into two tiers of four. Names and descriptions
 * are built from fixed word lists, some holding non-ASCII text, and the meta-spell variant rotates
 * with the id.
 */
#include "quillmarsh/tools/spell_table_sample.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "quillmarsh/common/splitmix64.hpp"

namespace quillmarsh::tools {
namespace {

// UTF-8 texts whose every character has a Windows-1252 byte, so the table converts both ways.
constexpr std::array<std::string_view, 6> ADJECTIVES = {"Minor",   "Lesser",    "Moderate",
                                                        "Greater", "Supérieur", "Épique"};
// Effects are chosen independently of the level, so any adjective can pair with any effect.
constexpr std::array<std::string_view, 10> EFFECTS = {"Healing",  "Flame Bolt",    "Frost Armor",   "Swiftness",
                                                      "Strength", "Lightning Arc", "Vulnérabilité", "Warding",
                                                      "Façade",   "Œil de Ñandú"};
// The empty first remark leaves the description ending right after its period.
constexpr std::array<std::string_view, 4> REMARKS = {"", " “Quickly” — for a while…", " Costs 5 € less.",
                                                     " Déjà vu ™."};

class Random {
 public:
  explicit Random(std::uint64_t seed) : mix_(seed) {}
  // Reduces the next 64-bit draw modulo n, giving a value in [0, n).
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(mix_.next() % n); }
  // Keeps the top 24 bits of a draw and divides by 2^24, giving a float in [0, 1): all ones gives
  // (2^24 - 1) / 2^24.
  float unit() { return static_cast<float>(mix_.next() >> 40) / static_cast<float>(1U << 24); }

 private:
  SplitMix64 mix_;
};

// Every draw advances the one shared sequence, so adding, removing or reordering a draw changes
// this spell and every later one.
dat::SpellBase make_spell(Random& random, std::uint32_t id) {
  dat::SpellBase s;
  // The level, 0 to 5, drives the adjective, mana, power and enchantment value: level 2 gives
  // "Moderate", base_mana 25, power 101 and "of power 3".
  const std::uint32_t level = random.below(static_cast<std::uint32_t>(ADJECTIVES.size()));
  s.name = fmt::format("{} {}", ADJECTIVES[level], EFFECTS[random.below(static_cast<std::uint32_t>(EFFECTS.size()))]);
  s.description = fmt::format("{} of power {}.{}", s.name, level + 1,
                              REMARKS[random.below(static_cast<std::uint32_t>(REMARKS.size()))]);
  s.school = 1 + random.below(4);
  // Icon ids fall in 0x06000000 to 0x06000FFF.
  s.icon = 0x06000000U + random.below(0x1000);
  s.category = 1 + random.below(300);
  s.bitfield = random.below(0x10000);
  s.base_mana = 5 + 10 * level;
  s.base_range_constant = random.below(2) == 1 ? 5.0F : 0.0F;
  s.base_range_mod = random.unit();
  s.power = 1 + 50 * level;
  s.spell_economy_mod = 1.0F;
  s.formula_version = 1;
  s.component_loss = 0.25F * random.unit();
  // Cycle through the meta-spell alternatives so that every one appears in any table of 4+ spells.
  switch (id % 4) {
    case 0:
      s.meta_spell_type = dat::META_SPELL_ENCHANTMENT;
      // The first value grows with the level: level 2 gives 180.0.
      s.meta_spell = dat::SpellEnchantment{60.0 * (1 + level), 0.5F * random.unit(), -666.0F};
      break;
    case 1:
      s.meta_spell_type = dat::META_SPELL_PORTAL_SUMMON;
      // Draws a value from 120.0 to 719.0.
      s.meta_spell = dat::SpellPortalSummon{120.0 + random.below(600)};
      break;
    case 2:
      s.meta_spell_type = dat::META_SPELL_FELLOWSHIP_ENCHANTMENT;
      s.meta_spell = dat::SpellEnchantment{1800.0, 1.0F, 0.0F};
      break;
    default:
      // Leaves meta_spell at its default.
      s.meta_spell_type = 2 + random.below(4);  // a type without a body
      break;
  }
  s.meta_spell_id = id;
  // Each component is 0 about half the time, otherwise 1 to 200; each nonzero component costs two
  // draws, the others one.
  for (std::uint32_t& component : s.raw_components) component = random.below(2) == 1 ? 1 + random.below(200) : 0;
  s.caster_effect = random.below(100);
  s.target_effect = random.below(100);
  s.fizzle_effect = random.below(3);
  // Gives 0.0 to 4.5 in steps of 0.5.
  s.recovery_interval = 0.5 * random.below(10);
  s.recovery_amount = random.unit();
  s.display_order = id;
  s.non_component_target_type = random.below(2) == 1 ? 0x10U : 0U;
  s.mana_mod = random.below(4);
  return s;
}

}  // namespace

dat::SpellTable make_sample_spell_table(std::uint32_t spell_count, std::uint64_t seed) {
  Random random(seed);
  dat::SpellTable table;
  table.id = dat::SpellTable::FILE_ID;
  table.spells.reserve(spell_count);
  // Ids start at 1, so spell id k is the k-th spell made and keeps its draws in that order.
  for (std::uint32_t id = 1; id <= spell_count; ++id) table.spells.emplace(id, make_spell(random, id));

  // Each set lists its spells by tier: tier t (the key) holds the spells of that level of the set.
  const std::uint32_t sets = spell_count == 0 ? 0 : (spell_count + 7) / 8;
  // sets is the count divided by eight, rounded up: 20 spells give 3 sets, and set index 2 starts
  // at id 17, so tier 1 holds 17 to 20 and tier 2 stays empty.
  for (std::uint32_t set = 0; set < sets; ++set) {
    // Set keys start at 1, and operator[] creates each group and tier list even when no id lands
    // in it.
    dat::SpellGroup& group = table.grouped_lists[set + 1];
    const std::uint32_t first = 1 + set * 8;
    for (std::uint32_t tier = 0; tier < 2; ++tier) {
      std::vector<std::uint32_t>& ids = group.lists[tier + 1];
      for (std::uint32_t k = 0; k < 4 && first + tier * 4 + k <= spell_count; ++k) ids.push_back(first + tier * 4 + k);
    }
  }
  return table;
}

}  // namespace quillmarsh::tools
