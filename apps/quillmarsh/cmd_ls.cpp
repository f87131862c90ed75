// ls INPUT [ID|RANGE...] [--namespace NS]... [--kind K]... [-h] [--summary] [--json]: one row per file of
// an archive, a DAT file or a content directory, then totals; or the totals per namespace and per kind.
#include <fmt/format.h>

#include "archive_listing.hpp"
#include "commands.hpp"
#include "entry_filter_options.hpp"

namespace quillmarsh::cli {

namespace {

struct LsOptions {
  std::filesystem::path archive;
  FilterArguments filter;
  ListingOptions listing;
};

}  // namespace

void add_ls_command(CLI::App& app, const Globals& /*globals*/, Runner& runner) {
  auto options = std::make_shared<LsOptions>();
  CLI::App* cmd =
      app.add_subcommand("ls", "List the files of an archive, a DAT file or a content directory, then totals");
  // -h is human-readable sizes here, as in ls and du; help stays --help.
  cmd->set_help_flag("--help", "Print this help message and exit");
  cmd->add_option("INPUT", options->archive, "A .qma archive, a client DAT file or a content directory")->required();
  add_id_range_arguments(cmd, options->filter);
  add_filter_options(cmd, options->filter);
  cmd->add_flag("-h,--human-readable", options->listing.human_sizes, "Sizes as 812 B, 1.5 MiB (not in --json)");
  cmd->add_flag("--summary", options->listing.summary,
                "Totals per namespace and per kind in place of the rows of the entries");
  cmd->add_flag("--json", options->listing.json, "One JSON document: entries and totals");
  cmd->callback([options, &runner] {
    runner = [options] {
      auto filter = entry_filter(options->filter);
      if (!filter) {
        print_error(filter.error());
        return EXIT_USAGE;
      }
      options->listing.filter = std::move(*filter);
      auto listed = list_archive(options->archive, options->listing, stdout);
      if (!listed) return fail(listed.error());
      return EXIT_OK;
    };
  });
}

}  // namespace quillmarsh::cli
