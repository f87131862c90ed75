// The subcommands. Each has a function that registers it with the command-line parser; a registered
// subcommand, when chosen, stores in `runner` the work to do after parsing, which returns the exit
// code. Commands do not call each other: what two of them share lives in the library or, for
// printing, in a helper of its own (archive_listing, spell_document).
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
void add_ls_command(CLI::App& app, const Globals& globals, Runner& runner);

// --- cat ---
void add_cat_command(CLI::App& app, const Globals& globals, Runner& runner);

// --- extract ---
void add_extract_command(CLI::App& app, const Globals& globals, Runner& runner);

// --- verify ---
void add_verify_command(CLI::App& app, const Globals& globals, Runner& runner);

// --- shard ---
void add_shard_command(CLI::App& app, const Globals& globals, Runner& runner);

// --- spells ---
void add_spells_command(CLI::App& app, const Globals& globals, Runner& runner);

// --- inspect ---
void add_inspect_command(CLI::App& app, const Globals& globals, Runner& runner);

// --- texture ---
void add_texture_command(CLI::App& app, const Globals& globals, Runner& runner);

// --- deps ---
void add_deps_command(CLI::App& app, const Globals& globals, Runner& runner);

// --- info ---
void add_info_command(CLI::App& app, const Globals& globals, Runner& runner);

// --- diff ---
void add_diff_command(CLI::App& app, const Globals& globals, Runner& runner);

// --- demo ---
void add_demo_command(CLI::App& app, const Globals& globals, Runner& runner);

// --- help ---
void add_help_command(CLI::App& app, const Globals& globals, Runner& runner);

}  // namespace quillmarsh::cli
