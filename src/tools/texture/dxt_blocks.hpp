// Block-compressed texture data: 4 x 4 pixel blocks of 8 (DXT1) or 16 (DXT3, DXT5) bytes, blocks in
// rows left to right, top to bottom.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quillmarsh/common/binary.hpp"

namespace quillmarsh::tools::dxt {

enum class Kind { Dxt1, Dxt3, Dxt5 };

constexpr std::size_t block_size(Kind kind) { return kind == Kind::Dxt1 ? 8 : 16; }

// Writes the 16 RGBA pixels of one block, row by row, into out[64].
void decode_block(Kind kind, const std::uint8_t* block, std::uint8_t* out);

// Decodes a whole image into `rgba` (width x height x 4 bytes). `blocks` must hold exactly
// ceil(width / 4) x ceil(height / 4) blocks; the pixels of edge blocks past the image are dropped.
void decode_image(Kind kind, ByteView blocks, std::uint32_t width, std::uint32_t height, std::uint8_t* rgba);

}  // namespace quillmarsh::tools::dxt
