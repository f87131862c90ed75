// pack (alias dat2qma) -o OUT.qma [--profile full|pruned|micro] [--namespace NS] [--hint NS]
//      [--no-compress] [--level N] [--no-derive] [--no-digest] [--tree] [-j N] [-v] [--replace]
//      [--drop NS:ID[-ID]]... INPUT...
//
// The packing itself is tools::pack (see quillmarsh/tools/pack.hpp); this reads the options, draws
// the progress line and prints the summary.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "commands.hpp"
#include "quillmarsh/tools/available_cores.hpp"
#include "quillmarsh/tools/pack.hpp"

namespace quillmarsh::cli {

namespace {

// Parser state for pack: no_compress, no_derive and verbose are turned into the positive fields
// compress, derive and list_skipped of options by run_pack, and drop keeps each rule's text so
// that the warning can quote the rule whose count dropped_by_rule[r] is zero.
struct PackCommand {
  tools::PackOptions options;
  bool no_compress = false;
  bool no_derive = false;
  bool verbose = false;
  std::vector<std::string> drop;  // as typed, for the warning about a rule that left nothing out
};

// The --profile option accepts only these three keys, so PROFILES.at in its callback always finds
// the name.
const std::map<std::string, tools::ConversionProfile> PROFILES = {
    {"full", tools::ConversionProfile::Full},
    {"pruned", tools::ConversionProfile::Pruned},
    {"micro", tools::ConversionProfile::Micro},
};

// Reverse lookup by a linear scan of PROFILES; a profile with no name in the map prints as "?".
std::string_view profile_name(tools::ConversionProfile profile) {
  for (const auto& [name, value] : PROFILES) {
    if (value == profile) return name;
  }
  return "?";
}

// Builds the one summary line: each clause after the first is added only when its count is above
// zero, with "s" for any count other than 1 (1 input, 2 inputs). When nothing was derived although
// derive was on, the kinematics are reported as carried over from the input archive.
std::string describe(const tools::PackSummary& s, const tools::PackOptions& options) {
  std::string text =
      fmt::format("packed {} files from {} input{} into {} ({} read, {} written)", s.files_written, s.inputs,
                  s.inputs == 1 ? "" : "s", options.output.string(), human_bytes(s.bytes_in), human_bytes(s.bytes_out));
  if (s.skipped_names > 0) text += fmt::format("; skipped {} files not named as content ids", s.skipped_names);
  if (s.pruned > 0) text += fmt::format("; {} pruned by the {} profile", s.pruned, profile_name(options.profile));
  if (s.replaced > 0)
    text += fmt::format("; replaced {} file{} of earlier inputs", s.replaced, s.replaced == 1 ? "" : "s");
  if (s.dropped > 0) text += fmt::format("; dropped {} file{}", s.dropped, s.dropped == 1 ? "" : "s");
  if (s.derived) {
    text += fmt::format("; motion kinematics derived from {} motion tables and {} setups", s.kinematics_tables,
                        s.kinematics_setups);
  } else if (options.derive) {
    text += "; motion kinematics carried over from the input archive";
  }
  return text;
}

// Rejects -v with -q before any work, fills options from the flags, packs, then prints the skips,
// one warning per --drop rule that matched nothing, and the summary, in that order.
int run_pack(PackCommand& command, const Globals& globals) {
  if (command.verbose && globals.quiet) {
    print_error("-v and -q cannot be given together: -v lists on standard error what -q silences");
    return EXIT_USAGE;
  }
  tools::PackOptions& options = command.options;
  options.compress = !command.no_compress;
  options.derive = !command.no_derive;
  options.list_skipped = command.verbose;
  // Refilling from empty gives options.drop exactly one rule per text of command.drop, in the same
  // order, which the warning loop below relies on by index.
  options.drop.clear();
  // The --drop validator already ran parse_drop_rule on each text and rejected any that failed, so
  // the result holds a value here.
  for (const std::string& text : command.drop) options.drop.push_back(*tools::parse_drop_rule(text));  // checked
  tools::ToolResult<tools::PackSummary> summary;
  {
    // The block ends the Progress object's lifetime before any skip, warning or summary line is
    // printed.
    Progress progress(globals, "pack", 0);
    summary = tools::pack(options, &progress);
  }
  if (!summary) return fail(summary.error());
  for (const tools::PackSkip& skip : summary->skipped) print_summary(globals, "skipped " + skip.to_string());
  // A rule that left nothing out is most likely a typo in it.
  for (std::size_t r = 0; r < command.drop.size(); ++r) {
    // dropped_by_rule is read in the order of command.drop, one count per rule.
    if (summary->dropped_by_rule.at(r) == 0) {
      print_warning(globals, fmt::format("--drop {} matched no file", quote_for_terminal(command.drop[r])));
    }
  }
  print_summary(globals, describe(*summary, options));
  return EXIT_OK;
}

}  // namespace

// The options live in a shared_ptr captured by the option callbacks and the runner, so they
// outlive this function and are read only after parsing.
void add_pack_command(CLI::App& app, const Globals& globals, Runner& runner) {
  auto command = std::make_shared<PackCommand>();
  tools::PackOptions& options = command->options;
  options.content_digests = true;  // the library's default is off; the program's is on
  CLI::App* cmd =
      app.add_subcommand("pack", "Pack DAT files, content directories, extracted trees or archives into one archive");
  cmd->alias("dat2qma");
  cmd->add_option("-o,--output", options.output, "The archive to write")->required()->check(archive_output_validator());
  cmd->add_option_function<std::string>(
         "--profile", [command](const std::string& name) { command->options.profile = PROFILES.at(name); },
         "Pruning profile: full keeps every file, pruned what game logic needs, micro the essential tables")
      ->check(CLI::IsMember({"full", "pruned", "micro"}))
      ->default_str("full");
  // ns and hint are kept so that --tree can exclude both options.
  auto* ns = cmd->add_option("--namespace", options.namespace_, "Namespace of every directory and DAT input")
                 ->check(namespace_label_validator());
  auto* hint =
      cmd->add_option("--hint", options.hint, "Namespace of directory and DAT inputs when --namespace is not given")
          ->check(namespace_label_validator());
  cmd->add_flag("--no-compress", command->no_compress, "Store every entry uncompressed");
  cmd->add_option("--level", options.level, "Compression level (zstd) of the entries: 1 is fastest, 19 smallest")
      ->check(CLI::Range(dat::QMA_MIN_COMPRESSION_LEVEL, dat::QMA_MAX_COMPRESSION_LEVEL))
      ->default_str(std::to_string(dat::QMA_DEFAULT_COMPRESSION_LEVEL));
  // One thread per core this process may use (the archive is the same at any count).
  options.jobs = std::min(tools::available_cores(), dat::QMA_MAX_COMPRESSION_WORKERS);
  // The default is computed before the option is added so that the help text shows it; it is
  // capped at QMA_MAX_COMPRESSION_WORKERS, the same upper bound the range check enforces.
  cmd->add_option("-j,--jobs", options.jobs,
                  "Compress on this many threads (the archive is the same); by default one per available core")
      ->check(CLI::Range(1U, dat::QMA_MAX_COMPRESSION_WORKERS))
      ->default_str(std::to_string(options.jobs));
  cmd->add_flag("--no-derive", command->no_derive, "Do not derive the motion kinematics asset");
  cmd->add_flag("-v,--verbose", command->verbose, "List each file left out of the archive, and why, on stderr");
  // content_digests was set to true above, so the flag can only turn it off.
  cmd->add_flag_callback(
      "--no-digest", [command] { command->options.content_digests = false; },
      "Leave out the content digest entry (the hashes verify, extract and cat check)");
  cmd->add_flag("--tree", options.tree, "Directory inputs are trees written by extract (DIR/<namespace>/<ID>)")
      ->excludes(ns)
      ->excludes(hint);
  cmd->add_flag("--replace", options.replace,
                "Files of later inputs replace those of earlier inputs with the same namespace and id");
  // allow_extra_args(false) makes each --drop take exactly one value, so the INPUT arguments after
  // it are not swallowed. The validator returns an empty string for a valid rule and the parser's
  // message otherwise.
  cmd->add_option("--drop", command->drop, "Leave out the files of NS with these ids (repeatable)")
      ->type_name("NS:ID[-ID]")
      ->allow_extra_args(false)
      ->check(CLI::Validator(
          [](std::string& text) {
            auto rule = tools::parse_drop_rule(text);
            return rule ? std::string() : rule.error();
          },
          ""));
  cmd->add_option("INPUT", options.inputs, "DAT files, content directories, extracted trees (--tree) or .qma archives")
      ->required();
  // The callback only installs the runner; packing starts after the whole command line has parsed.
  cmd->callback([command, &globals, &runner] { runner = [command, &globals] { return run_pack(*command, globals); }; });
}

}  // namespace quillmarsh::cli
