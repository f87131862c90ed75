// Records decoded for display: each kind turned into one ordered JSON value, ids as "0x%08X" text
// and floats that are not finite as null.
#include "quillmarsh/tools/record_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "quillmarsh/dat/archive.hpp"
#include "quillmarsh/dat/file_type/animation.hpp"
#include "quillmarsh/dat/file_type/motion_kinematics.hpp"
#include "quillmarsh/dat/file_type/motion_table.hpp"
#include "quillmarsh/dat/file_type/setup_model.hpp"
#include "quillmarsh/dat/file_type/surface.hpp"
#include "quillmarsh/dat/file_type/surface_texture.hpp"
#include "quillmarsh/dat/file_type/texture.hpp"
#include "quillmarsh/dat/landblock.hpp"
#include "quillmarsh/dat/walk.hpp"

namespace quillmarsh::tools {

namespace {

using json = nlohmann::ordered_json;

json hex(std::uint32_t v) { return fmt::format("0x{:08X}", v); }
// Widened to double for storage; NaN and infinities become null because JSON numbers cannot
// represent them.
json number(float v) { return std::isfinite(v) ? json(static_cast<double>(v)) : json(nullptr); }
json vec3(const Vector3& v) { return json::array({number(v.x), number(v.y), number(v.z)}); }
// Absent optionals become null rather than dropping the key, so every record of a kind has the
// same set of keys.
json optional_vec3(const std::optional<Vector3>& v) { return v ? vec3(*v) : json(nullptr); }
json optional_hex(const std::optional<std::uint32_t>& v) { return v ? hex(*v) : json(nullptr); }

// Copies a map's keys and sorts them so output order does not depend on the map's own iteration
// order; callers then fetch each value with at().
template <class Map>
std::vector<typename Map::key_type> sorted_keys(const Map& map) {
  std::vector<typename Map::key_type> keys;
  keys.reserve(map.size());
  for (const auto& kv : map) keys.push_back(kv.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// A decode error with every context frame, or the decoded record as JSON.
using Decoded = tl::expected<json, std::string>;

// Setup decodes through a ByteReader, not a byte view. Large lists are shown only as counts, and
// placements as their key with frame and hook counts, in ascending key order.
Decoded setup_json(ByteView bytes) {
  ByteReader reader(bytes);
  auto s = dat::SetupModel::unpack(reader);
  if (!s) return tl::unexpected(s.error().to_string());
  json j;
  j["id"] = hex(s->id);
  j["flags"] = hex(s->flags);
  j["parts"] = json::array();
  for (const auto id : s->parts) j["parts"].push_back(hex(id));
  j["part_values"] = s->part_values;
  j["part_vectors"] = s->part_vectors.size();
  j["locations_1"] = s->locations_1.size();
  j["locations_2"] = s->locations_2.size();
  j["placements"] = json::array();
  for (const auto key : sorted_keys(s->placements)) {
    const auto& p = s->placements.at(key);
    j["placements"].push_back(json{{"key", key}, {"frames", p.frames.size()}, {"hooks", p.hooks.size()}});
  }
  j["cyl_spheres"] = s->cyl_spheres.size();
  j["spheres"] = s->spheres.size();
  j["lights"] = s->lights.size();
  j["default_id_1"] = optional_hex(s->default_id_1);
  j["default_id_2"] = optional_hex(s->default_id_2);
  j["default_motion_table"] = optional_hex(s->default_motion_table);
  j["default_id_4"] = optional_hex(s->default_id_4);
  j["default_id_5"] = optional_hex(s->default_id_5);
  return j;
}

Decoded surface_json(ByteView bytes) {
  auto s = dat::Surface::unpack(bytes);
  if (!s) return tl::unexpected(s.error().to_string());
  json j;
  j["surface_type"] = hex(s->surface_type);
  // A surface shows either its texture references or its color; when both are absent the color is
  // shown as 0x00000000.
  if (s->texture_refs) {
    j["orig_texture_id"] = hex(s->texture_refs->orig_texture_id);
    j["orig_palette_id"] = hex(s->texture_refs->orig_palette_id);
  } else {
    j["color_value"] = hex(s->color_value.value_or(0));
  }
  j["translucency"] = number(s->translucency);
  j["luminosity"] = number(s->luminosity);
  j["diffuse"] = number(s->diffuse);
  return j;
}

Decoded surface_texture_json(ByteView bytes) {
  auto s = dat::SurfaceTexture::unpack(bytes);
  if (!s) return tl::unexpected(s.error().to_string());
  json j;
  j["id"] = hex(s->id);
  j["unknown_int"] = s->unknown_int;
  j["unknown_byte"] = s->unknown_byte;
  j["textures"] = json::array();
  for (const auto id : s->textures) j["textures"].push_back(hex(id));
  return j;
}

Decoded texture_json(ByteView bytes) {
  auto t = dat::Texture::unpack(bytes);
  if (!t) return tl::unexpected(t.error().to_string());
  json j;
  j["id"] = hex(t->id);
  j["width"] = t->width;
  j["height"] = t->height;
  j["format_raw"] = hex(t->format_raw);
  j["length"] = t->length;
  j["default_palette_id"] = optional_hex(t->default_palette_id);
  return j;
}

// Objects and buildings show only ids and frame origins. restriction_tables is null when absent
// and a table count when present, so an empty table set (0) stays distinct from none.
Decoded landblock_info_json(ByteView bytes) {
  auto info = dat::LandblockInfo::unpack(bytes);
  if (!info) return tl::unexpected(info.error().to_string());
  json j;
  j["id"] = hex(info->id);
  j["num_cells"] = info->num_cells;
  j["objects"] = json::array();
  for (const auto& o : info->objects) j["objects"].push_back(json{{"id", hex(o.id)}, {"origin", vec3(o.frame.origin)}});
  j["pack_mask"] = hex(info->pack_mask);
  j["buildings"] = json::array();
  for (const auto& b : info->buildings) {
    j["buildings"].push_back(json{{"model_id", hex(b.model_id)},
                                  {"origin", vec3(b.frame.origin)},
                                  {"num_leaves", b.num_leaves},
                                  {"portals", b.portals.size()}});
  }
  j["restriction_tables"] = info->restriction_tables ? json(info->restriction_tables->tables.size()) : json(nullptr);
  return j;
}

// The shared shape of one motion entry: each animation with its framerate, plus velocity and
// omega, null when absent.
json motion_entry_json(const dat::MotionEntry& e) {
  json j;
  j["anims"] = json::array();
  for (const auto& a : e.anims) {
    j["anims"].push_back(json{{"anim_id", hex(a.anim_id)}, {"framerate", number(a.framerate)}});
  }
  j["velocity"] = optional_vec3(e.velocity);
  j["omega"] = optional_vec3(e.omega);
  return j;
}

Decoded motion_table_json(ByteView bytes) {
  auto t = dat::MotionTable::unpack(bytes);
  if (!t) return tl::unexpected(t.error().to_string());
  json j;
  j["id"] = hex(t->id);
  j["default_style"] = hex(t->default_style);
  j["cycles"] = json::array();
  for (const auto key : sorted_keys(t->cycles)) {
    json c;
    c["key"] = hex(key);
    // update merges the entry's fields after key, so key stays the first member of each ordered
    // cycle object.
    c.update(motion_entry_json(t->cycles.at(key)));
    j["cycles"].push_back(std::move(c));
  }
  j["defaults"] = t->defaults.size();
  j["secondary_entries"] = t->secondary_entries.size();
  j["paired_entries"] = t->paired_entries.size();
  return j;
}

Decoded animation_json(ByteView bytes) {
  auto a = dat::Animation::unpack(bytes);
  if (!a) return tl::unexpected(a.error().to_string());
  json j;
  j["id"] = hex(a->id);
  // The first three header words are shown as flags, part count and frame count.
  j["flags"] = hex(a->header_words[0]);
  j["part_count"] = a->header_words[1];
  j["frame_count"] = a->header_words[2];
  j["position_frames"] = json::array();
  for (const auto& f : a->position_frames) j["position_frames"].push_back(vec3(f.origin));
  std::size_t hooks = 0;
  // Hooks are summed over all frame records rather than listed per record.
  for (const auto& r : a->frame_records) hooks += r.hooks.size();
  j["frame_records"] = a->frame_records.size();
  j["hooks"] = hooks;
  return j;
}

// Magic and version are shown as read, even when they are not the expected constants;
// inspect_record reports such mismatches as problems.
Decoded kinematics_json(ByteView bytes) {
  ByteReader reader(bytes);
  auto k = dat::MotionKinematics::read(reader);
  if (!k) return tl::unexpected(k.error().to_string());
  json j;
  j["magic"] = hex(k->magic);
  j["version"] = k->version;
  j["setup_defaults"] = json::array();
  // Each setup id maps to one motion table id, and both are shown as hex in ascending setup order.
  for (const auto setup : sorted_keys(k->setup_defaults)) {
    j["setup_defaults"].push_back(json{{"setup", hex(setup)}, {"motion_table", hex(k->setup_defaults.at(setup))}});
  }
  j["tables"] = json::array();
  for (const auto id : sorted_keys(k->tables)) {
    const auto& t = k->tables.at(id);
    json tj;
    tj["motion_table_id"] = hex(t.motion_table_id);
    tj["default_style"] = hex(t.default_style);
    tj["cycles"] = json::array();
    for (const auto key : sorted_keys(t.cycles)) {
      const auto& c = t.cycles.at(key);
      tj["cycles"].push_back(
          json{{"key", hex(key)}, {"velocity", optional_vec3(c.velocity)}, {"omega", optional_vec3(c.omega)}});
    }
    j["tables"].push_back(std::move(tj));
  }
  return j;
}

Decoded gfx_surfaces_json(ByteView bytes) {
  auto surfaces = dat::read_gfx_obj_surfaces(bytes);
  // The surface reader gives no error text, so the message here is built from the input's size.
  if (!surfaces) {
    return tl::unexpected(fmt::format("graphics object of {} bytes is too short for its surface list", bytes.size()));
  }
  json j;
  j["surfaces"] = json::array();
  for (const auto id : *surfaces) j["surfaces"].push_back(hex(id));
  return j;
}

// How many bytes of `bytes` the kind's decoder reads. The decoders read front to back and fail only on
// input that ends too soon, so the shortest prefix that decodes is what they read of the whole; for
// the kinds decoded through a ByteReader its position says the same directly.
std::optional<std::size_t> decoded_length(std::string_view kind, ByteView bytes) {
  if (kind == "gfx-surfaces") return std::nullopt;  // the rest of the graphics object is not decoded
  // For these two kinds the reader's position after a successful decode is the consumed length; a
  // failed decode gives nullopt, which means no trailing-bytes problem is reported.
  if (kind == "setup" || kind == "kinematics") {
    ByteReader reader(bytes);
    const bool decoded = kind == "setup" ? static_cast<bool>(dat::SetupModel::unpack(reader))
                                         : static_cast<bool>(dat::MotionKinematics::read(reader));
    return decoded ? std::optional<std::size_t>(reader.position()) : std::nullopt;
  }
  // The remaining kinds unpack from a plain view with no position to read, so the consumed length
  // is found by searching over prefixes.
  auto decodes = [&](ByteView prefix) -> bool {
    if (kind == "surface") return static_cast<bool>(dat::Surface::unpack(prefix));
    if (kind == "surface-texture") return static_cast<bool>(dat::SurfaceTexture::unpack(prefix));
    if (kind == "texture") return static_cast<bool>(dat::Texture::unpack(prefix));
    if (kind == "landblock-info") return static_cast<bool>(dat::LandblockInfo::unpack(prefix));
    if (kind == "motion-table") return static_cast<bool>(dat::MotionTable::unpack(prefix));
    if (kind == "animation") return static_cast<bool>(dat::Animation::unpack(prefix));
    return false;
  };
  // Without a successful decode of the whole input there is no length to measure.
  if (!decodes(bytes)) return std::nullopt;
  std::size_t low = 0;
  std::size_t high = bytes.size();  // decodes(bytes.first(high)) holds
  // Binary search for the shortest prefix that decodes: low only rises past prefixes that fail,
  // and high only falls to prefixes that succeed. For 100 bytes whose decoder needs 40, it tries
  // 50 (high=50), 25 (low=26), 38 (low=39), 44, 41 and 40 (high=40), then 39 (low=40), and stops
  // at 40.
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (decodes(bytes.first(mid))) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  if (kind == "landblock-info") {
    // The one exception: a portal's 2 padding bytes are skipped, not read, and may lie past the end. When
    // the record ends with such a portal, its padding belongs to the record if it is there.
    const auto info = dat::LandblockInfo::unpack(bytes);
    // Padding can only end the record when no restriction tables follow the buildings and the last
    // building's last portal has an odd-sized stab_list.
    const bool padded_end = info && !info->restriction_tables && !info->buildings.empty() &&
                            !info->buildings.back().portals.empty() &&
                            info->buildings.back().portals.back().stab_list.size() % 2 != 0;
    // min keeps the result within the input, so padding cut short counts only the bytes present:
    // high 98 of 99 bytes gives 99.
    if (padded_end) return std::min(high + 2, bytes.size());
  }
  return high;
}

}  // namespace

// Decodes the record for display, then adds problems: a kinematics asset with an unexpected magic
// or version, and bytes left past where the decoder stopped. A decode failure returns only the
// error, with no inspection.
tl::expected<RecordInspection, std::string> inspect_record(std::string_view kind, ByteView bytes) {
  auto record = record_json(kind, bytes);
  if (!record) return tl::unexpected(std::move(record.error()));
  RecordInspection inspection{std::move(*record), {}};
  // The asset is read a second time so magic and version can be compared as numbers rather than as
  // the formatted JSON text.
  if (kind == "kinematics") {
    ByteReader reader(bytes);
    const auto asset = dat::MotionKinematics::read(reader);
    if (asset && asset->magic != dat::MOTION_KINEMATICS_MAGIC) {
      inspection.problems.push_back(fmt::format("magic 0x{:08X} is not the kinematics asset's 0x{:08X}", asset->magic,
                                                dat::MOTION_KINEMATICS_MAGIC));
    }
    if (asset && asset->version != dat::MOTION_KINEMATICS_VERSION) {
      inspection.problems.push_back(fmt::format("version {} is not {}, the version of the kinematics asset",
                                                asset->version, dat::MOTION_KINEMATICS_VERSION));
    }
  }
  // Nothing is reported when the length is unknown (gfx-surfaces or a failed decode) or when the
  // record fills the whole input.
  if (const auto end = decoded_length(kind, bytes); end && *end < bytes.size()) {
    const std::size_t left = bytes.size() - *end;
    // Singular and plural agree with the count, e.g. "1 byte after the record was not read" but "3
    // bytes ... were not read".
    inspection.problems.push_back(fmt::format("{} byte{} after the record {} not read (it ends at byte {} of {})", left,
                                              left == 1 ? "" : "s", left == 1 ? "was" : "were", *end, bytes.size()));
  }
  return inspection;
}

// Built once on first use and returned by reference; it names the kinds record_json accepts, in
// the same order as its dispatch.
const std::vector<std::string>& record_json_kinds() {
  static const std::vector<std::string> kinds = {"setup",     "surface",        "surface-texture",
                                                 "texture",   "landblock-info", "motion-table",
                                                 "animation", "kinematics",     "gfx-surfaces"};
  return kinds;
}

// Dispatches on the exact kind string, so case and spelling must match record_json_kinds; any
// other kind is an error that names it.
tl::expected<nlohmann::ordered_json, std::string> record_json(std::string_view kind, ByteView bytes) {
  if (kind == "setup") return setup_json(bytes);
  if (kind == "surface") return surface_json(bytes);
  if (kind == "surface-texture") return surface_texture_json(bytes);
  if (kind == "texture") return texture_json(bytes);
  if (kind == "landblock-info") return landblock_info_json(bytes);
  if (kind == "motion-table") return motion_table_json(bytes);
  if (kind == "animation") return animation_json(bytes);
  if (kind == "kinematics") return kinematics_json(bytes);
  if (kind == "gfx-surfaces") return gfx_surfaces_json(bytes);
  return tl::unexpected(fmt::format("unknown record kind '{}'", kind));
}

}  // namespace quillmarsh::tools
