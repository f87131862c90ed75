/*
 * Turns a texture into picture bytes ready to be written as a file. The format is chosen from a
 * file extension. texture_picture fetches and decodes the texture through texture_image, then
 * either keeps its stored JPEG stream or encodes the decoded pixels as JPEG or PNG. The decoded
 * width and height go into the result in both cases.
 */
#include "quillmarsh/tools/texture_file.hpp"

#include <algorithm>
#include <string>

#include "quillmarsh/tools/image_codec.hpp"
#include "quillmarsh/tools/texture_image.hpp"

namespace quillmarsh::tools {

namespace {
constexpr int JPEG_QUALITY = 90;
}  // namespace

// Lower-cases ASCII letters only, so ".JPG" and ".Jpeg" both give Jpeg. Any other extension, or
// none at all, gives Png.
PictureFormat picture_format_for(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return extension == ".jpg" || extension == ".jpeg" ? PictureFormat::Jpeg : PictureFormat::Png;
}

ToolResult<TexturePicture> texture_picture(const dat::ResourceSource& source, std::string_view namespace_,
                                           std::uint32_t id, PictureFormat as,
                                           std::optional<std::uint32_t> palette_id) {
  auto texture = texture_from_source(source, namespace_, id);
  if (!texture) return tl::unexpected(std::move(texture.error()));
  // Decoded even when the stream is kept, so a damaged JPEG is an error rather than a broken file.
  auto image = texture_to_rgba(*texture, &source, palette_id, namespace_);
  if (!image) return tl::unexpected(std::move(image.error()));

  TexturePicture picture{texture->id, image->width, image->height, texture->format_raw, false, {}};
  // The stored stream is passed through unchanged only when JPEG is asked for and the texture
  // already is JPEG. Every other pairing is re-encoded from the decoded RGBA pixels.
  if (as == PictureFormat::Jpeg && texture->format_raw == texture_format::JPEG) {
    picture.stored_as_is = true;
    picture.bytes = std::move(texture->source_data);
    return picture;
  }
  auto encoded = as == PictureFormat::Jpeg ? encode_jpeg(*image, JPEG_QUALITY) : encode_png(*image);
  if (!encoded) return tl::unexpected(std::move(encoded.error()));
  picture.bytes = std::move(*encoded);
  return picture;
}

}  // namespace quillmarsh::tools
