/*
 * Encodes an RGBA image as a PNG held in memory, using the libpng simplified write API. The
 * image's size is checked first, then the whole image is written in one pass into a buffer that is
 * trimmed to the bytes the encoder reports.
 */
#include <png.h>

#include <cstring>

#include "quillmarsh/tools/image_codec.hpp"

namespace quillmarsh::tools {

ToolResult<Bytes> encode_png(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0) {
    return tool_fail(ToolError::Validation{"a PNG image needs at least one pixel"});
  }
  // The width limit keeps each row's byte count (width x 4) within PNG_UINT_31_MAX. The division
  // and remainder together require exactly width x height x 4 bytes: for a 3 x 2 image, 24 bytes
  // gives 24 / 4 / 3 = 2 rows and 24 % 12 = 0.
  if (image.width > PNG_UINT_31_MAX / 4 || image.height > PNG_UINT_31_MAX ||
      image.pixels.size() / 4 / image.width != image.height || image.pixels.size() % (std::size_t{image.width} * 4)) {
    return tool_fail(ToolError::Validation{"the pixel buffer does not hold width x height RGBA pixels"});
  }
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  // One pass into a buffer of the largest size the encoder can produce for this image.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png);
  Bytes out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    std::string text = png.message;
    png_image_free(&png);
    return tool_fail(ToolError::Validation{"PNG encoding failed: " + text});
  }
  // On success `size` holds the bytes actually written, which is at most the maximum allocated
  // above.
  out.resize(size);
  return out;
}

}  // namespace quillmarsh::tools
