// A texture as a picture file a person can open: PNG, or JPEG.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "quillmarsh/common/binary.hpp"
#include "quillmarsh/dat/resource.hpp"
#include "quillmarsh/tools/error.hpp"

namespace quillmarsh::tools {

enum class PictureFormat { Png, Jpeg };

// Jpeg for a path ending in ".jpg" or ".jpeg" (any case), else Png.
PictureFormat picture_format_for(const std::filesystem::path& path);

struct TexturePicture {
  std::uint32_t texture_id = 0;  // the texture file, also when a surface texture was asked for
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = 0;   // the texture's stored pixel format
  bool stored_as_is = false;  // a JPEG texture written as JPEG: its stream, unchanged
  Bytes bytes;                // the picture file
};

// The picture of the texture `id` names (texture_from_source: a texture, or a surface texture's first
// texture), decoded with texture_to_rgba (the default palette, or `palette_id`). A JPEG texture asked
// for as Jpeg is its stored stream once it has been checked to decode; anything else is encoded: PNG
// keeps alpha, JPEG (quality 90) drops it. Errors are those of the decoder, naming the texture.
ToolResult<TexturePicture> texture_picture(const dat::ResourceSource& source, std::string_view namespace_,
                                           std::uint32_t id, PictureFormat as,
                                           std::optional<std::uint32_t> palette_id = std::nullopt);

}  // namespace quillmarsh::tools
