// Boot shard planning: the essential tables, the landblock files of the landblocks around a spawn
// landblock (3 x 3 unless a radius says otherwise), and every model, surface, texture and palette
// their objects and buildings use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "quillmarsh/dat/resource.hpp"
#include "quillmarsh/tools/error.hpp"
#include "quillmarsh/tools/progress.hpp"

namespace quillmarsh::tools {

// A landblock id is 0xXXYY (grid X in bits 15..8, Y in bits 7..0); higher bits are ignored.
inline constexpr std::uint32_t DEFAULT_SPAWN_LANDBLOCK = 0xA9B4;

// Cell-namespace files of a landblock: (landblock << 16) | low 16 bits.
inline constexpr std::uint32_t LANDBLOCK_FILE_LOW_BITS = 0xFFFF;
inline constexpr std::uint32_t LANDBLOCK_INFO_LOW_BITS = 0xFFFE;
constexpr std::uint32_t landblock_file_id(std::uint32_t landblock) {
  return ((landblock & 0xFFFF) << 16) | LANDBLOCK_FILE_LOW_BITS;
}
constexpr std::uint32_t landblock_info_file_id(std::uint32_t landblock) {
  return ((landblock & 0xFFFF) << 16) | LANDBLOCK_INFO_LOW_BITS;
}

// An unsigned 32-bit hexadecimal number, with an optional "0x"/"0X" prefix and an optional "+".
// On failure: `invalid hex u32 "<input>": <reason>`, the input quoted with `"`, `\` and control
// characters escaped (\" \\ \0 \t \n \r, other controls as \u{1b}; bytes that are not UTF-8 as \x{ff}).
tl::expected<std::uint32_t, std::string> parse_hex_u32(std::string_view text);

// How far the neighbourhood reaches from the spawn, in landblocks along X and along Y: radius R takes
// the (2R + 1) x (2R + 1) square around it. 1 (3 x 3) by default; 0 is the spawn alone; from any
// landblock, 255 reaches the whole 256 x 256 grid, so larger radii take nothing more.
inline constexpr unsigned DEFAULT_BOOT_RADIUS = 1;
inline constexpr unsigned MAX_BOOT_RADIUS = 255;

// The landblocks within `radius` of `landblock` that lie inside the 256 x 256 grid, ordered by X, then
// Y: with the default, the landblock and its up to eight neighbours. Radii above MAX_BOOT_RADIUS are
// taken as MAX_BOOT_RADIUS.
std::vector<std::uint32_t> spawn_neighborhood_cells(std::uint32_t landblock, unsigned radius = DEFAULT_BOOT_RADIUS);

// True for the landblock file or landblock info file (cell namespace) of a neighbourhood landblock;
// false for every other file.
bool is_boot_essential(std::string_view namespace_, std::uint32_t file_id, std::uint32_t spawn_landblock,
                       unsigned radius = DEFAULT_BOOT_RADIUS);

// Files held in memory, keyed by (namespace, file id) in byte order of the namespace, then id order.
struct BundleSource final : dat::ResourceSource {
  std::map<std::pair<std::string, std::uint32_t>, Bytes> files;

  // A copy of the file, or Other("BundleSource: missing <namespace>:0x<id>").
  dat::DatResult<Bytes> get_file_by_key(const dat::ResourceKey& key) const override;
};

// A file the plan could not use as it should: a landblock info file that does not decode or cannot be
// read (what its objects and buildings need is left out of the plan), or a missing spawn landblock.
struct BootPlanWarning {
  std::string namespace_;
  std::uint32_t file_id = 0;
  std::string problem;  // "landblock info does not decode: <decoder error>", ...

  // "<namespace>:0x<id>: <problem>", on one line: line breaks in the problem (a decoder's context
  // frames) become "; ".
  std::string to_string() const;
  friend bool operator==(const BootPlanWarning&, const BootPlanWarning&) = default;
};

// The keep set of a boot shard over any source, for the neighbourhood of `radius`; a landblock info
// file that cannot be fetched or decoded adds nothing beyond the landblock's own two cell ids, and is
// added to `warnings` when given (an absent one, a NotFound from the source, is no warning). Never fails.
dat::KeepSet compute_boot_keep_set(const dat::ResourceSource& source, std::uint32_t spawn_landblock,
                                   std::vector<BootPlanWarning>* warnings = nullptr,
                                   unsigned radius = DEFAULT_BOOT_RADIUS);
// The same plan over a bundle, reading its landblock info files in place.
dat::KeepSet compute_boot_keep_set(const BundleSource& bundle, std::uint32_t spawn_landblock,
                                   std::vector<BootPlanWarning>* warnings = nullptr,
                                   unsigned radius = DEFAULT_BOOT_RADIUS);

// --- Writing a boot shard ---

struct BootShardOptions {
  // Archives, DAT files or content directories (see ContentSource), searched in order: the first that
  // has a file provides it. Files from DAT files and directories are stored with their kind codes.
  std::vector<std::filesystem::path> bundles;
  std::uint32_t spawn = DEFAULT_SPAWN_LANDBLOCK;
  // The neighbourhood's reach (see DEFAULT_BOOT_RADIUS); above MAX_BOOT_RADIUS is an error.
  unsigned radius = DEFAULT_BOOT_RADIUS;
  std::optional<std::filesystem::path> output;  // none: plan only, write nothing
  // Any warning of the plan (see BootShardReport::warnings) fails the shard, and nothing is written.
  bool strict = false;
  // Add a content digest entry to the shard (see quillmarsh/dat/archive_digest.hpp). Off by default:
  // the shard is then byte for byte what it was before digests existed. A bundle's own digest entry
  // is never carried along with the core namespace, in either case: it describes that bundle.
  bool content_digests = false;
};

struct BootShardReport {
  using FileKey = std::pair<std::string, std::uint32_t>;
  std::uint32_t spawn = 0;  // the landblock, low 16 bits
  std::size_t planned = 0;
  std::vector<FileKey> written;  // planned files the bundles have, sorted
  std::vector<FileKey> missing;  // planned files they lack, sorted
  std::vector<FileKey> core;     // core-namespace files carried along (derived assets the plan does not name;
                                 // never a bundle's content digest)
  std::uint64_t bytes_out = 0;
  // What the plan could not use: every landblock info file of the neighbourhood that does not decode or
  // cannot be read (in neighbourhood order); then every setup, graphics object, surface, surface texture
  // or texture the walks reached that does not decode or cannot be read (so what it references is left
  // out; problem "<kind> cannot be used, what it references is left out: <why>", kind as in
  // model_dependencies.hpp); then the spawn landblock's own file when no bundle has it.
  std::vector<BootPlanWarning> warnings;
};

// Plans the boot keep set over the bundles read lazily (only the files the plan touches are read),
// then writes the planned files they have plus every file of their core namespaces to `output`,
// atomically. Progress counts the files copied. A radius above MAX_BOOT_RADIUS is an Operation error
// ("the boot radius 300 is more than 255, which already takes the whole grid"). With `strict`, a plan with warnings is
// an Operation error that names each of them ("incomplete boot shard, nothing written: <warning>; <warning>").
ToolResult<BootShardReport> write_boot_shard(const BootShardOptions& options, OperationProgress* progress = nullptr);

}  // namespace quillmarsh::tools
