/*
 * Decodes stored textures into 8-bit RGBA images. A texture's pixel format is mapped to a layout,
 * which is either bytes per pixel or a block kind. The stored byte count is checked against width
 * x height for that layout, and then the pixels are converted in one of four ways: a JPEG stream,
 * DXT blocks, palette indices, or plain little-endian words. Paletted textures get their palette
 * through a ResourceSource. A surface texture id is followed to the first texture it lists. Errors
 * are sorted into corrupt data and textures that cannot be decoded here.
 */
#include "quillmarsh/tools/texture_image.hpp"

#include <fmt/format.h>

#include <cstring>
#include <limits>

#include "dxt_blocks.hpp"
#include "quillmarsh/dat/file_type/surface_texture.hpp"
#include "quillmarsh/tools/image_codec.hpp"

namespace quillmarsh::tools {

// Every format that layout_of accepts has a name here. texture_to_rgba_with_palette relies on this
// when it dereferences the result without checking.
std::optional<std::string_view> texture_format::name(std::uint32_t format) {
  switch (format) {
    case R8G8B8:
      return "R8G8B8";
    case A8R8G8B8:
      return "A8R8G8B8";
    case X8R8G8B8:
      return "X8R8G8B8";
    case R5G6B5:
      return "R5G6B5";
    case A4R4G4B4:
      return "A4R4G4B4";
    case A8:
      return "A8";
    case P8:
      return "P8";
    case L8:
      return "L8";
    case INDEX16:
      return "INDEX16";
    case JPEG:
      return "JPEG";
    case DXT1:
      return "DXT1";
    case DXT3:
      return "DXT3";
    case DXT5:
      return "DXT5";
    default:
      return std::nullopt;
  }
}

namespace {

// Every decoding failure is reported as a DatRead error that carries the texture's id.
ToolError texture_error(std::uint32_t texture_id, dat::DatError source) {
  return ToolError::DatRead{texture_id, std::move(source)};
}

// Damaged pixel data or a palette that does not fit it.
ToolError corrupt(const dat::Texture& texture, std::string reason) {
  return texture_error(texture.id, dat::DatError::Corruption{fmt::format("texture {:08X}: {}", texture.id, reason)});
}

// A texture that cannot be decoded here for a reason outside its bytes: its format, its palette.
ToolError undecodable(const dat::Texture& texture, std::string reason) {
  return texture_error(texture.id, dat::DatError::Other{fmt::format("texture {:08X}: {}", texture.id, reason)});
}

// How a format lays out its pixels: bytes per pixel, or a block size for the compressed formats.
struct Layout {
  std::uint32_t bytes_per_pixel = 0;
  std::optional<dxt::Kind> blocks;
};

// A format not listed here, JPEG included, gives nullopt. JPEG is handled before this is called.
std::optional<Layout> layout_of(std::uint32_t format) {
  namespace f = texture_format;
  switch (format) {
    case f::A8R8G8B8:
    case f::X8R8G8B8:
      return Layout{4, {}};
    case f::R8G8B8:
      return Layout{3, {}};
    case f::R5G6B5:
    case f::A4R4G4B4:
    case f::INDEX16:
      return Layout{2, {}};
    case f::A8:
    case f::L8:
    case f::P8:
      return Layout{1, {}};
    case f::DXT1:
      return Layout{0, dxt::Kind::Dxt1};
    case f::DXT3:
      return Layout{0, dxt::Kind::Dxt3};
    case f::DXT5:
      return Layout{0, dxt::Kind::Dxt5};
    default:
      return std::nullopt;
  }
}

// The byte count width x height pixels need in this layout; nullopt if it does not fit 64 bits.
std::optional<std::uint64_t> stored_size(const Layout& layout, std::uint32_t width, std::uint32_t height) {
  std::uint64_t units = 0, unit_size = 0;
  if (layout.blocks) {
    // Block formats round each side up to whole 4 x 4 blocks. For example, a 5 x 5 texture needs 2
    // x 2 = 4 blocks.
    units = ((std::uint64_t{width} + 3) / 4) * ((std::uint64_t{height} + 3) / 4);
    unit_size = dxt::block_size(*layout.blocks);
  } else {
    units = std::uint64_t{width} * height;  // cannot overflow: both factors are below 2^32
    unit_size = layout.bytes_per_pixel;
  }
  // Checks for overflow before multiplying, so a huge block count yields nullopt instead of
  // wrapping around.
  if (units > std::numeric_limits<std::uint64_t>::max() / unit_size) return std::nullopt;
  return units * unit_size;
}

// Reads two bytes as a little-endian 16-bit word.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Widens 5-bit and 6-bit channels by repeating their top bits in the low bits, so the full range
// maps to 0..255. For example, widen5(31) = 248 | 7 = 255 and widen6(63) = 252 | 3 = 255.
std::uint8_t widen5(unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); }
std::uint8_t widen6(unsigned v) { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); }

// Splits a palette entry held as 0xAARRGGBB into the output's R, G, B, A byte order.
void put_argb(std::uint8_t* out, std::uint32_t argb) {
  out[0] = static_cast<std::uint8_t>(argb >> 16);
  out[1] = static_cast<std::uint8_t>(argb >> 8);
  out[2] = static_cast<std::uint8_t>(argb);
  out[3] = static_cast<std::uint8_t>(argb >> 24);
}

// Applies `convert` to each of `count` stored pixels of `size` bytes; the format is chosen once, outside
// the loop.
template <std::size_t size, class Convert>
void each_pixel(const std::uint8_t* in, std::size_t count, std::uint8_t* out, Convert convert) {
  for (std::size_t i = 0; i < count; ++i) convert(in + i * size, out + i * 4);
}

// Converts `count` pixels of an unpaletted, uncompressed format. Multi-byte pixels are little-endian
// words, so A8R8G8B8 is stored B, G, R, A and R8G8B8 is B, G, R.
void convert_plain(std::uint32_t format, const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
  namespace f = texture_format;
  using P = const std::uint8_t*;
  using O = std::uint8_t*;
  switch (format) {
    case f::A8R8G8B8:
      // The output is always R, G, B, A. Formats without alpha (X8R8G8B8, R8G8B8, R5G6B5, L8) are
      // made opaque.
      return each_pixel<4>(in, count, out, [](P p, O o) { o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = p[3]; });
    case f::X8R8G8B8:
      return each_pixel<4>(in, count, out, [](P p, O o) { o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = 255; });
    case f::R8G8B8:
      return each_pixel<3>(in, count, out, [](P p, O o) { o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = 255; });
    case f::R5G6B5:
      // Bits 15..11 hold red, 10..5 green and 4..0 blue.
      return each_pixel<2>(in, count, out, [](P p, O o) {
        const unsigned v = le16(p);
        o[0] = widen5(v >> 11), o[1] = widen6((v >> 5) & 0x3F), o[2] = widen5(v & 0x1F), o[3] = 255;
      });
    case f::A4R4G4B4:
      return each_pixel<2>(in, count, out, [](P p, O o) {
        const unsigned v = le16(p);
        // Multiplying a 4-bit channel by 17 maps 0..15 evenly onto 0..255. For example, 15 x 17 =
        // 255.
        o[0] = static_cast<std::uint8_t>(((v >> 8) & 0xF) * 17);
        o[1] = static_cast<std::uint8_t>(((v >> 4) & 0xF) * 17);
        o[2] = static_cast<std::uint8_t>((v & 0xF) * 17);
        o[3] = static_cast<std::uint8_t>((v >> 12) * 17);
      });
    case f::A8:  // alpha only: the colour is black, as the device samples it
      return each_pixel<1>(in, count, out, [](P p, O o) { o[0] = o[1] = o[2] = 0, o[3] = p[0]; });
    case f::L8:
      return each_pixel<1>(in, count, out, [](P p, O o) { o[0] = o[1] = o[2] = p[0], o[3] = 255; });
    default:
      return;
  }
}

}  // namespace

// The steps run in a fixed order: JPEG goes first, then the format, the size bound, the exact byte
// count and the palette are checked, and only then is the output allocated. This way no buffer is
// sized from data that has not been checked. A non-null palette is ignored for formats that are
// not paletted.
ToolResult<RgbaImage> texture_to_rgba_with_palette(const dat::Texture& texture, const TexturePalette* palette) {
  const std::uint32_t format = texture.format_raw;
  const ByteView data = texture.source_data;
  // The JPEG path is given the texture's width and height along with the stream. It skips the
  // layout and size checks below.
  if (format == texture_format::JPEG) {
    auto image = decode_jpeg(data, texture.width, texture.height);
    if (!image) return tool_fail(corrupt(texture, "JPEG stream: " + image.error()));
    return std::move(*image);
  }
  const auto layout = layout_of(format);
  if (!layout) {
    return tool_fail(undecodable(texture, fmt::format("unsupported pixel format {} (0x{:08X})", format, format)));
  }
  const std::string_view format_name = *texture_format::name(format);
  const auto expected = stored_size(*layout, texture.width, texture.height);
  // Sizes above the largest int32 value are rejected as corrupt, even when they fit in 64 bits.
  if (!expected || *expected > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return tool_fail(corrupt(texture, fmt::format("{} x {} {} pixels overflow the size of a texture", texture.width,
                                                  texture.height, format_name)));
  }
  // The stored byte count must match exactly, whether there are too few bytes or too many. The
  // per-pixel reads below depend on this.
  if (data.size() != *expected) {
    return tool_fail(corrupt(texture, fmt::format("{} bytes of pixel data, but {} x {} {} needs {}", data.size(),
                                                  texture.width, texture.height, format_name, *expected)));
  }
  const bool paletted = format == texture_format::P8 || format == texture_format::INDEX16;
  if (paletted && palette == nullptr) {
    return tool_fail(undecodable(texture, fmt::format("{} texture has no palette", format_name)));
  }

  // The output is at most 8 times the checked input (a DXT1 block of 8 bytes gives 64), so its
  // size is bounded by the bytes the caller already holds.
  const std::size_t count = std::size_t{texture.width} * texture.height;
  RgbaImage image{texture.width, texture.height, Bytes(count * 4)};
  std::uint8_t* out = image.pixels.data();
  if (layout->blocks) {
    dxt::decode_image(*layout->blocks, data, texture.width, texture.height, out);
  } else if (paletted) {
    const std::size_t colors = palette->colors.size();
    for (std::size_t i = 0; i < count; ++i) {
      // P8 uses one byte per index, and INDEX16 uses a little-endian word per index. The size
      // check above guarantees there are `count` indices in the data.
      const std::size_t index = format == texture_format::P8 ? data[i] : le16(data.data() + i * 2);
      // An index past the palette stops the whole decode. The error gives the pixel's (x, y),
      // worked out from its position in row-major order.
      if (index >= colors) {
        return tool_fail(
            corrupt(texture, fmt::format("pixel ({}, {}) uses index {}, past the {} colours of palette {:08X}",
                                         i % texture.width, i / texture.width, index, colors, palette->id)));
      }
      put_argb(out + i * 4, palette->colors[index]);
    }
  } else {
    convert_plain(format, data.data(), count, out);
  }
  return image;
}

// Formats that are not paletted never touch `source` or the palette arguments.
ToolResult<RgbaImage> texture_to_rgba(const dat::Texture& texture, const dat::ResourceSource* source,
                                      std::optional<std::uint32_t> palette_id, std::string_view palette_namespace) {
  const bool paletted = texture.format_raw == texture_format::P8 || texture.format_raw == texture_format::INDEX16;
  if (!paletted) return texture_to_rgba_with_palette(texture, nullptr);
  // An explicit palette_id wins over the texture's default palette. A result of 0 means there is
  // no palette at all.
  const std::uint32_t id = palette_id.value_or(texture.default_palette_id.value_or(0));
  if (id == 0) return tool_fail(undecodable(texture, "paletted texture names no palette"));
  if (source == nullptr) {
    return tool_fail(undecodable(texture, fmt::format("palette {:08X} needed, but no source to fetch it from", id)));
  }
  // The palette is looked up in `palette_namespace` under its id. A failed lookup is reported as
  // undecodable, while an unreadable palette is reported as corrupt.
  auto bytes = source->get_file_by_key({palette_namespace, id});
  if (!bytes) {
    return tool_fail(undecodable(texture, fmt::format("palette {:08X}: {}", id, bytes.error().to_string())));
  }
  auto palette = TexturePalette::unpack(*bytes);
  if (!palette) {
    return tool_fail(corrupt(texture, fmt::format("palette {:08X}: {}", id, palette.error().to_string())));
  }
  return texture_to_rgba_with_palette(texture, &*palette);
}

ToolResult<dat::Texture> texture_from_source(const dat::ResourceSource& source, std::string_view namespace_,
                                             std::uint32_t id) {
  std::uint32_t texture_id = id;
  // An id whose top byte is the surface-texture prefix is first read as a surface texture, and
  // only the first texture it lists is used.
  if (id >> 24 == SURFACE_TEXTURE_ID_PREFIX) {
    auto bytes = source.get_file_by_key({namespace_, id});
    if (!bytes) return tool_fail(ToolError::DatRead{id, std::move(bytes.error())});
    auto surface_texture = dat::SurfaceTexture::unpack(*bytes);
    if (!surface_texture) return tool_fail(ToolError::DatRead{id, dat::DatError(std::move(surface_texture.error()))});
    if (surface_texture->textures.empty()) {
      return tool_fail(ToolError::DatRead{
          id, dat::DatError::Corruption{fmt::format("surface texture {:08X} lists no textures", id)}});
    }
    texture_id = surface_texture->textures.front();
  }
  // This check applies both to the id given and to the id taken from a surface texture. The error
  // message shows which one failed.
  if (texture_id >> 24 != TEXTURE_ID_PREFIX) {
    return tool_fail(ToolError::Validation{
        id == texture_id
            ? fmt::format("0x{:08X} is neither a texture (0x06xxxxxx) nor a surface texture (0x05xxxxxx)", id)
            : fmt::format("surface texture 0x{:08X} lists 0x{:08X}, which is not a texture", id, texture_id)});
  }
  auto bytes = source.get_file_by_key({namespace_, texture_id});
  if (!bytes) return tool_fail(ToolError::DatRead{texture_id, std::move(bytes.error())});
  auto texture = dat::Texture::unpack(*bytes);
  if (!texture) return tool_fail(ToolError::DatRead{texture_id, std::move(texture.error())});
  return std::move(*texture);
}

// Combines texture_from_source and texture_to_rgba. The same source and namespace serve both the
// texture and its palette.
ToolResult<RgbaImage> texture_image_from_source(const dat::ResourceSource& source, std::string_view namespace_,
                                                std::uint32_t id, std::optional<std::uint32_t> palette_id) {
  auto texture = texture_from_source(source, namespace_, id);
  if (!texture) return tool_fail(std::move(texture.error()));
  return texture_to_rgba(*texture, &source, palette_id, namespace_);
}

}  // namespace quillmarsh::tools
