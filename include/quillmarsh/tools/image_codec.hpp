// The picture file formats at the edges of the texture tools: PNG out, JPEG in (and out, for
// building JPEG textures). Both are backed by the system's image libraries.
#pragma once

#include <cstdint>

#include "quillmarsh/common/binary.hpp"
#include "quillmarsh/tools/error.hpp"
#include "quillmarsh/tools/texture_image.hpp"

namespace quillmarsh::tools {

// An 8-bit RGBA PNG of the image. An empty image (width or height 0) or one whose pixel buffer does
// not hold width x height x 4 bytes is ToolError::Validation.
ToolResult<Bytes> encode_png(const RgbaImage& image);

// Decodes a JPEG stream to RGBA (alpha 255). The stream must describe an image of exactly
// `expected_width` x `expected_height` pixels, and its pixel count is bounded by the stream's length
// (a few bytes cannot claim gigapixels): anything else, and any damage the decoder reports, including
// a stream that ends early, is an error whose text says what is wrong.
tl::expected<RgbaImage, std::string> decode_jpeg(ByteView jpeg, std::uint32_t expected_width,
                                                 std::uint32_t expected_height);

// A baseline JPEG of the image (alpha dropped) at quality 1..100.
ToolResult<Bytes> encode_jpeg(const RgbaImage& image, int quality);

}  // namespace quillmarsh::tools
