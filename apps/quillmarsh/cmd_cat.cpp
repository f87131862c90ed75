// cat INPUT [NAMESPACE] [ID|RANGE...] [--namespace NS]... [--kind K]... [--force] [--no-check]: files'
// bytes on standard
// output, one after another, from an archive, a DAT file or a content directory. Each id given is
// written in the order given (it must exist); each range, or the whole filter when no id is given,
// writes the files it selects in the input's order. Binary data is not written to a terminal unless
// --force. From an archive with a content digest, each file is written only once its content hash matches.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "commands.hpp"
#include "entry_filter_options.hpp"
#include "quillmarsh/tools/binary_content.hpp"
#include "quillmarsh/tools/content_listing.hpp"

namespace quillmarsh::cli {

namespace {

struct CatOptions {
  std::filesystem::path archive;
  std::string namespace_;  // the first argument after INPUT: a namespace, or an id when --namespace is given
  FilterArguments filter;
  bool force = false;
  bool no_check = false;
};

struct CatTarget {
  const tools::CheckedContentReader& reader;
  bool refuse_binary;  // standard output is a terminal and --force was not given
};

// Writes one file's bytes; an error message on failure.
std::optional<std::string> write_file(const CatTarget& target, std::string_view shown_namespace, std::uint32_t id,
                                      const dat::DatResult<Bytes>& bytes) {
  if (!bytes) return fmt::format("{}:{}: {}", shown_namespace, hex_id(id), bytes.error().to_string());
  if (target.refuse_binary &&
      tools::looks_binary(ByteView(*bytes).first(std::min(bytes->size(), tools::BINARY_PROBE_BYTES)))) {
    return fmt::format("{}:{}: refusing to write binary data to a terminal; use --force or redirect standard output",
                       shown_namespace, hex_id(id));
  }
  write_text(stdout, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  return std::nullopt;
}

// Every file `filter` selects, in the input's order.
std::optional<std::string> write_selected(const CatTarget& target, const tools::EntryFilter& filter) {
  std::optional<std::string> error;
  auto listed = tools::list_content(target.reader.input(), filter, [&](const tools::ContentListingRow& row) {
    const auto bytes = row.entry != nullptr ? target.reader.read_entry(*row.entry)
                                            : target.reader.read(dat::ResourceKey{row.namespace_, row.id});
    error = write_file(target, row.namespace_, row.id, bytes);
    return !error;
  });
  if (!listed) return listed.error().to_string();
  return error;
}

// One id named on the command line: written from each chosen namespace that holds it (and whose kind
// the filter takes); an id no chosen namespace holds is an error.
std::optional<std::string> write_one_id(const CatTarget& target, const tools::EntryFilter& filter, std::uint32_t id) {
  std::optional<std::string> missing;
  bool found = false;
  for (const std::string& ns : filter.namespaces) {
    if (!filter.kinds.empty()) {
      // The file's kind decides whether it is written; a file of another kind is left out.
      tools::EntryFilter one{{ns}, {}, {tools::IdRange{id, id}}};
      std::optional<std::uint32_t> kind;
      auto listed = tools::list_content(target.reader.input(), one, [&](const tools::ContentListingRow& row) {
        kind = row.kind;
        return false;
      });
      if (!listed) return listed.error().to_string();
      if (kind && !filter.selects_kind(*kind)) {
        found = true;
        continue;
      }
    }
    auto bytes = target.reader.read(dat::ResourceKey{ns, id});
    if (!bytes && bytes.error().get_if<dat::DatError::NotFound>() != nullptr) {
      if (!missing) missing = fmt::format("{}:{}: {}", ns, hex_id(id), bytes.error().to_string());
      continue;
    }
    found = true;
    if (auto error = write_file(target, ns, id, bytes)) return error;
  }
  if (found) return std::nullopt;
  if (filter.namespaces.size() == 1) return missing;
  return fmt::format("{} is in none of the namespaces asked for in {}", hex_id(id),
                     target.reader.input().path.string());
}

int run_cat(CatOptions& options) {
  FilterArguments& arguments = options.filter;
  if (!options.namespace_.empty()) {
    if (arguments.namespaces.empty()) {
      arguments.namespaces.push_back(options.namespace_);
    } else {
      arguments.ids.insert(arguments.ids.begin(), options.namespace_);
    }
  }
  if (arguments.namespaces.empty() && arguments.kinds.empty()) {
    print_error("cat needs a NAMESPACE (and ids), or --namespace or --kind to choose files by");
    return EXIT_USAGE;
  }
  auto filter = entry_filter(arguments);
  if (!filter) {
    print_error(filter.error());
    return EXIT_USAGE;
  }
  auto input = tools::open_content_or_archive(options.archive);
  if (!input) return fail(input.error());
  for (const std::string& ns : filter->namespaces) {
    if (auto missing = missing_namespace_error(*input, ns)) return fail(*missing);
  }
  auto reader = tools::CheckedContentReader::open(std::move(*input), !options.no_check);
  if (!reader) return fail(reader.error());
  const CatTarget target{*reader, !options.force && ::isatty(STDOUT_FILENO) == 1};

  if (filter->ids.empty()) {
    if (auto error = write_selected(target, *filter)) return fail(*error);
    return EXIT_OK;
  }
  // Each argument in turn: an id names one file, a range selects.
  for (std::size_t i = 0; i < arguments.ids.size(); ++i) {
    tools::EntryFilter one = *filter;
    one.ids = {filter->ids[i]};
    const bool single = tools::parse_file_id(arguments.ids[i]).has_value();
    if (auto error = single ? write_one_id(target, one, filter->ids[i].first) : write_selected(target, one)) {
      return fail(*error);
    }
  }
  return EXIT_OK;
}

}  // namespace

void add_cat_command(CLI::App& app, const Globals& /*globals*/, Runner& runner) {
  auto options = std::make_shared<CatOptions>();
  CLI::App* cmd = app.add_subcommand("cat", "Write files' bytes to standard output, one after another");
  cmd->add_option("INPUT", options->archive, "A .qma archive, a client DAT file or a content directory")->required();
  cmd->add_option("NAMESPACE", options->namespace_,
                  "Namespace label, e.g. eor/portal (with --namespace, this is the first ID instead)")
      ->check(namespace_label_validator());
  cmd->add_option("ID", options->filter.ids,
                  "File ids in hex, e.g. 0x0E000002, written in the order given; or ranges, e.g. "
                  "0x06000000-0x06FFFFFF (every file in it). None: every file the filter selects");
  add_filter_options(cmd, options->filter);
  cmd->add_flag("--force", options->force, "Write binary data to a terminal too");
  cmd->add_flag("--no-check", options->no_check,
                "Do not check the content against the archive's content digest (an altered file is then written)");
  cmd->callback([options, &runner] { runner = [options] { return run_cat(*options); }; });
}

}  // namespace quillmarsh::cli
