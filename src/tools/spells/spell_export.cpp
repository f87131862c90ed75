/*
 * Exports a spell table as JSON records. A request resolves its field list, either given
 * explicitly or taken from a preset, with duplicates and unknown codes removed, and filters spells
 * by school and category. export_spells builds one insertion-ordered JSON object per passing
 * spell, keyed by spell id, and to_json wraps them with the table id and the field keys. Field
 * codes map to keys and display names by index, and unmatched_filters reports filter values that
 * no spell in the table has.
 */
#include "quillmarsh/tools/spell_export.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <type_traits>
#include <unordered_set>

namespace quillmarsh::tools {
namespace {

using Json = nlohmann::ordered_json;

// Indexed by field code.
constexpr std::array<std::string_view, SPELL_EXPORT_FIELD_COUNT> FIELD_KEYS = {
    "name",      "description",         "school",         "category", "bitfield",
    "base_mana", "base_range_constant", "base_range_mod", "power",    "raw_components",
    "mana_mod",  "formula_version",
};
// Indexed by field code like FIELD_KEYS, in the same order.
constexpr std::array<std::string_view, SPELL_EXPORT_FIELD_COUNT> FIELD_NAMES = {
    "Name",         "Description", "School",        "Category", "Bitfield",       "BaseMana", "BaseRangeConstant",
    "BaseRangeMod", "Power",       "RawComponents", "ManaMod",  "FormulaVersion",
};

// The base preset: the twelve fields listed in FIELD_KEYS.
constexpr std::array<SpellExportField, 12> BASE_FIELDS = {
    SpellExportField::Name,
    SpellExportField::Description,
    SpellExportField::School,
    SpellExportField::Category,
    SpellExportField::Bitfield,
    SpellExportField::BaseMana,
    SpellExportField::BaseRangeConstant,
    SpellExportField::BaseRangeMod,
    SpellExportField::Power,
    SpellExportField::RawComponents,
    SpellExportField::ManaMod,
    SpellExportField::FormulaVersion,
};
// The minimal preset leaves out BaseMana, RawComponents, ManaMod and FormulaVersion.
constexpr std::array<SpellExportField, 8> MINIMAL_FIELDS = {
    SpellExportField::Name,         SpellExportField::Description, SpellExportField::School,
    SpellExportField::Category,     SpellExportField::Bitfield,    SpellExportField::BaseRangeConstant,
    SpellExportField::BaseRangeMod, SpellExportField::Power,
};

// Codes at or above the count are refused, which guards every indexing of the key and name arrays.
bool is_known(SpellExportField field) { return static_cast<std::size_t>(field) < SPELL_EXPORT_FIELD_COUNT; }

// Widened exactly to double; JSON has no NaN or infinity, so those become null.
Json float_value(float value) {
  // A float widens to double without loss, so a finite value keeps its exact value.
  const double wide = static_cast<double>(value);
  if (!std::isfinite(wide)) return Json(nullptr);
  return Json(wide);
}

Json field_value(const dat::SpellBase& spell, SpellExportField field) {
  switch (field) {
    case SpellExportField::Name:
      return Json(spell.name);
    case SpellExportField::Description:
      return Json(spell.description);
    case SpellExportField::School:
      return Json(spell.school);
    case SpellExportField::Category:
      return Json(spell.category);
    case SpellExportField::Bitfield:
      return Json(spell.bitfield);
    case SpellExportField::BaseMana:
      return Json(spell.base_mana);
    case SpellExportField::BaseRangeConstant:
      return float_value(spell.base_range_constant);
    case SpellExportField::BaseRangeMod:
      return float_value(spell.base_range_mod);
    case SpellExportField::Power:
      return Json(spell.power);
    case SpellExportField::RawComponents: {
      Json components = Json::array();
      // The components become a JSON array of unsigned numbers, in their stored order.
      for (const std::uint32_t component : spell.raw_components) components.push_back(component);
      return components;
    }
    case SpellExportField::ManaMod:
      return Json(spell.mana_mod);
    case SpellExportField::FormulaVersion:
      return Json(spell.formula_version);
  }
  return Json(nullptr);  // unreachable: export_spells drops unknown codes
}

template <class List, class Value>
bool listed(const List& list, const Value& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// A spell must pass both the school filter and the category filter; an empty filter passes every
// spell.
bool passes_filters(const dat::SpellBase& spell, const SpellExportRequest& request) {
  if (!request.schools.empty() || !request.school_codes.empty()) {
    // The two school lists combine: a spell passes when either list matches. An entry k of
    // `schools` matches school k + 1, so k = 0 matches school 1.
    const bool school_listed = std::any_of(request.schools.begin(), request.schools.end(), [&](std::uint8_t k) {
      // k is widened before adding 1, so k = 255 gives 256 rather than wrapping.
      return spell.school == static_cast<std::uint32_t>(k) + 1U;
    });
    if (!school_listed && !listed(request.school_codes, spell.school)) return false;
  }
  if (!request.categories.empty()) {
    if (!listed(request.categories, spell.category)) return false;
  }
  return true;
}

}  // namespace

std::string_view field_key(SpellExportField field) {
  // Unknown codes give an empty view rather than indexing past the array.
  return is_known(field) ? FIELD_KEYS[static_cast<std::size_t>(field)] : std::string_view{};
}

std::string_view field_name(SpellExportField field) {
  return is_known(field) ? FIELD_NAMES[static_cast<std::size_t>(field)] : std::string_view{};
}

std::optional<SpellExportField> field_from_key(std::string_view key) {
  // A linear search returning the code of the first matching key; unknown keys give nullopt.
  for (std::size_t code = 0; code < FIELD_KEYS.size(); ++code) {
    if (FIELD_KEYS[code] == key) return static_cast<SpellExportField>(code);
  }
  return std::nullopt;
}

std::span<const SpellExportField> preset_fields(SpellExportPreset preset) {
  // Every preset other than Minimal gives the base fields.
  if (preset == SpellExportPreset::Minimal) return MINIMAL_FIELDS;
  return BASE_FIELDS;
}

std::vector<SpellExportField> SpellExportRequest::resolved_fields() const {
  // An explicit field list replaces the preset entirely.
  const std::span<const SpellExportField> source = fields.empty() ? preset_fields(preset) : std::span(fields);
  std::vector<SpellExportField> resolved;
  resolved.reserve(source.size());
  for (const SpellExportField field : source) {
    // Duplicates are dropped, keeping each field's first position: [Power, Name, Power] becomes
    // [Power, Name].
    if (std::find(resolved.begin(), resolved.end(), field) == resolved.end()) resolved.push_back(field);
  }
  return resolved;
}

SpellExportFile export_spells(const dat::SpellTable& table, const SpellExportRequest& request) {
  SpellExportFile file;
  file.table_id = table.id;
  file.fields = request.resolved_fields();
  // Unknown codes are removed after resolving, so field_value only ever sees known fields.
  std::erase_if(file.fields, [](SpellExportField field) { return !is_known(field); });

  for (const auto& [id, spell] : table.spells) {
    if (!passes_filters(spell, request)) continue;
    Json record = Json::object();
    for (const SpellExportField field : file.fields) {
      // ordered_json keeps insertion order, so each record's members follow the order of
      // file.fields.
      record[std::string(field_key(field))] = field_value(spell, field);
    }
    // insert_or_assign keys the record by spell id, overwriting any record already under that id.
    file.spells.insert_or_assign(id, std::move(record));
  }
  return file;
}

// Collects every school and category present in the table, then reports each filter value found in
// none of them, once each, in request order. School entries k are matched as k + 1, as in
// passes_filters.
SpellFilterMisses unmatched_filters(const dat::SpellTable& table, const SpellExportRequest& request) {
  std::unordered_set<std::uint32_t> schools;
  std::unordered_set<std::uint32_t> categories;
  for (const auto& [id, spell] : table.spells) {
    schools.insert(spell.school);
    categories.insert(spell.category);
  }
  SpellFilterMisses misses;
  for (const std::uint8_t k : request.schools) {
    if (!schools.contains(static_cast<std::uint32_t>(k) + 1U) && !listed(misses.schools, k))
      misses.schools.push_back(k);
  }
  for (const std::uint32_t code : request.school_codes) {
    if (!schools.contains(code) && !listed(misses.school_codes, code)) misses.school_codes.push_back(code);
  }
  for (const std::uint32_t category : request.categories) {
    if (!categories.contains(category) && !listed(misses.categories, category)) misses.categories.push_back(category);
  }
  return misses;
}

namespace {

// `File` is SpellExportFile& or const SpellExportFile&: the records are moved out of the one, copied
// out of the other.
template <class File>
Json document_of(File& file) {
  Json keys = Json::array();
  // The field keys come in the same order as each record's members.
  for (const SpellExportField field : file.fields) keys.push_back(field_key(field));
  // The ids come from an ordered map, so they are unique and already in order: each spell is appended
  // to the object's members (ordered_json's object type is a vector of pairs, public interface and
  // all). `spells[key] = ...` would search the members added before it: quadratic in the spell count.
  Json::object_t members;
  members.reserve(file.spells.size());
  for (auto& [id, record] : file.spells) {
    if constexpr (std::is_const_v<File>) {
      members.emplace_back(std::to_string(id), record);
    } else {
      members.emplace_back(std::to_string(id), std::move(record));
    }
  }
  Json spells(std::move(members));

  Json document = Json::object();
  // The document's members are table_id, fields and spells, in that order.
  document["table_id"] = file.table_id;
  document["fields"] = std::move(keys);
  document["spells"] = std::move(spells);
  return document;
}

}  // namespace

// With a const file, document_of copies each record.
nlohmann::ordered_json to_json(const SpellExportFile& file) { return document_of(file); }

// Inside this overload `file` is a non-const lvalue, so document_of receives SpellExportFile& and
// moves each record out.
nlohmann::ordered_json to_json(SpellExportFile&& file) { return document_of(file); }

}  // namespace quillmarsh::tools
