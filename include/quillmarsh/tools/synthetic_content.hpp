// A small but realistic synthetic content set, for the demo, the end-to-end tests and benchmarks.
//
// Portal files: palettes (0x04), textures (0x06, half of them paletted with a default palette),
// surface textures (0x05), surfaces (0x08, textured and coloured), graphics objects (0x01, with packed
// surface counts), setups (0x02, parts and a default motion table; some nest another setup), motion
// tables (0x09) and animations (0x03) in their stored layouts, the essential tables 0x0E000002/07/04/
// 0E/18 and a further table 0x0E000099 as opaque bytes, and a few audio (0x0A) and clothing (0x10)
// files. Cell files: the landblock file (0xXXYYFFFF) and landblock info file (0xXXYYFFFE) of each of the
// 3 x 3 landblocks around the spawn landblock, whose objects and buildings use the setups and graphics
// objects, plus a few cell files of each and some landblocks farther away. The portal file 0x0E00000E
// is a spell table (the sample table: accented names, every meta-spell body, spell sets).
//
// The same options always give the same bytes: the generator has its own portable random sequence.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "quillmarsh/common/binary.hpp"
#include "quillmarsh/dat/file_type/spell_table.hpp"
#include "quillmarsh/dat/resource.hpp"
#include "quillmarsh/tools/error.hpp"

namespace quillmarsh::tools {

// Textures with recognisable pictures (make_sample_textures: one per stored pixel format, from this id
// on, with their palette), and a surface texture listing the first of them, all in "eor/portal".
inline constexpr std::uint32_t SYNTHETIC_SAMPLE_TEXTURE_FIRST_ID = 0x06FFFF01;
inline constexpr std::uint32_t SYNTHETIC_SAMPLE_PALETTE_ID = 0x04FFFF01;
inline constexpr std::uint32_t SYNTHETIC_SAMPLE_SURFACE_TEXTURE_ID = 0x05FFFF01;

struct SyntheticContentOptions {
  std::uint64_t seed = 0x5EED;
  // Multiplies the number of models, surfaces, textures, motion tables, animations, spells and distant
  // landblocks; scale 1 gives about two hundred and fifty files. 0 is taken as 1.
  std::uint32_t scale = 1;
  std::uint32_t spawn_landblock = 0xA9B4;
};

struct SyntheticContent {
  std::map<std::uint32_t, Bytes> portal;  // file id -> bytes, for the namespace "eor/portal"
  std::map<std::uint32_t, Bytes> cell;    // for "eor/cell"
  dat::SpellTable spells;                 // portal[0x0E00000E] decoded; 40 spells a unit of scale, 65535 at most
};

SyntheticContent generate_synthetic_content(const SyntheticContentOptions& options);

// The name a content file is written under: eight upper-case hex digits and ".bin" ("0E000002.bin").
std::string synthetic_file_name(std::uint32_t id);

struct SyntheticContentFiles {
  std::filesystem::path portal_dir;  // <out>/portal
  std::filesystem::path cell_dir;    // <out>/cell
};

// Writes <out>/portal/<ID>.bin and <out>/cell/<ID>.bin, creating the directories.
// A failure is ToolError::Io naming the file.
ToolResult<SyntheticContentFiles> write_synthetic_content(const SyntheticContent& content,
                                                          const std::filesystem::path& out);

// The same content as the client's two DAT files, the way a user starts: <out>/client_portal.dat
// (blocks of 1,024 bytes, data set 1) and <out>/client_cell_1.dat (blocks of 256 bytes, data set 2),
// every file's blocks scattered in an order seeded by `scatter_seed` (0: in file order), like a file
// the client has patched for years. A failure is ToolError::Io naming the file.
struct SyntheticDatFiles {
  std::filesystem::path portal_dat;
  std::filesystem::path cell_dat;
};
ToolResult<SyntheticDatFiles> write_synthetic_dat_files(const SyntheticContent& content,
                                                        const std::filesystem::path& out,
                                                        std::uint64_t scatter_seed = 0x5CA77E4);

// A few of the sample textures (one each of A8R8G8B8, P8, DXT5 and JPEG) from `source`'s "eor/portal"
// written as PNG pictures `<ID>-<name>.png` into `dir` (created), to look at; returns their names.
ToolResult<std::vector<std::string>> write_sample_texture_pictures(const dat::ResourceSource& source,
                                                                   const std::filesystem::path& dir);

}  // namespace quillmarsh::tools
