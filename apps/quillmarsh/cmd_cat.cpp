// cat INPUT NAMESPACE ID [--no-check]: one file's bytes on standard output, from an archive, a DAT file
// or a content directory; from an archive with a content digest, only once its content hash matches.
#include <fmt/format.h>

#include <cstdio>

#include "commands.hpp"
#include "quillmarsh/tools/content_listing.hpp"

namespace quillmarsh::cli {

namespace {

struct CatOptions {
  std::filesystem::path archive;
  std::string namespace_;
  std::string id;
  bool no_check = false;
};

int run_cat(const CatOptions& options) {
  const auto id = parse_id(options.id);
  if (!id) {
    print_error(id.error());
    return EXIT_USAGE;
  }
  auto input = tools::open_content_or_archive(options.archive);
  if (!input) return fail(input.error());
  if (auto missing = missing_namespace_error(*input, options.namespace_)) return fail(*missing);
  auto reader = tools::CheckedContentReader::open(std::move(*input), !options.no_check);
  if (!reader) return fail(reader.error());
  auto bytes = reader->read(dat::ResourceKey{options.namespace_, *id});
  if (!bytes) return fail(fmt::format("{}:{}: {}", options.namespace_, hex_id(*id), bytes.error().to_string()));
  write_text(stdout, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  return EXIT_OK;
}

}  // namespace

void add_cat_command(CLI::App& app, const Globals& /*globals*/, Runner& runner) {
  auto options = std::make_shared<CatOptions>();
  CLI::App* cmd = app.add_subcommand("cat", "Write one file's bytes to standard output");
  cmd->add_option("INPUT", options->archive, "A .qma archive, a client DAT file or a content directory")->required();
  cmd->add_option("NAMESPACE", options->namespace_, "Namespace label, e.g. eor/portal")
      ->required()
      ->check(namespace_label_validator());
  cmd->add_option("ID", options->id, "File id in hex, e.g. 0x0E000002")->required();
  cmd->add_flag("--no-check", options->no_check,
                "Do not check the content against the archive's content digest (an altered file is then written)");
  cmd->callback([options, &runner] { runner = [options] { return run_cat(*options); }; });
}

}  // namespace quillmarsh::cli
