// End-to-end: texture (from an archive, a directory and a DAT file), extract --png, and the demo's
// pictures, read back with the PNG library.
#include "quillmarsh/dat/file_type/texture.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

#include "cli_test_support.hpp"
#include "quillmarsh/dat/container.hpp"
#include "quillmarsh/tools/content_source.hpp"
#include "quillmarsh/tools/record_bytes.hpp"
#include "quillmarsh/tools/texture_image.hpp"
#include "quillmarsh/tools/texture_samples.hpp"

namespace quillmarsh::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using tools::RgbaImage;
using tools::SYNTHETIC_SAMPLE_TEXTURE_FIRST_ID;
namespace f = tools::texture_format;

// The PNG at `path`, read with the PNG library; an empty image when it is not one.
RgbaImage read_png(const std::filesystem::path& path) {
  // Reads the whole file into memory because this path decodes from a buffer; libpng's simplified
  // API needs the struct zeroed and its version set before the begin call.
  const std::string bytes = slurp(path);
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return {};
  // Setting the format after the header read asks libpng to convert whatever the file holds to
  // 8-bit RGBA, so PNG_IMAGE_SIZE is width times height times 4, e.g. 16384 bytes for 64 x 64.
  png.format = PNG_FORMAT_RGBA;
  RgbaImage image{png.width, png.height, Bytes(PNG_IMAGE_SIZE(png))};
  // Row stride 0 means rows are packed at their natural width. On failure an empty image comes
  // back, so a comparison with an expected image fails rather than touching bad memory.
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) return {};
  return image;
}

// The id of the sample texture of `format` in the synthetic content.
std::uint32_t sample_id(std::uint32_t format) {
  // Rebuilds the sample list with the same first id and palette id as the synthetic content, so
  // the ids match what the archive holds; the first sample of the format wins.
  for (const auto& s :
       tools::make_sample_textures(SYNTHETIC_SAMPLE_TEXTURE_FIRST_ID, tools::SYNTHETIC_SAMPLE_PALETTE_ID))
    if (s.format == format) return s.id;
  // No sample has that format.
  return 0;
}

// The synthetic content as a directory, an archive and a DAT file of its portal files.
struct TextureWorld : World {
  // Packs both content directories into bundle.qma and writes portal.dat from the in-memory portal
  // records, giving the three source kinds that the tests loop over.
  TextureWorld() {
    const Outcome packed = run({"pack", "-q", "-o", "bundle.qma", "content/portal", "content/cell"});
    EXPECT_EQ(packed.code, 0) << packed.err;
    EXPECT_TRUE(dat::write_dat_container(dir / "portal.dat", content.portal, dat::DatWriteOptions{}));
  }
  // What the library decodes from the content directory.
  RgbaImage expected(std::uint32_t id, std::optional<std::uint32_t> palette = std::nullopt) const {
    // Reads only the plain portal directory, so expected images come from the library directly and
    // not through the command line or an archive; any failure yields an empty image, which then
    // mismatches.
    auto source = tools::ContentSource::open({files.portal_dir});
    if (!source) return {};
    // With no palette the library uses the texture's default one; a given id overrides it.
    auto image = tools::texture_image_from_source(*source, dat::EOR_PORTAL_NAMESPACE, id, palette);
    return image ? *image : RgbaImage{};
  }
};

TEST(Texture, WritesThePictureFromEverySourceFormat) {
  const TextureWorld world;
  EXPECT_EQ(world.run({"texture", "--help"}).code, 0);
  const RgbaImage gradient = tools::sample_gradient(64, 64);  // the A8R8G8B8 sample, lossless
  // Every source kind must give the same lossless gradient, both for the sample id and for the
  // surface texture id.
  for (const char* source : {"bundle.qma", "content/portal", "portal.dat"}) {
    for (const std::uint32_t id : {SYNTHETIC_SAMPLE_TEXTURE_FIRST_ID, tools::SYNTHETIC_SAMPLE_SURFACE_TEXTURE_ID}) {
      // The id is spelled with a 0x prefix and eight upper-case hex digits; the loop below passes
      // bare hex, so both spellings must parse.
      const Outcome run = world.run({"texture", source, fmt::format("0x{:08X}", id), "-o", "out.png"});
      ASSERT_EQ(run.code, 0) << source << ": " << run.err;
      // Without -q the size and format summary is printed to standard error.
      EXPECT_THAT(run.err, HasSubstr("64 x 64 A8R8G8B8"));
      EXPECT_EQ(read_png(world.dir / "out.png"), gradient) << source << " " << std::hex << id;
      // Removed so that the next iteration cannot pass on a stale file.
      std::filesystem::remove(world.dir / "out.png");
    }
  }
  // Several sources: the first that holds the texture provides it; every format decodes.
  for (const std::uint32_t format : {f::R5G6B5, f::L8, f::DXT1, f::DXT5, f::INDEX16}) {
    // -q silences the summary, hence the empty standard error below.
    const Outcome run = world.run(
        {"texture", "-q", "content/cell", "bundle.qma", fmt::format("{:08X}", sample_id(format)), "-o", "p.png"});
    ASSERT_EQ(run.code, 0) << format << ": " << run.err;
    EXPECT_EQ(run.err, "");
    // Lossy formats such as DXT cannot match the gradient, so each result is compared with the
    // library's own decode.
    EXPECT_EQ(read_png(world.dir / "p.png"), world.expected(sample_id(format))) << format;
  }
}

TEST(Texture, PaletteOptionReplacesTheDefaultPalette) {
  const TextureWorld world;
  const std::uint32_t colours[] = {0xFF0000FF, 0xFF00FF00, 0x80FF0000, 0xFFFFFFFF};
  // The palette file is taken as 8 header bytes plus the colours, 8 + 16 = 24 bytes, so the view
  // covers exactly that prefix of the generated bytes.
  spit(world.files.portal_dir / "04FFFF02.bin",
       std::string_view(reinterpret_cast<const char*>(tools::make_palette_file(0x04FFFF02, colours).data()),
                        8 + sizeof colours));
  const std::string p8 = fmt::format("0x{:08X}", sample_id(f::P8));
  // The default run comes first, so both pictures come from the same P8 texture.
  ASSERT_EQ(world.run({"texture", "content/portal", p8, "-o", "default.png"}).code, 0);
  const Outcome other = world.run({"texture", "content/portal", p8, "-o", "other.png", "--palette", "0x04FFFF02"});
  ASSERT_EQ(other.code, 0) << other.err;
  EXPECT_EQ(read_png(world.dir / "default.png"), world.expected(sample_id(f::P8)));
  EXPECT_EQ(read_png(world.dir / "other.png"), world.expected(sample_id(f::P8), 0x04FFFF02));
  // Guards against the option being ignored while both expected images happen to be equal.
  EXPECT_NE(read_png(world.dir / "other.png"), read_png(world.dir / "default.png"));

  // An id that parses but names no palette is a failed run (code 1) and leaves no output file; an
  // id that does not parse, "nope", is a usage error (code 2).
  const Outcome missing = world.run({"texture", "content/portal", p8, "-o", "x.png", "--palette", "0x04ABCDEF"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_THAT(missing.err, HasSubstr("palette 04ABCDEF"));
  EXPECT_FALSE(std::filesystem::exists(world.dir / "x.png"));
  EXPECT_EQ(world.run({"texture", "content/portal", p8, "-o", "x.png", "--palette", "nope"}).code, 2);
}

TEST(Texture, JpegTexturesKeepTheirStreamAsJpegAndDecodeToPng) {
  const TextureWorld world;
  const std::uint32_t id = sample_id(f::JPEG);
  // The upper-case .JPG name still selects the JPEG output, and the stream is written unchanged
  // rather than re-encoded.
  const Outcome jpg = world.run({"texture", "bundle.qma", fmt::format("{:08X}", id), "-o", "g.JPG"});
  ASSERT_EQ(jpg.code, 0) << jpg.err;
  // The expected bytes are the texture record's own source_data, taken from the in-memory content.
  const auto texture = dat::Texture::unpack(world.content.portal.at(id));
  ASSERT_TRUE(texture);
  EXPECT_EQ(slurp(world.dir / "g.JPG"),
            std::string(reinterpret_cast<const char*>(texture->source_data.data()), texture->source_data.size()));
  // The same texture written to a .png name is decoded instead.
  ASSERT_EQ(world.run({"texture", "bundle.qma", fmt::format("{:08X}", id), "-o", "g.png"}).code, 0);
  EXPECT_EQ(read_png(world.dir / "g.png"), world.expected(id));
}

TEST(Texture, UndecodableTexturesAreErrorsNamingTheTexture) {
  const TextureWorld world;
  std::filesystem::create_directory(world.dir / "broken");
  // Sixteen bytes are 4 per pixel for the 2 x 2 texture built below with format 999, which no
  // decoder handles.
  const Bytes pixels(16, 0x55);
  const Bytes unknown = tools::make_texture_file(0x06ABCDEF, 2, 2, 999, pixels);
  std::filesystem::create_directory(world.dir / "odd");
  const std::uint32_t listed[] = {0x08000001};
  // A surface texture record whose list names 0x08000001, an id the cases below treat as something
  // other than a texture.
  const Bytes odd = tools::records::surface_texture(0x05000001, 1, 0, listed);
  spit(world.dir / "odd" / "05000001.bin", std::string_view(reinterpret_cast<const char*>(odd.data()), odd.size()));
  spit(world.dir / "broken" / "06ABCDEF.bin",
       std::string_view(reinterpret_cast<const char*>(unknown.data()), unknown.size()));
  struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> said;
  };
  // Code 1 marks well-formed requests that fail (unknown format, short pixel data, absent id or
  // source, bad listing); code 2 marks usage errors: an id that is not a texture and a missing
  // SOURCE argument.
  for (const Case& c : {
           Case{{"broken", "0x06ABCDEF"}, 1, {"06ABCDEF", "unsupported pixel format 999"}},
           // The generator's own textures store fewer bytes than their format needs.
           Case{{"content/portal", "0x06000002"}, 1, {"06000002", "bytes of pixel data"}},
           Case{{"content/portal", "0x06ABCDEF"}, 1, {"0x06ABCDEF"}},
           Case{{"content/portal", "0x08000001"}, 2, {"neither a texture"}},
           Case{{"nowhere", "0x06000001"}, 1, {"nowhere"}},
           Case{{"0x06000001"}, 2, {"SOURCE... ID"}},
           // A surface texture that lists something other than a texture.
           Case{{"odd", "0x05000001"}, 1, {"lists 0x08000001, which is not a texture"}},
       }) {
    // Every case writes to bad.png, so the last check proves that no partial file is left on
    // failure.
    std::vector<std::string> args{"texture"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", "bad.png"});
    const Outcome run = world.run(args);
    EXPECT_EQ(run.code, c.code) << ::testing::PrintToString(c.args);
    // Every error, whatever its code, starts with this prefix.
    EXPECT_THAT(run.err, StartsWith("quillmarsh: error: "));
    for (const auto& text : c.said) EXPECT_THAT(run.err, HasSubstr(text)) << ::testing::PrintToString(c.args);
    EXPECT_FALSE(std::filesystem::exists(world.dir / "bad.png"));
  }
}

TEST(ExtractPng, WritesEveryDecodableTextureBesideItsFileAndTheTreePacksBack) {
  const TextureWorld world;
  // --png adds a PNG beside each decodable texture in the extracted tree.
  const Outcome run = world.run({"extract", "bundle.qma", "-C", "tree", "--png"});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::filesystem::path portal = world.dir / "tree" / "eor" / "portal";
  EXPECT_EQ(read_png(portal / fmt::format("{:08X}.png", SYNTHETIC_SAMPLE_TEXTURE_FIRST_ID)),
            tools::sample_gradient(64, 64));
  std::size_t pngs = 0;
  for (const auto& e : std::filesystem::directory_iterator(portal)) pngs += e.path().extension() == ".png" ? 1 : 0;
  EXPECT_EQ(pngs, 13U);  // the sample textures; the generator's others do not decode
  // The short-data texture gets a warning instead of a picture, and extract still exits 0.
  EXPECT_FALSE(std::filesystem::exists(portal / "06000002.png"));
  EXPECT_THAT(run.err, HasSubstr("quillmarsh: warning: no PNG: failed to read content file 0x06000002"));
  EXPECT_THAT(run.err, HasSubstr("13 textures written as PNG"));

  // Repacking the tree must give the original entries, so the added PNG files must not turn into
  // entries.
  const Outcome packed = world.run({"pack", "-q", "--tree", "-o", "again.qma", "tree"});
  ASSERT_EQ(packed.code, 0) << packed.err;
  EXPECT_EQ(read_entries(world.dir / "again.qma"), read_entries(world.dir / "bundle.qma"));
}

TEST(Demo, WritesSampleTexturesAsPngFilesThatOpen) {
  const TempDir dir;
  // Runs in a fresh directory of its own, not in the content fixture.
  const Outcome run = quillmarsh({"demo", "out"}, dir.path());
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("textures   out/textures: 4 sample textures as PNG pictures"));
  std::size_t pictures = 0;
  // Each file must decode as 64 x 64 RGBA, i.e. 64 * 64 * 4 = 16384 bytes.
  for (const auto& e : std::filesystem::directory_iterator(dir / "out" / "textures")) {
    const RgbaImage image = read_png(e.path());
    EXPECT_EQ(image.width, 64U) << e.path();
    EXPECT_EQ(image.height, 64U) << e.path();
    EXPECT_EQ(image.pixels.size(), 64U * 64U * 4U) << e.path();
    ++pictures;
  }
  EXPECT_EQ(pictures, 4U);
}

}  // namespace
}  // namespace quillmarsh::testing
