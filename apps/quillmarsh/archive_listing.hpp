// The listing `ls` prints (and the demo writes to a file): one row per file of an archive, a DAT file
// or a content directory, then totals.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "cli_support.hpp"

namespace quillmarsh::cli {

struct ListTotals {
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t stored_size = 0;
  std::uint64_t compressed = 0;
};

// The text (or JSON) listing of `archive` (any content input) written to `out`; the totals are
// returned as well.
tl::expected<ListTotals, std::string> list_archive(const std::filesystem::path& archive,
                                                   const std::optional<std::string>& namespace_, bool json,
                                                   std::FILE* out);

}  // namespace quillmarsh::cli
