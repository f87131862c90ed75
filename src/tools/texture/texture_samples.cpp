/*
 * Builds a set of sample texture files and a palette file, one for each pixel format that
 * texture_image decodes. Gradient and checker images are built in RGBA and then packed into each
 * format's stored layout. make_texture_file and make_palette_file write the headers that Texture
 * and TexturePalette read back. make_sample_textures gives the textures consecutive ids, starting
 * at first_texture_id, and adds the palette last under palette_id.
 */
#include "quillmarsh/tools/texture_samples.hpp"

#include <algorithm>
#include <array>

#include "quillmarsh/tools/image_codec.hpp"

namespace quillmarsh::tools {
namespace {

// Every sample texture is SIDE x SIDE pixels. CELL is a multiple of 4, so each checker square
// covers whole DXT blocks, which encode_dxt depends on.
constexpr std::uint32_t SIDE = 64;
constexpr std::uint32_t CELL = 8;
constexpr std::array<std::uint8_t, 3> DARK_RED = {0x80, 0x10, 0x20};
constexpr std::array<std::uint8_t, 3> CREAM = {0xF0, 0xE6, 0xC8};

// Maps positions 0..extent-1 linearly onto 0..255, using integer division. For example, with
// extent 64, v = 63 gives 255 and v = 32 gives 32 x 255 / 63 = 129. An extent of 0 or 1 gives 0.
std::uint8_t scale(std::uint32_t v, std::uint32_t extent) {
  return static_cast<std::uint8_t>(extent > 1 ? v * 255 / (extent - 1) : 0);
}

void put16(Bytes& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Keeps the top 5, 6 and 5 bits of R, G and B. This is the inverse of the widening done by the
// decoder.
unsigned to_565(const std::uint8_t* p) { return ((p[0] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[2] >> 3); }

// The image in an uncompressed, unpaletted format: little-endian words, so B, G, R(, A) in memory.
Bytes encode_plain(const RgbaImage& image, std::uint32_t format) {
  namespace f = texture_format;
  Bytes out;
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    const std::uint8_t* p = image.pixels.data() + i;
    switch (format) {
      case f::A8R8G8B8:
        out.insert(out.end(), {p[2], p[1], p[0], p[3]});
        break;
      case f::X8R8G8B8:
        // The unused X byte is written as 0. The decoder makes these pixels opaque anyway.
        out.insert(out.end(), {p[2], p[1], p[0], 0});
        break;
      case f::R8G8B8:
        out.insert(out.end(), {p[2], p[1], p[0]});
        break;
      case f::R5G6B5:
        put16(out, to_565(p));
        break;
      case f::A4R4G4B4:
        // Keeps the top 4 bits of each channel and packs them as A, R, G, B, from the high nibble
        // down.
        put16(out, ((p[3] >> 4) << 12) | ((p[0] >> 4) << 8) | ((p[1] >> 4) << 4) | (p[2] >> 4));
        break;
      case f::A8:
        out.push_back(p[3]);
        break;
      case f::L8:
        // A weighted sum of R, G and B whose weights add up to 256, so the shift by 8 stays within
        // 0..255.
        out.push_back(static_cast<std::uint8_t>((p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8));
        break;
      default:
        break;
    }
  }
  return out;
}

// Fades the alpha from opaque at the left edge to clear at the right.
RgbaImage fade_right(RgbaImage image) {
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      image.pixels[(std::size_t{y} * image.width + x) * 4 + 3] = static_cast<std::uint8_t>(255 - scale(x, image.width));
    }
  }
  return image;
}

// Block compression for patterns whose 4 x 4 blocks are one colour each (the checker): each block
// stores its first pixel's colour as both end points. Alpha is kept per pixel: 4 bits in DXT3, and in
// DXT5 the nearest of the eight values between the block's extremes.
Bytes encode_dxt(const RgbaImage& image, std::uint32_t format) {
  Bytes out;
  for (std::uint32_t by = 0; by < image.height; by += 4) {
    for (std::uint32_t bx = 0; bx < image.width; bx += 4) {
      std::array<std::uint8_t, 16> alpha{};
      for (std::uint32_t i = 0; i < 16; ++i) {
        // Reads the block's sixteen alphas in row order. The image sides must be multiples of 4,
        // or the reads would run past the row or the buffer.
        alpha[i] = image.pixels[(std::size_t{by + i / 4} * image.width + bx + i % 4) * 4 + 3];
      }
      if (format == texture_format::DXT3) {
        for (std::uint32_t i = 0; i < 16; i += 2) {
          // Packs two 4-bit alphas into each byte, the earlier pixel in the low nibble. Sixteen
          // pixels make 8 bytes.
          out.push_back(static_cast<std::uint8_t>((alpha[i] >> 4) | (alpha[i + 1] & 0xF0)));
        }
      } else if (format == texture_format::DXT5) {
        // The block's largest and smallest alphas become its two end points. When every alpha in
        // the block is the same, all indices are left at 0, which is `hi`.
        const unsigned hi = *std::max_element(alpha.begin(), alpha.end());
        const unsigned lo = *std::min_element(alpha.begin(), alpha.end());
        out.push_back(static_cast<std::uint8_t>(hi));
        out.push_back(static_cast<std::uint8_t>(lo));
        std::uint64_t bits = 0;
        if (hi > lo) {
          for (std::uint32_t i = 0; i < 16; ++i) {
            // Step k of 7 from hi toward lo is index 0 (k = 0), 1 (k = 7) or k + 1 in between.
            const unsigned k = ((hi - alpha[i]) * 7 + (hi - lo) / 2) / (hi - lo);
            // For example, with hi = 255, lo = 0 and an alpha of 128: k = (127 x 7 + 127) / 255 =
            // 3, so the index is 4.
            const unsigned index = k == 0 ? 0 : k == 7 ? 1 : k + 1;
            bits |= std::uint64_t{index} << (3 * i);
          }
        }
        // Sixteen 3-bit indices make 48 bits, written as 6 little-endian bytes.
        for (int i = 0; i < 6; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
      }
      const unsigned color = to_565(image.pixels.data() + (std::size_t{by} * image.width + bx) * 4);
      put16(out, color);
      put16(out, color);
      out.insert(out.end(), 4, 0);  // every pixel takes end point 0
    }
  }
  return out;
}

// Palette of the paletted samples: index 0 dark red, 1 cream, the rest a grey ramp.
std::vector<std::uint32_t> sample_palette() {
  std::vector<std::uint32_t> colors(256);
  // Each entry is opaque 0xFF, with i in R, G and B, before entries 0 and 1 are replaced.
  for (std::uint32_t i = 0; i < colors.size(); ++i) colors[i] = 0xFF000000U | (i << 16) | (i << 8) | i;
  const auto argb = [](const std::array<std::uint8_t, 3>& c) {
    return 0xFF000000U | (std::uint32_t{c[0]} << 16) | (std::uint32_t{c[1]} << 8) | c[2];
  };
  colors[0] = argb(DARK_RED);
  colors[1] = argb(CREAM);
  return colors;
}

Bytes checker_indices(std::uint32_t format) {
  Bytes out;
  for (std::uint32_t y = 0; y < SIDE; ++y) {
    for (std::uint32_t x = 0; x < SIDE; ++x) {
      // Squares alternate between index 0 and index 1 every CELL pixels. These match the palette's
      // dark red and cream, so the paletted checkers look like sample_checker's.
      const unsigned index = ((x / CELL) + (y / CELL)) % 2;
      if (format == texture_format::P8) {
        out.push_back(static_cast<std::uint8_t>(index));
      } else {
        put16(out, index);
      }
    }
  }
  return out;
}

}  // namespace

// The header is id, a zero word, width, height, format and pixel byte count, followed by the
// pixels. A palette id follows only for P8 and INDEX16, and is 0 when none is given.
Bytes make_texture_file(std::uint32_t id, std::uint32_t width, std::uint32_t height, std::uint32_t format,
                        ByteView pixels, std::optional<std::uint32_t> default_palette_id) {
  Bytes out;
  ByteWriter w(out);
  w.write_u32(id);
  w.write_u32(0);
  w.write_u32(width);
  w.write_u32(height);
  w.write_u32(format);
  w.write_u32(static_cast<std::uint32_t>(pixels.size()));
  w.write_bytes(pixels);
  if (format == texture_format::P8 || format == texture_format::INDEX16) w.write_u32(default_palette_id.value_or(0));
  return out;
}

Bytes make_palette_file(std::uint32_t id, std::span<const std::uint32_t> argb_colors) {
  Bytes out;
  ByteWriter w(out);
  w.write_u32(id);
  w.write_u32(static_cast<std::uint32_t>(argb_colors.size()));
  for (std::uint32_t c : argb_colors) w.write_u32(c);
  return out;
}

RgbaImage sample_gradient(std::uint32_t width, std::uint32_t height) {
  RgbaImage image{width, height, Bytes(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = image.pixels.data() + (std::size_t{y} * width + x) * 4;
      p[0] = scale(x, width), p[1] = scale(y, height), p[2] = 128, p[3] = 255;
    }
  }
  return image;
}

RgbaImage sample_checker(std::uint32_t width, std::uint32_t height, std::uint32_t cell) {
  RgbaImage image{width, height, Bytes(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto& c = ((x / cell) + (y / cell)) % 2 == 0 ? DARK_RED : CREAM;
      std::uint8_t* p = image.pixels.data() + (std::size_t{y} * width + x) * 4;
      p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
    }
  }
  return image;
}

// The textures are, in order: four plain gradients, three faded gradients, two paletted checkers,
// DXT1, DXT3 and DXT5 checkers, and one JPEG gradient. That makes 13 textures, with ids from
// first_texture_id to first_texture_id + 12. The palette comes last.
std::vector<SampleTextureFile> make_sample_textures(std::uint32_t first_texture_id, std::uint32_t palette_id) {
  namespace f = texture_format;
  std::vector<SampleTextureFile> files;
  std::uint32_t id = first_texture_id;
  const auto add = [&](std::string pattern, std::uint32_t format, const Bytes& pixels) {
    std::string name = pattern + "_" + std::string(*f::name(format));
    // Lower-cases the format name, so for example "gradient_A8R8G8B8" becomes "gradient_a8r8g8b8".
    std::transform(name.begin(), name.end(), name.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
    const bool paletted = format == f::P8 || format == f::INDEX16;
    files.push_back({id, std::move(name), format,
                     make_texture_file(id, SIDE, SIDE, format, pixels,
                                       paletted ? std::optional<std::uint32_t>(palette_id) : std::nullopt)});
    ++id;
  };
  const RgbaImage gradient = sample_gradient(SIDE, SIDE);
  for (std::uint32_t format : {f::A8R8G8B8, f::R8G8B8, f::X8R8G8B8, f::R5G6B5}) {
    add("gradient", format, encode_plain(gradient, format));
  }
  const RgbaImage faded = fade_right(gradient);
  // These formats keep alpha, or keep only alpha in the case of A8, so they get the gradient faded
  // from left to right. L8 drops the alpha it is given.
  for (std::uint32_t format : {f::A4R4G4B4, f::A8, f::L8}) add("gradient", format, encode_plain(faded, format));
  for (std::uint32_t format : {f::P8, f::INDEX16}) add("checker", format, checker_indices(format));
  const RgbaImage checker = sample_checker(SIDE, SIDE, CELL);
  add("checker", f::DXT1, encode_dxt(checker, f::DXT1));
  const RgbaImage faded_checker = fade_right(checker);
  for (std::uint32_t format : {f::DXT3, f::DXT5}) add("checker", format, encode_dxt(faded_checker, format));
  // The JPEG encoder cannot fail for a well-formed image of this size.
  add("gradient", f::JPEG, encode_jpeg(gradient, 90).value());
  const auto palette = sample_palette();
  // The palette entry is recorded with format 0.
  files.push_back({palette_id, "palette", 0, make_palette_file(palette_id, palette)});
  return files;
}

}  // namespace quillmarsh::tools
