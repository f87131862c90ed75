/*
 * Tests spell export from a spell table to JSON records. Field codes map to keys and display
 * names, and a request resolves its field list from a preset or an explicit list. Spells are
 * filtered by school selectors, raw school codes and categories, and each record keeps the
 * resolved key order. exported_ids and record_keys read back spell order and key order, and
 * filter_table supplies three spells whose schools and categories the filter cases rely on.
 */
#include "quillmarsh/tools/spell_export.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace quillmarsh::tools {
namespace {

using F = SpellExportField;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::vector<std::uint32_t> exported_ids(const SpellExportFile& file) {
  std::vector<std::uint32_t> ids;
  // The order follows the file's spell map, which the ordering test shows is ascending by id.
  for (const auto& [id, record] : file.spells) ids.push_back(id);
  return ids;
}

std::vector<std::string> record_keys(const nlohmann::ordered_json& record) {
  std::vector<std::string> keys;
  // ordered_json keeps insertion order, so these keys reflect the order in which fields were
  // written.
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  return keys;
}

TEST(SpellExportField, KeysNamesAndCodesAgree) {
  const std::vector<std::pair<std::string_view, std::string_view>> expected = {
      {"name", "Name"},
      {"description", "Description"},
      {"school", "School"},
      {"category", "Category"},
      {"bitfield", "Bitfield"},
      {"base_mana", "BaseMana"},
      {"base_range_constant", "BaseRangeConstant"},
      {"base_range_mod", "BaseRangeMod"},
      {"power", "Power"},
      {"raw_components", "RawComponents"},
      {"mana_mod", "ManaMod"},
      {"formula_version", "FormulaVersion"},
  };
  // Code i must map to row i for every code from 0 to one below the count.
  ASSERT_EQ(expected.size(), SPELL_EXPORT_FIELD_COUNT);
  for (std::size_t code = 0; code < expected.size(); ++code) {
    const auto field = static_cast<F>(code);
    EXPECT_EQ(field_key(field), expected[code].first);
    EXPECT_EQ(field_name(field), expected[code].second);
    EXPECT_EQ(field_from_key(expected[code].first), field);
  }
  // Lookup goes by key only, and the empty string matches nothing.
  EXPECT_EQ(field_from_key("BaseMana"), std::nullopt);  // names are not keys
  EXPECT_EQ(field_from_key(""), std::nullopt);
  // 12 is one past the last code and 255 is far beyond it; both give an empty string.
  EXPECT_EQ(field_key(static_cast<F>(12)), "");
  EXPECT_EQ(field_name(static_cast<F>(255)), "");
}

TEST(SpellExportRequest, ResolvesFields) {
  struct Case {
    const char* label;
    SpellExportPreset preset;
    std::vector<F> fields;
    std::vector<F> expected;
  };
  // Base gives all twelve fields. Minimal drops base_mana, raw_components, mana_mod and
  // formula_version. Any explicit list replaces the preset, and duplicates keep only their first
  // position.
  const std::vector<Case> cases = {
      {"base preset: all twelve in code order",
       SpellExportPreset::Base,
       {},
       {F::Name, F::Description, F::School, F::Category, F::Bitfield, F::BaseMana, F::BaseRangeConstant,
        F::BaseRangeMod, F::Power, F::RawComponents, F::ManaMod, F::FormulaVersion}},
      {"minimal preset: eight",
       SpellExportPreset::Minimal,
       {},
       {F::Name, F::Description, F::School, F::Category, F::Bitfield, F::BaseRangeConstant, F::BaseRangeMod, F::Power}},
      {"explicit fields win over base", SpellExportPreset::Base, {F::Name}, {F::Name}},
      {"explicit fields win over minimal", SpellExportPreset::Minimal, {F::ManaMod}, {F::ManaMod}},
      {"duplicate kept at first position", SpellExportPreset::Base, {F::Power, F::Name, F::Power}, {F::Power, F::Name}},
      {"many duplicates",
       SpellExportPreset::Base,
       {F::School, F::School, F::Name, F::School, F::Name, F::Bitfield},
       {F::School, F::Name, F::Bitfield}},
  };
  for (const Case& c : cases) {
    SpellExportRequest request;
    request.preset = c.preset;
    request.fields = c.fields;
    EXPECT_EQ(request.resolved_fields(), c.expected) << c.label;
    // Resolving leaves the stored field list as it was, duplicates included.
    EXPECT_EQ(request.fields, c.fields) << c.label << ": the request is not changed";
  }
}

// Spell 1 (school 1, category 207), spell 2 (school 2, category 47), spell 3 left at school 0, category 0.
dat::SpellTable filter_table() {
  dat::SpellTable table;
  table.id = dat::SpellTable::FILE_ID;
  table.spells[1].school = 1;
  table.spells[1].category = 207;
  table.spells[2].school = 2;
  table.spells[2].category = 47;
  // The default SpellBase has school 0 and category 0, a school no selector reaches.
  table.spells[3] = dat::SpellBase{};
  return table;
}

TEST(ExportSpells, FiltersBySchoolSelectorAndCategory) {
  struct Case {
    const char* label;
    std::vector<std::uint8_t> schools;
    std::vector<std::uint32_t> categories;
    std::vector<std::uint32_t> expected;
    std::vector<std::uint32_t> school_codes = {};
  };
  // Selector s means school s + 1, and school codes match directly. A spell passes if either
  // school list matches, or both lists are empty, and if its category is listed, or no category
  // list is given.
  const std::vector<Case> cases = {
      {"selector 0 is school 1, category 207", {0}, {207}, {1}},
      {"no filters export everything", {}, {}, {1, 2, 3}},
      {"empty category list does not restrict", {0}, {}, {1}},
      {"empty school list does not restrict", {}, {47}, {2}},
      {"school passes, category not listed", {0}, {47}, {}},
      {"category passes, school not listed", {1}, {207}, {}},
      {"several selectors and categories", {1, 0}, {47, 207}, {1, 2}},
      {"selector 255 is school 256, not school 0", {255}, {}, {}},
      {"category 0 is an ordinary code", {}, {0}, {3}},
      {"school code 2 is the school itself", {}, {}, {2}, {2}},
      {"school code 0 selects what no selector can", {}, {}, {3}, {0}},
      {"school codes and selectors add up", {0}, {}, {1, 2}, {2}},
      {"school codes meet the category filter", {}, {47}, {}, {1}},
  };
  const dat::SpellTable table = filter_table();
  for (const Case& c : cases) {
    SpellExportRequest request;
    request.fields = {F::Name};
    request.schools = c.schools;
    request.categories = c.categories;
    request.school_codes = c.school_codes;
    const SpellExportFile file = export_spells(table, request);
    EXPECT_EQ(exported_ids(file), c.expected) << c.label;
    EXPECT_EQ(file.table_id, dat::SpellTable::FILE_ID) << c.label;
    for (const auto& [id, record] : file.spells) {
      // Only Name is requested and no names were set, so every record is exactly {"name": ""}.
      EXPECT_EQ(record, nlohmann::ordered_json({{"name", ""}})) << c.label << ": spell " << id;
    }
  }
}

TEST(ExportSpells, FilterValuesThatNameNothingAreReported) {
  const dat::SpellTable table = filter_table();  // schools 1, 2, 0; categories 207, 47, 0
  SpellExportRequest request;
  EXPECT_TRUE(unmatched_filters(table, request).empty());

  // Selector 5 means school 6, which is absent and reported once. Selectors 0 and 1 reach schools
  // 1 and 2. Code 0 exists through spell 3, while code 9 and category 48 are absent.
  request.schools = {0, 5, 5, 1};
  request.school_codes = {0, 9};
  request.categories = {47, 48, 207};
  const SpellFilterMisses misses = unmatched_filters(table, request);
  EXPECT_THAT(misses.schools, ElementsAre(5));  // once, though listed twice
  EXPECT_THAT(misses.school_codes, ElementsAre(9U));
  EXPECT_THAT(misses.categories, ElementsAre(48U));
  EXPECT_FALSE(misses.empty());

  // Each value exists, yet no spell has both: nothing is unmatched and the export is empty.
  request = SpellExportRequest{};
  // Each value is checked alone, so school 1 and category 47 both exist even though no single
  // spell has both.
  request.schools = {0};
  request.categories = {47};
  EXPECT_TRUE(unmatched_filters(table, request).empty());
  EXPECT_TRUE(export_spells(table, request).spells.empty());
}

TEST(ExportSpells, RecordsFollowTheResolvedFieldOrder) {
  dat::SpellTable table;
  dat::SpellBase& spell = table.spells[1];
  spell.name = "Flame Bolt";
  spell.description = "Shoots a bolt.";
  spell.school = 1;
  spell.category = 207;
  spell.bitfield = 0xFFFFFFFFU;
  spell.base_mana = 15;
  spell.base_range_constant = 0.5F;
  spell.base_range_mod = 1.25F;
  spell.power = 1;
  spell.raw_components = {7, 0, 3};
  spell.mana_mod = 2;
  spell.formula_version = 4;

  // A default request uses the Base preset with no explicit fields.
  SpellExportRequest request;  // preset Base
  SpellExportFile file = export_spells(table, request);
  // 0xFFFFFFFF is written as the unsigned 4294967295, not as -1.
  EXPECT_EQ(file.spells.at(1).dump(),
            R"({"name":"Flame Bolt","description":"Shoots a bolt.","school":1,"category":207,)"
            R"("bitfield":4294967295,"base_mana":15,"base_range_constant":0.5,"base_range_mod":1.25,)"
            R"("power":1,"raw_components":[7,0,3],"mana_mod":2,"formula_version":4})");

  request.fields = {F::Power, F::RawComponents, F::Name, F::Power, F::School};
  file = export_spells(table, request);
  // The file's field list is the resolved one, so the repeated Power appears once.
  EXPECT_THAT(file.fields, ElementsAre(F::Power, F::RawComponents, F::Name, F::School));
  EXPECT_THAT(record_keys(file.spells.at(1)), ElementsAre("power", "raw_components", "name", "school"));
  EXPECT_EQ(file.spells.at(1).dump(), R"({"power":1,"raw_components":[7,0,3],"name":"Flame Bolt","school":1})");

  request = SpellExportRequest{};
  request.preset = SpellExportPreset::Minimal;
  file = export_spells(table, request);
  EXPECT_THAT(record_keys(file.spells.at(1)), ElementsAre("name", "description", "school", "category", "bitfield",
                                                          "base_range_constant", "base_range_mod", "power"));
}

TEST(ExportSpells, IntegersStayUnsignedAndFloatsWidenExactly) {
  dat::SpellTable table;
  table.spells[1].bitfield = 0xFFFFFFFFU;
  table.spells[1].base_range_constant = 0.1F;
  const SpellExportFile file = export_spells(table, SpellExportRequest{});
  const nlohmann::ordered_json& record = file.spells.at(1);
  for (const char* key : {"school", "category", "bitfield", "base_mana", "power", "mana_mod", "formula_version"}) {
    EXPECT_TRUE(record.at(key).is_number_unsigned()) << key;
  }
  EXPECT_EQ(record.at("bitfield").get<std::uint64_t>(), 0xFFFFFFFFU);
  ASSERT_TRUE(record.at("base_range_constant").is_number_float());
  // The float is widened to double as is, so the exported value equals the widened float rather
  // than the decimal 0.1.
  EXPECT_EQ(record.at("base_range_constant").get<double>(), static_cast<double>(0.1F));  // not 0.1
}

TEST(ExportSpells, NonFiniteFloatsBecomeNullAndZeroStaysANumber) {
  struct Case {
    float value;
    bool is_null;
  };
  // Infinities and NaN become null. Zero, the largest float and the smallest denormal stay numbers
  // with their exact widened values.
  const std::vector<Case> cases = {
      {std::numeric_limits<float>::infinity(), true},  {-std::numeric_limits<float>::infinity(), true},
      {std::numeric_limits<float>::quiet_NaN(), true}, {0.0F, false},
      {std::numeric_limits<float>::max(), false},      {std::numeric_limits<float>::denorm_min(), false},
  };
  for (const Case& c : cases) {
    dat::SpellTable table;
    table.spells[1].base_range_mod = c.value;
    table.spells[1].base_range_constant = c.value;
    SpellExportRequest request;
    request.fields = {F::BaseRangeMod, F::BaseRangeConstant};
    const SpellExportFile file = export_spells(table, request);
    const nlohmann::ordered_json& record = file.spells.at(1);
    for (const char* key : {"base_range_mod", "base_range_constant"}) {
      const nlohmann::ordered_json& value = record.at(key);
      if (c.is_null) {
        EXPECT_TRUE(value.is_null()) << key << " " << c.value;
      } else {
        ASSERT_TRUE(value.is_number_float()) << key << " " << c.value;
        EXPECT_EQ(value.get<double>(), static_cast<double>(c.value)) << key;
      }
    }
  }

  dat::SpellTable table;
  table.spells[1].base_range_mod = 0.0F;
  SpellExportRequest request;
  request.fields = {F::BaseRangeMod};
  // Zero is written as 0.0, so it stays a float rather than turning into the integer 0.
  EXPECT_EQ(export_spells(table, request).spells.at(1).dump(), R"({"base_range_mod":0.0})");
}

TEST(ExportSpells, DefaultRawComponentsAreEightZeros) {
  dat::SpellTable table;
  table.spells[9] = dat::SpellBase{};
  SpellExportRequest request;
  request.fields = {F::RawComponents};
  const SpellExportFile file = export_spells(table, request);
  // A default-constructed SpellBase exports eight unsigned zeros for raw_components.
  const nlohmann::ordered_json& components = file.spells.at(9).at("raw_components");
  ASSERT_TRUE(components.is_array());
  ASSERT_EQ(components.size(), 8U);
  for (const auto& entry : components) {
    EXPECT_TRUE(entry.is_number_unsigned());
    EXPECT_EQ(entry.get<std::uint32_t>(), 0U);
  }
}

TEST(ExportSpells, SpellsComeOutInAscendingIdOrder) {
  dat::SpellTable table;
  table.id = 0x0E00000EU;
  // Ids are inserted out of order, and power is set to the id so each record names its own spell.
  for (const std::uint32_t id : {5U, 3U, 10U, 9U}) table.spells[id].power = id;
  SpellExportRequest request;
  request.fields = {F::Power};
  const SpellExportFile file = export_spells(table, request);
  // Keys come out in numeric order, with 9 before 10, where a string sort would put "10" before
  // "3". table_id is written in decimal.
  EXPECT_THAT(exported_ids(file), ElementsAre(3U, 5U, 9U, 10U));

  // Numeric order survives into the document ("9" before "10").
  EXPECT_EQ(to_json(file).dump(), R"({"table_id":234881038,"fields":["power"],)"
                                  R"("spells":{"3":{"power":3},"5":{"power":5},"9":{"power":9},"10":{"power":10}}})");
}

TEST(ExportSpells, UnknownCodesInTheFieldListAreDropped) {
  dat::SpellTable table;
  table.spells[1].power = 7;
  SpellExportRequest request;
  // Codes 200 and 12 name no field, so they vanish from both the file's field list and every
  // record.
  request.fields = {static_cast<F>(200), F::Power, static_cast<F>(12)};
  const SpellExportFile file = export_spells(table, request);
  EXPECT_THAT(file.fields, ElementsAreArray({F::Power}));
  EXPECT_EQ(file.spells.at(1).dump(), R"({"power":7})");
}

}  // namespace
}  // namespace quillmarsh::tools
