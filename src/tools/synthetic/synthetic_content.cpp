// The synthetic content generator. Records with a library encoder (motion tables, animations) use it;
// the others are laid out here field by field in their stored layouts.
#include "quillmarsh/tools/synthetic_content.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <tuple>
#include <vector>

#include "quillmarsh/common/splitmix64.hpp"
#include "quillmarsh/dat/container.hpp"
#include "quillmarsh/dat/file_type/animation.hpp"
#include "quillmarsh/dat/file_type/motion_table.hpp"
#include "quillmarsh/tools/dat_shard.hpp"
#include "quillmarsh/tools/record_bytes.hpp"
#include "quillmarsh/tools/spell_table_sample.hpp"
#include "quillmarsh/tools/texture_samples.hpp"

namespace quillmarsh::tools {

namespace {

// The seeded sequence, with the draws this generator needs.
class Random : public SplitMix64 {
 public:
  using SplitMix64::SplitMix64;
  // Uniform enough in [lo, hi] for content generation.
  std::uint32_t range(std::uint32_t lo, std::uint32_t hi) {
    // The width hi - lo + 1 is computed in 64 bits, so the full range 0 to 0xFFFFFFFF gives 2^32
    // rather than wrapping to 0.
    return lo + static_cast<std::uint32_t>(next() % (std::uint64_t{hi} - lo + 1));
  }
  float real(float lo, float hi) {
    // Scales the top 24 bits of a draw into [lo, hi).
    return lo + (hi - lo) * static_cast<float>(next() >> 40) / static_cast<float>(1ULL << 24);
  }
  template <class T>
  const T& pick(const std::vector<T>& items) {
    // Each call costs one draw and picks an index from 0 to size - 1.
    return items[range(0, static_cast<std::uint32_t>(items.size() - 1))];
  }
};

// Record type bases; ids() adds 1 upward, so the first id of each type is base + 1.
constexpr std::uint32_t PALETTE = 0x04000000;
constexpr std::uint32_t TEXTURE = 0x06000000;
constexpr std::uint32_t SURFACE_TEXTURE = 0x05000000;
constexpr std::uint32_t SURFACE = 0x08000000;
constexpr std::uint32_t GFX_OBJECT = 0x01000000;
constexpr std::uint32_t SETUP = 0x02000000;
constexpr std::uint32_t MOTION_TABLE = 0x09000000;
constexpr std::uint32_t ANIMATION = 0x03000000;
constexpr std::uint32_t AUDIO = 0x0A000000;
constexpr std::uint32_t CLOTHING = 0x10000000;
constexpr std::uint32_t STYLE = 0x80000003;

// ids(PALETTE, 3) gives 0x04000001, 0x04000002 and 0x04000003; a count of 0 gives none.
std::vector<std::uint32_t> ids(std::uint32_t base, std::uint32_t count) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 1; i <= count; ++i) out.push_back(base + i);
  return out;
}

// A placement at (x, y, z), turned about the vertical axis by a small `heading`.
void write_frame(ByteWriter& w, float x, float y, float z, float heading) {
  // w = 1 - heading²/2 with z = heading approximates a rotation quaternion of half-angle heading;
  // heading 0.5 gives w 0.875 and z 0.5.
  records::write_frame(w,
                       dat::Frame{Vector3{x, y, z}, Quaternion{1.0F - heading * heading / 2.0F, 0.0F, 0.0F, heading}});
}

// Bytes that look like real payload: a repeating pattern with noise, so that compression helps.
Bytes payload(Random& random, std::size_t size) {
  Bytes out(size);
  // The pattern period is 3 to 17 bytes.
  const auto period = static_cast<std::uint8_t>(random.range(3, 17));
  for (std::size_t i = 0; i < size; ++i) {
    // Each byte is (i % period) * 13, wrapped to a byte, plus a random 0 to 255 about one time in
    // eight; with period 5 the base repeats 0, 13, 26, 39, 52.
    out[i] = static_cast<std::uint8_t>((i % period) * 13 + ((random.next() & 0x7) == 0 ? random.range(0, 255) : 0));
  }
  return out;
}

Bytes palette(Random& random, std::uint32_t id) {
  Bytes out;
  ByteWriter w(out);
  w.write_u32(id);
  // A count of 16, then 16 colours with alpha forced to 0xFF.
  w.write_u32(16);
  for (int i = 0; i < 16; ++i) w.write_u32(0xFF000000U | random.range(0, 0xFFFFFF));
  return out;
}

Bytes texture(Random& random, std::uint32_t id, std::uint32_t palette_id) {
  // The side is 8, 16 or 32.
  const std::uint32_t side = 8U << random.range(0, 2);
  const bool paletted = palette_id != 0;
  // Paletted textures take one byte per pixel, others two: a 16 by 16 texture gets 256 or 512
  // bytes.
  const Bytes pixels = payload(random, std::size_t{side} * side * (paletted ? 1 : 2));
  const std::uint32_t unknown = random.range(0, 3);
  // The format word and the trailing palette id both follow from whether palette_id is nonzero.
  return records::texture({id, unknown, side, side, paletted ? 0x65U : 0x14U}, pixels,
                          paletted ? std::optional<std::uint32_t>(palette_id) : std::nullopt);
}

Bytes surface_texture(std::uint32_t id, const std::vector<std::uint32_t>& textures) {
  // Every generated surface texture uses 1 and 0 for the two unnamed fields.
  return records::surface_texture(id, 1, 0, textures);
}

// Textured when `surface_texture_id` is given, else of a random colour.
Bytes surface(Random& random, std::uint32_t surface_texture_id, std::uint32_t palette_id) {
  // The colour is drawn only for untextured surfaces, so textured ones use one fewer draw.
  const std::uint32_t colour = surface_texture_id != 0 ? 0 : 0xFF000000U | random.range(0, 0xFFFFFF);
  records::SurfaceLight light;
  light.luminosity = random.real(0.0F, 0.5F);
  light.diffuse = random.real(0.5F, 1.0F);
  return surface_texture_id != 0 ? records::textured_surface(surface_texture_id, palette_id, light)
                                 : records::coloured_surface(colour, light);
}

Bytes graphics_object(Random& random, std::uint32_t id, const std::vector<std::uint32_t>& surfaces) {
  Bytes out;
  ByteWriter w(out);
  w.write_u32(id);
  w.write_u32(random.range(0, 3));                         // flags
  w.write_u8(static_cast<std::uint8_t>(surfaces.size()));  // packed count, one byte below 0x80
  for (const auto s : surfaces) w.write_u32(s);
  w.write_bytes(payload(random, random.range(48, 160)));  // vertex data, not read by anything here
  return out;
}

// A setup whose parts are `parts`, with one placement, a cylinder sphere, a sphere and the default
// motion table in the third trailing id (0 for none).
Bytes setup(Random& random, std::uint32_t id, const std::vector<std::uint32_t>& parts, std::uint32_t motion_table) {
  Bytes out;
  ByteWriter w(out);
  w.write_u32(id);
  w.write_u32(0);  // flags: neither part values nor part vectors
  w.write_u32(static_cast<std::uint32_t>(parts.size()));
  for (const auto p : parts) w.write_u32(p);
  w.write_u32(0);  // locations_1
  w.write_u32(0);  // locations_2
  w.write_u32(1);  // placements
  w.write_u32(0x65);
  // One placement per part, stacked 0.4 apart along z: the third part sits at 0.8.
  for (std::size_t i = 0; i < parts.size(); ++i) write_frame(w, 0.0F, 0.0F, 0.4F * static_cast<float>(i), 0.0F);
  w.write_u32(0);  // hooks
  w.write_u32(1);  // cylinder spheres: origin, radius, height
  // The last of the five values, the height, is drawn from 1.0 to 2.5; the rest are fixed.
  for (const float v : {0.0F, 0.0F, 0.0F, 0.5F, random.real(1.0F, 2.5F)}) w.write_f32(v);
  w.write_u32(1);  // spheres: center, radius
  for (const float v : {0.0F, 0.0F, 0.9F, 1.0F}) w.write_f32(v);
  for (int i = 0; i < 4; ++i) w.write_u32(0);                         // scalars
  // The two spheres are four floats each, with 1.0 in the fourth of each.
  for (int i = 0; i < 8; ++i) w.write_f32(i % 4 == 3 ? 1.0F : 0.0F);  // sphere_1, sphere_2
  w.write_u32(0);                                                     // lights
  w.write_u32(0);
  w.write_u32(0);
  w.write_u32(motion_table);
  w.write_u32(0);
  w.write_u32(0);
  return out;
}

dat::Animation animation(Random& random, std::uint32_t id, bool moves) {
  dat::Animation a;
  a.id = id;
  // The header words give the part and frame counts, which must match the lists filled below.
  const std::uint32_t parts = random.range(1, 3);
  const std::uint32_t frames = random.range(4, 10);
  a.header_words = {dat::Animation::FLAG_POSITION_FRAMES, parts, frames};
  const float step = moves ? random.real(0.05F, 0.25F) : 0.0F;
  for (std::uint32_t f = 0; f < frames; ++f) {
    dat::Frame frame;
    // Every position frame moves by the same step along y; still animations use 0.
    frame.origin = Vector3{0.0F, step, 0.0F};
    a.position_frames.push_back(frame);
    dat::AnimFrame record;
    for (std::uint32_t p = 0; p < parts; ++p) {
      dat::Frame pose;
      // Each part's pose shifts by up to 0.1 either way along z.
      pose.origin = Vector3{0.0F, 0.0F, random.real(-0.1F, 0.1F)};
      record.frames.push_back(pose);
    }
    // Only the first frame carries a hook.
    if (f == 0) record.hooks.push_back(dat::AnimationHook{0, 1, {}});  // a hook without payload
    a.frame_records.push_back(std::move(record));
  }
  return a;
}

dat::MotionEntry entry(std::vector<std::uint32_t> anims, float framerate) {
  dat::MotionEntry e;
  // Each id becomes one reference at the given framerate.
  for (const auto id : anims) e.anims.push_back(dat::AnimRef{id, 0, -1, framerate});
  return e;
}

// Cycles: walk and run (forward, velocity inferred from the animations), a turn with an explicit omega,
// idle, and sometimes a side-step with an explicit velocity.
dat::MotionTable motion_table(Random& random, std::uint32_t id, const std::vector<std::uint32_t>& moving,
                              const std::vector<std::uint32_t>& still) {
  dat::MotionTable t;
  t.id = id;
  t.default_style = STYLE;
  t.defaults.emplace(STYLE, 0x41000003);
  t.cycles.emplace(dat::cycle_key(STYLE, 0x45000005), entry({random.pick(moving)}, 30.0F));
  // This cycle plays two moving animations, which may be the same id.
  t.cycles.emplace(dat::cycle_key(STYLE, 0x44000007), entry({random.pick(moving), random.pick(moving)}, 30.0F));
  dat::MotionEntry turn = entry({random.pick(still)}, 30.0F);
  // The turn is marked with FLAG_OMEGA, so its omega is stored explicitly.
  turn.omega = Vector3{0.0F, 0.0F, 1.5F};
  turn.flags = dat::MotionEntry::FLAG_OMEGA;
  t.cycles.emplace(dat::cycle_key(STYLE, 0x6500000D), std::move(turn));
  t.cycles.emplace(dat::cycle_key(STYLE, 0x41000003), entry({random.pick(still)}, 30.0F));
  // About half the tables get the side-step, whose pick happens only then, shifting later draws.
  if (random.range(0, 1) == 1) {
    dat::MotionEntry side = entry({random.pick(still)}, 30.0F);
    side.velocity = Vector3{1.25F, 0.0F, 0.0F};
    side.flags = dat::MotionEntry::FLAG_VELOCITY;
    t.cycles.emplace(dat::cycle_key(STYLE, 0x6500000F), std::move(side));
  }
  t.secondary_entries.emplace(0x10000057, entry({random.pick(still)}, 30.0F));
  return t;
}

Bytes landblock_file(Random& random, std::uint32_t id) {
  Bytes out;
  ByteWriter w(out);
  w.write_u32(id);
  w.write_u32(0);                                                                               // flags
  // 81 terrain words of 0 to 0x7F, then 81 height bytes of 40 to 90.
  for (int i = 0; i < 81; ++i) w.write_u16(static_cast<std::uint16_t>(random.range(0, 0x7F)));  // terrain
  for (int i = 0; i < 81; ++i) w.write_u8(static_cast<std::uint8_t>(random.range(40, 90)));     // heights
  return out;
}

Bytes landblock_info(Random& random, std::uint32_t id, std::uint32_t cells, const std::vector<std::uint32_t>& models,
                     const std::vector<std::uint32_t>& buildings) {
  Bytes out;
  ByteWriter w(out);
  w.write_u32(id);
  w.write_u32(cells);
  // Three to six objects, each a model id and a placement within 0 to 192 on x and y.
  const std::uint32_t objects = random.range(3, 6);
  w.write_u32(objects);
  for (std::uint32_t i = 0; i < objects; ++i) {
    w.write_u32(random.pick(models));
    write_frame(w, random.real(0, 192), random.real(0, 192), random.real(40, 90), random.real(-0.5F, 0.5F));
  }
  const auto building_count = static_cast<std::uint16_t>(random.range(0, 2));
  const bool restricted = random.range(0, 3) == 0;
  w.write_u16(building_count);
  // The restricted flag decides whether the restriction table is appended after the buildings.
  w.write_u16(restricted ? 0x1 : 0x0);
  for (std::uint16_t b = 0; b < building_count; ++b) {
    w.write_u32(random.pick(buildings));
    write_frame(w, random.real(0, 192), random.real(0, 192), random.real(40, 90), 0.0F);
    w.write_u32(random.range(1, 4));  // num_leaves
    const std::uint32_t portals = random.range(1, 2);
    w.write_u32(portals);
    for (std::uint32_t p = 0; p < portals; ++p) {
      const auto stabs = static_cast<std::uint16_t>(random.range(0, 3));
      w.write_u16(0x0002);  // flags
      // The portal's second and third words come from its index: portal 1 writes 0x0101 and 1.
      w.write_u16(static_cast<std::uint16_t>(0x0100 + p));
      w.write_u16(static_cast<std::uint16_t>(p));
      w.write_u16(stabs);
      for (std::uint16_t s = 0; s < stabs; ++s) w.write_u16(s);
      // Each portal is four words plus its stabs, so an odd stab count gets a zero word: 3 stabs
      // make 14 bytes, padded to 16.
      if (stabs % 2 == 1) w.write_u16(0);  // padding to a multiple of 4
    }
  }
  if (restricted) {
    w.write_u16(1);
    w.write_u16(8);  // bucket size
    // The restriction key is the landblock part of the id, with the low half cleared.
    w.write_u32(id & 0xFFFF0000U);
    w.write_u32(0x7F000001);
  }
  return out;
}

}  // namespace

SyntheticContent generate_synthetic_content(const SyntheticContentOptions& options) {
  // A scale of 0 is treated as 1; every count below grows linearly with it.
  const std::uint32_t scale = options.scale == 0 ? 1 : options.scale;
  Random random(options.seed);
  SyntheticContent content;
  auto& portal = content.portal;

  // Scale 1 gives 8 palettes, scale 2 gives 16.
  const auto palettes = ids(PALETTE, 8 * scale);
  for (const auto id : palettes) portal[id] = palette(random, id);

  const auto textures = ids(TEXTURE, 24 * scale);
  for (std::size_t i = 0; i < textures.size(); ++i) {
    // Even-indexed textures are paletted and odd ones are not; the palette pick happens only for
    // even ones.
    portal[textures[i]] = texture(random, textures[i], i % 2 == 0 ? random.pick(palettes) : 0);
  }

  const auto surface_textures = ids(SURFACE_TEXTURE, 24 * scale);
  for (const auto id : surface_textures) {
    std::vector<std::uint32_t> levels;  // the walker follows the last one
    // One to three texture ids, drawn with repetition.
    for (std::uint32_t n = random.range(1, 3); n > 0; --n) levels.push_back(random.pick(textures));
    portal[id] = surface_texture(id, levels);
  }

  const auto surfaces = ids(SURFACE, 40 * scale);
  for (std::size_t i = 0; i < surfaces.size(); ++i) {
    // Every fourth surface, indices 3, 7, 11 and so on, is coloured rather than textured.
    const bool textured = i % 4 != 3;
    const std::uint32_t tex = textured ? random.pick(surface_textures) : 0;
    // Textured surfaces get a palette about half the time; the palette pick happens only on that
    // branch.
    const std::uint32_t pal = textured && random.range(0, 1) == 1 ? random.pick(palettes) : 0;
    portal[surfaces[i]] = surface(random, tex, pal);
  }

  const auto gfx_objects = ids(GFX_OBJECT, 48 * scale);
  for (const auto id : gfx_objects) {
    std::vector<std::uint32_t> own;
    for (std::uint32_t n = random.range(1, 4); n > 0; --n) own.push_back(random.pick(surfaces));
    portal[id] = graphics_object(random, id, own);
  }

  // Animations: the first half move (walk and run cycles), the rest stand still.
  const auto animations = ids(ANIMATION, 30 * scale);
  // With scale 1 there are 30 animations: 0x03000001 to 0x0300000F move and the other 15 stand
  // still.
  const std::vector<std::uint32_t> moving(animations.begin(), animations.begin() + animations.size() / 2);
  const std::vector<std::uint32_t> still(animations.begin() + animations.size() / 2, animations.end());
  for (const auto id : animations) {
    // Ids ascend, so comparing with the last moving id tests membership in the first half.
    auto packed = animation(random, id, id <= moving.back()).pack();
    // A failed pack would store an empty record.
    portal[id] = packed ? std::move(*packed) : Bytes{};  // every generated animation describes its lists
  }

  const auto motion_tables = ids(MOTION_TABLE, 6 * scale);
  for (const auto id : motion_tables) {
    auto packed = motion_table(random, id, moving, still).pack();
    // A table that fails to pack is stored as an empty record.
    portal[id] = packed ? std::move(*packed) : Bytes{};
  }

  // Setups: most have a default motion table; every sixth nests the previous setup as a part.
  const auto setups = ids(SETUP, 24 * scale);
  for (std::size_t i = 0; i < setups.size(); ++i) {
    std::vector<std::uint32_t> parts;
    for (std::uint32_t n = random.range(1, 4); n > 0; --n) parts.push_back(random.pick(gfx_objects));
    // Indices 5, 11, 17 and so on also take the previous setup as a part; i - 1 is always valid
    // since i is at least 5.
    if (i % 6 == 5) parts.push_back(setups[i - 1]);
    // Indices 4, 9, 14 and so on get no motion table, and skip its draw.
    const std::uint32_t table = i % 5 == 4 ? 0 : random.pick(motion_tables);
    portal[setups[i]] = setup(random, setups[i], parts, table);
  }

  // Placeholder tables: the id word followed by noise; 0x0E00000E is overwritten by the packed
  // spell table at the end.
  for (const std::uint32_t id : {0x0E000002U, 0x0E000007U, 0x0E000004U, 0x0E00000EU, 0x0E000018U, 0x0E000099U}) {
    Bytes table;
    ByteWriter w(table);
    w.write_u32(id);
    w.write_bytes(payload(random, random.range(200, 600)));
    portal[id] = std::move(table);
  }
  // Audio and clothing records are bare noise, with no leading id.
  for (const auto id : ids(AUDIO, 4 * scale)) portal[id] = payload(random, random.range(300, 900));
  for (const auto id : ids(CLOTHING, 4 * scale)) portal[id] = payload(random, random.range(40, 120));
  // Pictures a person can look at; made without the random sequence, so nothing else changes.
  for (auto& sample : make_sample_textures(SYNTHETIC_SAMPLE_TEXTURE_FIRST_ID, SYNTHETIC_SAMPLE_PALETTE_ID)) {
    portal[sample.id] = std::move(sample.bytes);
  }
  // The sample surface texture lists only the first sample texture.
  portal[SYNTHETIC_SAMPLE_SURFACE_TEXTURE_ID] =
      surface_texture(SYNTHETIC_SAMPLE_SURFACE_TEXTURE_ID, {SYNTHETIC_SAMPLE_TEXTURE_FIRST_ID});

  // Cells: the spawn neighbourhood, then distant landblocks along the grid's diagonal.
  std::vector<std::uint32_t> models = setups;
  // Objects can be any setup or one of the first third of the graphics objects.
  models.insert(models.end(), gfx_objects.begin(), gfx_objects.begin() + gfx_objects.size() / 3);
  std::vector<std::uint32_t> landblocks = spawn_neighborhood_cells(options.spawn_landblock);
  // Adds up to 2 * scale far landblocks, at most 0x80: i = 0 gives 0x1010 and i = 1 gives 0x1111,
  // each skipped if the spawn neighbourhood already has it.
  for (std::uint32_t i = 0; i < 2 * scale && i < 0x80; ++i) {
    const std::uint32_t far = ((0x10 + i) << 8) | (0x10 + i);
    if (std::find(landblocks.begin(), landblocks.end(), far) == landblocks.end()) landblocks.push_back(far);
  }
  for (const std::uint32_t lb : landblocks) {
    // The cell count is drawn before the landblock files, and the landblock info writes it.
    const std::uint32_t cells = random.range(0, 3);
    content.cell[landblock_file_id(lb)] = landblock_file(random, landblock_file_id(lb));
    content.cell[landblock_info_file_id(lb)] =
        landblock_info(random, landblock_info_file_id(lb), cells, models, setups);
    for (std::uint32_t c = 0; c < cells; ++c) {
      // Cell ids put the landblock in the high half and 0x0100 + c below it: landblock 0x1010,
      // cell 0 gives 0x10100100.
      content.cell[(lb << 16) | (0x0100 + c)] = payload(random, random.range(60, 200));
    }
  }

  // The spell table replaces the placeholder drawn above, after every draw, so that the other files
  // stay what they were. Its file holds at most 65535 spells.
  const std::uint64_t spell_count = std::min<std::uint64_t>(40ULL * scale, 0xFFFF);
  // The spell table uses its own sequence from the same seed, so it draws nothing from random.
  content.spells = make_sample_spell_table(static_cast<std::uint32_t>(spell_count), options.seed);
  auto spell_file = content.spells.pack();
  // A failed pack would leave an empty record.
  portal[dat::SpellTable::FILE_ID] = spell_file ? std::move(*spell_file) : Bytes{};  // the sample always packs
  return content;
}

// 0x0E00000E becomes "0E00000E.bin".
std::string synthetic_file_name(std::uint32_t id) { return fmt::format("{:08X}.bin", id); }

// Writes each portal record under portal/ and each cell record under cell/, one file per id; the
// first failure stops the run, leaving earlier files.
ToolResult<SyntheticContentFiles> write_synthetic_content(const SyntheticContent& content,
                                                          const std::filesystem::path& out) {
  SyntheticContentFiles files{out / "portal", out / "cell"};
  auto io_error = [](const std::filesystem::path& path, int err) {
    return tool_fail(
        ToolError::Io{IoError{IoErrorKind::Os, err, fmt::format("{}: {}", path.string(), std::strerror(err))}});
  };
  auto write = [&](const std::filesystem::path& path, const void* data, std::size_t size) -> ToolResult<void> {
    // trunc replaces any existing file of the same name.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (file) file.close();
    // A stream failure without errno set is reported as EIO.
    if (!file) return io_error(path, errno != 0 ? errno : EIO);
    return {};
  };
  for (const auto& dir : {files.portal_dir, files.cell_dir}) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return io_error(dir, ec.value());
  }
  for (const auto& [map, dir] :
       {std::pair{&content.portal, files.portal_dir}, std::pair{&content.cell, files.cell_dir}}) {
    for (const auto& [id, bytes] : *map) {
      if (auto done = write(dir / synthetic_file_name(id), bytes.data(), bytes.size()); !done) {
        return tl::unexpected(std::move(done.error()));
      }
    }
  }
  return files;
}

ToolResult<SyntheticDatFiles> write_synthetic_dat_files(const SyntheticContent& content,
                                                        const std::filesystem::path& out, std::uint64_t scatter_seed) {
  // Both containers have fixed names inside out.
  SyntheticDatFiles files{out / "client_portal.dat", out / "client_cell_1.dat"};
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  if (ec) {
    return tool_fail(
        ToolError::Io{IoError{IoErrorKind::Os, ec.value(), fmt::format("{}: {}", out.string(), ec.message())}});
  }
  // The portal container uses 1024-byte blocks and the cell container 256-byte blocks, each with
  // its own data set; both share scatter_seed.
  for (const auto& [map, path, block_size, data_set] :
       {std::tuple{&content.portal, files.portal_dat, 1024U, dat::DatHeader::PORTAL_DATA_SET},
        std::tuple{&content.cell, files.cell_dat, 256U, dat::DatHeader::CELL_DATA_SET}}) {
    dat::DatWriteOptions options;
    options.block_size = block_size;
    options.data_set = data_set;
    options.scatter_seed = scatter_seed;
    if (auto written = dat::write_dat_container(path, *map, options); !written) {
      // Container errors are reported as EIO carrying the container's message text.
      return tool_fail(ToolError::Io{IoError{IoErrorKind::Os, EIO, written.error().to_string()}});
    }
  }
  return files;
}

}  // namespace quillmarsh::tools
