// The quillmarsh program: subcommands in the style of git, each in its own cmd_*.cpp.
//
// Exit codes: 0 success, 1 failure (or problems found), 2 usage error.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <exception>
#include <new>
#include <sstream>
#include <string_view>

#include "cli_support.hpp"
#include "commands.hpp"
#include "signals.hpp"

#ifndef QUILLMARSH_VERSION
#define QUILLMARSH_VERSION "0"
#endif

namespace {

using namespace quillmarsh::cli;

// With --json a failure is a JSON document on standard output as well, unless the command has begun
// its own document (which then says what failed).
int with_json_error(int code, bool json) {
  if (code != EXIT_OK && json && !standard_output_written()) write_text(stdout, json_error_document());
  return code;
}

bool json_in_arguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--") return false;
    if (std::string_view(argv[i]) == "--json") return true;
  }
  return false;
}

int usage_error(std::string_view text, bool json) {
  print_error(text);
  print_note("run 'quillmarsh --help' or 'quillmarsh <command> --help' for usage");
  return with_json_error(EXIT_USAGE, json);
}

// Parses the command line and runs the chosen command; the exit code.
int run(CLI::App& app, Runner& runner, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {  // --help, --version: written as any other output, and checked
      std::ostringstream out;
      std::ostringstream err;
      const int code = app.exit(e, out, err);
      write_text(stdout, out.str());
      write_text(stderr, err.str());
      return code;
    }
    if (auto unknown = unknown_subcommand_error(app, argc, argv)) return usage_error(*unknown, false);
    return usage_error(e.what(), json_in_arguments(argc, argv));
  }
  const bool json = json_requested(app);
  if (auto empty = empty_value_error(app)) return usage_error(*empty, json);
  if (!runner) return EXIT_USAGE;
  const std::string command = app.get_subcommands().empty() ? "" : app.get_subcommands().front()->get_name();
  try {
    return with_json_error(runner(), json);
  } catch (const std::bad_alloc&) {
    return with_json_error(fail(fmt::format("out of memory while running {}", command)), json);
  } catch (const std::exception& e) {  // a dependency that throws (JSON, filesystem)
    return with_json_error(fail(e.what()), json);
  }
}

}  // namespace

int main(int argc, char** argv) {
  remove_temp_files_on_fatal_signals();
  Globals globals;
  Runner runner;

  CLI::App app{"quillmarsh: pack, inspect, verify, shard and export the content files of the game client.",
               "quillmarsh"};
  app.set_version_flag("--version", std::string("quillmarsh ") + QUILLMARSH_VERSION);
  app.add_flag("-q,--quiet", globals.quiet, "No progress line and no summary on stderr");
  app.fallthrough();  // --quiet is accepted after the subcommand too
  app.require_subcommand(1);

  add_pack_command(app, globals, runner);
  add_ls_command(app, globals, runner);
  add_cat_command(app, globals, runner);
  add_extract_command(app, globals, runner);
  add_verify_command(app, globals, runner);
  add_shard_command(app, globals, runner);
  add_spells_command(app, globals, runner);
  add_inspect_command(app, globals, runner);
  add_demo_command(app, globals, runner);
  add_texture_command(app, globals, runner);
  add_deps_command(app, globals, runner);
  add_info_command(app, globals, runner);
  add_diff_command(app, globals, runner);
  add_help_command(app, globals, runner);

  const int code = run(app, runner, argc, argv);
  // Everything a command promised on standard output must have arrived there.
  if (!finish_standard_output() && code == EXIT_OK) return EXIT_FAILURE_;
  return code;
}
