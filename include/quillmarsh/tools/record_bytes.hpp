// Byte layouts of records that the library decodes but never writes (placement frames, surfaces,
// surface textures, textures). The synthetic content set and the fuzz seed corpora both lay their
// records out with these, so the layouts are written down once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "quillmarsh/common/binary.hpp"
#include "quillmarsh/dat/graphics.hpp"

namespace quillmarsh::tools::records {

// A frame: the origin (x, y, z), then the orientation w first, then x, y, z.
void write_frame(ByteWriter& writer, const dat::Frame& frame);

// The lighting every surface ends with.
struct SurfaceLight {
  float translucency = 0.0F;
  float luminosity = 0.0F;
  float diffuse = 1.0F;
};
// A surface drawn with a surface texture (flag 0x2) and a palette (0: the texture's own).
Bytes textured_surface(std::uint32_t surface_texture_id, std::uint32_t palette_id, const SurfaceLight& light);
// A surface of one colour (flag 0x1), 0xAARRGGBB.
Bytes coloured_surface(std::uint32_t argb, const SurfaceLight& light);

// A surface texture: id, two unknown fields, then the count and ids of its textures.
Bytes surface_texture(std::uint32_t id, std::uint32_t unknown_int, std::uint8_t unknown_byte,
                      std::span<const std::uint32_t> textures);

// A texture: id, an unknown word, width, height, format, the pixel bytes with their length, and the
// default palette id when the format is paletted.
struct TextureHead {
  std::uint32_t id = 0;
  std::uint32_t unknown = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = 0;
};
Bytes texture(const TextureHead& head, ByteView pixels, std::optional<std::uint32_t> palette_id);

}  // namespace quillmarsh::tools::records
