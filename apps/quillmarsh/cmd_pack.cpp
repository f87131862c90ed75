// pack (alias dat2qma) -o OUT.qma [--profile full|pruned|micro] [--namespace NS] [--hint NS]
//      [--no-compress] [--no-derive] [--no-digest] [--tree] [-j N] INPUT...
//
// The packing itself is tools::pack (see quillmarsh/tools/pack.hpp); this reads the options, draws
// the progress line and prints the summary.
#include <fmt/format.h>

#include <map>

#include "commands.hpp"
#include "quillmarsh/tools/pack.hpp"

namespace quillmarsh::cli {

namespace {

struct PackCommand {
  tools::PackOptions options;
  bool no_compress = false;
  bool no_derive = false;
};

const std::map<std::string, tools::ConversionProfile> PROFILES = {
    {"full", tools::ConversionProfile::Full},
    {"pruned", tools::ConversionProfile::Pruned},
    {"micro", tools::ConversionProfile::Micro},
};

std::string_view profile_name(tools::ConversionProfile profile) {
  for (const auto& [name, value] : PROFILES) {
    if (value == profile) return name;
  }
  return "?";
}

std::string describe(const tools::PackSummary& s, const tools::PackOptions& options) {
  std::string text =
      fmt::format("packed {} files from {} input{} into {} ({} read, {} written)", s.files_written, s.inputs,
                  s.inputs == 1 ? "" : "s", options.output.string(), human_bytes(s.bytes_in), human_bytes(s.bytes_out));
  if (s.skipped_names > 0) text += fmt::format("; skipped {} files not named as content ids", s.skipped_names);
  if (s.pruned > 0) text += fmt::format("; {} pruned by the {} profile", s.pruned, profile_name(options.profile));
  if (s.derived) {
    text += fmt::format("; motion kinematics derived from {} motion tables and {} setups", s.kinematics_tables,
                        s.kinematics_setups);
  } else if (options.derive) {
    text += "; motion kinematics carried over from the input archive";
  }
  return text;
}

int run_pack(PackCommand& command, const Globals& globals) {
  tools::PackOptions& options = command.options;
  options.compress = !command.no_compress;
  options.derive = !command.no_derive;
  tools::ToolResult<tools::PackSummary> summary;
  {
    Progress progress(globals, "pack", 0);
    summary = tools::pack(options, &progress);
  }
  if (!summary) return fail(summary.error());
  print_summary(globals, describe(*summary, options));
  return EXIT_OK;
}

}  // namespace

void add_pack_command(CLI::App& app, const Globals& globals, Runner& runner) {
  auto command = std::make_shared<PackCommand>();
  tools::PackOptions& options = command->options;
  options.content_digests = true;  // the library's default is off; the program's is on
  CLI::App* cmd =
      app.add_subcommand("pack", "Pack DAT files, content directories, extracted trees or archives into one archive");
  cmd->alias("dat2qma");
  cmd->add_option("-o,--output", options.output, "The archive to write")->required();
  cmd->add_option_function<std::string>(
         "--profile", [command](const std::string& name) { command->options.profile = PROFILES.at(name); },
         "Pruning profile: full keeps every file, pruned what game logic needs, micro the essential tables")
      ->check(CLI::IsMember({"full", "pruned", "micro"}))
      ->default_str("full");
  auto* ns = cmd->add_option("--namespace", options.namespace_, "Namespace of every directory and DAT input")
                 ->check(namespace_label_validator());
  auto* hint =
      cmd->add_option("--hint", options.hint, "Namespace of directory and DAT inputs when --namespace is not given")
          ->check(namespace_label_validator());
  cmd->add_flag("--no-compress", command->no_compress, "Store every entry uncompressed");
  cmd->add_option("-j,--jobs", options.jobs, "Compress on this many threads (the archive is the same)")
      ->check(CLI::Range(1U, 256U))
      ->default_str("1");
  cmd->add_flag("--no-derive", command->no_derive, "Do not derive the motion kinematics asset");
  cmd->add_flag_callback(
      "--no-digest", [command] { command->options.content_digests = false; },
      "Leave out the content digest entry (the hashes verify, extract and cat check)");
  cmd->add_flag("--tree", options.tree, "Directory inputs are trees written by extract (DIR/<namespace>/<ID>)")
      ->excludes(ns)
      ->excludes(hint);
  cmd->add_option("INPUT", options.inputs, "DAT files, content directories, extracted trees (--tree) or .qma archives")
      ->required();
  cmd->callback([command, &globals, &runner] { runner = [command, &globals] { return run_pack(*command, globals); }; });
}

}  // namespace quillmarsh::cli
