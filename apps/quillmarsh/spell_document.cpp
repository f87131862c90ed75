// The spell documents: the request from the options, the table from its source.
#include "spell_document.hpp"

#include <fmt/format.h>

#include "quillmarsh/tools/spell_export.hpp"
#include "quillmarsh/tools/spell_table_json.hpp"
#include "quillmarsh/tools/spell_table_source.hpp"

namespace quillmarsh::cli {

namespace {

// What the user is told about filters that name nothing, and about an export without spells.
std::vector<std::string> export_warnings(const dat::SpellTable& table, const tools::SpellExportRequest& request,
                                         const tools::SpellExportFile& file) {
  std::vector<std::string> warnings;
  const tools::SpellFilterMisses misses = tools::unmatched_filters(table, request);
  for (const std::uint8_t k : misses.schools) {
    // The option value is one below the school it names in the table: a miss for --school 2 reads
    // "no spell has school 3".
    warnings.push_back(fmt::format("--school {} names no school of the table (no spell has school {})", k, k + 1));
  }
  for (const std::uint32_t code : misses.school_codes) {
    warnings.push_back(
        fmt::format("--school-code {} names no school of the table (no spell has school {})", code, code));
  }
  for (const std::uint32_t category : misses.categories) {
    warnings.push_back(
        fmt::format("--category {} names no category of the table (no spell has category {})", category, category));
  }
  // An empty export gets one warning, telling an empty table apart from filters that exclude every
  // spell.
  if (file.spells.empty()) {
    warnings.emplace_back(table.spells.empty() ? "the table holds no spells; the export is empty"
                                               : "no spell passes the filters; the export is empty");
  }
  return warnings;
}

}  // namespace

// Each index from 0 up to SPELL_EXPORT_FIELD_COUNT is cast to a field, so the fields must run
// contiguously from 0; the separator goes before every key but the first, giving "a, b, c".
std::string field_keys_list() {
  std::string keys;
  for (std::size_t i = 0; i < tools::SPELL_EXPORT_FIELD_COUNT; ++i) {
    if (!keys.empty()) keys += ", ";
    keys += tools::field_key(static_cast<tools::SpellExportField>(i));
  }
  return keys;
}

tl::expected<dat::SpellTable, std::string> spell_table_of(const SpellsOptions& options) {
  // A source, when given, wins over --table; "-" reads either from standard input.
  if (options.source) {
    auto table = *options.source == "-" ? tools::load_spell_table_from_standard_input(false)
                                        : tools::load_spell_table(*options.source);
    if (!table) return tl::unexpected(table.error().to_string());
    return std::move(*table);
  }
  // With neither a source nor --table there is nothing to load.
  if (!options.table) return tl::unexpected(std::string("no spell table given"));
  auto table = *options.table == "-" ? tools::load_spell_table_from_standard_input(true)
                                     : tools::load_spell_table_json(*options.table);
  if (!table) return tl::unexpected(table.error().to_string());
  return std::move(*table);
}

tl::expected<SpellDocument, std::string> export_spell_document(const SpellsOptions& options) {
  tools::SpellExportRequest request;
  // Any preset other than "minimal" selects Base.
  request.preset = options.preset == "minimal" ? tools::SpellExportPreset::Minimal : tools::SpellExportPreset::Base;
  for (const std::string& key : options.fields) {
    const auto field = tools::field_from_key(key);
    // The first unknown key stops the request, and the error lists every valid key.
    if (!field) return tl::unexpected(fmt::format("unknown spell field '{}' (fields: {})", key, field_keys_list()));
    request.fields.push_back(*field);
  }
  for (const std::uint32_t k : options.schools) request.schools.push_back(static_cast<std::uint8_t>(k));
  request.school_codes = options.school_codes;
  request.categories = options.categories;

  // The table is loaded only after the fields are checked, so a bad field key fails without
  // reading any input.
  auto table = spell_table_of(options);
  if (!table) return tl::unexpected(std::move(table.error()));
  tools::SpellExportFile file = tools::export_spells(*table, request);
  SpellDocument document;
  // The warnings and the spell count are taken before `file` is moved into to_json, since the move
  // leaves it unusable.
  document.warnings = export_warnings(*table, request, file);
  document.spells = file.spells.size();
  document.text = dump_json(tools::to_json(std::move(file))) + "\n";
  return document;
}

// The dump ignores the preset, fields and filters and writes the whole table.
tl::expected<SpellDocument, std::string> dump_spell_table_document(const SpellsOptions& options) {
  auto table = spell_table_of(options);
  if (!table) return tl::unexpected(std::move(table.error()));
  SpellDocument document;
  document.spells = table->spells.size();
  document.text = tools::spell_table_to_json(*table) + "\n";
  return document;
}

}  // namespace quillmarsh::cli
