// The subcommands. Each has a function that registers it with the command-line parser; a registered
// subcommand, when chosen, stores in `runner` the work to do after parsing, which returns the exit
// code. The listing and the spell document are also printed by the demo, into files.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "cli_support.hpp"

namespace quillmarsh::cli {

using Runner = std::function<int()>;

// --- pack (alias dat2qma) ---
void add_pack_command(CLI::App& app, const Globals& globals, Runner& runner);

// --- ls ---
struct ListTotals {
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t stored_size = 0;
  std::uint64_t compressed = 0;
};
void add_ls_command(CLI::App& app, const Globals& globals, Runner& runner);
// The text listing of `archive` written to `out`; the totals are returned as well.
tl::expected<ListTotals, std::string> list_archive(const std::filesystem::path& archive,
                                                   const std::optional<std::string>& namespace_, bool json,
                                                   std::FILE* out);

// --- cat ---
void add_cat_command(CLI::App& app, const Globals& globals, Runner& runner);

// --- extract ---
void add_extract_command(CLI::App& app, const Globals& globals, Runner& runner);

// --- verify ---
void add_verify_command(CLI::App& app, const Globals& globals, Runner& runner);

// --- shard ---
void add_shard_command(CLI::App& app, const Globals& globals, Runner& runner);

// --- spells ---
struct SpellsOptions {
  std::filesystem::path table;
  std::string preset = "base";
  std::vector<std::string> fields;
  std::vector<std::uint32_t> schools;
  std::vector<std::uint32_t> categories;
  std::optional<std::filesystem::path> output;
};
// The export document as text, and the number of spells exported.
tl::expected<std::pair<std::string, std::size_t>, std::string> export_spell_document(const SpellsOptions& options);
void add_spells_command(CLI::App& app, const Globals& globals, Runner& runner);

// --- inspect ---
void add_inspect_command(CLI::App& app, const Globals& globals, Runner& runner);

// --- demo ---
void add_demo_command(CLI::App& app, const Globals& globals, Runner& runner);

}  // namespace quillmarsh::cli
