// The listing `ls` prints (and the demo writes to a file): one row per file of an archive, a DAT file
// or a content directory, then totals; or, as a summary, the totals per namespace and per kind.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <tl/expected.hpp>

#include "cli_support.hpp"
#include "quillmarsh/tools/content_listing.hpp"

namespace quillmarsh::cli {

using ListTotals = tools::ListingTotals;

struct ListingOptions {
  tools::EntryFilter filter;
  bool json = false;
  bool human_sizes = false;  // "1.5 MiB" in place of byte counts (text only: JSON carries numbers)
  bool summary = false;      // totals per namespace and per kind in place of the rows
};

// The text (or JSON) listing of `archive` (any content input) written to `out`; the totals are
// returned as well.
tl::expected<ListTotals, std::string> list_archive(const std::filesystem::path& archive, const ListingOptions& options,
                                                   std::FILE* out);

}  // namespace quillmarsh::cli
