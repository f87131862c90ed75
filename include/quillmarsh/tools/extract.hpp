// Extracting an archive into a tree that pack reads back (see extracted_tree.hpp for its layout).
//
// Nothing is ever written outside the directory: labels that would leave it are refused before
// anything is written, and every directory and file below it is opened relative to its parent with
// O_NOFOLLOW, so a symbolic link planted inside is refused rather than followed. Each file is written
// under a temporary name and renamed into place, which replaces (never follows) whatever was there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quillmarsh/tools/entry_filter.hpp"
#include "quillmarsh/tools/error.hpp"
#include "quillmarsh/tools/progress.hpp"

namespace quillmarsh::tools {

struct ExtractOptions {
  std::filesystem::path archive;  // a QMA archive or a client DAT file (one namespace, see dat_input_namespace)
  std::filesystem::path dir;      // created when missing
  // Only the entries it selects (see entry_filter.hpp); each namespace it names must be in the input.
  EntryFilter filter;
  // Also every texture (0x06xxxxxx) as a PNG beside its file: DIR/<namespace>/<ID>.png. Pack skips
  // these names when it reads the tree back.
  bool png = false;
  // First remove what an earlier extract left in DIR: the type manifest, and every content file and
  // texture picture in its namespace directories (other files and the directories stay), so that a
  // later pack --tree packs exactly this extract. Done only once the input has passed every check.
  bool clean = false;
  // Check each entry's content against the archive's content digest (see
  // quillmarsh/dat/archive_digest.hpp) before it is written, as unzip checks CRC-32s. An archive
  // without a digest, or a DAT file, has nothing to check and is extracted as it is.
  bool check = true;
};

struct ExtractSummary {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::size_t namespaces = 0;
  std::uint64_t pictures = 0;               // PNG files written (with `png`)
  std::vector<ToolError> picture_failures;  // textures that did not decode: no PNG, the file itself is extracted
  std::uint64_t removed_files = 0;          // with `clean`: files of an earlier extract removed first
  // Content files in DIR that this extract did not write (left by an earlier one, or put there by
  // hand): pack --tree would pack them together with the extracted ones.
  std::uint64_t unwritten_files = 0;
};

// Writes every chosen entry to DIR/<namespace>/<ID> and the type manifest; a manifest already in DIR
// keeps its rows for the namespaces not extracted now (unless `clean`). Before anything is written,
// the input is refused if two index records share a (namespace, id), or if a namespace's directory
// would be another namespace's entry file ("a" holding 0x0E000002 and "a/0E000002"). Labels from the
// archive appear in messages with control and non-ASCII bytes escaped as \xNN. Progress counts entries (and their
// bytes). A texture that does not decode (paletted ones take their default palette from the same namespace) is listed
// in picture_failures and does not end the extraction.
// With `check`, a digest entry that does not decode fails the extraction before anything is written.
// An entry whose content differs from the digest is not written (nor its picture); the extraction goes
// on with the others, and then fails with an Operation error that counts them and names the first ten, so
// that one damaged entry costs neither the rest nor the report of the others.
ToolResult<ExtractSummary> extract(const ExtractOptions& options, OperationProgress* progress = nullptr);

}  // namespace quillmarsh::tools
