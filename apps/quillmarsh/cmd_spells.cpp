// spells SOURCE [--preset base|minimal] [--fields name,power,...] [--school K]... [--school-code N]...
//        [--category C]... [-o OUT.json]
// spells --dump-table SOURCE [-o OUT.json]
//
// SOURCE is a portal DAT file, a QMA archive, a content directory, the spell table file or its JSON
// interchange form, told apart by what it holds; `--table TABLE.json` names a JSON table explicitly.
// "-" as SOURCE or TABLE reads the table (file or JSON; JSON for --table) from standard input, and as
// OUT writes the document to standard output, as without -o.
// --school takes the export's school selector: K stands for school code K + 1 (--school 0 selects the
// spells of school 1); --school-code takes the school's own code. Without --school, --school-code or
// --category, that axis is not filtered.
#include <fmt/format.h>

#include "commands.hpp"
#include "quillmarsh/tools/atomic_file.hpp"
#include "quillmarsh/tools/spell_export.hpp"
#include "spell_document.hpp"

namespace quillmarsh::cli {

namespace {

int run_spells(const SpellsOptions& options, const Globals& globals) {
  const bool to_file = options.output && *options.output != "-";
  if (to_file) {
    if (auto usable = tools::check_output_path(*options.output); !usable) return fail(usable.error());
  }
  auto document = options.dump_table ? dump_spell_table_document(options) : export_spell_document(options);
  if (!document) return fail(document.error());
  for (const std::string& warning : document->warnings) print_warning(globals, warning);
  if (to_file) {
    auto written = tools::write_file_atomically(*options.output, document->text);
    if (!written) return fail(written.error());
    print_summary(globals, fmt::format("{} {} spells to {}", options.dump_table ? "dumped the table of" : "exported",
                                       document->spells, options.output->string()));
    return EXIT_OK;
  }
  print_out("{}", document->text);
  return EXIT_OK;
}

}  // namespace

void add_spells_command(CLI::App& app, const Globals& globals, Runner& runner) {
  auto options = std::make_shared<SpellsOptions>();
  CLI::App* cmd = app.add_subcommand("spells", "Export spell records as one JSON document, or dump the spell table");
  CLI::Option* source =
      cmd->add_option("SOURCE", options->source,
                      "Portal DAT file, QMA archive, content directory, spell table file or JSON table "
                      "(recognised by content); - reads the table from stdin");
  cmd->add_option("--table", options->table, "Spell table in the JSON interchange form; - reads it from stdin")
      ->excludes(source);
  CLI::Option* dump =
      cmd->add_flag("--dump-table", options->dump_table, "Print the whole table, every member, as JSON");
  cmd->add_option("--preset", options->preset, "Field preset when --fields is not given")
      ->check(CLI::IsMember({"base", "minimal"}))
      ->default_str("base")
      ->excludes(dump);
  cmd->add_option("--fields", options->fields, "Comma-separated fields: " + field_keys_list())
      ->delimiter(',')
      ->check(CLI::Validator(
          [](std::string& key) {
            return tools::field_from_key(key) ? std::string() : "unknown spell field '" + key + "'";
          },
          "FIELD"))
      ->excludes(dump);
  cmd->add_option("--school", options->schools,
                  "School selector K (repeatable): K stands for school code K+1, so 0 selects school 1")
      ->check(CLI::Range(0, 255))
      ->excludes(dump);
  cmd->add_option("--school-code", options->school_codes, "School code N, the school's own code (repeatable)")
      ->excludes(dump);
  cmd->add_option("--category", options->categories, "Category code C (repeatable)")->excludes(dump);
  cmd->add_option("-o,--output", options->output,
                  "Write the document here (atomically) instead of stdout; - is stdout");
  cmd->callback([options, &globals, &runner] {
    if (!options->source && !options->table) throw CLI::RequiredError("SOURCE or --table");
    runner = [options, &globals] { return run_spells(*options, globals); };
  });
}

}  // namespace quillmarsh::cli
