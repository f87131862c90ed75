/*
 * Checks that spell_table_from_json reads a spell table from JSON text and that
 * spell_table_to_json writes one back. Each test builds a dat::SpellTable or JSON text, converts
 * it, and compares the result member by member, as packed bytes, or as error text. Malformed input
 * must fail with a ToolError::Validation whose text names the offending member, key or value.
 * Values with no exact JSON number, such as NaN and infinity, travel as hex strings holding their
 * bit pattern. Floats and u32 members, duplicate keys, control characters in keys, deep nesting
 * and invalid UTF-8 are each covered.
 */
#include "quillmarsh/tools/spell_table_json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quillmarsh/tools/spell_table_sample.hpp"

namespace quillmarsh::tools {
namespace {

using ::testing::HasSubstr;

// Returns the Validation text of a failed result, or a marker string on success or for another
// error kind, so a failed HasSubstr check prints what actually came back instead of throwing or
// reading an empty message.
std::string validation_text(const ToolResult<dat::SpellTable>& result) {
  if (result) return "<succeeded>";
  const auto* validation = result.error().get_if<ToolError::Validation>();
  return validation != nullptr ? validation->text : "<not a Validation error: " + result.error().debug_string() + ">";
}

TEST(SpellTableFromJson, ReadsGivenMembersAndKeepsDefaultsForTheRest) {
  // Members that are not given keep the default of dat::SpellBase, so each expected value below
  // starts from a default-constructed spell. The key 4294967295 and the component 4294967295 are
  // both the largest u32 and must be accepted.
  const auto result = spell_table_from_json(R"({
    "id": 234881038,
    "spells": {
      "1": {"name": "Flame Bolt", "school": 1, "category": 207, "base_range_mod": 1.5,
            "raw_components": [4294967295, 0, 3]},
      "2": {"base_range_constant": 7, "formula_version": 2},
      "4294967295": {}
    }
  })");
  ASSERT_TRUE(result) << result.error().to_string();
  const dat::SpellTable& table = *result;
  // The decimal id in the text must read back as exactly dat::SpellTable::FILE_ID.
  EXPECT_EQ(table.id, dat::SpellTable::FILE_ID);
  ASSERT_EQ(table.spells.size(), 3U);

  dat::SpellBase one;
  one.name = "Flame Bolt";
  one.school = 1;
  one.category = 207;
  one.base_range_mod = 1.5F;
  one.raw_components = {4294967295U, 0, 3};
  EXPECT_EQ(table.spells.at(1), one);

  dat::SpellBase two;
  two.base_range_constant = 7.0F;  // an integer is a number too
  two.formula_version = 2;
  EXPECT_EQ(table.spells.at(2), two);

  // An empty object is a spell made entirely of defaults.
  EXPECT_EQ(table.spells.at(4294967295U), dat::SpellBase{});
}

// Every case must fail. Each needle must appear in the Validation text, so a message that names
// the wrong member, or leaves out the bad value, fails the case.
TEST(SpellTableFromJson, RejectsBadInputWithMessagesThatNameTheCulprit) {
  struct Case {
    const char* label;
    std::string text;
    std::vector<std::string> needles;  // each must appear in the Validation text
  };
  // 100000 levels of nesting, well closed, used as a member's value in the last case. It must be
  // rejected for its type, not for its depth.
  const std::string deep_array = std::string(100000, '[') + std::string(100000, ']');
  const std::vector<Case> cases = {
      {"bad JSON carries the parser's message", R"({"id": 1, "spells": {)", {"not valid JSON", "parse error"}},
      {"empty text", "", {"not valid JSON"}},
      {"unterminated deep nesting", std::string(100000, '['), {"not valid JSON"}},
      {"top level not an object", "[1]", {"expected an object", "an array"}},
      {"missing id", R"({"spells": {}})", {"missing top-level member 'id'"}},
      {"missing spells", R"({"id": 1})", {"missing top-level member 'spells'"}},
      {"unknown top-level member", R"({"id": 1, "spells": {}, "extra": 0})", {"unknown top-level member 'extra'"}},
      {"table id out of range", R"({"id": 4294967296, "spells": {}})", {"member 'id'", "4294967296"}},
      {"spells not an object", R"({"id": 1, "spells": []})", {"member 'spells'", "an array"}},
      {"spell id not decimal", R"({"id": 1, "spells": {"0x10": {}}})", {"spell id key '0x10'"}},
      {"spell id negative", R"({"id": 1, "spells": {"-1": {}}})", {"spell id key '-1'"}},
      {"spell id leading zero", R"({"id": 1, "spells": {"01": {}}})", {"spell id key '01'"}},
      {"spell id out of range", R"({"id": 1, "spells": {"4294967296": {}}})", {"spell id key '4294967296'"}},
      {"spell id empty", R"({"id": 1, "spells": {"": {}}})", {"spell id key ''"}},
      {"spell not an object", R"({"id": 1, "spells": {"7": 3}})", {"spell 7", "expected an object"}},
      {"unknown member named",
       R"({"id": 1, "spells": {"7": {"name": "x", "colour": 1}}})",
       {"spell 7", "unknown member 'colour'"}},
      {"unknown members all named",
       R"({"id": 1, "spells": {"7": {"Name": "x", "extra_f64": 1}}})",
       {"unknown members 'Name', 'extra_f64'"}},
      {"text member given a number",
       R"({"id": 1, "spells": {"7": {"name": 5}}})",
       {"spell 7, member 'name'", "expected a string", "got 5"}},
      {"u32 member given a string",
       R"({"id": 1, "spells": {"7": {"power": "5"}}})",
       {"spell 7, member 'power'", "a string"}},
      {"u32 member negative",
       R"({"id": 1, "spells": {"7": {"school": -1}}})",
       {"spell 7, member 'school'", "0..4294967295", "got -1"}},
      {"u32 member too large",
       R"({"id": 1, "spells": {"7": {"base_mana": 4294967296}}})",
       {"spell 7, member 'base_mana'", "4294967296"}},
      {"u32 member fractional",
       R"({"id": 1, "spells": {"7": {"category": 2.5}}})",
       {"spell 7, member 'category'", "2.5"}},
      {"u32 member null", R"({"id": 1, "spells": {"7": {"mana_mod": null}}})", {"spell 7, member 'mana_mod'", "null"}},
      {"u32 member boolean",
       R"({"id": 1, "spells": {"7": {"bitfield": true}}})",
       {"spell 7, member 'bitfield'", "true"}},
      {"float member null",
       R"({"id": 1, "spells": {"7": {"base_range_mod": null}}})",
       {"spell 7, member 'base_range_mod'", "null"}},
      {"float member beyond float range",
       R"({"id": 1, "spells": {"7": {"base_range_constant": 1e39}}})",
       {"spell 7, member 'base_range_constant'", "32-bit float"}},
      {"components not an array",
       R"({"id": 1, "spells": {"7": {"raw_components": 3}}})",
       {"spell 7, member 'raw_components'", "expected an array"}},
      {"component out of range",
       R"({"id": 1, "spells": {"7": {"raw_components": [1, -2]}}})",
       {"spell 7, member 'raw_components' entry 1", "got -2"}},
      {"spell id key given twice",
       R"({"id": 1, "spells": {"7": {}, "8": {}, "7": {"power": 1}}})",
       {"spell id key '7' is given twice"}},
      {"member given twice",
       R"({"id": 1, "spells": {"7": {"power": 1, "name": "x", "power": 2}}})",
       {"spell 7: member 'power' is given twice"}},
      {"top-level member given twice", R"({"id": 1, "spells": {}, "id": 2})", {"top-level member 'id' is given twice"}},
      {"set key given twice",
       R"({"id": 1, "spells": {}, "grouped_lists": {"5": {}, "5": {}}})",
       {"spell set key '5' is given twice"}},
      // Keys come from the file: a control character in one is shown escaped, never sent to the terminal.
      {"member with a control character given twice",
       R"({"id": 1, "spells": {"7": {"\u001b[2J": 1, "\u001b[2J": 2}}})",
       {"spell 7: member '\\x1B[2J' is given twice"}},
      {"unknown member with a control character",
       R"({"id": 1, "spells": {"7": {"\u009b2J": 1}}})",
       {"spell 7: unknown member '\\xC2\\x9B2J'"}},
      {"body member given twice",
       R"({"id": 1, "spells": {"7": {"meta_spell": {"portal_summon": {"portal_lifetime": 1, "portal_lifetime": 2}}}}})",
       {"member 'portal_lifetime' of spells.7.meta_spell.portal_summon is given twice"}},
      {"f64 member given a string that is no bit pattern",
       R"({"id": 1, "spells": {"7": {"recovery_interval": "0x7FF00000"}}})",
       {"spell 7, member 'recovery_interval'", "16 hex digits", "a string"}},
      {"f32 bit pattern of the wrong width",
       R"({"id": 1, "spells": {"7": {"component_loss": "0x7FF0000000000000"}}})",
       {"spell 7, member 'component_loss'", "8 hex digits"}},
      {"meta_spell naming no alternative",
       R"({"id": 1, "spells": {"7": {"meta_spell": {"curse": {}}}}})",
       {"spell 7, member 'meta_spell'", "'enchantment' or 'portal_summon'", "members 'curse'"}},
      {"meta_spell body with an unknown member",
       R"({"id": 1, "spells": {"7": {"meta_spell": {"enchantment": {"duration": 1, "length": 2}}}}})",
       {"spell 7, member 'meta_spell'.enchantment: unknown member 'length'"}},
      {"meta_spell body value of the wrong type",
       R"({"id": 1, "spells": {"7": {"meta_spell": {"enchantment": {"degrade_limit": true}}}}})",
       {"spell 7, member 'meta_spell'.enchantment.degrade_limit", "got true"}},
      {"grouped_lists not an object", R"({"id": 1, "spells": {}, "grouped_lists": []})", {"member 'grouped_lists'"}},
      {"set key not decimal", R"({"id": 1, "spells": {}, "grouped_lists": {"x": {}}})", {"spell set key 'x'"}},
      {"list key not decimal",
       R"({"id": 1, "spells": {}, "grouped_lists": {"5": {"01": []}}})",
       {"spell set 5: list key '01'"}},
      {"list entry out of range",
       R"({"id": 1, "spells": {}, "grouped_lists": {"5": {"1": [2, -3]}}})",
       {"spell set 5, list 1 entry 1", "got -3"}},
      {"deeply nested value",
       R"({"id": 1, "spells": {"7": {"power": )" + deep_array + "}}}",
       {"spell 7, member 'power'", "an array"}},
  };
  // Each needle is checked on its own, and the label is printed with each failure to show which
  // case broke.
  for (const Case& c : cases) {
    const std::string text = validation_text(spell_table_from_json(c.text));
    for (const std::string& needle : c.needles) EXPECT_THAT(text, HasSubstr(needle)) << c.label;
  }
}

// Round trip through JSON and back must yield a table equal to the original. The spell at 4200 is
// pushed to the limits: quotes, a newline and a non-ASCII character in text, the largest u32, the
// high bit of bitfield, the most negative float, negative zero, the largest double, and a
// denormal.
TEST(SpellTableJson, RoundTripsEveryMember) {
  dat::SpellTable table = make_sample_spell_table(60);
  dat::SpellBase& full = table.spells[4200];
  full.name = "Frost \"Lance\" \u00e9";
  full.description = "line one\nline two";
  full.category = 0xFFFFFFFFU;
  full.bitfield = 0x80000001U;
  full.base_range_constant = 0.1F;
  full.base_range_mod = -std::numeric_limits<float>::max();
  full.recovery_interval = 0.1;
  full.recovery_amount = -0.0F;
  full.meta_spell_type = 12;
  full.meta_spell = dat::SpellEnchantment{std::numeric_limits<double>::max(), 0.3F, -1e-30F};
  table.spells[7].base_range_constant = std::numeric_limits<float>::denorm_min();
  // With no components the written array is empty, and it must still read back as empty.
  table.spells[0].raw_components.clear();  // the JSON form holds any number of components
  // An empty list inside a spell set must survive the trip rather than be dropped.
  table.grouped_lists[99].lists[3] = {};

  const std::string text = spell_table_to_json(table);
  const auto back = spell_table_from_json(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, table);
  // Negative zero compares equal to zero, so EXPECT_EQ alone would not catch a lost sign. The sign
  // bit is checked directly.
  EXPECT_TRUE(std::signbit(back->spells.at(4200).recovery_amount));

  // Spells are written in ascending id order, each with every member.
  EXPECT_LT(text.find("\"0\""), text.find("\"7\""));
  // These finds rely on each quoted id appearing first as its own spell key. Their positions show
  // the written order is numeric, not the text order that would put "4200" before "42".
  EXPECT_LT(text.find("\"7\""), text.find("\"42\""));
  EXPECT_LT(text.find("\"42\""), text.find("\"4200\""));
  // The written text is parsed with nlohmann::ordered_json to look at its shape, apart from what
  // the reader accepts.
  const auto document = nlohmann::ordered_json::parse(text);
  // A spell that has only defaults is still written with all 25 members.
  EXPECT_EQ(document["spells"]["0"].size(), 25U);
  const auto& enchantment = document["spells"]["4"]["meta_spell"]["enchantment"];
  // The enchantment body is written with its three members. The sample spell 4 has a degrade_limit
  // of -666.
  EXPECT_EQ(enchantment.size(), 3U);
  EXPECT_EQ(enchantment["degrade_limit"], -666.0);
  // A spell without a meta-spell body writes null. Spell 1 of the sample writes the portal_summon
  // alternative.
  EXPECT_EQ(document["spells"]["3"]["meta_spell"], nullptr);
  EXPECT_TRUE(document["spells"]["1"]["meta_spell"].contains("portal_summon"));
}

// NaN with a payload, infinities of both signs and a NaN double must be written as "0x" plus 8 hex
// digits for a float or 16 for a double. They must come back with the same bits.
TEST(SpellTableJson, NonFiniteFloatsTravelAsTheirBitPatterns) {
  dat::SpellTable table;
  dat::SpellBase& spell = table.spells[3];
  spell.base_range_mod = std::bit_cast<float>(0x7FC00001U);  // a NaN with a payload
  spell.recovery_amount = -std::numeric_limits<float>::infinity();
  spell.recovery_interval = std::bit_cast<double>(0xFFF8000000000123ULL);
  spell.meta_spell_type = 7;
  spell.meta_spell = dat::SpellPortalSummon{std::numeric_limits<double>::infinity()};
  const std::string text = spell_table_to_json(table);
  EXPECT_THAT(text, HasSubstr("\"base_range_mod\": \"0x7FC00001\""));
  EXPECT_THAT(text, HasSubstr("\"recovery_amount\": \"0xFF800000\""));
  EXPECT_THAT(text, HasSubstr("\"recovery_interval\": \"0xFFF8000000000123\""));
  EXPECT_THAT(text, HasSubstr("\"portal_lifetime\": \"0x7FF0000000000000\""));

  const auto back = spell_table_from_json(text);
  ASSERT_TRUE(back) << back.error().to_string();
  // The packed bytes are compared instead of the tables, since a NaN member would make the table
  // comparison fail even when every bit matches.
  EXPECT_EQ(back->pack(), table.pack().value());  // bit for bit: NaN never compares equal as a number
  EXPECT_EQ(std::bit_cast<std::uint32_t>(back->spells.at(3).base_range_mod), 0x7FC00001U);

  // A bit pattern is accepted for a finite value too.
  const auto finite =
      spell_table_from_json(R"({"id": 1, "spells": {"1": {"power": 2, "base_range_mod": "0x3F800000"}}})");
  ASSERT_TRUE(finite) << finite.error().to_string();
  // The pattern 0x3F800000 is read as the float it encodes, which the test expects to be 1.0F.
  EXPECT_EQ(finite->spells.at(1).base_range_mod, 1.0F);
}

// Packs a sample table, unpacks it, passes it through JSON and packs it again. The final bytes
// must match the first packing exactly, so the JSON form loses nothing the binary format holds.
TEST(SpellTableJson, TheBinaryTableAndItsJsonFormAreTheSameTable) {
  const dat::SpellTable table = make_sample_spell_table(300, 7);
  const auto packed = table.pack();
  ASSERT_TRUE(packed) << packed.error().to_string();
  const auto decoded = dat::SpellTable::unpack(*packed);
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  const auto through_json = spell_table_from_json(spell_table_to_json(*decoded));
  ASSERT_TRUE(through_json) << through_json.error().to_string();
  EXPECT_EQ(through_json->pack(), *packed);
}

// A name that is not valid UTF-8 must not make the JSON writer throw. The bad byte is written as
// the replacement character, so the name that reads back differs from the original.
TEST(SpellTableJson, InvalidUtf8TextIsWrittenWithoutThrowing) {
  dat::SpellTable table;
  table.spells[1].name = std::string("ab\xff", 3);
  const std::string text = spell_table_to_json(table);
  const auto back = spell_table_from_json(text);
  ASSERT_TRUE(back) << back.error().to_string();
  // 0xFF at the end of "ab" is replaced by the three UTF-8 bytes EF BF BD.
  EXPECT_EQ(back->spells.at(1).name, "ab\xEF\xBF\xBD");  // U+FFFD in place of the bad byte
}

}  // namespace
}  // namespace quillmarsh::tools
