// Comparing two content inputs (archives, DAT files, content directories) file by file, by namespace
// and id: files only the second holds are added, files only the first holds removed, and files both
// hold changed when their content or their type id differs.
//
// Content is compared by 64-bit XXH3 hash (see archive_digest.hpp). An archive's hash of an entry comes
// from its content digest entry when it has one, with no entry read or decompressed; otherwise the
// entry is streamed through the hasher piece by piece, never held. A file of a DAT file or directory is
// read and hashed, one at a time. Files of different sizes differ without being read. The digest entry
// itself is no content and is not compared; a digest that does not decode is not used (verify reports it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "quillmarsh/tools/content_source.hpp"
#include "quillmarsh/tools/error.hpp"

namespace quillmarsh::tools {

enum class DifferenceKind { Added, Removed, Changed };

struct ContentDifference {
  DifferenceKind kind = DifferenceKind::Changed;
  // The label as an archive's reader shows it (control and non-ASCII bytes as \xNN, see
  // dat::printable_namespace), or as a DAT file's or directory's namespace was given.
  std::string namespace_;
  std::uint32_t id = 0;
  std::optional<std::uint32_t> type_a;  // Removed and Changed
  std::optional<std::uint32_t> type_b;  // Added and Changed
  bool content_differs = false;         // Changed: the content differs (else only the type id does)
};

struct ContentDiffSummary {
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  std::uint64_t changed = 0;
  std::uint64_t common = 0;     // files both inputs hold
  std::uint64_t by_digest = 0;  // of those, compared by both archives' digests alone
  bool digest_a = false;        // whether the input had a usable content digest
  bool digest_b = false;

  bool equal() const { return added == 0 && removed == 0 && changed == 0; }
};

// Called with each difference, in ascending order of (namespace, id).
using DifferenceVisitor = std::function<void(const ContentDifference&)>;

// Compares `a` with `b`. An archive whose index is not in ascending order, or an entry or file that
// cannot be read, fails the comparison naming the input.
ToolResult<ContentDiffSummary> diff_content(const ContentInput& a, const ContentInput& b,
                                            const DifferenceVisitor& visit);

// The same on paths, each opened with open_content_or_archive.
ToolResult<ContentDiffSummary> diff_content(const std::filesystem::path& a, const std::filesystem::path& b,
                                            const DifferenceVisitor& visit);

}  // namespace quillmarsh::tools
