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

#include "quillmarsh/tools/error.hpp"
#include "quillmarsh/tools/progress.hpp"

namespace quillmarsh::tools {

struct ExtractOptions {
  std::filesystem::path archive;          // a QMA archive or a client DAT file (one namespace, see dat_input_namespace)
  std::filesystem::path dir;              // created when missing
  std::optional<std::string> namespace_;  // only this namespace
  // Also every texture (0x06xxxxxx) as a PNG beside its file: DIR/<namespace>/<ID>.png. Pack skips
  // these names when it reads the tree back.
  bool png = false;
};

struct ExtractSummary {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::size_t namespaces = 0;
  std::uint64_t pictures = 0;               // PNG files written (with `png`)
  std::vector<ToolError> picture_failures;  // textures that did not decode: no PNG, the file itself is extracted
};

// Writes every chosen entry to DIR/<namespace>/<ID> and the type manifest; a manifest already in DIR
// keeps its rows for the namespaces not extracted now. Progress counts entries (and their bytes). A
// texture that does not decode (paletted ones take their default palette from the same namespace) is
// listed in picture_failures and does not end the extraction.
ToolResult<ExtractSummary> extract(const ExtractOptions& options, OperationProgress* progress = nullptr);

}  // namespace quillmarsh::tools
