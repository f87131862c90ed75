// ls INPUT [--namespace NS] [--json]: one row per file of an archive, a DAT file or a content
// directory, then totals.
#include <fmt/format.h>

#include "archive_listing.hpp"
#include "commands.hpp"

namespace quillmarsh::cli {

namespace {

struct LsOptions {
  std::filesystem::path archive;
  std::optional<std::string> namespace_;
  bool json = false;
};

}  // namespace

void add_ls_command(CLI::App& app, const Globals& /*globals*/, Runner& runner) {
  auto options = std::make_shared<LsOptions>();
  CLI::App* cmd =
      app.add_subcommand("ls", "List the files of an archive, a DAT file or a content directory, then totals");
  cmd->add_option("INPUT", options->archive, "A .qma archive, a client DAT file or a content directory")->required();
  cmd->add_option("--namespace", options->namespace_, "Only the entries of this namespace")
      ->check(namespace_label_validator());
  cmd->add_flag("--json", options->json, "One JSON document: entries and totals");
  cmd->callback([options, &runner] {
    runner = [options] {
      auto listed = list_archive(options->archive, options->namespace_, options->json, stdout);
      if (!listed) return fail(listed.error());
      return EXIT_OK;
    };
  });
}

}  // namespace quillmarsh::cli
