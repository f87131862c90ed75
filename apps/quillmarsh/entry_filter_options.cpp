/*
 * Registers the --namespace, --kind and ID arguments that several commands share, filling a
 * FilterArguments with raw text. After parsing, entry_filter turns that text into a
 * tools::EntryFilter. Namespaces are copied as given, while kinds and id ranges are parsed one by
 * one; the first one that fails returns its message, which ls reports as a usage error.
 */
#include "entry_filter_options.hpp"

#include "cli_support.hpp"

namespace quillmarsh::cli {

// Each occurrence takes one value and repeats accumulate, so trailing positional ids are not taken
// as namespaces; the label check is optional per command.
void add_filter_options(CLI::App* cmd, FilterArguments& arguments, bool check_labels) {
  CLI::Option* ns =
      cmd->add_option("--namespace", arguments.namespaces, "Only the entries of this namespace (repeatable)")
          ->allow_extra_args(false)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  if (check_labels) ns->check(namespace_label_validator());
  cmd->add_option("--kind", arguments.kinds,
                  "Only the entries of this kind: a name (texture, table, ...) or a kind code in hex (repeatable)")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

void add_id_range_arguments(CLI::App* cmd, FilterArguments& arguments) {
  cmd->add_option("ID", arguments.ids, "Only these file ids: an id (0x0E000002) or a range (0x06000000-0x06FFFFFF)");
}

// Kinds are checked before ids, so a bad --kind is reported even when an id is also bad.
tl::expected<tools::EntryFilter, std::string> entry_filter(const FilterArguments& arguments) {
  tools::EntryFilter filter;
  filter.namespaces = arguments.namespaces;
  for (const std::string& text : arguments.kinds) {
    auto kind = tools::parse_kind(text);
    if (!kind) return tl::unexpected(std::move(kind.error()));
    filter.kinds.push_back(*kind);
  }
  for (const std::string& text : arguments.ids) {
    auto range = tools::parse_id_range(text);
    if (!range) return tl::unexpected(std::move(range.error()));
    filter.ids.push_back(*range);
  }
  return filter;
}

}  // namespace quillmarsh::cli
