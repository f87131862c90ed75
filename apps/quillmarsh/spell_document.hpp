// The documents `spells` prints (and the demo writes to a file): the export of a table's spells, and
// the whole table in its JSON interchange form.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "cli_support.hpp"
#include "quillmarsh/dat/file_type/spell_table.hpp"

namespace quillmarsh::cli {

struct SpellsOptions {
  std::optional<std::filesystem::path> source;  // any source, recognised by what it holds; "-": stdin
  std::optional<std::filesystem::path> table;   // --table: a table in the JSON interchange form; "-": stdin
  bool dump_table = false;
  std::string preset = "base";
  std::vector<std::string> fields;
  std::vector<std::uint32_t> schools;
  std::vector<std::uint32_t> school_codes;
  std::vector<std::uint32_t> categories;
  std::optional<std::filesystem::path> output;
};

// The field keys, comma-separated, for help texts and errors.
std::string field_keys_list();

// The table the options name: `source` by its content, else `table` as JSON.
tl::expected<dat::SpellTable, std::string> spell_table_of(const SpellsOptions& options);

struct SpellDocument {
  std::string text;                   // ends with a newline
  std::size_t spells = 0;             // exported spells (the whole table's, for a dump)
  std::vector<std::string> warnings;  // filters that name nothing in the table; an empty export
};

// The export of the spells the options select.
tl::expected<SpellDocument, std::string> export_spell_document(const SpellsOptions& options);
// The whole table, every member, in the JSON interchange form.
tl::expected<SpellDocument, std::string> dump_spell_table_document(const SpellsOptions& options);

}  // namespace quillmarsh::cli
