// Textures as pictures: decodes a texture file's pixel data, in any of its stored formats, into plain
// 8-bit RGBA so that a client, an editor or the image writers can use it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "quillmarsh/common/binary.hpp"
#include "quillmarsh/dat/file_type/texture.hpp"
#include "quillmarsh/dat/resource.hpp"
#include "quillmarsh/tools/error.hpp"

namespace quillmarsh::tools {

// The stored pixel formats a texture's format_raw names (the display-device format codes).
namespace texture_format {
inline constexpr std::uint32_t R8G8B8 = 20;
inline constexpr std::uint32_t A8R8G8B8 = 21;
inline constexpr std::uint32_t X8R8G8B8 = 22;
inline constexpr std::uint32_t R5G6B5 = 23;
inline constexpr std::uint32_t A4R4G4B4 = 26;
inline constexpr std::uint32_t A8 = 28;
inline constexpr std::uint32_t P8 = 41;  // 8-bit palette indices
inline constexpr std::uint32_t L8 = 50;
inline constexpr std::uint32_t INDEX16 = 101;  // 16-bit palette indices
inline constexpr std::uint32_t JPEG = 500;     // a complete JPEG stream, stored as is
// Block-compressed formats: their four-character codes read as little-endian u32.
inline constexpr std::uint32_t DXT1 = 0x31545844;  // "DXT1"
inline constexpr std::uint32_t DXT3 = 0x33545844;  // "DXT3"
inline constexpr std::uint32_t DXT5 = 0x35545844;  // "DXT5"

// A short name for messages ("A8R8G8B8", "DXT5"), or nullopt for a code this decoder does not know.
std::optional<std::string_view> name(std::uint32_t format);
}  // namespace texture_format

// Top bytes of the file ids this module reads.
inline constexpr std::uint32_t PALETTE_ID_PREFIX = 0x04;
inline constexpr std::uint32_t SURFACE_TEXTURE_ID_PREFIX = 0x05;
inline constexpr std::uint32_t TEXTURE_ID_PREFIX = 0x06;

// An image of width x height pixels, 4 bytes each (R, G, B, A), rows top to bottom, no padding.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes pixels;
  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

// A palette file (0x04xxxxxx): u32 id, u32 count, then count colours, each a u32 A8R8G8B8.
struct TexturePalette {
  std::uint32_t id = 0;
  std::vector<std::uint32_t> colors;

  // Bytes after the colours are ignored. A short file is DatError::BinRead.
  static dat::DatResult<TexturePalette> unpack(ByteView bytes);
};

// Decodes a texture with the palette given (only the paletted formats use it; nullptr for none).
// Every failure is ToolError::DatRead whose id is texture.id and whose text names the texture too:
// DatError::Corruption for pixel data whose length is not what width, height and format require (or
// dimensions whose byte count overflows), an index past the palette's end or a damaged JPEG stream;
// DatError::Other for an unknown format or a paletted texture without a palette. Nothing is
// allocated before the length has been checked, so the image is at most 8 times the pixel data (a
// JPEG stream: see decode_jpeg).
ToolResult<RgbaImage> texture_to_rgba_with_palette(const dat::Texture& texture, const TexturePalette* palette);

// The same, fetching the palette from `source`: palette_id if given, else the texture's default
// palette (an id of 0 means none). A palette that cannot be fetched or decoded is an error naming
// the texture and the palette. `source` may be null for the formats without a palette.
ToolResult<RgbaImage> texture_to_rgba(const dat::Texture& texture, const dat::ResourceSource* source,
                                      std::optional<std::uint32_t> palette_id = std::nullopt,
                                      std::string_view palette_namespace = dat::EOR_PORTAL_NAMESPACE);

// Fetches and decodes the texture `id` names: a texture file (0x06xxxxxx) itself, or for a surface
// texture (0x05xxxxxx) the first texture it lists. Any other id is ToolError::Validation. For a JPEG
// texture (texture_format::JPEG) a caller that wants the stored stream takes texture.source_data.
ToolResult<dat::Texture> texture_from_source(const dat::ResourceSource& source, std::string_view namespace_,
                                             std::uint32_t id);

// texture_from_source, then texture_to_rgba with palettes from the same namespace.
ToolResult<RgbaImage> texture_image_from_source(const dat::ResourceSource& source, std::string_view namespace_,
                                                std::uint32_t id,
                                                std::optional<std::uint32_t> palette_id = std::nullopt);

}  // namespace quillmarsh::tools
