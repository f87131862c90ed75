// The document `spells` prints (and the demo writes to a file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "cli_support.hpp"

namespace quillmarsh::cli {

struct SpellsOptions {
  std::filesystem::path table;
  std::string preset = "base";
  std::vector<std::string> fields;
  std::vector<std::uint32_t> schools;
  std::vector<std::uint32_t> categories;
  std::optional<std::filesystem::path> output;
};

// The field keys, comma-separated, for help texts and errors.
std::string field_keys_list();

// The export document as text, and the number of spells exported.
tl::expected<std::pair<std::string, std::size_t>, std::string> export_spell_document(const SpellsOptions& options);

}  // namespace quillmarsh::cli
