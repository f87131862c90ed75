// shard -o BOOT.qma [--spawn 0xA9B4] [--radius 1] [--plan] [--strict] [--no-digest] [--json] BUNDLE.qma...
//
// tools::write_boot_shard plans and writes the shard (see quillmarsh/tools/dat_shard.hpp); this reads
// the options and prints the report: the plan (--plan) and the JSON document are data, on standard
// output; what a written shard lacks and its summary are messages, on standard error.
#include <fmt/format.h>

#include <algorithm>

#include "commands.hpp"
#include "quillmarsh/tools/dat_shard.hpp"

namespace quillmarsh::cli {

namespace {

using FileKey = tools::BootShardReport::FileKey;

// Parsed options for shard: the spawn stays text until run_shard parses it, so an error can quote
// it as typed, and output is optional because --plan writes nothing.
struct ShardCommand {
  tools::BootShardOptions options;
  std::optional<std::filesystem::path> output;
  std::string spawn_text = "0xA9B4";
  bool plan_only = false;
  bool json = false;
};

// One JSON object per key, with the namespace as given and the id in hex.
nlohmann::ordered_json keys_json(const std::vector<FileKey>& keys) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& [ns, id] : keys) list.push_back(nlohmann::ordered_json{{"namespace", ns}, {"id", hex_id(id)}});
  return list;
}

// Three modes: with --json, one document whose output is null under --plan; with --plan, a sorted
// table on standard output; otherwise the missing files and a summary as messages.
void print_report(const ShardCommand& command, const tools::BootShardReport& report, const Globals& globals) {
  if (command.json) {
    nlohmann::ordered_json doc;
    doc["spawn"] = fmt::format("0x{:04X}", report.spawn);
    // Dereferencing output is sound because run_shard rejects a missing -o unless --plan is set.
    doc["output"] =
        command.plan_only ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(command.output->string());
    doc["planned"] = report.planned;
    doc["present"] = keys_json(report.written);
    doc["missing"] = keys_json(report.missing);
    doc["core"] = keys_json(report.core);
    print_out("{}\n", dump_json(doc));
  } else if (command.plan_only) {
    // Written and missing keys are merged with a presence flag and sorted by namespace, then id,
    // so the table interleaves both in key order.
    std::vector<std::pair<FileKey, bool>> rows;
    for (const auto& k : report.written) rows.emplace_back(k, true);
    for (const auto& k : report.missing) rows.emplace_back(k, false);
    std::sort(rows.begin(), rows.end());
    for (const auto& [key, present] : rows) {
      print_out("{:<12} {} {}\n", key.first, hex_id(key.second), present ? "present" : "missing");
    }
    print_out("{} planned, {} present, {} missing\n", report.planned, report.written.size(), report.missing.size());
  } else {
    // Each missing file gets its own message, and the summary line comes last.
    for (const auto& [ns, id] : report.missing) print_summary(globals, fmt::format("missing {} {}", ns, hex_id(id)));
    print_summary(globals, fmt::format("{}: {} planned files written, {} missing from the bundle, {} core file{}",
                                       command.output->string(), report.written.size(), report.missing.size(),
                                       report.core.size(), report.core.size() == 1 ? "" : "s"));
  }
}

// Parses and bounds the spawn, insists on -o unless --plan is set, then plans or writes under a
// progress line, and prints warnings before the report.
int run_shard(ShardCommand& command, const Globals& globals) {
  const auto spawn = parse_id(command.spawn_text);
  if (!spawn) {
    print_error(spawn.error());
    return EXIT_USAGE;
  }
  // A landblock 0xXXYY fits in 16 bits: 0xA9B4 passes, while 0x1A9B4 is rejected.
  if (*spawn > 0xFFFF) {
    print_error(fmt::format("--spawn takes a landblock 0xXXYY, not {}", quote_for_terminal(command.spawn_text)));
    return EXIT_USAGE;
  }
  command.options.spawn = *spawn;
  if (!command.plan_only && !command.output) {
    print_error("shard needs -o BOOT.qma (or --plan to print the plan only)");
    return EXIT_USAGE;
  }
  // An -o given together with --plan is not passed on to the library.
  if (!command.plan_only) command.options.output = command.output;
  tools::ToolResult<tools::BootShardReport> report;
  {
    // The scope ends the progress line before the warnings and the report are printed.
    Progress progress(globals, "shard", 0);
    report = tools::write_boot_shard(command.options, &progress);
  }
  if (!report) return fail(report.error());
  for (const auto& warning : report->warnings) print_warning(globals, warning.to_string());
  print_report(command, *report, globals);
  return EXIT_OK;
}

}  // namespace

void add_shard_command(CLI::App& app, const Globals& globals, Runner& runner) {
  auto command = std::make_shared<ShardCommand>();
  command->options.content_digests = true;  // the library's default is off; the program's is on
  CLI::App* cmd =
      app.add_subcommand("shard", "Write the boot shard of a bundle: what a client needs to start at a spawn");
  cmd->add_option("-o,--output", command->output, "The boot shard archive to write")->check(archive_output_validator());
  // default_str only sets the shown default, which matches the initial value of spawn_text.
  cmd->add_option("--spawn", command->spawn_text, "Spawn landblock in hex (0xXXYY)")->default_str("0xA9B4");
  // For example, radius 1 takes a 3 x 3 square of 9 landblocks around the spawn, and radius 0
  // takes the spawn alone.
  cmd->add_option("--radius", command->options.radius,
                  "Take the landblocks up to this many steps from the spawn: a (2R+1) x (2R+1) square")
      ->check(CLI::Range(0U, tools::MAX_BOOT_RADIUS))
      ->default_str(std::to_string(tools::DEFAULT_BOOT_RADIUS));
  cmd->add_flag("--plan", command->plan_only, "Print the plan (present and missing files) and write nothing");
  cmd->add_flag("--strict", command->options.strict,
                "Fail, writing nothing, when a landblock info file does not decode or the spawn landblock is missing");
  cmd->add_flag_callback(
      "--no-digest", [command] { command->options.content_digests = false; },
      "Leave out the content digest entry (the hashes verify, extract and cat check)");
  cmd->add_flag("--json", command->json, "One JSON document");
  // The order of the bundles matters: for each file, the first bundle that holds it provides it.
  cmd->add_option("BUNDLE", command->options.bundles,
                  "Bundle archives, DAT files or content directories; the first that has a file provides it")
      ->required()
      ->check(CLI::ExistingPath);
  cmd->callback(
      [command, &globals, &runner] { runner = [command, &globals] { return run_shard(*command, globals); }; });
}

}  // namespace quillmarsh::cli
