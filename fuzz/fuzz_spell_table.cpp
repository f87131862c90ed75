// Spell tables from arbitrary bytes. Whatever decodes must encode, and decoding that encoding must
// give the same table back, every float bit for bit (a NaN never compares equal as a number, so the
// floats are compared by their bit patterns).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <variant>

#include "fuzz_check.hpp"
#include "quillmarsh/dat/file_type/spell_table.hpp"

namespace {

using quillmarsh::dat::SpellBase;
using quillmarsh::dat::SpellEnchantment;
using quillmarsh::dat::SpellPortalSummon;
using quillmarsh::dat::SpellTable;

// Floats are compared by bit pattern, so a NaN equals itself and 0.0 and -0.0 count as different.
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Reduces the meta-spell body to a fixed tuple of variant index plus payload bits. An enchantment
// gives its duration and two degrade values, a portal summon its lifetime, and any other
// alternative only its index with zeros.
auto body_bits(const SpellBase& s) {
  std::tuple<std::size_t, std::uint64_t, std::uint32_t, std::uint32_t> out{s.meta_spell.index(), 0, 0, 0};
  if (const auto* e = std::get_if<SpellEnchantment>(&s.meta_spell)) {
    out = {1, bits(e->duration), bits(e->degrade_modifier), bits(e->degrade_limit)};
  } else if (const auto* p = std::get_if<SpellPortalSummon>(&s.meta_spell)) {
    out = {2, bits(p->portal_lifetime), 0, 0};
  }
  return out;
}

// Every field goes into one tuple, floats swapped for their bits, so tuple equality compares them
// all member by member.
bool same_bits(const SpellBase& a, const SpellBase& b) {
  const auto view = [](const SpellBase& s) {
    return std::tuple(s.name, s.description, s.school, s.category, s.bitfield, s.base_mana, bits(s.base_range_constant),
                      bits(s.base_range_mod), s.power, s.raw_components, s.mana_mod, s.formula_version, s.icon,
                      bits(s.spell_economy_mod), bits(s.component_loss), s.meta_spell_type, s.meta_spell_id,
                      s.caster_effect, s.target_effect, s.fizzle_effect, bits(s.recovery_interval),
                      bits(s.recovery_amount), s.display_order, s.non_component_target_type, body_bits(s));
  };
  return view(a) == view(b);
}

// The counts are equal and every id in a is found in b, so both tables hold the same set of spell
// ids.
bool same_bits(const SpellTable& a, const SpellTable& b) {
  if (a.id != b.id || a.grouped_lists != b.grouped_lists || a.spells.size() != b.spells.size()) return false;
  for (const auto& [id, spell] : a.spells) {
    const auto other = b.spells.find(id);
    if (other == b.spells.end() || !same_bits(spell, other->second)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto table = SpellTable::unpack(quillmarsh::ByteView(data, size));
  if (!table) {
    (void)table.error().to_string();
    return 0;
  }
  // A decoded table must always re-encode.
  auto packed = table->pack();
  QM_FUZZ_CHECK(packed.has_value());
  auto again = SpellTable::unpack(*packed);
  QM_FUZZ_CHECK(again.has_value());
  QM_FUZZ_CHECK(same_bits(*again, *table));
  auto repacked = again->pack();
  // The second encoding must match the first byte for byte, so one round trip reaches a fixed
  // point.
  QM_FUZZ_CHECK(repacked.has_value() && *repacked == *packed);
  return 0;
}
