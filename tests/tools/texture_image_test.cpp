// Textures to RGBA: one small texture of each stored format, laid out byte by byte, against the
// pixels worked out by hand; hostile textures; the PNG and JPEG edges; the sample textures.
#include "quillmarsh/tools/texture_image.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "quillmarsh/tools/dat_shard.hpp"
#include "quillmarsh/tools/image_codec.hpp"
#include "quillmarsh/tools/texture_samples.hpp"
#include "test_support.hpp"

namespace quillmarsh::tools {
namespace {

using quillmarsh::testing::Le;
using ::testing::HasSubstr;
namespace f = texture_format;

// Every texture built by texture() carries this id, and error messages are checked for its hex
// form.
constexpr std::uint32_t TEXTURE_ID = 0x06000042;
constexpr std::uint32_t PALETTE_ID = 0x04000007;

// One expected pixel, kept in the R, G, B, A byte order that rgba() writes to RgbaImage::pixels.
struct Px {
  std::uint8_t r, g, b, a;
};

Bytes rgba(const std::vector<Px>& pixels) {
  Bytes out;
  for (const Px& p : pixels) out.insert(out.end(), {p.r, p.g, p.b, p.a});
  return out;
}

// Sets length to the size of the data, so a length error arises only where a case's data is
// deliberately the wrong size for its width, height and format.
dat::Texture texture(std::uint32_t width, std::uint32_t height, std::uint32_t format, Bytes data) {
  dat::Texture t;
  t.id = TEXTURE_ID;
  t.width = width;
  t.height = height;
  t.format_raw = format;
  t.length = static_cast<std::int32_t>(data.size());
  t.source_data = std::move(data);
  return t;
}

// The 4 x 4 pixels of a block whose every row is the same four colours.
std::vector<Px> rows_of(const std::vector<Px>& row) {
  // The passed row must hold four pixels for the result to be a 16-pixel 4 x 4 block.
  std::vector<Px> out;
  for (int y = 0; y < 4; ++y) out.insert(out.end(), row.begin(), row.end());
  return out;
}

std::vector<Px> with_alpha(std::vector<Px> pixels, const std::vector<std::uint8_t>& alpha) {
  // Alpha values repeat every alpha.size() pixels. For example, with the eight DXT5 values, pixel
  // 9 takes alpha[1].
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i].a = alpha[i % alpha.size()];
  return pixels;
}

// Empty on success, so HasSubstr on a success fails with nothing matched.
std::string error_text(const ToolResult<RgbaImage>& result) { return result ? "" : result.error().to_string(); }

// One texture laid out byte by byte, with the pixels it must decode to in row order.
struct GoldenCase {
  const char* name;
  std::uint32_t format;
  std::uint32_t width, height;
  Bytes data;
  std::vector<Px> expected;
};

// Palette for the paletted cases: 0 and 1 distinct colours, 258 reachable only by a 16-bit index.
TexturePalette golden_palette() {
  // 260 entries so that index 258 exists. The colours are A8R8G8B8, so 0x80A0B0C0 is alpha 0x80
  // with red A0, green B0 and blue C0.
  TexturePalette palette{PALETTE_ID, std::vector<std::uint32_t>(260, 0)};
  palette.colors[0] = 0xFF102030;
  palette.colors[1] = 0x80A0B0C0;
  palette.colors[258] = 0xFF0A0B0C;
  return palette;
}

// Order matters: EncodePng takes cases[12], the DXT3 case, by position.
std::vector<GoldenCase> golden_cases() {
  const Px red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  return {
      {"R8G8B8 is stored B, G, R",
       f::R8G8B8,
       2,
       1,
       Le().u8(0x10).u8(0x20).u8(0x30).u8(0xFF).u8(0x00).u8(0x80).take(),
       {{0x30, 0x20, 0x10, 255}, {0x80, 0x00, 0xFF, 255}}},
      {"A8R8G8B8 keeps alpha",
       f::A8R8G8B8,
       2,
       1,
       Le().u32(0x80112233).u32(0x00FFFFFF).take(),
       {{0x11, 0x22, 0x33, 0x80}, {255, 255, 255, 0}}},
      {"X8R8G8B8 is opaque whatever X holds",
       f::X8R8G8B8,
       2,
       1,
       Le().u32(0x00112233).u32(0xAB000000).take(),
       {{0x11, 0x22, 0x33, 255}, {0, 0, 0, 255}}},
      {"R5G6B5 widens by repeating top bits",
       f::R5G6B5,
       2,
       2,
       Le().u16(0xF800).u16(0x07E0).u16(0x001F).u16(0x8410).take(),
       {red, {0, 255, 0, 255}, blue, {132, 130, 132, 255}}},
      {"A4R4G4B4 nibbles times 17",
       f::A4R4G4B4,
       2,
       1,
       Le().u16(0xF123).u16(0x0FFF).take(),
       {{0x11, 0x22, 0x33, 255}, {255, 255, 255, 0}}},
      {"A8 is black with alpha", f::A8, 2, 1, Le().u8(0x00).u8(0x7F).take(), {{0, 0, 0, 0}, {0, 0, 0, 0x7F}}},
      {"L8 is grey", f::L8, 2, 1, Le().u8(0x00).u8(0xC8).take(), {{0, 0, 0, 255}, {200, 200, 200, 255}}},
      {"P8 looks up A8R8G8B8 colours",
       f::P8,
       2,
       1,
       Le().u8(1).u8(0).take(),
       {{0xA0, 0xB0, 0xC0, 0x80}, {0x10, 0x20, 0x30, 0xFF}}},
      {"INDEX16 uses both index bytes",
       f::INDEX16,
       2,
       1,
       Le().u16(0x0102).u16(0x0001).take(),
       {{0x0A, 0x0B, 0x0C, 0xFF}, {0xA0, 0xB0, 0xC0, 0x80}}},
      // c0 red > c1 blue: four colours, the two between at one and two thirds.
      {"DXT1 four-colour block", f::DXT1, 4, 4, Le().u16(0xF800).u16(0x001F).u32(0xE4E4E4E4).take(),
       rows_of({red, blue, {170, 0, 85, 255}, {85, 0, 170, 255}})},
      // c0 blue <= c1 red: midpoint and transparent black.
      {"DXT1 three-colour block", f::DXT1, 4, 4, Le().u16(0x001F).u16(0xF800).u32(0xE4E4E4E4).take(),
       rows_of({blue, red, {127, 0, 127, 255}, {0, 0, 0, 0}})},
      {"DXT1 edge block is cut to the image",
       f::DXT1,
       2,
       2,
       Le().u16(0xF800).u16(0x001F).u32(0xE4E4E4E4).take(),
       {red, blue, red, blue}},
      // Alpha nibble of pixel i is i; the colour half is always four-colour, even with c0 <= c1.
      {"DXT3 explicit alpha", f::DXT3, 4, 4,
       Le().u32(0x76543210).u32(0xFEDCBA98).u16(0x001F).u16(0xF800).u32(0xE4E4E4E4).take(),
       with_alpha(rows_of({blue, red, {85, 0, 170, 255}, {170, 0, 85, 255}}),
                  {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255})},
      // Alpha index of pixel i is i % 8. a0 200 > a1 100: six values between.
      {"DXT5 eight-value alpha", f::DXT5, 4, 4,
       Le().u8(200).u8(100).u8(0x88).u8(0xC6).u8(0xFA).u8(0x88).u8(0xC6).u8(0xFA).u16(0xF800).u16(0xF800).u32(0).take(),
       with_alpha(rows_of({red, red, red, red}), {200, 100, 185, 171, 157, 142, 128, 114})},
      // a0 50 <= a1 150: four values between, then 0 and 255.
      {"DXT5 six-value alpha", f::DXT5, 4, 4,
       Le().u8(50).u8(150).u8(0x88).u8(0xC6).u8(0xFA).u8(0x88).u8(0xC6).u8(0xFA).u16(0x001F).u16(0x001F).u32(0).take(),
       with_alpha(rows_of({blue, blue, blue, blue}), {50, 150, 70, 90, 110, 130, 0, 255})},
  };
}

// Every case gets the same palette. The formats that are not paletted do not use it.
TEST(TextureToRgba, EveryFormatDecodesToTheGoldenPixels) {
  const TexturePalette palette = golden_palette();
  for (const GoldenCase& c : golden_cases()) {
    SCOPED_TRACE(c.name);
    auto image = texture_to_rgba_with_palette(texture(c.width, c.height, c.format, c.data), &palette);
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->pixels, rgba(c.expected));
  }
}

// Reads a PNG back with the PNG library itself.
RgbaImage read_png(const Bytes& png_bytes) {
  // libpng's simplified API needs the struct zeroed and its version set before begin_read. Asking
  // for PNG_FORMAT_RGBA makes libpng convert to the same byte layout as RgbaImage.
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, png_bytes.data(), png_bytes.size())) {
    ADD_FAILURE() << "not a PNG: " << png.message;
    return {};
  }
  png.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE gives the buffer for the requested format, and a row stride of 0 means rows are
  // packed with no padding.
  RgbaImage image{png.width, png.height, Bytes(PNG_IMAGE_SIZE(png))};
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
    ADD_FAILURE() << "PNG read failed: " << png.message;
  }
  return image;
}

TEST(EncodePng, ReadsBackToTheSamePixels) {
  // The DXT3 case: every pixel has a different alpha, so a writer that dropped or premultiplied
  // alpha would show.
  const auto cases = golden_cases();
  // DXT3 alpha runs from 0 to 255 across the block, so a PNG writer that dropped or scaled alpha
  // would change the pixels that read back.
  const auto& c = cases[12];
  ASSERT_EQ(c.format, f::DXT3);
  auto image = texture_to_rgba_with_palette(texture(c.width, c.height, c.format, c.data), nullptr);
  ASSERT_TRUE(image);
  auto png = encode_png(*image);
  ASSERT_TRUE(png) << png.error().to_string();
  EXPECT_EQ(read_png(*png), *image);
}

TEST(EncodePng, RejectsEmptyAndShortImages) {
  // A zero width is refused. A 2 x 2 image needs exactly 16 bytes, so 15 bytes is too few and 20
  // too many.
  EXPECT_FALSE(encode_png(RgbaImage{0, 4, {}}));
  EXPECT_FALSE(encode_png(RgbaImage{2, 2, Bytes(15)}));
  EXPECT_FALSE(encode_png(RgbaImage{2, 2, Bytes(20)}));
}

TEST(TextureToRgba, HostileTexturesAreErrorsNamingTheTexture) {
  // Two colours for the P8 index check, and 256 for INDEX16, where 256 is the first index past the
  // end.
  const TexturePalette small{PALETTE_ID, {0xFF000000, 0xFFFFFFFF}};
  TexturePalette full{PALETTE_ID, std::vector<std::uint32_t>(256, 0xFF000000)};
  struct Case {
    const char* name;
    dat::Texture texture;
    const TexturePalette* palette;
    const char* message;
  };
  // Each case must fail as a DatRead error carrying TEXTURE_ID, and its text must hold both the id
  // and the case's message.
  const Case cases[] = {
      {"unknown format", texture(1, 1, 51, Bytes(4)), nullptr, "unsupported pixel format 51"},
      {"length short of width x height", texture(2, 2, f::A8R8G8B8, Bytes(15)), nullptr,
       "15 bytes of pixel data, but 2 x 2 A8R8G8B8 needs 16"},
      {"length beyond width x height", texture(2, 2, f::L8, Bytes(5)), nullptr, "needs 4"},
      {"DXT length counts whole blocks", texture(5, 4, f::DXT5, Bytes(16)), nullptr, "needs 32"},
      {"width x height x 4 past 64 bits", texture(0xFFFFFFFF, 0xFFFFFFFF, f::A8R8G8B8, {}), nullptr, "overflow"},
      {"blocks past any texture's length", texture(0xFFFFFFFF, 0xFFFFFFFF, f::DXT1, {}), nullptr, "overflow"},
      {"P8 index past the palette", texture(2, 1, f::P8, Le().u8(1).u8(5).take()), &small,
       "pixel (1, 0) uses index 5, past the 2 colours of palette 04000007"},
      {"INDEX16 index past 256 colours", texture(1, 1, f::INDEX16, Le().u16(256).take()), &full, "index 256"},
      {"paletted without a palette", texture(1, 1, f::P8, Bytes(1)), nullptr, "no palette"},
      {"JPEG that is not one", texture(1, 1, f::JPEG, Bytes(16, 0x55)), nullptr, "JPEG stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = texture_to_rgba_with_palette(c.texture, c.palette);
    ASSERT_FALSE(image);
    const auto* read = image.error().get_if<ToolError::DatRead>();
    ASSERT_NE(read, nullptr) << image.error().debug_string();
    EXPECT_EQ(read->id, TEXTURE_ID);
    EXPECT_THAT(error_text(image), HasSubstr("06000042"));
    EXPECT_THAT(error_text(image), HasSubstr(c.message));
  }
}

TEST(TexturePalette, CountBeyondTheFileIsAnErrorBeforeAllocating) {
  // A count of 0xFFFFFFFF with a single colour present must fail on the count, before space for
  // that many colours is reserved. A file with only the id must also fail.
  EXPECT_FALSE(TexturePalette::unpack(Le().u32(PALETTE_ID).u32(0xFFFFFFFF).u32(1).take()));
  EXPECT_FALSE(TexturePalette::unpack(Le().u32(PALETTE_ID).take()));
  // A trailing byte after the two declared colours does not make the read fail.
  auto palette = TexturePalette::unpack(Le().u32(PALETTE_ID).u32(2).u32(0x11223344).u32(0x55667788).u8(9).take());
  ASSERT_TRUE(palette);
  EXPECT_EQ(palette->id, PALETTE_ID);
  EXPECT_EQ(palette->colors, (std::vector<std::uint32_t>{0x11223344, 0x55667788}));
}

// Stores files in the portal namespace of an in-memory bundle and reads images through
// texture_image_from_source, the same path the tools take.
class TextureSourceTest : public ::testing::Test {
 protected:
  void put(std::uint32_t id, Bytes bytes) {
    source.files[{std::string(dat::EOR_PORTAL_NAMESPACE), id}] = std::move(bytes);
  }
  ToolResult<RgbaImage> image(std::uint32_t id, std::optional<std::uint32_t> palette = std::nullopt) {
    return texture_image_from_source(source, dat::EOR_PORTAL_NAMESPACE, id, palette);
  }
  BundleSource source;
};

TEST_F(TextureSourceTest, PalettesComeFromTheDefaultOrTheExplicitId) {
  // The texture names 0x04000001 as its default palette, and its one pixel uses index 1. So red
  // comes from the default palette and green from the explicit 0x04000002.
  put(0x06000001, make_texture_file(0x06000001, 1, 1, f::P8, Le().u8(1).take(), 0x04000001));
  put(0x04000001, make_palette_file(0x04000001, std::vector<std::uint32_t>{0xFF000000, 0xFFFF0000}));
  put(0x04000002, make_palette_file(0x04000002, std::vector<std::uint32_t>{0xFF000000, 0xFF00FF00}));
  auto by_default = image(0x06000001);
  ASSERT_TRUE(by_default) << by_default.error().to_string();
  EXPECT_EQ(by_default->pixels, rgba({{255, 0, 0, 255}}));
  auto explicit_palette = image(0x06000001, 0x04000002);
  ASSERT_TRUE(explicit_palette);
  EXPECT_EQ(explicit_palette->pixels, rgba({{0, 255, 0, 255}}));

  // An explicit palette that is not in the source is an error naming both the texture and the
  // palette.
  auto missing = image(0x06000001, 0x04000099);
  ASSERT_FALSE(missing);
  EXPECT_THAT(error_text(missing), HasSubstr("06000001"));
  EXPECT_THAT(error_text(missing), HasSubstr("palette 04000099"));

  // A paletted texture whose default palette id is 0 and that is given no explicit one has no
  // palette to use.
  put(0x06000002, make_texture_file(0x06000002, 1, 1, f::INDEX16, Le().u16(0).take(), 0));
  EXPECT_THAT(error_text(image(0x06000002)), HasSubstr("names no palette"));
}

TEST_F(TextureSourceTest, SurfaceTexturesMeanTheirFirstTexture) {
  put(0x06000003, make_texture_file(0x06000003, 1, 1, f::L8, Le().u8(9).take()));
  // A surface record holds its id, two zero fields, a count of 2, and two texture ids. Only the
  // first, 0x06000003, is in the source, and it alone is read.
  put(0x05000001, Le().u32(0x05000001).u32(0).u8(0).i32(2).u32(0x06000003).u32(0x06000004).take());
  put(0x05000002, Le().u32(0x05000002).u32(0).u8(0).i32(0).take());
  auto first = image(0x05000001);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->pixels, rgba({{9, 9, 9, 255}}));
  EXPECT_THAT(error_text(image(0x05000002)), HasSubstr("lists no textures"));
  // 0x01000001 is not in the source and is of neither the texture nor the surface kind. It is
  // refused as a Validation error, not a DatRead error.
  auto not_texture = image(0x01000001);
  ASSERT_FALSE(not_texture);
  EXPECT_NE(not_texture.error().get_if<ToolError::Validation>(), nullptr);
}

TEST_F(TextureSourceTest, LengthPastTheEndOfTheFileIsAnError) {
  // The header declares 64 bytes of 4 x 4 A8R8G8B8 data, which is the right amount for the size,
  // but only four bytes follow. The read of source_data must fail.
  put(0x06000005, Le().u32(0x06000005).u32(0).u32(4).u32(4).u32(f::A8R8G8B8).i32(64).u32(0).take());
  auto result = image(0x06000005);
  ASSERT_FALSE(result);
  const auto* read = result.error().get_if<ToolError::DatRead>();
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->id, 0x06000005U);
  EXPECT_THAT(error_text(result), HasSubstr("source_data"));
}

// Largest difference of any single channel byte. Only the shorter buffer's length is compared.
int max_channel_difference(const RgbaImage& a, const RgbaImage& b) {
  int most = 0;
  for (std::size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) {
    most = std::max(most, std::abs(int{a.pixels[i]} - int{b.pixels[i]}));
  }
  return most;
}

TEST(DecodeJpeg, StreamMustMatchTheTextureAndBeWhole) {
  // A solid 16 x 8 colour encoded at quality 95 must decode within 3 of the original in every
  // channel.
  RgbaImage solid{16, 8, rgba(std::vector<Px>(128, Px{200, 100, 50, 255}))};
  auto jpeg = encode_jpeg(solid, 95);
  ASSERT_TRUE(jpeg) << jpeg.error().to_string();

  auto image = texture_to_rgba_with_palette(texture(16, 8, f::JPEG, *jpeg), nullptr);
  ASSERT_TRUE(image) << image.error().to_string();
  EXPECT_EQ(image->width, 16U);
  EXPECT_EQ(image->height, 8U);
  EXPECT_LE(max_channel_difference(*image, solid), 3);

  EXPECT_THAT(error_text(texture_to_rgba_with_palette(texture(8, 8, f::JPEG, *jpeg), nullptr)),
              HasSubstr("the stream holds 16 x 8 pixels, the texture says 8 x 8"));
  // Cutting the last 40 bytes leaves a stream that must be refused rather than decoded in part.
  const Bytes truncated(jpeg->begin(), jpeg->begin() + static_cast<std::ptrdiff_t>(jpeg->size() - 40));
  EXPECT_FALSE(texture_to_rgba_with_palette(texture(16, 8, f::JPEG, truncated), nullptr));
}

TEST(DecodeJpeg, HugeDimensionsFromFewBytesAreRefusedBeforeDecoding) {
  auto jpeg = encode_jpeg(RgbaImage{8, 8, Bytes(256, 0x80)}, 50);
  ASSERT_TRUE(jpeg);
  // Rewrite the frame header's height and width (big-endian, after SOF0 marker, length, precision).
  Bytes big = *jpeg;
  // After an FF C0 marker come two bytes of length and one of precision, then height at i+5 and
  // width at i+7, both big-endian. Both become 0xFF00, which is 65280. The bound i + 9 < size
  // keeps i + 8 in range.
  for (std::size_t i = 0; i + 9 < big.size(); ++i) {
    if (big[i] == 0xFF && big[i + 1] == 0xC0) {
      big[i + 5] = 0xFF, big[i + 6] = 0x00, big[i + 7] = 0xFF, big[i + 8] = 0x00;
      break;
    }
  }
  // The expected size matches the forged header. The refusal must come from the pixel count being
  // far beyond what the stream's byte count can hold.
  auto result = decode_jpeg(big, 0xFF00, 0xFF00);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), HasSubstr("65280 x 65280 pixels from only"));
}

TEST(SampleTextures, EveryFormatDecodesToItsPattern) {
  // Fourteen sample files built around a given texture id and palette id. Entries with format 0
  // are skipped.
  const auto files = make_sample_textures(0x06001000, 0x04001000);
  ASSERT_EQ(files.size(), 14U);
  BundleSource source;
  for (const auto& file : files) source.files[{std::string(dat::EOR_PORTAL_NAMESPACE), file.id}] = file.bytes;

  // The two 64 x 64 patterns the samples are drawn from; the checker squares are 8 pixels.
  const RgbaImage gradient = sample_gradient(64, 64), checker = sample_checker(64, 64, 8);
  for (const auto& file : files) {
    if (file.format == 0) continue;
    SCOPED_TRACE(file.name);
    auto image = texture_image_from_source(source, dat::EOR_PORTAL_NAMESPACE, file.id);
    ASSERT_TRUE(image) << image.error().to_string();
    // The demo writes these as PNG files: they must encode and read back as 64 x 64.
    auto png = encode_png(*image);
    ASSERT_TRUE(png);
    const RgbaImage back = read_png(*png);
    EXPECT_EQ(back.width, 64U);
    EXPECT_EQ(back.height, 64U);
    EXPECT_EQ(back.pixels, image->pixels);

    // Formats that keep 8 bits per channel must match the pattern exactly. R5G6B5 and JPEG may be
    // off by 12 and DXT1 by 8. The remaining formats are checked only for decoding and the PNG
    // round trip.
    if (file.format == f::A8R8G8B8 || file.format == f::R8G8B8 || file.format == f::X8R8G8B8) {
      EXPECT_EQ(*image, gradient);
    } else if (file.format == f::P8 || file.format == f::INDEX16) {
      EXPECT_EQ(*image, checker);
    } else if (file.format == f::R5G6B5 || file.format == f::JPEG) {
      EXPECT_LE(max_channel_difference(*image, gradient), 12);
    } else if (file.format == f::DXT1) {
      EXPECT_LE(max_channel_difference(*image, checker), 8);
    }
  }
  // Fixes the order of the samples: the first, the twelfth and the last file are named here.
  EXPECT_EQ(files[0].name, "gradient_a8r8g8b8");
  EXPECT_EQ(files[11].name, "checker_dxt5");
  EXPECT_EQ(files[13].name, "palette");
}

}  // namespace
}  // namespace quillmarsh::tools
