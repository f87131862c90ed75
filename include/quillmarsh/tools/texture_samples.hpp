// Texture and palette files made from recognisable patterns (gradients, a checker), one per stored
// pixel format: content for the demo, seeds for the fuzzer and fixtures for tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quillmarsh/common/binary.hpp"
#include "quillmarsh/tools/texture_image.hpp"

namespace quillmarsh::tools {

// The stored layout of a texture file: id, 0, width, height, format, length, pixel bytes, and the
// palette id for the paletted formats (0 when none is given).
Bytes make_texture_file(std::uint32_t id, std::uint32_t width, std::uint32_t height, std::uint32_t format,
                        ByteView pixels, std::optional<std::uint32_t> default_palette_id = std::nullopt);

// A palette file: id, count, then the colours as u32 A8R8G8B8.
Bytes make_palette_file(std::uint32_t id, std::span<const std::uint32_t> argb_colors);

// Red rising left to right, green top to bottom, blue 128, opaque.
RgbaImage sample_gradient(std::uint32_t width, std::uint32_t height);
// Squares of `cell` pixels alternating dark red (top left) and cream, opaque.
RgbaImage sample_checker(std::uint32_t width, std::uint32_t height, std::uint32_t cell);

struct SampleTextureFile {
  std::uint32_t id = 0;
  std::string name;          // "gradient_a8r8g8b8", "checker_dxt1", "palette", ...
  std::uint32_t format = 0;  // 0 for the palette
  Bytes bytes;
};

// Thirteen 64 x 64 textures with consecutive ids from first_texture_id, one per format, in the order
// A8R8G8B8, R8G8B8, X8R8G8B8, R5G6B5, A4R4G4B4, A8, L8 (gradients), P8, INDEX16, DXT1, DXT3, DXT5
// (checkers; the DXT3 and DXT5 ones fade out to the right) and JPEG (a gradient), then the palette
// `palette_id` that the two paletted textures name as their default.
std::vector<SampleTextureFile> make_sample_textures(std::uint32_t first_texture_id, std::uint32_t palette_id);

}  // namespace quillmarsh::tools
