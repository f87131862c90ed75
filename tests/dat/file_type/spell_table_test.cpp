/*
 * Tests SpellTable's codec: unpack turns a file of counted spell records and spell sets into maps
 * of SpellBase records and lists, and pack writes them back. On disk, each text is a u16 length,
 * then Windows-1252 bytes with their two nibbles swapped, then zero padding to the next multiple
 * of 4 in file offset; in memory the text is UTF-8. Each spell's meta_spell_type chooses whether
 * an enchantment body, a portal summon body or none follows its fixed fields. The tests pin a
 * 348-byte golden file in both directions, error messages that name the spell, field and byte
 * offset, text conversion for every defined byte, and the encoder's refusals.
 */
#include "quillmarsh/dat/file_type/spell_table.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <variant>
#include <vector>

#include "quillmarsh/tools/spell_table_sample.hpp"
#include "test_support.hpp"

namespace quillmarsh::dat {
namespace {

using quillmarsh::testing::Le;
using ::testing::HasSubstr;

TEST(SpellBase, DefaultsAreEmptyTextsZeroNumbersAndEightZeroComponents) {
  const SpellBase spell;
  EXPECT_TRUE(spell.name.empty());
  EXPECT_TRUE(spell.description.empty());
  EXPECT_EQ(spell.school, 0U);
  EXPECT_EQ(spell.category, 0U);
  EXPECT_EQ(spell.bitfield, 0U);
  EXPECT_EQ(spell.base_mana, 0U);
  EXPECT_EQ(spell.base_range_constant, 0.0F);
  EXPECT_EQ(spell.base_range_mod, 0.0F);
  EXPECT_EQ(spell.power, 0U);
  // Eight zero components is also the count pack insists on, as the seven-entry refusal below
  // shows.
  EXPECT_EQ(spell.raw_components, std::vector<std::uint32_t>(8, 0));
  EXPECT_EQ(spell.mana_mod, 0U);
  EXPECT_EQ(spell.formula_version, 0U);

  for (const std::uint32_t value :
       {spell.icon, spell.meta_spell_type, spell.meta_spell_id, spell.caster_effect, spell.target_effect,
        spell.fizzle_effect, spell.display_order, spell.non_component_target_type}) {
    EXPECT_EQ(value, 0U);
  }
  for (const float value : {spell.spell_economy_mod, spell.component_loss, spell.recovery_amount}) {
    EXPECT_EQ(value, 0.0F);
  }
  EXPECT_EQ(spell.recovery_interval, 0.0);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(spell.meta_spell));
}

TEST(SpellTable, FileIdAndEmptyDefault) {
  EXPECT_EQ(SpellTable::FILE_ID, 0x0E00000EU);
  const SpellTable table;
  EXPECT_TRUE(table.spells.empty());
  EXPECT_TRUE(table.grouped_lists.empty());
}

// Writes a double as its 8-byte bit pattern through u64, so f64 fields land in the same
// little-endian order as everything else.
Le& f64(Le& le, double value) { return le.u64(std::bit_cast<std::uint64_t>(value)); }

// Two spells (62: an enchantment named "Café", 1000: a portal summon) and one spell set of two tiers,
// written out byte by byte. The offsets on the left are the ones the error cases below patch.
Bytes golden_bytes() {
  // Spell 62 runs from 8 to 164: 20 bytes of id and texts, then fixed fields including a 16-byte
  // enchantment body. Spell 1000 runs 164..308; its texts are 4 bytes shorter and its portal
  // summon body is 8 bytes shorter.
  Le le;
  le.u32(0x0E00000E);    // 0: table id
  le.u16(2).u16(2);      // 4: spell count, bucket count
  le.u32(62);            // 8: spell id
  le.u16(4);             // 12: name length
  le.u8(0x34).u8(0x16);  // 14: 'C' 'a', nibbles swapped
  le.u8(0x66).u8(0x9E);  // 16: 'f' and 0xE9 (e acute in Windows-1252), nibbles swapped
  le.u8(0).u8(0);        // 18: padding to 20
  le.u16(3);             // 20: description length
  le.u8(0x84).u8(0xF6);  // 22: 'H' 'o'
  le.u8(0x47);           // 24: 't'
  le.u8(0).u8(0).u8(0);  // 25: padding to 28
  le.u32(1);             // 28: school
  le.u32(0x06001234);    // 32: icon
  le.u32(207);           // 36: category
  le.u32(0x80000001);    // 40: bitfield
  le.u32(15);            // 44: base_mana
  le.f32(5.0F);          // 48: base_range_constant
  le.f32(0.25F);         // 52: base_range_mod
  le.u32(100);           // 56: power
  le.f32(1.5F);          // 60: spell_economy_mod
  le.u32(2);             // 64: formula_version
  le.f32(0.125F);        // 68: component_loss
  le.u32(1);             // 72: meta_spell_type: enchantment
  le.u32(62);            // 76: meta_spell_id
  f64(le, 3600.0);       // 80: duration
  le.f32(0.5F);          // 88: degrade_modifier
  le.f32(-666.0F);       // 92: degrade_limit
  for (std::uint32_t c : {1U, 2U, 0U, 0U, 0U, 0U, 0U, 9U}) le.u32(c);  // 96: raw_components
  le.u32(7).u32(8).u32(9);                                             // 128: caster, target, fizzle effects
  f64(le, 2.5);                                                        // 140: recovery_interval
  le.f32(0.75F);                                                       // 148: recovery_amount
  le.u32(3);                                                           // 152: display_order
  le.u32(0x10);                                                        // 156: non_component_target_type
  le.u32(4);                                                           // 160: mana_mod
  le.u32(1000);                                                        // 164: spell id
  le.u16(4).u8(0x74).u8(0x16).u8(0x47).u8(0x56);                       // 168: name "Gate"
  le.u8(0).u8(0);                                                      // 174: padding to 176
  le.u16(0).u8(0).u8(0);                                               // 176: empty description, padding
  le.u32(2).u32(0).u32(42).u32(0).u32(0);                              // 180: school .. base_mana
  le.f32(0.0F).f32(0.0F).u32(0).f32(0.0F).u32(1).f32(0.0F);            // 200: range .. component_loss
  le.u32(7).u32(0);                                                    // 224: meta_spell_type: portal summon, id
  f64(le, 300.0);                                                      // 232: portal_lifetime
  le.zeros(32);                                                        // 240: raw_components
  le.zeros(12);                                                        // 272: effects
  f64(le, 0.0).f32(0.0F).u32(0).u32(0).u32(0);                         // 284: recovery_interval .. mana_mod
  le.u16(1).u16(1);                                                    // 308: set count, bucket count
  le.u32(5);                                                           // 312: set id
  le.u16(2).u16(2);                                                    // 316: list count, bucket count
  le.u32(1).u32(2).u32(62).u32(1000);                                  // 320: tier 1: two spells
  le.u32(2).u32(1).u32(1000);                                          // 336: tier 2: one spell
  return le.take();                                                    // 348 bytes
}

// Builds in memory what golden_bytes encodes. Fields left unset keep the zero defaults pinned
// above, which match spell 1000's zero bytes.
SpellTable golden_table() {
  SpellTable table;
  table.id = SpellTable::FILE_ID;
  SpellBase& a = table.spells[62];
  a.name = "Caf\u00e9";
  a.description = "Hot";
  a.school = 1;
  a.icon = 0x06001234;
  a.category = 207;
  a.bitfield = 0x80000001;
  a.base_mana = 15;
  a.base_range_constant = 5.0F;
  a.base_range_mod = 0.25F;
  a.power = 100;
  a.spell_economy_mod = 1.5F;
  a.formula_version = 2;
  a.component_loss = 0.125F;
  a.meta_spell_type = 1;
  a.meta_spell_id = 62;
  a.meta_spell = SpellEnchantment{3600.0, 0.5F, -666.0F};
  a.raw_components = {1, 2, 0, 0, 0, 0, 0, 9};
  a.caster_effect = 7;
  a.target_effect = 8;
  a.fizzle_effect = 9;
  a.recovery_interval = 2.5;
  a.recovery_amount = 0.75F;
  a.display_order = 3;
  a.non_component_target_type = 0x10;
  a.mana_mod = 4;
  SpellBase& b = table.spells[1000];
  b.name = "Gate";
  b.school = 2;
  b.category = 42;
  b.formula_version = 1;
  b.meta_spell_type = 7;
  b.meta_spell = SpellPortalSummon{300.0};
  // Spell set 5 holds list 1 with spells 62 and 1000, and list 2 with spell 1000.
  table.grouped_lists[5].lists = {{1, {62, 1000}}, {2, {1000}}};
  return table;
}

// A file holding one spell, id 1, whose name is `stored` (nibbles already swapped), with the given
// meta_spell_type and a zero body of the size that type calls for; every other field zero.
Bytes one_spell_file(const Bytes& stored, std::uint32_t meta_spell_type = 0) {
  Le le;
  le.u32(SpellTable::FILE_ID).u16(1).u16(1).u32(1);
  // 14 is where the name starts (12-byte header plus the 2-byte length), and the padding brings
  // the next field to a multiple of 4. A 1-byte name ends at 15 and gets 1 pad byte; a 64-byte
  // name ends at 78 and gets 2.
  le.u16(static_cast<std::uint16_t>(stored.size())).append(stored).zeros((4 - (14 + stored.size()) % 4) % 4);
  // An empty description: length 0 plus two pad bytes keeps 4-byte alignment.
  le.u16(0).zeros(2);
  // 44 zero bytes cover school through component_loss (eleven 4-byte fields), followed by
  // meta_spell_type and a zero meta_spell_id.
  le.zeros(44).u32(meta_spell_type).u32(0);
  // The body size follows the variant index: 16 for an enchantment (an f64 and two f32), 8 for a
  // portal summon (one f64), none otherwise.
  le.zeros(meta_body_index(meta_spell_type) == 1 ? 16 : meta_body_index(meta_spell_type) == 2 ? 8 : 0);
  // 68 = 32 of components + 12 of effects + 8 for recovery_interval + four 4-byte fields through
  // mana_mod.
  le.zeros(68);
  // Zero spell sets, with a zero bucket count.
  le.u16(0).u16(0);
  return le.take();
}

// On success this returns a marker string instead of touching error(), so the needle checks fail
// cleanly rather than misbehave.
std::string error_text(const BinResult<SpellTable>& result) {
  return result ? "<decoded>" : result.error().to_string();
}

TEST(SpellTableCodec, GoldenBytesDecodeToTheRecordsAndEncodeBack) {
  const Bytes bytes = golden_bytes();
  ASSERT_EQ(bytes.size(), 348U);
  const auto table = SpellTable::unpack(bytes);
  ASSERT_TRUE(table) << table.error().to_string();
  EXPECT_EQ(*table, golden_table());
  EXPECT_EQ(table->spells.at(62).name, "Caf\xC3\xA9");  // UTF-8 in memory

  const auto packed = table->pack();
  ASSERT_TRUE(packed) << packed.error().to_string();
  EXPECT_EQ(*packed, bytes);
  // Packing the hand-built table must give the same bytes as repacking the decoded one.
  EXPECT_EQ(golden_table().pack(), bytes);
}

TEST(SpellTableCodec, BucketCountsAreReadButNotChecked) {
  Bytes bytes = golden_bytes();
  // Offset 6 is the spell bucket count and 318 the list bucket count. Changing them must leave the
  // decoded table equal to golden_table().
  bytes[6] = 0x61;   // spell bucket count 97
  bytes[318] = 0x0;  // list bucket count 0
  const auto table = SpellTable::unpack(bytes);
  ASSERT_TRUE(table) << table.error().to_string();
  EXPECT_EQ(*table, golden_table());
}

TEST(SpellTableCodec, MalformedFilesNameTheSpellTheFieldAndTheOffset) {
  struct Case {
    const char* label;
    Bytes bytes;
    std::vector<std::string> needles;
  };
  const Bytes golden = golden_bytes();
  // patched overwrites bytes at an offset in a copy of the golden file, and truncated keeps a
  // prefix of it.
  const auto patched = [&golden](std::size_t offset, std::vector<std::uint8_t> values) {
    Bytes b = golden;
    std::copy(values.begin(), values.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
    return b;
  };
  const auto truncated = [&golden](std::size_t size) {
    return Bytes(golden.begin(), golden.begin() + static_cast<std::ptrdiff_t>(size));
  };
  Bytes trailing = golden;
  trailing.push_back(0);

  // Worked offsets: swapping the nibbles of 0x18 at offset 15 gives 0x81, which Windows-1252
  // leaves undefined. 26 is a padding byte after "Hot" (25..28). 290 falls in spell 1000's
  // recovery_interval (284..292), and 164 turns spell 1000's id into 62. 324 is list 1's id count,
  // and 0xFFFFFFFF ids at 4 bytes each need 17179869180 bytes. 336 turns list 2's key into 1.
  std::vector<Case> cases = {
      {"0xFFFF spells in a 12-byte file fail before any spell is read",
       Le().u32(0x0E00000E).u16(0xFFFF).u16(0xFFFF).u32(0).take(),
       {"65535 entries need at least", "only 4 remain", "While parsing field 'spells' in SpellTable at byte offset 4"}},
      {"text length past the end",
       patched(12, {0xFF, 0xFF}),
       {"a text of 65535 bytes runs past the end", "field 'name' in SpellBase at byte offset 12",
        "spell 62 (0x0000003E) at byte offset 8"}},
      {"non-zero text padding",
       patched(26, {0x01}),
       {"padding byte is 0x01", "position 26", "field 'description' in SpellBase at byte offset 20", "spell 62"}},
      {"undefined Windows-1252 byte",
       patched(15, {0x18}),
       {"byte 0x81 (stored as 0x18) is not a Windows-1252 character", "position 15", "field 'name'", "spell 62"}},
      {"file ends inside a fixed field",
       truncated(290),
       {"field 'recovery_interval' in SpellBase at byte offset 284", "spell 1000 (0x000003E8) at byte offset 164"}},
      {"a spell id met twice", patched(164, {62, 0}), {"spell 62 (0x0000003E) appears twice", "position 164"}},
      {"a list longer than the file",
       patched(324, {0xFF, 0xFF, 0xFF, 0xFF}),
       {"4294967295 spell ids needs 17179869180 bytes", "position 324", "spell set 5 at byte offset 312",
        "field 'grouped_lists' in SpellTable at byte offset 308"}},
      {"a list key met twice", patched(336, {1}), {"list key 1 appears twice", "spell set 5"}},
      {"bytes after the last set", trailing, {"1 byte is left after the last spell set", "position 348"}},
      {"no set count", truncated(308), {"field 'grouped_lists' in SpellTable at byte offset 308"}},
  };
  // A long name puts the meta-spell body past the bytes that the spell count alone makes sure of.
  const Bytes long_name(64, 0x16);
  // With a 64-byte name the body starts at 136: 14 + 64 = 78, padded to 80, plus 4 of description,
  // 44 fixed and 8 of type and id. The duration fills 136..144, so 146 cuts degrade_modifier, and
  // 140 cuts the portal lifetime.
  const Bytes enchantment = one_spell_file(long_name, META_SPELL_ENCHANTMENT);
  const Bytes portal = one_spell_file(long_name, META_SPELL_PORTAL_SUMMON);
  cases.push_back({"file ends inside the enchantment body",
                   Bytes(enchantment.begin(), enchantment.begin() + 146),
                   {"failed to fill whole buffer", "field 'degrade_modifier' in SpellEnchantment at byte offset 144",
                    "field 'meta_spell' in SpellBase at byte offset 136", "spell 1 (0x00000001) at byte offset 8"}});
  cases.push_back({"file ends inside the portal summon body",
                   Bytes(portal.begin(), portal.begin() + 140),
                   {"field 'portal_lifetime' in SpellPortalSummon at byte offset 136", "spell 1 (0x00000001)"}});
  for (const Case& c : cases) {
    const std::string text = error_text(SpellTable::unpack(c.bytes));
    for (const std::string& needle : c.needles) EXPECT_THAT(text, HasSubstr(needle)) << c.label;
  }

  // Every shorter file fails; the decoder never reads past the end or accepts a partial table.
  for (std::size_t size = 0; size < golden.size(); ++size) {
    // Every prefix of the golden file, including the empty one, must be rejected.
    EXPECT_FALSE(SpellTable::unpack(truncated(size))) << "prefix of " << size << " bytes";
  }
}

// Swaps the high and low nibbles, the on-disk text transform. It is its own inverse: 0x18 becomes
// 0x81 and back.
std::uint8_t swapped(std::uint8_t byte) { return static_cast<std::uint8_t>((byte << 4) | (byte >> 4)); }

TEST(SpellTableCodec, TextIsWindows1252OnDiskAndUtf8InMemory) {
  // These are the five byte values that Windows-1252 leaves undefined. Every other value 0..255
  // goes into a single name, stored swapped.
  constexpr std::uint8_t UNDEFINED[] = {0x81, 0x8D, 0x8F, 0x90, 0x9D};
  Bytes stored;
  for (int byte = 0; byte < 256; ++byte) {
    if (std::find(std::begin(UNDEFINED), std::end(UNDEFINED), byte) == std::end(UNDEFINED)) {
      stored.push_back(swapped(static_cast<std::uint8_t>(byte)));
    }
  }
  const Bytes file = one_spell_file(stored);
  const auto table = SpellTable::unpack(file);
  ASSERT_TRUE(table) << table.error().to_string();
  const std::string& name = table->spells.at(1).name;
  // Bytes below 0x80 come through unchanged, so the name starts with 0, 1, 2 and contains ASCII
  // runs such as ABC.
  EXPECT_EQ(name.substr(0, 3), std::string("\0\x01\x02", 3));
  EXPECT_THAT(name, HasSubstr("ABC"));
  EXPECT_THAT(name, HasSubstr("\u20AC\u201A\u0192"));  // 0x80, 0x82, 0x83
  EXPECT_THAT(name, HasSubstr("\u017E\u0178\u00A0"));  // 0x9E, 0x9F, 0xA0
  EXPECT_THAT(name, HasSubstr("\u00FE\u00FF"));        // 0xFE, 0xFF at the end
  // Repacking must return the file exactly, so every defined byte survives the trip to UTF-8 and
  // back.
  EXPECT_EQ(table->pack(), file);

  for (const std::uint8_t byte : UNDEFINED) {
    // Each undefined byte on its own must fail, with the message naming the unswapped value.
    const std::string text = error_text(SpellTable::unpack(one_spell_file({swapped(byte)})));
    EXPECT_THAT(text, HasSubstr(fmt::format("byte 0x{:02X}", byte))) << text;
  }
}

TEST(SpellTableCodec, EncodingRefusesWhatTheFileCannotHoldNamingTheSpell) {
  struct Case {
    const char* label;
    void (*change)(SpellBase&);
    std::vector<std::string> needles;
  };
  // Going by these messages, meta types 1 and 12 call for an enchantment body and 3 for none.
  // U+0081 fails because 0x81 is undefined. "\xC1\x81" is an overlong encoding, which UTF-8
  // forbids, and "ok\xC3" ends in a lead byte with no continuation.
  const std::vector<Case> cases = {
      {"enchantment type without a body",
       [](SpellBase& s) { s.meta_spell = std::monostate{}; },
       {"spell 62 (0x0000003E): meta_spell_type 1 calls for an enchantment body, but meta_spell holds no body"}},
      {"body without a type that calls for it",
       [](SpellBase& s) { s.meta_spell_type = 3; },
       {"meta_spell_type 3 calls for no body, but meta_spell holds an enchantment body"}},
      {"fellowship enchantment holding a portal summon",
       [](SpellBase& s) {
         s.meta_spell_type = 12;
         s.meta_spell = SpellPortalSummon{1.0};
       },
       {"meta_spell_type 12 calls for an enchantment body, but meta_spell holds a portal summon body"}},
      {"character outside Windows-1252",
       [](SpellBase& s) { s.name = "Fire \u4E2D"; },
       {"spell 62 (0x0000003E): field 'name': U+4E2D at byte 5 has no Windows-1252 byte"}},
      {"C1 control is not a Windows-1252 character",
       [](SpellBase& s) { s.name = "\u0081"; },
       {"U+0081 at byte 0 has no Windows-1252 byte"}},
      {"invalid UTF-8",
       [](SpellBase& s) { s.description = "ok\xC3"; },
       {"field 'description': invalid UTF-8 at byte 2"}},
      {"overlong UTF-8", [](SpellBase& s) { s.name = "\xC1\x81"; }, {"field 'name': invalid UTF-8 at byte 0"}},
      {"text longer than a u16 length",
       [](SpellBase& s) { s.description = std::string(65536, 'a'); },
       {"field 'description' is 65536 bytes long; at most 65535 fit"}},
      {"not eight components",
       [](SpellBase& s) { s.raw_components.pop_back(); },
       {"spell 62 (0x0000003E): raw_components holds 7 entries"}},
  };
  for (const Case& c : cases) {
    SpellTable table = golden_table();
    c.change(table.spells.at(62));
    const auto packed = table.pack();
    ASSERT_FALSE(packed) << c.label;
    for (const std::string& needle : c.needles) EXPECT_THAT(packed.error().to_string(), HasSubstr(needle)) << c.label;
  }

  SpellTable too_many;
  // Ids 0..65535 inclusive create 65536 default spells through operator[], one more than the u16
  // spell count can hold.
  for (std::uint32_t id = 0; id <= 65535; ++id) too_many.spells[id];
  const auto packed = too_many.pack();
  ASSERT_FALSE(packed);
  EXPECT_THAT(packed.error().to_string(), HasSubstr("65536 entries; at most 65535 fit"));
}

TEST(SpellTableCodec, SampleTableRoundTripsWithEveryAlternative) {
  const SpellTable table = tools::make_sample_spell_table(200);
  // The counts are indexed by meta_spell.index(). The generator must produce every alternative and
  // some text with a 0xC3 UTF-8 lead byte, so that the round trip reaches every body kind and
  // non-ASCII conversion.
  std::size_t bodies[3] = {};
  bool accented = false;
  for (const auto& [id, spell] : table.spells) {
    ++bodies[spell.meta_spell.index()];
    accented = accented || spell.name.find('\xC3') != std::string::npos;
  }
  EXPECT_GT(bodies[0], 0U);
  EXPECT_GT(bodies[1], 0U);
  EXPECT_GT(bodies[2], 0U);
  EXPECT_TRUE(accented);
  // The sample of 200 spells comes with 25 spell sets.
  EXPECT_EQ(table.grouped_lists.size(), 25U);

  const auto packed = table.pack();
  ASSERT_TRUE(packed) << packed.error().to_string();
  const auto back = SpellTable::unpack(*packed);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, table);
  // Repacking the decoded table must give the same bytes, so encoding depends only on the table's
  // contents.
  EXPECT_EQ(back->pack(), *packed);
  EXPECT_EQ(tools::make_sample_spell_table(200), table);  // the same on every call
}

}  // namespace
}  // namespace quillmarsh::dat
