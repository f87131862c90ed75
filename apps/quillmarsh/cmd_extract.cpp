// extract INPUT [ID|RANGE...] [-C DIR] [--namespace NS]... [--kind K]...: every entry of an archive or a DAT
// file (or those the filter selects) to DIR/<namespace>/<ID>, DIR being the current directory by default, plus
// the type manifest (tools::extract; see quillmarsh/tools/extract.hpp for the path guard). --png adds
// <ID>.png beside every texture; a texture that does not decode is a warning, and its file is still extracted.
// Content files already in DIR that this extract did not write are a warning (pack --tree would take them);
// --clean removes an earlier extract's files first. Entries are checked against the archive's content digest
// (when it has one) before they are written; --no-check skips that.
#include <fmt/format.h>

#include "commands.hpp"
#include "entry_filter_options.hpp"
#include "quillmarsh/tools/extract.hpp"

namespace quillmarsh::cli {

namespace {

struct ExtractArguments {
  tools::ExtractOptions options;
  FilterArguments filter;
};

int run_extract(tools::ExtractOptions& options, const FilterArguments& arguments, const Globals& globals) {
  auto filter = entry_filter(arguments);
  if (!filter) {
    print_error(filter.error());
    return EXIT_USAGE;
  }
  options.filter = std::move(*filter);
  tools::ToolResult<tools::ExtractSummary> summary;
  {
    Progress progress(globals, "extract", 0);
    summary = tools::extract(options, &progress);
  }
  if (!summary) return fail(summary.error());
  if (summary->removed_files > 0) {
    print_summary(globals, fmt::format("removed {} file{} of an earlier extract from {}", summary->removed_files,
                                       summary->removed_files == 1 ? "" : "s", options.dir.string()));
  }
  for (const auto& failure : summary->picture_failures) {
    print_warning(globals, fmt::format("no PNG: {}", failure.to_string()));
  }
  if (options.png) {
    print_summary(globals,
                  fmt::format("{} textures written as PNG beside their files{}", summary->pictures,
                              summary->picture_failures.empty()
                                  ? std::string()
                                  : fmt::format(", {} could not be decoded", summary->picture_failures.size())));
  }
  print_summary(globals,
                fmt::format("extracted {} files ({}) in {} namespace{} from {} into {}", summary->files,
                            human_bytes(summary->bytes), summary->namespaces, summary->namespaces == 1 ? "" : "s",
                            options.archive.string(), options.dir.string()));
  if (summary->unwritten_files > 0) {
    print_warning(globals,
                  fmt::format("{} has {} other content file{} that this extract did not write; pack --tree would "
                              "pack {} too (extract --clean removes an earlier extract first)",
                              options.dir.string(), summary->unwritten_files, summary->unwritten_files == 1 ? "" : "s",
                              summary->unwritten_files == 1 ? "it" : "them"));
  }
  return EXIT_OK;
}

}  // namespace

void add_extract_command(CLI::App& app, const Globals& globals, Runner& runner) {
  auto arguments = std::make_shared<ExtractArguments>();
  tools::ExtractOptions* options = &arguments->options;
  options->dir = ".";
  CLI::App* cmd =
      app.add_subcommand("extract", "Write every entry to DIR/<namespace>/<ID> (pack --tree reads it back)");
  cmd->add_option("INPUT", options->archive, "A .qma archive or a client DAT file")->required();
  add_id_range_arguments(cmd, arguments->filter);
  cmd->add_option("-C,--directory", options->dir,
                  "Directory to extract into (created if missing; the current directory when not given)");
  add_filter_options(cmd, arguments->filter, false);
  cmd->add_flag("--png", options->png, "Also write every texture (0x06...) as <ID>.png beside its file");
  cmd->add_flag_callback(
      "--no-check", [options] { options->check = false; },
      "Do not check entries against the archive's content digest (altered entries are then written)");
  cmd->add_flag("--clean", options->clean,
                "First remove an earlier extract's files from DIR (its manifest, content files and pictures)");
  cmd->callback([arguments, &globals, &runner] {
    runner = [arguments, &globals] { return run_extract(arguments->options, arguments->filter, globals); };
  });
}

}  // namespace quillmarsh::cli
