// What a content input holds, file by file and in totals: the listing `ls` prints and the summary
// `info` prints, for a DAT file, an archive or a directory alike.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quillmarsh/dat/archive.hpp"
#include "quillmarsh/dat/container.hpp"
#include "quillmarsh/tools/content_source.hpp"
#include "quillmarsh/tools/entry_filter.hpp"
#include "quillmarsh/tools/error.hpp"

namespace quillmarsh::tools {

// One file of a content input. Files of DAT files and directories are stored uncompressed and carry
// the kind code of their (namespace, id); archive entries carry their own type id.
struct ContentListingRow {
  std::string_view namespace_;
  std::uint32_t id = 0;
  std::uint32_t kind = 0;
  std::uint64_t size = 0;
  std::uint64_t stored_size = 0;
  bool compressed = false;
  // Archives: the entry's index record, for reading its bytes (valid during the visit only). The
  // namespace above is the label as shown (escaped); the record holds it as stored.
  const dat::QmaEntry* entry = nullptr;
};

// Calls visit for every file of `input` that `filter` selects, in the input's own order (archive index
// order, ascending ids in a DAT file or directory); visit returns false to stop. Nothing but the
// directory or index is read, and of an archive's index only the spans of the chosen namespaces, from
// the first selected id on (found by binary search: the index is sorted by namespace, then id). A
// namespace of the filter that is not a valid label is a Validation error.
ToolResult<void> list_content(const ContentInput& input, const EntryFilter& filter,
                              const std::function<bool(const ContentListingRow&)>& visit);

// Entries, bytes of content, bytes stored and compressed entries of a listing.
struct ListingTotals {
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t stored_size = 0;
  std::uint64_t compressed = 0;

  void add(const ContentListingRow& row) {
    ++entries;
    size += row.size;
    stored_size += row.stored_size;
    compressed += row.compressed ? 1 : 0;
  }
};

// The totals of a listing, per namespace (by label) and per kind code as well.
struct ListingSummary {
  ListingTotals total;
  std::map<std::string, ListingTotals, std::less<>> namespaces;
  std::map<std::uint32_t, ListingTotals> kinds;

  void add(const ContentListingRow& row);
};

// Counts and sizes of the files of one kind code.
struct KindTotals {
  std::uint64_t files = 0;
  std::uint64_t size = 0;
  std::uint64_t stored_size = 0;
};

// What a file is: its format, its header fields and the totals of its files per (namespace, kind).
struct ContentFileInfo {
  std::filesystem::path path;
  ContentFormat format = ContentFormat::Other;
  std::uint64_t file_size = 0;
  std::optional<dat::DatHeader> dat_header;  // DAT files
  std::string namespace_;                    // DAT files: the namespace their files are read in
  std::optional<dat::QmaHeader> qma_header;  // archives
  std::map<std::pair<std::string, std::uint32_t>, KindTotals> kinds;
  KindTotals total;
  // A DAT file that does not read: why. The header fields are then as the file holds them, unchecked,
  // and there are no totals; this is what a user sends when a file of theirs does not read.
  std::optional<std::string> error;
};

// Describes a DAT file or a QMA archive. A file that is neither, or an archive whose index does not
// read, is an error naming what failed; a DAT file that does not read is described as far as it goes.
ToolResult<ContentFileInfo> describe_content_file(const std::filesystem::path& path);

}  // namespace quillmarsh::tools
