// spells --table TABLE.json [--preset base|minimal] [--fields name,power,...] [--school K]...
//        [--category C]... [-o OUT.json]
//
// --school takes the export's school selector: K stands for school code K + 1 (--school 0 selects the
// spells of school 1). Without --school or --category, that axis is not filtered.
#include <fmt/format.h>

#include "commands.hpp"
#include "quillmarsh/tools/atomic_file.hpp"
#include "quillmarsh/tools/spell_export.hpp"
#include "spell_document.hpp"

namespace quillmarsh::cli {

namespace {

int run_spells(const SpellsOptions& options, const Globals& globals) {
  auto document = export_spell_document(options);
  if (!document) return fail(document.error());
  if (options.output) {
    auto written = tools::write_file_atomically(*options.output, document->first);
    if (!written) return fail(written.error());
    print_summary(globals, fmt::format("exported {} spells to {}", document->second, options.output->string()));
    return EXIT_OK;
  }
  fmt::print("{}", document->first);
  return std::fflush(stdout) == 0 ? EXIT_OK : fail("cannot write to standard output");
}

}  // namespace

void add_spells_command(CLI::App& app, const Globals& globals, Runner& runner) {
  auto options = std::make_shared<SpellsOptions>();
  CLI::App* cmd = app.add_subcommand("spells", "Export spell records as one JSON document");
  cmd->add_option("--table", options->table, "Spell table in the JSON interchange form")->required();
  cmd->add_option("--preset", options->preset, "Field preset when --fields is not given")
      ->check(CLI::IsMember({"base", "minimal"}))
      ->default_str("base");
  cmd->add_option("--fields", options->fields, "Comma-separated fields: " + field_keys_list())
      ->delimiter(',')
      ->check(CLI::Validator(
          [](std::string& key) {
            return tools::field_from_key(key) ? std::string() : "unknown spell field '" + key + "'";
          },
          "FIELD"));
  cmd->add_option("--school", options->schools,
                  "School selector K (repeatable): K stands for school code K+1, so 0 selects school 1")
      ->check(CLI::Range(0, 255));
  cmd->add_option("--category", options->categories, "Category code C (repeatable)");
  cmd->add_option("-o,--output", options->output, "Write the document here (atomically) instead of stdout");
  cmd->callback(
      [options, &globals, &runner] { runner = [options, &globals] { return run_spells(*options, globals); }; });
}

}  // namespace quillmarsh::cli
