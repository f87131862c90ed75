// Packing content into one archive: directories of content files, trees written by extract, the
// client's DAT files and existing archives (recognised by what they hold), streamed into the archive writer with the
// motion kinematics asset derived on the way. The output appears atomically (see atomic_file.hpp).
//
// Namespaces: a directory input gets resolve_namespace_hint(namespace_, its path, hint); a DAT input
// the same when `namespace_` or `hint` is given, else its header's data set (dat_input_namespace); an
// archive input keeps its entries' namespaces; a tree input takes them from its directories.
// Type ids: directory, tree and DAT inputs store content_kind_code(namespace, id) (a tree's manifest
// may say otherwise); archive inputs keep theirs. Profiles prune content files (Full keeps all); the
// core namespace (derived assets) is never pruned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quillmarsh/tools/dat2qma.hpp"
#include "quillmarsh/tools/error.hpp"
#include "quillmarsh/tools/progress.hpp"

namespace quillmarsh::tools {

struct PackOptions {
  std::filesystem::path output;
  // Each a content directory (files named by their hex id), an extracted tree (when `tree`), a DAT file
  // or an archive.
  std::vector<std::filesystem::path> inputs;
  ConversionProfile profile = ConversionProfile::Full;
  std::optional<std::string> namespace_;  // of every directory and DAT input
  std::optional<std::string> hint;        // of directory and DAT inputs when `namespace_` is not given
  bool tree = false;                      // directory inputs are extracted trees (DIR/<namespace>/<ID>)
  bool compress = true;
  bool derive = true;  // derive the motion kinematics asset (else inputs' own assets are copied)
  unsigned jobs = 1;   // compression threads; 1 compresses inside the packing thread
  // Blobs are written this many bytes at a time by the writer's own thread (0: each in its `add`).
  // Nothing is lost by deferring writes: the archive is a temporary file until it is complete.
  std::size_t write_buffer_bytes = std::size_t{1} << 20;
  bool read_ahead = true;  // read directory and DAT inputs' files ahead of the packer on a thread of its own
  // Add a content digest entry (see quillmarsh/dat/archive_digest.hpp) so that verify, extract and cat
  // can tell altered content. Off by default: the archive is then byte for byte what it was before
  // digests existed. An input archive's or tree's own digest entry is never copied, in either case:
  // it describes that input, and a new one is made here when asked for.
  bool content_digests = false;
};

struct PackSummary {
  std::uint64_t inputs = 0;
  std::uint64_t files_seen = 0;     // content files read from the inputs
  std::uint64_t files_written = 0;  // entries in the output, derived assets included, the content digest not
  std::uint64_t skipped_names = 0;  // directory files whose names are not content ids
  std::uint64_t pruned = 0;         // dropped by the profile
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;  // size of the finished archive
  bool derived = false;         // false with `derive`: an input archive's asset was carried over
  std::size_t kinematics_tables = 0;
  std::size_t kinematics_setups = 0;
};

// Progress counts content files read (and their bytes).
using PackProgress = OperationProgress;

// Packs the inputs into `options.output`. Entries are written in input order (directory files sorted
// by namespace, then id), so the archive is the same whatever the thread count.
ToolResult<PackSummary> pack(const PackOptions& options, PackProgress* progress = nullptr);

}  // namespace quillmarsh::tools
