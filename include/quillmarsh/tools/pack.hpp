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
//
// Overlays: with `replace`, a file of a later input replaces the file of the same (namespace, id) from
// every earlier input. Which input wins is decided from the inputs' listings and indexes before any
// content is read, so a replaced file is never read. The entry keeps the place the first input that
// holds it gives it, and takes the bytes and type id of the last: packing an archive with a directory
// of a few changed files writes the archive that packing the edited whole would. Without `replace`,
// a (namespace, id) held by two inputs is an error naming both. `drop` rules leave input files out
// before anything else looks at them: a dropped file is neither read, written nor derived from. The
// kinematics asset of the core namespace keeps its own rule (derived anew, see `derive`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "quillmarsh/dat/archive.hpp"
#include "quillmarsh/tools/dat2qma.hpp"
#include "quillmarsh/tools/error.hpp"
#include "quillmarsh/tools/id_range.hpp"
#include "quillmarsh/tools/progress.hpp"

namespace quillmarsh::tools {

// Files of `namespace_` whose ids lie in `ids` are left out of the archive.
struct DropRule {
  std::string namespace_;
  IdRange ids;

  bool matches(std::string_view label, std::uint32_t id) const { return ids.contains(id) && label == namespace_; }
  friend bool operator==(const DropRule&, const DropRule&) = default;
};

// "NS:ID" or "NS:FIRST-LAST" (ids as parse_id_range takes them). The text is split at its last ':':
// a label may hold ':' but an id range never does. Errors quote the text: `invalid drop rule "x": ...`.
tl::expected<DropRule, std::string> parse_drop_rule(std::string_view text);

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
  // zstd level of the entries compressed (dat::QMA_MIN_COMPRESSION_LEVEL .. QMA_MAX_COMPRESSION_LEVEL);
  // at the default the archive is the one every other operation writes.
  int level = dat::QMA_DEFAULT_COMPRESSION_LEVEL;
  // Keep each skipped file and why in PackSummary::skipped (memory grows with what is skipped);
  // without it the summary only counts them.
  bool list_skipped = false;
  // Blobs are written this many bytes at a time by the writer's own thread (0: each in its `add`).
  // Nothing is lost by deferring writes: the archive is a temporary file until it is complete.
  std::size_t write_buffer_bytes = std::size_t{1} << 20;
  bool read_ahead = true;  // read directory and DAT inputs' files ahead of the packer on a thread of its own
  bool replace = false;    // later inputs' files replace earlier inputs' files of the same (namespace, id)
  std::vector<DropRule> drop;
  // Add a content digest entry (see quillmarsh/dat/archive_digest.hpp) so that verify, extract and cat
  // can tell altered content. Off by default: the archive is then byte for byte what it was before
  // digests existed. An input archive's or tree's own digest entry is never copied, in either case:
  // it describes that input, and a new one is made here when asked for.
  bool content_digests = false;
};

// A file of an input that is not in the archive, and why.
struct PackSkip {
  std::filesystem::path path;  // the file; for an entry of a DAT file or archive, that input
  // The entry's namespace and id, for an entry of a DAT file or archive.
  std::optional<std::pair<std::string, std::uint32_t>> entry;
  std::string reason;  // "not named as a content id", "pruned by the micro profile", ...

  // "content/portal/readme.txt: not named as a content id", or for an entry
  // "eor/portal:0x0A000001 in client_portal.dat: pruned by the micro profile"; control characters,
  // backslashes and bytes that are not UTF-8 in names escaped as \xNN.
  std::string to_string() const;
};

struct PackSummary {
  std::uint64_t inputs = 0;
  std::uint64_t files_seen = 0;                // content files read from the inputs
  std::uint64_t files_written = 0;             // entries in the output, derived assets included, the content digest not
  std::uint64_t skipped_names = 0;             // directory files whose names are not content ids
  std::uint64_t pruned = 0;                    // dropped by the profile
  std::uint64_t replaced = 0;                  // earlier inputs' files replaced by a later input's (with `replace`)
  std::uint64_t dropped = 0;                   // input files left out by the drop rules
  std::vector<std::uint64_t> dropped_by_rule;  // files each drop rule left out, in the rules' order
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;  // size of the finished archive
  bool derived = false;         // false with `derive`: an input archive's asset was carried over
  std::size_t kinematics_tables = 0;
  std::size_t kinematics_setups = 0;
  // With PackOptions::list_skipped: every file counted in skipped_names or pruned (and links to
  // directories in trees, which are not followed), inputs in order, each input's unnamed files
  // sorted by path.
  std::vector<PackSkip> skipped;
};

// Progress counts content files read (and their bytes).
using PackProgress = OperationProgress;

// Packs the inputs into `options.output`. Entries are written in input order (directory files sorted
// by namespace, then id), so the archive is the same whatever the thread count.
ToolResult<PackSummary> pack(const PackOptions& options, PackProgress* progress = nullptr);

}  // namespace quillmarsh::tools
