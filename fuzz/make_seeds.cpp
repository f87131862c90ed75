// Writes the seed corpora of the fuzz targets into OUT_DIR/<target>/: valid records, made with the
// library's encoders where the library has one (archives, motion tables, animations, the kinematics
// asset) and with the tests' byte builder where it only decodes. Each run replaces the directories'
// contents, so the seeds always match the current encoders. Usage: make_seeds OUT_DIR
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bundle_split.hpp"
#include "quillmarsh/dat/archive.hpp"
#include "quillmarsh/dat/archive_digest.hpp"
#include "quillmarsh/dat/archive_verify.hpp"
#include "quillmarsh/dat/container.hpp"
#include "quillmarsh/dat/file_type/animation.hpp"
#include "quillmarsh/dat/file_type/motion_kinematics.hpp"
#include "quillmarsh/dat/file_type/motion_table.hpp"
#include "quillmarsh/dat/file_type/setup_model.hpp"
#include "quillmarsh/dat/file_type/surface.hpp"
#include "quillmarsh/dat/file_type/surface_texture.hpp"
#include "quillmarsh/dat/file_type/texture.hpp"
#include "quillmarsh/dat/landblock.hpp"
#include "quillmarsh/dat/resource.hpp"
#include "quillmarsh/dat/walk.hpp"
#include "quillmarsh/tools/dat_shard.hpp"
#include "quillmarsh/tools/record_bytes.hpp"
#include "quillmarsh/tools/texture_image.hpp"
#include "quillmarsh/tools/texture_samples.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using quillmarsh::Bytes;
using quillmarsh::Quaternion;
using quillmarsh::Vector3;
using quillmarsh::testing::Le;
namespace dat = quillmarsh::dat;
namespace records = quillmarsh::tools::records;

// Reports `what` on stderr with the generator's prefix and ends the process with status 1. Every
// failed step in this file ends here, so a run that writes an unreadable seed never exits with
// status 0.
[[noreturn]] void die(const std::string& what) {
  std::cerr << "make_seeds: " << what << "\n";
  std::exit(1);
}

// Unwraps a tl::expected, or dies with `what` and the error's text; the value is moved out. Calls
// that return a void result are first mapped to a dummy 0 so that T is a value type.
template <class T, class E>
T must(tl::expected<T, E> result, std::string_view what) {
  if (!result) die(std::string(what) + ": " + result.error().to_string());
  return std::move(*result);
}

// The seed directory of one fuzz target, OUT_DIR/<target>. Constructing it empties the directory,
// so seeds left from an earlier run cannot outlive the encoders that made them.
class Corpus {
 public:
  // The directory is removed first and then created. remove_all on a path that does not exist
  // removes nothing and is not an error, so a first run works too.
  Corpus(fs::path root, std::string_view target) : dir_(std::move(root) / target) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Adds a seed after checking that the library reads it as a valid record: a seed that does not
  // decode would only test the first error path.
  template <class Decode>
  void add(std::string_view name, const Bytes& bytes, Decode decode) {
    // `decode` is any callable whose result tests as a bool; a false result stops the whole run
    // and names the seed's full path.
    if (!decode(bytes)) die("seed " + (dir_ / name).string() + " does not decode");
    add(name, bytes);
  }
  // The unchecked overload, for seeds meant to be refused (the 4 GiB claim) or to cover both valid
  // and invalid inputs (the hex texts).
  void add(std::string_view name, const Bytes& bytes) {
    std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Checking the stream once after the write catches both a file that failed to open and a write
    // that failed.
    if (!out) die("cannot write " + (dir_ / name).string());
  }

 private:
  fs::path dir_;
};

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// ---- hand-laid records (the library decodes these but has no encoder) ----

Le& frame(Le& le, float x, float y, float z) {
  // The frame is encoded by the library's own writer into a scratch buffer and then appended, so
  // its layout always matches the reader's. The quaternion {1, 0, 0, 0.5} is deliberately not a
  // unit quaternion; floats are stored bit for bit.
  Bytes bytes;
  quillmarsh::ByteWriter writer(bytes);
  records::write_frame(writer, dat::Frame{Vector3{x, y, z}, Quaternion{1.0F, 0.0F, 0.0F, 0.5F}});
  return le.append(bytes);
}

// A hook: type, value, payload, then padding that aligns the hook's length to 4.
Le& hook(Le& le, std::uint32_t type, std::uint32_t value, const Bytes& payload) {
  le.u32(type).u32(value).append(payload);
  // Pads the hook's 8-byte head plus payload up to a multiple of 4. For example, 3 payload bytes
  // give (4 - 11 % 4) % 4 = 1 zero, 5 give 3 zeros, and 40 give none. The outer % 4 turns a
  // would-be 4 into 0.
  return le.zeros((4 - (8 + payload.size()) % 4) % 4);
}

// Lays the fields out in the order the setup reader consumes them; `whole_setup` demands that the
// reader end exactly at the last byte, so every field below must be present. The second word is
// 0x3 for a rich setup and 0 otherwise.
Bytes setup_bytes(std::uint32_t id, const std::vector<std::uint32_t>& parts, bool rich) {
  const auto n = static_cast<std::uint32_t>(parts.size());
  Le le;
  le.u32(id).u32(rich ? 0x3 : 0x0).u32(n);
  for (std::uint32_t part : parts) le.u32(part);
  if (rich) {
    // Per-part ids count up from 100: three parts give 100, 101, 102. Three floats per part
    // follow, the last being the part index.
    for (std::uint32_t i = 0; i < n; ++i) le.u32(100 + i);
    for (std::uint32_t i = 0; i < n; ++i) le.f32(1.0F).f32(2.0F).f32(static_cast<float>(i));
    le.u32(1).u32(7).u32(0);  // locations_1: key 7, part 0
    frame(le, 1, 2, 3);
    le.u32(0);            // locations_2
    // The placement count is written as a signed 32-bit value. The single placement then carries
    // one frame per part, with z set to the part index.
    le.i32(1).u32(0x65);  // one placement, key 0x65
    for (std::uint32_t i = 0; i < n; ++i) frame(le, 0, 0, static_cast<float>(i));
    le.u32(4);
    // The four hooks have payloads of 3, 5, 40 and 0 bytes, so `hook` pads them with 1, 3, 0 and 0
    // zeros.
    hook(le, 5, 1, Le().u8(1).u16(0x1234).take());
    hook(le, 5, 2, Le().u8(2).u16(0x8001).u16(0x0002).take());
    hook(le, 13, 3, Bytes(40, 0x11));
    hook(le, 0, 4, {});
    le.u32(1).f32(0).f32(0).f32(1).f32(0.5F).f32(2.0F);  // one cylinder sphere
    le.u32(1).f32(0).f32(0).f32(1).f32(1.5F);            // one sphere
  } else {
    // Five zero words take the place of the rich branch's lists; the i32 among them matches the
    // signed placement count written above.
    le.u32(0).u32(0).i32(0).u32(0).u32(0);
  }
  le.u32(1).u32(2).u32(3).u32(4);        // scalars
  le.f32(0).f32(0).f32(0).f32(1.0F);     // sphere_1
  le.f32(0).f32(0).f32(1.0F).f32(2.0F);  // sphere_2
  if (rich) {
    // Rich setups carry one keyed record (key 9): a frame, then 0xFFFFFFFF and three floats.
    le.u32(1).u32(9);
    frame(le, 0, 1, 0).u32(0xFFFFFFFF).f32(1.0F).f32(2.0F).f32(0.25F);
  } else {
    le.u32(0);
  }
  // Five closing words. A rich setup names 0x09000001, the id that motion_table_bytes gives its
  // table, and 0x0A000001, the id in the animation's first hook.
  return le.u32(0).u32(0).u32(rich ? 0x09000001 : 0).u32(0).u32(rich ? 0x0A000001 : 0).take();
}

// The three floats are fixed so that every textured surface seed is byte-identical for a given
// texture and palette.
Bytes textured_surface(std::uint32_t texture, std::uint32_t palette) {
  return records::textured_surface(texture, palette, {0.0F, 0.5F, 1.0F});
}
Bytes coloured_surface(std::uint32_t colour) { return records::coloured_surface(colour, {0.0F, 0.0F, 1.0F}); }

Bytes surface_texture(std::uint32_t id, const std::vector<std::uint32_t>& textures) {
  return records::surface_texture(id, 0, 2, textures);
}

// A 2 x 2 texture of 16 pixel bytes; the paletted formats name `palette`.
Bytes texture(std::uint32_t id, std::uint32_t format, std::uint32_t palette) {
  // Only formats 0x65 and 0x29 get a palette id; every other format passes nullopt. All textures
  // hold the same 16 bytes of 0x7F.
  const bool paletted = format == 0x65 || format == 0x29;
  return records::texture({id, 0, 2, 2, format}, Bytes(16, 0x7F),
                          paletted ? std::optional<std::uint32_t>(palette) : std::nullopt);
}

// A graphics object's head: 8 unread bytes, the packed surface count, the surface ids.
Bytes gfx_object(const std::vector<std::uint32_t>& surfaces, int count_bytes) {
  // Writes the surface count in 1, 2 or 4 bytes, the width marked by the first byte's top bits.
  // For example, n = 3 gives 0x03 with 1 byte, 0x80 0x03 with 2 bytes, and 0xC0 0x00 0x03 0x00
  // with 4 bytes. Any other `count_bytes` writes no count at all.
  const auto n = static_cast<std::uint32_t>(surfaces.size());
  Le le;
  le.u32(0x01000001).u32(0);
  if (count_bytes == 1) le.u8(static_cast<std::uint8_t>(n));
  if (count_bytes == 2) le.u8(static_cast<std::uint8_t>(0x80 | (n >> 8))).u8(static_cast<std::uint8_t>(n));
  if (count_bytes == 4)
    le.u8(static_cast<std::uint8_t>(0xC0 | (n >> 24)))
        .u8(static_cast<std::uint8_t>(n >> 16))
        .u16(static_cast<std::uint16_t>(n));
  for (std::uint32_t s : surfaces) le.u32(s);
  return le.zeros(16).take();  // the rest of a graphics object, never read
}

Bytes landblock_info(std::uint32_t id, const std::vector<std::uint32_t>& objects,
                     const std::vector<std::uint32_t>& buildings, bool restrictions) {
  Le le;
  // Head of the landblock info: id, the word 3, and the object count. Each object id is followed
  // by a frame at (10, 20, 0).
  le.u32(id).u32(3).u32(static_cast<std::uint32_t>(objects.size()));
  for (std::uint32_t object : objects) frame(le.u32(object), 10, 20, 0);
  // The building count and the flags word both take 16 bits here; flag bit 0x1 announces the
  // restriction table written at the end.
  le.u16(static_cast<std::uint16_t>(buildings.size())).u16(restrictions ? 0x1 : 0x0);
  for (std::uint32_t building : buildings) {
    frame(le.u32(building), 5, 5, 0).u32(2).u32(3);
    le.u16(1).u16(0x0100).u16(0).u16(1).u16(0x0101).zeros(2);  // odd stab count: padded
    le.u16(2).u16(0x0102).u16(1).u16(2).u16(0x0103).u16(0x0104);
    le.u16(0).u16(0x0105).u16(2).u16(0);
  }
  // The restriction table: two 16-bit words (2 and 8), then two 32-bit (id, value) pairs.
  if (restrictions) le.u16(2).u16(8).u32(0x7D000001).u32(0x0100).u32(0x7D000002).u32(0x0200);
  return le.take();
}

// ---- records the library encodes ----

dat::MotionEntry motion_entry(std::vector<std::uint32_t> anims, bool velocity, bool omega) {
  // Each animation gets a running parameter 0, 1, 2, … together with -1 and 30.0. Velocity and
  // omega are set only on request, so seeds cover entries with neither, one or both. The bits word
  // is always 0x20.
  dat::MotionEntry entry;
  std::int32_t param = 0;
  for (std::uint32_t anim : anims) entry.anims.push_back({anim, param++, -1, 30.0F});
  if (velocity) entry.velocity = Vector3{0.0F, 3.1F, 0.0F};
  if (omega) entry.omega = Vector3{0.0F, 0.0F, 1.5F};
  entry.bits = 0x20;
  return entry;
}

Bytes motion_table_bytes(bool rich) {
  dat::MotionTable table;
  table.id = 0x09000001;
  table.default_style = 0x8000003D;
  table.defaults[0x8000003D] = 0x41000003;
  // Both the default motion and its cycle use style 0x8000003D, so the minimal table is
  // self-consistent: its default points at a cycle that exists.
  table.cycles[dat::cycle_key(0x8000003D, 0x41000003)] = motion_entry({0x03000001, 0x03000002}, false, false);
  if (rich) {
    table.cycles[dat::cycle_key(0x8000003D, 0x45000005)] = motion_entry({0x03000003}, true, false);
    table.cycles[dat::cycle_key(0x8000003D, 0x6500000D)] = motion_entry({0x03000004}, true, true);
    table.secondary_entries[0x10000057] = motion_entry({0x03000005}, false, true);
    table.paired_entries[0x41000003][0x45000005] = motion_entry({0x03000006, 0x03000007}, false, false);
    // A paired entry with no animations and only a velocity; it covers an empty animation list.
    table.paired_entries[0x41000003][0x44000007] = motion_entry({}, true, false);
  }
  return must(table.pack(), "motion table");
}

// Two parts by three frames. With `position_frames` the flag word is set and each frame gets a
// root position, so both headers the decoder distinguishes are covered.
Bytes animation_bytes(bool position_frames) {
  dat::Animation animation;
  animation.id = 0x03000001;
  constexpr std::uint32_t parts = 2;
  constexpr std::uint32_t frames = 3;
  animation.header_words = {position_frames ? dat::Animation::FLAG_POSITION_FRAMES : 0U, parts, frames};
  for (std::uint32_t f = 0; f < frames; ++f) {
    if (position_frames) animation.position_frames.push_back({Vector3{0, 0.5F, 0}, Quaternion{}});
    dat::AnimFrame record;
    for (std::uint32_t p = 0; p < parts; ++p)
      record.frames.push_back({Vector3{0, 0, static_cast<float>(p)}, Quaternion{}});
    // Only frames 0 and 1 carry a hook; frame 2 has none. The second hook's payload is 1 + 2 + 1 =
    // 4 bytes.
    if (f == 0) record.hooks.push_back({1, 0, Le().u32(0x0A000001).take()});
    if (f == 1) record.hooks.push_back({5, 2, Le().u8(1).u16(0x0042).zeros(1).take()});
    animation.frame_records.push_back(std::move(record));
  }
  return must(animation.pack(), "animation");
}

// Without `rich` the kinematics asset is empty, with no setup defaults and no tables, which is its
// own seed.
Bytes kinematics_bytes(bool rich) {
  dat::MotionKinematics kinematics;
  if (rich) {
    // Two setups map to the same table 0x09000023, so a table is referenced more than once.
    kinematics.setup_defaults[0x02000023] = 0x09000023;
    kinematics.setup_defaults[0x02000024] = 0x09000023;
    dat::MotionKinematicsTable table{0x09000023, 0x80000003};
    table.cycles[0x00030007] = {Vector3{2.5F, 0, 0}, std::nullopt};
    table.cycles[0x0003000D] = {std::nullopt, Vector3{0, 0, 1.5F}};
    table.cycles[0x00030005] = {Vector3{0, 4.0F, 0}, Vector3{0, 0, -1.0F}};
    // Cycles with only a velocity, only an omega, both, and neither.
    table.cycles[0x00030003] = {};
    kinematics.tables.emplace(table.motion_table_id, table);
    // A second table with no cycles at all.
    kinematics.tables.emplace(0x09000024, dat::MotionKinematicsTable{0x09000024, 0x8000003D});
  }
  Bytes out;
  quillmarsh::ByteWriter writer(out);
  // write returns a void result, so it is mapped to 0 to suit `must`; the bytes land in `out`
  // through the writer.
  must(kinematics.write(writer).map([] { return 0; }), "kinematics");
  return out;
}

// A 141-byte archive whose one entry records 4 GiB - 1 bytes and holds a 13-byte frame that declares as
// much and produces one byte: readers must refuse it without asking for the memory (the archive
// fuzzer runs with a malloc limit).
Bytes claiming_archive() {
  const Bytes frame = {0x28, 0xB5, 0x2F, 0xFD, 0xA0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0B, 0x00, 0x00, 'x'};
  const auto ns = must(dat::ResourceNamespace::create(dat::EOR_PORTAL_NAMESPACE), "namespace");
  Bytes out;
  quillmarsh::ByteWriter writer(out);
  dat::QmaHeader header;
  header.entry_count = 1;
  // The metadata block is a 32-bit namespace count (the 1 written below) plus one 40-byte
  // namespace record, so 44 bytes. The index then begins at 24 + 13 + 44 = 81, and the one 60-byte
  // record ends the archive at 141.
  header.metadata_size = 4 + dat::QMA_NAMESPACE_RECORD_SIZE;
  header.index_offset = dat::QMA_HEADER_SIZE + frame.size() + header.metadata_size;
  header.write(writer);
  writer.write_bytes(frame);
  writer.write_u32(1);
  // The only namespace owns index positions starting at 0, one record long.
  dat::QmaNamespaceIndexEntry{ns, 0, 1}.write(writer);
  dat::QmaEntry entry;
  entry.namespace_ = ns;
  entry.file_id = 0x0E000002;
  // The stored bytes start right after the header, where `frame` was written; comp_size is its 13
  // bytes.
  entry.offset = dat::QMA_HEADER_SIZE;
  entry.size = 0xFFFFFFFF;
  entry.comp_size = static_cast<std::uint32_t>(frame.size());
  entry.flags = dat::FLAG_COMPRESSED;
  entry.write(writer);
  return out;
}

// The stream writer only writes to files, so the archive is built in the scratch directory, read
// back into memory and removed again.
Bytes archive_bytes(const fs::path& scratch, bool compress, bool with_entries) {
  const fs::path path = scratch / "seed.qma";
  auto writer = must(dat::QmaStreamWriter::create(path), "create archive");
  writer.compress = compress;
  if (with_entries) {
    Bytes repetitive(600);  // the stored archive stays within the archive fuzzer's -max_len of 2048
    for (std::size_t i = 0; i < repetitive.size(); ++i) repetitive[i] = static_cast<std::uint8_t>(i % 7);
    Bytes noisy(96);
    // A linear congruential step whose top byte becomes each noisy byte: a fixed sequence, so runs
    // reproduce, but one that compresses poorly.
    std::uint32_t x = 0x9E3779B9;
    for (auto& b : noisy) b = static_cast<std::uint8_t>((x = x * 1664525U + 1013904223U) >> 24);
    const std::pair<std::string_view, std::uint32_t> keys[] = {{dat::EOR_PORTAL_NAMESPACE, 0x0E000002},
                                                               {dat::EOR_PORTAL_NAMESPACE, 0x01000001},
                                                               {dat::EOR_CELL_NAMESPACE, 0xA9B4FFFE},
                                                               {dat::EOR_PORTAL_NAMESPACE, 0x08000001},
                                                               {dat::EOR_CELL_NAMESPACE, 0xA9B4FFFF}};
    must(writer.add(keys[0].first, keys[0].second, 0x0E, repetitive).map([] { return 0; }), "add");
    must(writer.add(keys[1].first, keys[1].second, 0x01, noisy).map([] { return 0; }), "add");
    must(writer.add(keys[2].first, keys[2].second, 0x00, landblock_info(0xA9B4FFFE, {0x02000001}, {}, false)).map([] {
      return 0;
    }),
         "add");
    must(writer.add(keys[3].first, keys[3].second, 0x08, textured_surface(0x05000001, 0)).map([] { return 0; }), "add");
    must(writer.add(keys[4].first, keys[4].second, 0x00, {}).map([] { return 0; }), "add");
    // A core-namespace entry under the kinematics magic id, carrying the rich kinematics asset.
    must(writer.add(dat::CORE_NAMESPACE, dat::MOTION_KINEMATICS_MAGIC, 0xFFFFFF01, kinematics_bytes(true)).map([] {
      return 0;
    }),
         "add");
  }
  // finish is &&-qualified, so the writer is moved into it and cannot be used afterwards.
  must(std::move(writer).finish().map([] { return 0; }), "finish archive");
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this a variable definition rather than a function declaration.
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(path);
  return bytes;
}

// A DAT container of `count` files of 0 to 150 bytes in small blocks, laid out in order or scattered.
Bytes dat_container_bytes(const fs::path& scratch, std::uint32_t block_size, std::uint64_t scatter_seed,
                          std::uint32_t count) {
  // File ids step by 5 from 0x01000000. File i holds i * 37 % 151 bytes of value i: file 0 is
  // empty, and file 5 holds 185 % 151 = 34 bytes of 0x05.
  const fs::path path = scratch / "seed.dat";
  std::map<std::uint32_t, Bytes> files;
  for (std::uint32_t i = 0; i < count; ++i)
    files[0x01000000U + 5 * i] = Bytes(i * 37 % 151, static_cast<std::uint8_t>(i));
  dat::DatWriteOptions options;
  options.block_size = block_size;
  options.scatter_seed = scatter_seed;
  must(dat::write_dat_container(path, files, options).map([] { return 0; }), "write DAT container");
  std::ifstream in(path, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(path);
  return bytes;
}

// Whether the walk from the bundle's first file reaches `id`: the seed exercises the whole chain.
auto walk_reaches(std::uint32_t id) {
  // Returns a predicate for Corpus::add. Every piece goes into the portal namespace, and the walk
  // starts at the first piece, so the input must hold at least one piece.
  return [id](const Bytes& input) {
    quillmarsh::tools::BundleSource bundle;
    const auto pieces = quillmarsh::fuzz::split_bundle(input);
    for (const auto& p : pieces)
      bundle.files[{std::string(dat::EOR_PORTAL_NAMESPACE), p.file_id}] = Bytes(p.bytes.begin(), p.bytes.end());
    dat::KeepSet visited;
    dat::walk_model(bundle, pieces.front().file_id, visited, 0);
    return visited.contains({std::string(dat::EOR_PORTAL_NAMESPACE), id});
  };
}

// Whether the boot shard plan around `spawn` reaches portal file `id` through the landblock info.
auto plan_reaches(std::uint32_t spawn, std::uint32_t id) {
  return [spawn, id](const Bytes& input) {
    quillmarsh::tools::BundleSource bundle;
    for (const auto& p : quillmarsh::fuzz::split_bundle(input)) {
      // Pieces whose low 16 bits match the landblock-info pattern go into the cell namespace and
      // all others into the portal namespace, as the shard planner looks them up.
      const bool cell = (p.file_id & 0xFFFFU) == quillmarsh::tools::LANDBLOCK_INFO_LOW_BITS;
      bundle.files[{std::string(cell ? dat::EOR_CELL_NAMESPACE : dat::EOR_PORTAL_NAMESPACE), p.file_id}] =
          Bytes(p.bytes.begin(), p.bytes.end());
    }
    return quillmarsh::tools::compute_boot_keep_set(bundle, spawn)
        .contains({std::string(dat::EOR_PORTAL_NAMESPACE), id});
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) die("usage: make_seeds OUT_DIR");
  const fs::path root = argv[1];
  // Scratch space for the archive and container writers, which need real files; it is removed once
  // all corpora are written.
  const fs::path scratch = root / ".scratch";
  fs::create_directories(scratch);

  // An archive seed counts as valid only if it opens from memory and verify_archive reports no
  // problems.
  const auto opens_clean = [](const Bytes& b) {
    auto reader = dat::QmaReader::from_source(std::make_unique<dat::MemoryFile>(b));
    return reader && dat::verify_archive(*reader).empty();
  };
  const auto decodes_surface = [](const Bytes& b) { return dat::Surface::unpack(b).has_value(); };
  const auto decodes_surface_texture = [](const Bytes& b) { return dat::SurfaceTexture::unpack(b).has_value(); };
  const auto decodes_texture = [](const Bytes& b) { return dat::Texture::unpack(b).has_value(); };
  const auto decodes_landblock_info = [](const Bytes& b) { return dat::LandblockInfo::unpack(b).has_value(); };
  const auto decodes_motion_table = [](const Bytes& b) { return dat::MotionTable::unpack(b).has_value(); };
  const auto decodes_animation = [](const Bytes& b) { return dat::Animation::unpack(b).has_value(); };
  // A decoding error and an empty surface list both fail: value_or turns the error into an empty
  // vector.
  const auto has_surfaces = [](const Bytes& b) {
    return !dat::read_gfx_obj_surfaces(b).value_or(std::vector<std::uint32_t>{}).empty();
  };
  const auto decodes_kinematics = [](const Bytes& b) {
    quillmarsh::ByteReader reader(b);
    return dat::MotionKinematics::read(reader).has_value();
  };
  // Besides decoding, the reader must have consumed every byte, so trailing garbage or a short
  // field list in setup_bytes is caught.
  const auto whole_setup = [](const Bytes& b) {
    quillmarsh::ByteReader reader(b);
    return dat::SetupModel::unpack(reader).has_value() && reader.position() == b.size();
  };
  {
    Corpus c(root, "archive");
    c.add("compressed.qma", archive_bytes(scratch, true, true), opens_clean);
    c.add("stored.qma", archive_bytes(scratch, false, true), opens_clean);
    c.add("empty.qma", archive_bytes(scratch, true, false), opens_clean);
    // Added unchecked: readers are meant to refuse this archive, so it would fail opens_clean.
    c.add("claims_4gib.qma", claiming_archive());
  }
  {
    const auto container_clean = [](const Bytes& b) {
      auto container = dat::DatContainer::from_source(std::make_unique<dat::MemoryFile>(b), "seed.dat");
      // The container must open, list its entries and verify without problems.
      return container && container->entries() && dat::verify_dat_container(*container).empty();
    };
    Corpus c(root, "dat_container");
    // Containers of 0, 5, 8 and 64 files; the third uses 128-byte blocks and a nonzero scatter
    // seed.
    c.add("empty.dat", dat_container_bytes(scratch, 64, 0, 0), container_clean);
    c.add("leaf.dat", dat_container_bytes(scratch, 64, 0, 5), container_clean);
    c.add("scattered.dat", dat_container_bytes(scratch, 128, 11, 8), container_clean);
    c.add("two_levels.dat", dat_container_bytes(scratch, 64, 5, 64), container_clean);
  }
  {
    Corpus c(root, "setup_model");
    c.add("minimal", setup_bytes(0x02000001, {}, false), whole_setup);
    c.add("parts", setup_bytes(0x02000002, {0x01000001, 0x01000002}, false), whole_setup);
    c.add("rich", setup_bytes(0x02000003, {0x01000001, 0x01000002, 0x01000003}, true), whole_setup);
  }
  {
    Corpus c(root, "surface");
    c.add("textured", textured_surface(0x05000001, 0x04000001), decodes_surface);
    c.add("coloured", coloured_surface(0xFF00FF00), decodes_surface);
  }
  {
    Corpus c(root, "surface_texture");
    c.add("none", surface_texture(0x05000001, {}), decodes_surface_texture);
    c.add("three", surface_texture(0x05000002, {0x06000001, 0x06000002, 0x06000003}), decodes_surface_texture);
  }
  {
    Corpus c(root, "texture");
    c.add("paletted", texture(0x06000001, 0x65, 0x04000002), decodes_texture);
    c.add("paletted_41", texture(0x06000002, 0x29, 0x04000003), decodes_texture);
    c.add("plain", texture(0x06000003, 0x14, 0), decodes_texture);
  }
  {
    // One bundle per sample texture: the texture first, then the palette the paletted ones name.
    Corpus c(root, "texture_image");
    // Samples with format 0 are skipped below; the last sample is appended to every bundle as the
    // palette, even for formats that never read it.
    const auto samples = quillmarsh::tools::make_sample_textures(0x06000001, 0x04000001);
    const auto& palette = samples.back();
    // Decodes the bundle as the texture_image fuzz target does: every piece goes into the portal
    // namespace, and the first piece is the image to decode.
    const auto decodes_image = [](const Bytes& b) {
      quillmarsh::tools::BundleSource source;
      const auto pieces = quillmarsh::fuzz::split_bundle(b);
      for (const auto& p : pieces) {
        source.files[{std::string(dat::EOR_PORTAL_NAMESPACE), p.file_id}] = Bytes(p.bytes.begin(), p.bytes.end());
      }
      return quillmarsh::tools::texture_image_from_source(source, dat::EOR_PORTAL_NAMESPACE, pieces.front().file_id)
          .has_value();
    };
    for (const auto& sample : samples) {
      if (sample.format == 0) continue;
      c.add(sample.name, quillmarsh::fuzz::join_bundle({{sample.id, sample.bytes}, {palette.id, palette.bytes}}),
            decodes_image);
    }
    // A surface texture as the first piece, which texture_image_from_source must follow to the
    // first sample.
    c.add("surface_texture",
          quillmarsh::fuzz::join_bundle(
              {{0x05000001, surface_texture(0x05000001, {0x06000001})}, {samples.front().id, samples.front().bytes}}),
          decodes_image);
  }
  {
    Corpus c(root, "landblock_info");
    c.add("empty", landblock_info(0xA9B4FFFE, {}, {}, false), decodes_landblock_info);
    c.add("objects", landblock_info(0xA9B4FFFE, {0x02000001, 0x01000001}, {}, false), decodes_landblock_info);
    c.add("buildings", landblock_info(0xA9B5FFFE, {0x01000002}, {0x01000003, 0x02000004}, true),
          decodes_landblock_info);
  }
  {
    Corpus c(root, "gfx_obj_surfaces");
    c.add("count1", gfx_object({0x08000001, 0x08000002}, 1), has_surfaces);
    c.add("count2", gfx_object({0x08000001, 0x08000002, 0x08000003}, 2), has_surfaces);
    c.add("count4", gfx_object({0x08000004}, 4), has_surfaces);
  }
  {
    Corpus c(root, "motion_table");
    c.add("one_cycle", motion_table_bytes(false), decodes_motion_table);
    c.add("rich", motion_table_bytes(true), decodes_motion_table);
  }
  {
    Corpus c(root, "animation");
    c.add("positions", animation_bytes(true), decodes_animation);
    c.add("poses_only", animation_bytes(false), decodes_animation);
  }
  {
    Corpus c(root, "kinematics");
    c.add("empty", kinematics_bytes(false), decodes_kinematics);
    c.add("tables", kinematics_bytes(true), decodes_kinematics);
  }
  {
    // Each seed is kept only if walking from its first piece reaches the named file, so the whole
    // chain of references must resolve.
    Corpus c(root, "walker");
    // A setup whose parts are graphics objects and a nested setup; the objects' surfaces lead to a
    // surface texture, its last texture and that texture's palette.
    c.add("setup_chain",
          quillmarsh::fuzz::join_bundle({
              {0x02000001, setup_bytes(0x02000001, {0x01000001, 0x01000002, 0x02000002}, true)},
              {0x02000002, setup_bytes(0x02000002, {0x01000001, 0x02000001}, false)},
              {0x01000001, gfx_object({0x08000001, 0x08000002}, 1)},
              {0x01000002, gfx_object({0x08000001, 0x08000003}, 2)},
              {0x08000001, textured_surface(0x05000001, 0x04000001)},
              {0x08000002, coloured_surface(0x80808080)},
              {0x08000003, textured_surface(0x05000002, 0)},
              {0x05000001, surface_texture(0x05000001, {0x06000001, 0x06000002})},
              {0x05000002, surface_texture(0x05000002, {0x06000003})},
              {0x06000002, texture(0x06000002, 0x65, 0x04000002)},
              {0x06000003, texture(0x06000003, 0x14, 0)},
          }),
          walk_reaches(0x04000002));
    // The root is a graphics object with a 4-byte surface count. Palette 0x04000009 is absent from
    // the bundle; the walk must still record it as reached.
    c.add("gfx_root",
          quillmarsh::fuzz::join_bundle({
              {0x01000001, gfx_object({0x08000001}, 4)},
              {0x08000001, textured_surface(0x05000001, 0x04000001)},
              {0x05000001, surface_texture(0x05000001, {0x06000001})},
              {0x06000001, texture(0x06000001, 0x29, 0x04000009)},
          }),
          walk_reaches(0x04000009));
    // Landblock 0xA9B4FFFE goes into the cell namespace, and the plan for spawn 0xA9B4 must reach
    // surface 0x08000001 through setup, object and surface.
    c.add("landblock",
          quillmarsh::fuzz::join_bundle({
              {0xA9B4FFFE, landblock_info(0xA9B4FFFE, {0x02000001}, {0x01000001}, true)},
              {0x02000001, setup_bytes(0x02000001, {0x01000001}, false)},
              {0x01000001, gfx_object({0x08000001}, 1)},
              {0x08000001, coloured_surface(0x12345678)},
          }),
          plan_reaches(0xA9B4, 0x08000001));
  }
  {
    Corpus c(root, "parse_hex_u32");
    for (std::string_view text :
         {"0xA9B4", "a9b4", "0X1234", "+ff", "FFFFFFFF", "000000000001", "100000000", "0x0x1", "not-hex", ""}) {
      // The length prefix keeps names distinct: "0xA9B4" becomes text_6_0xA9B4, "not-hex" becomes
      // text_7_not_hex, and the empty text becomes text_0_.
      std::string name = "text_" + std::to_string(text.size()) + "_";
      for (char ch : text) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      c.add(name, text_bytes(text));  // valid and invalid texts alike: both paths matter
    }
  }
  {
    Corpus c(root, "content_digest");
    const auto decodes_digest = [](const Bytes& b) { return dat::ContentDigests::decode(b).has_value(); };
    // Both namespaces must be valid before they go into digest records; otherwise the run stops.
    const auto cell = dat::ResourceNamespace::create("eor/cell");
    const auto portal = dat::ResourceNamespace::create("eor/portal");
    if (!cell || !portal) die("namespaces for the digest seeds");
    c.add("empty", dat::encode_content_digests({}), decodes_digest);
    // Three records over two namespaces; the second has equal hash fields and the third small
    // ones.
    c.add("three_records",
          dat::encode_content_digests({{*portal, 1, 0x1111, 0x2222}, {*cell, 9, 0x3333, 0x3333}, {*portal, 7, 5, 6}}),
          decodes_digest);
  }
  // Removes the scratch directory only after every corpus has been written.
  fs::remove_all(scratch);
  return 0;
}
