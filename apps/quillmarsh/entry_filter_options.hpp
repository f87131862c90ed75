// The entry filter options that ls, cat and extract share: --namespace NS and --kind K (each
// repeatable) and file id ranges ("0x06000000-0x06FFFFFF") as positional arguments.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "quillmarsh/tools/entry_filter.hpp"

namespace quillmarsh::cli {

struct FilterArguments {
  std::vector<std::string> namespaces;
  std::vector<std::string> kinds;
  std::vector<std::string> ids;  // ids and ranges, as typed
};

// Adds --namespace and --kind to `cmd`; `check_labels` refuses a --namespace that no archive can hold
// as a usage error. The positional ids are the command's own (cat reads a NAMESPACE before them).
void add_filter_options(CLI::App* cmd, FilterArguments& arguments, bool check_labels = true);

// Adds the positional id ranges, "ID|RANGE..." after the command's other positionals.
void add_id_range_arguments(CLI::App* cmd, FilterArguments& arguments);

// The filter the arguments describe; the error is a usage error naming the bad value.
tl::expected<tools::EntryFilter, std::string> entry_filter(const FilterArguments& arguments);

}  // namespace quillmarsh::cli
