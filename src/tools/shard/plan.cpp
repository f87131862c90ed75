// Boot shard planning.
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "quillmarsh/dat/file_type/spell_table.hpp"
#include "quillmarsh/dat/landblock.hpp"
#include "quillmarsh/dat/manifest.hpp"
#include "quillmarsh/dat/walk.hpp"
#include "quillmarsh/tools/dat2qma.hpp"
#include "quillmarsh/tools/dat_shard.hpp"

namespace quillmarsh::tools {

namespace {

// Adds the essentials and the neighbourhood's landblock files, then walks the models of every
// landblock info. `with_info_bytes(info_id, use)` calls `use` with the file's bytes when it has them,
// and returns the source's error when the file is there but cannot be read.
template <class WithInfoBytes>
dat::KeepSet plan(const dat::ResourceSource& source, std::uint32_t spawn_landblock, unsigned radius,
                  WithInfoBytes with_info_bytes, std::vector<BootPlanWarning>* warnings) {
  // Warnings are collected only when the caller passed a list; each is filed under the cell
  // namespace with the info file's id.
  auto warn = [&](std::uint32_t info_id, std::string problem) {
    if (warnings) warnings->push_back({std::string(dat::EOR_CELL_NAMESPACE), info_id, std::move(problem)});
  };
  // The portal tables a client cannot start without, and the derived kinematics asset's id (paired
  // with the portal namespace here).
  static constexpr std::uint32_t essentials[] = {
      dat::CharGen::FILE_ID,    dat::ESSENTIAL_TABLE_0E000007, dat::SkillTable::FILE_ID,
      dat::SpellTable::FILE_ID, dat::XpTable::FILE_ID,         MOTION_KINEMATICS_FILE_ID,
  };
  dat::KeepSet keep;
  for (const std::uint32_t id : essentials) keep.insert({std::string(dat::EOR_PORTAL_NAMESPACE), id});

  // Up to (2r+1)² landblocks for the capped radius r, fewer where the square is clipped at the
  // grid's edge.
  const std::vector<std::uint32_t> landblocks = spawn_neighborhood_cells(spawn_landblock, radius);
  for (const std::uint32_t landblock : landblocks) {
    // Both ids go in whether or not the files exist or can be read; only the model walk below
    // depends on reading the info.
    keep.insert({std::string(dat::EOR_CELL_NAMESPACE), landblock_file_id(landblock)});
    keep.insert({std::string(dat::EOR_CELL_NAMESPACE), landblock_info_file_id(landblock)});
  }
  for (const std::uint32_t landblock : landblocks) {
    const std::uint32_t info_id = landblock_info_file_id(landblock);
    // Both callers return nullopt for an absent info file without calling `use`, so a landblock
    // without an info file gets no warning.
    std::optional<std::string> unreadable = with_info_bytes(info_id, [&](ByteView bytes) {
      auto info = dat::LandblockInfo::unpack(bytes);
      // A decode failure drops only this landblock's objects and buildings; its landblock and info
      // ids stay in the set.
      if (!info) {
        warn(info_id, fmt::format("landblock info does not decode, its objects and buildings are left out: {}",
                                  info.error().to_string()));
        return;
      }
      // Each static object's id and each building's model id starts its own walk from depth 0, all
      // adding into the same `keep`.
      for (const dat::Stab& object : info->objects) dat::walk_model(source, object.id, keep, 0);
      for (const dat::BuildInfo& building : info->buildings) dat::walk_model(source, building.model_id, keep, 0);
    });
    if (unreadable) {
      warn(info_id,
           fmt::format("landblock info cannot be read, its objects and buildings are left out: {}", *unreadable));
    }
  }
  return keep;
}

}  // namespace

namespace {

// The grid coordinates within `radius` of `centre` along one axis: [first, last], clipped to 0..255.
std::pair<int, int> axis_span(std::uint32_t centre, unsigned radius) {
  // Only the low byte of `centre` is read, so callers pass landblock >> 8 for x and the landblock
  // itself for y.
  const int c = static_cast<int>(centre & 0xFF);
  // Capped before the int conversion, so an oversized radius behaves like MAX_BOOT_RADIUS.
  const int r = static_cast<int>(std::min(radius, MAX_BOOT_RADIUS));
  // With radius 2, centre 0x01 gives [0, 3] and centre 0xFE gives [0xFC, 0xFF].
  return {std::max(c - r, 0), std::min(c + r, 0xFF)};
}

}  // namespace

// The landblock's x is bits 8..15 and its y bits 0..7; anything above bit 15 is ignored.
std::vector<std::uint32_t> spawn_neighborhood_cells(std::uint32_t landblock, unsigned radius) {
  const auto [x_first, x_last] = axis_span(landblock >> 8, radius);
  const auto [y_first, y_last] = axis_span(landblock, radius);
  std::vector<std::uint32_t> cells;
  cells.reserve(static_cast<std::size_t>(x_last - x_first + 1) * static_cast<std::size_t>(y_last - y_first + 1));
  for (int x = x_first; x <= x_last; ++x) {
    for (int y = y_first; y <= y_last; ++y) {
      // Cells come out x-major with y ascending: spawn 0x1020 with radius 1 gives 0x0F1F, 0x0F20,
      // 0x0F21, 0x101F and so on up to 0x1121.
      cells.push_back((static_cast<std::uint32_t>(x) << 8) | static_cast<std::uint32_t>(y));
    }
  }
  return cells;
}

// Tests the same square as spawn_neighborhood_cells without building the list, reading x and y
// from the file id's high 16 bits.
bool is_boot_essential(std::string_view namespace_, std::uint32_t file_id, std::uint32_t spawn_landblock,
                       unsigned radius) {
  if (namespace_ != dat::EOR_CELL_NAMESPACE) return false;
  // Only the two landblock file kinds, told apart by their low 16 bits, can be boot essential
  // here.
  const std::uint32_t low = file_id & 0xFFFF;
  if (low != LANDBLOCK_FILE_LOW_BITS && low != LANDBLOCK_INFO_LOW_BITS) return false;
  const auto inside = [](std::uint32_t coordinate, std::pair<int, int> span) {
    const auto c = static_cast<int>(coordinate & 0xFF);
    return c >= span.first && c <= span.second;
  };
  // File id 0x1020xxxx has x 0x10 (bits 24..31) and y 0x20 (bits 16..23), each tested against its
  // own span.
  return inside(file_id >> 24, axis_span(spawn_landblock >> 8, radius)) &&
         inside(file_id >> 16, axis_span(spawn_landblock, radius));
}

dat::DatResult<Bytes> BundleSource::get_file_by_key(const dat::ResourceKey& key) const {
  auto it = files.find({std::string(key.namespace_), key.file_id});
  if (it == files.end()) {
    return dat::dat_fail(
        dat::DatError::Other{fmt::format("BundleSource: missing {}:0x{:08X}", key.namespace_, key.file_id)});
  }
  return it->second;
}

std::string BootPlanWarning::to_string() const {
  // A decoder's error carries its context frames on indented lines of their own: one line here.
  std::string line;
  for (std::size_t i = 0; i < problem.size(); ++i) {
    if (problem[i] != '\n') {
      line += problem[i];
      continue;
    }
    while (i + 1 < problem.size() && problem[i + 1] == ' ') ++i;
    line += "; ";
  }
  return fmt::format("{}:0x{:08X}: {}", namespace_, file_id, line);
}

dat::KeepSet compute_boot_keep_set(const dat::ResourceSource& source, std::uint32_t spawn_landblock,
                                   std::vector<BootPlanWarning>* warnings, unsigned radius) {
  return plan(
      source, spawn_landblock, radius,
      [&](std::uint32_t info_id, const auto& use) -> std::optional<std::string> {
        auto bytes = source.get_file_by_key(dat::ResourceKey{dat::EOR_CELL_NAMESPACE, info_id});
        if (bytes) {
          use(ByteView(*bytes));
          return std::nullopt;
        }
        // Absent is no fault (not every landblock has objects); any other failure is.
        if (bytes.error().get_if<dat::DatError::NotFound>() != nullptr) return std::nullopt;
        // Any other error's text goes back to plan, which turns it into a "cannot be read" warning
        // for this info id.
        return bytes.error().to_string();
      },
      warnings);
}

dat::KeepSet compute_boot_keep_set(const BundleSource& bundle, std::uint32_t spawn_landblock,
                                   std::vector<BootPlanWarning>* warnings, unsigned radius) {
  return plan(
      bundle, spawn_landblock, radius,
      [&](std::uint32_t info_id, const auto& use) -> std::optional<std::string> {
        // A bundle lookup cannot fail: an absent info file is skipped, so only decode failures
        // produce warnings here.
        auto it = bundle.files.find({std::string(dat::EOR_CELL_NAMESPACE), info_id});
        if (it != bundle.files.end()) use(ByteView(it->second));
        return std::nullopt;
      },
      warnings);
}

}  // namespace quillmarsh::tools
