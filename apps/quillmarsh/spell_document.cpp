// The spell export document: the request from the options, the table from its JSON file.
#include "spell_document.hpp"

#include <fmt/format.h>

#include "quillmarsh/tools/spell_export.hpp"
#include "quillmarsh/tools/spell_table_json.hpp"

namespace quillmarsh::cli {

std::string field_keys_list() {
  std::string keys;
  for (std::size_t i = 0; i < tools::SPELL_EXPORT_FIELD_COUNT; ++i) {
    if (!keys.empty()) keys += ", ";
    keys += tools::field_key(static_cast<tools::SpellExportField>(i));
  }
  return keys;
}

tl::expected<std::pair<std::string, std::size_t>, std::string> export_spell_document(const SpellsOptions& options) {
  tools::SpellExportRequest request;
  request.preset = options.preset == "minimal" ? tools::SpellExportPreset::Minimal : tools::SpellExportPreset::Base;
  for (const std::string& key : options.fields) {
    const auto field = tools::field_from_key(key);
    if (!field) return tl::unexpected(fmt::format("unknown spell field '{}' (fields: {})", key, field_keys_list()));
    request.fields.push_back(*field);
  }
  for (const std::uint32_t k : options.schools) request.schools.push_back(static_cast<std::uint8_t>(k));
  request.categories = options.categories;

  auto text = read_whole_file(options.table);
  if (!text) return tl::unexpected(std::move(text.error()));
  auto table = tools::spell_table_from_json(*text);
  if (!table) return tl::unexpected(fmt::format("{}: {}", options.table.string(), table.error().to_string()));
  const tools::SpellExportFile file = tools::export_spells(*table, request);
  return std::make_pair(dump_json(tools::to_json(file)) + "\n", file.spells.size());
}

}  // namespace quillmarsh::cli
