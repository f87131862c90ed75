#include "dxt_blocks.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace quillmarsh::tools::dxt {
namespace {

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

struct Rgb {
  std::uint8_t r, g, b;
};

// 5- and 6-bit channels widen by repeating their top bits, so 0 stays 0 and the maximum becomes 255.
Rgb expand_565(std::uint16_t c) {
  const unsigned r = (c >> 11) & 0x1F, g = (c >> 5) & 0x3F, b = c & 0x1F;
  return {static_cast<std::uint8_t>((r << 3) | (r >> 2)), static_cast<std::uint8_t>((g << 2) | (g >> 4)),
          static_cast<std::uint8_t>((b << 3) | (b >> 2))};
}

std::uint8_t mix(unsigned a, unsigned wa, unsigned b, unsigned wb, unsigned div) {
  return static_cast<std::uint8_t>((a * wa + b * wb) / div);
}

// The colour half of every block: two 565 end points and 2-bit indices, pixel 0 in the lowest bits.
// With four_colors (always for DXT3/DXT5; for DXT1 when c0 > c1) indices 2 and 3 are the points a
// third and two thirds of the way; otherwise index 2 is the midpoint and 3 transparent black.
void decode_colors(const std::uint8_t* block, bool dxt1, std::uint8_t* out) {
  const std::uint16_t c0 = le16(block), c1 = le16(block + 2);
  const Rgb a = expand_565(c0), b = expand_565(c1);
  std::array<std::array<std::uint8_t, 4>, 4> palette{};
  palette[0] = {a.r, a.g, a.b, 255};
  palette[1] = {b.r, b.g, b.b, 255};
  if (!dxt1 || c0 > c1) {
    palette[2] = {mix(a.r, 2, b.r, 1, 3), mix(a.g, 2, b.g, 1, 3), mix(a.b, 2, b.b, 1, 3), 255};
    palette[3] = {mix(a.r, 1, b.r, 2, 3), mix(a.g, 1, b.g, 2, 3), mix(a.b, 1, b.b, 2, 3), 255};
  } else {
    palette[2] = {mix(a.r, 1, b.r, 1, 2), mix(a.g, 1, b.g, 1, 2), mix(a.b, 1, b.b, 1, 2), 255};
    palette[3] = {0, 0, 0, 0};
  }
  const std::uint32_t indices = block[4] | (block[5] << 8) | (block[6] << 16) | (std::uint32_t{block[7]} << 24);
  for (int i = 0; i < 16; ++i) {
    std::memcpy(out + i * 4, palette[(indices >> (2 * i)) & 3].data(), 4);
  }
}

// DXT3 alpha: 4 bits per pixel, pixel 0 in the low nibble of the first byte.
void decode_explicit_alpha(const std::uint8_t* block, std::uint8_t* out) {
  for (int i = 0; i < 16; ++i) {
    const unsigned nibble = (block[i / 2] >> ((i % 2) * 4)) & 0xF;
    out[i * 4 + 3] = static_cast<std::uint8_t>(nibble * 17);
  }
}

// DXT5 alpha: two 8-bit end points and 3-bit indices (48 bits, pixel 0 lowest). With a0 > a1 the six
// further values are evenly spaced between them; otherwise four are, and 6 and 7 are 0 and 255.
void decode_interpolated_alpha(const std::uint8_t* block, std::uint8_t* out) {
  const unsigned a0 = block[0], a1 = block[1];
  std::array<std::uint8_t, 8> values{static_cast<std::uint8_t>(a0), static_cast<std::uint8_t>(a1)};
  if (a0 > a1) {
    for (unsigned i = 1; i <= 6; ++i) values[i + 1] = mix(a0, 7 - i, a1, i, 7);
  } else {
    for (unsigned i = 1; i <= 4; ++i) values[i + 1] = mix(a0, 5 - i, a1, i, 5);
    values[6] = 0;
    values[7] = 255;
  }
  std::uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= std::uint64_t{block[2 + i]} << (8 * i);
  for (int i = 0; i < 16; ++i) out[i * 4 + 3] = values[(bits >> (3 * i)) & 7];
}

}  // namespace

void decode_block(Kind kind, const std::uint8_t* block, std::uint8_t* out) {
  switch (kind) {
    case Kind::Dxt1:
      decode_colors(block, true, out);
      break;
    case Kind::Dxt3:
      decode_colors(block + 8, false, out);
      decode_explicit_alpha(block, out);
      break;
    case Kind::Dxt5:
      decode_colors(block + 8, false, out);
      decode_interpolated_alpha(block, out);
      break;
  }
}

void decode_image(Kind kind, ByteView blocks, std::uint32_t width, std::uint32_t height, std::uint8_t* rgba) {
  const std::size_t blocks_x = (std::size_t{width} + 3) / 4, blocks_y = (std::size_t{height} + 3) / 4;
  const std::size_t size = block_size(kind);
  std::array<std::uint8_t, 64> pixels{};
  for (std::size_t by = 0; by < blocks_y; ++by) {
    for (std::size_t bx = 0; bx < blocks_x; ++bx) {
      decode_block(kind, blocks.data() + (by * blocks_x + bx) * size, pixels.data());
      for (std::size_t y = 0; y < 4 && by * 4 + y < height; ++y) {
        const std::size_t columns = std::min<std::size_t>(4, width - bx * 4);
        std::memcpy(rgba + ((by * 4 + y) * width + bx * 4) * 4, pixels.data() + y * 16, columns * 4);
      }
    }
  }
}

}  // namespace quillmarsh::tools::dxt
