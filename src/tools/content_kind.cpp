/*
 * Maps content kinds between numeric codes and names. A code comes from a file's namespace and id:
 * in the cell namespace the low 16 bits choose landblock, landblock-info or cell, and elsewhere
 * the id's top byte is the code. Names are found by binary search over a table sorted by code, and
 * codes by a linear scan over names.
 */
#include "quillmarsh/tools/content_kind.hpp"

#include <algorithm>
#include <array>

#include "quillmarsh/dat/archive_digest.hpp"
#include "quillmarsh/dat/resource.hpp"
#include "quillmarsh/tools/dat2qma.hpp"

namespace quillmarsh::tools {

namespace {

// Sorted by code (content_kind_name searches it).
constexpr std::array<ContentKindName, 22> KIND_NAMES = {{
    {0x01, "gfx-object"},
    {0x02, "setup"},
    {0x03, "animation"},
    {0x04, "palette"},
    {0x05, "surface-texture"},
    {0x06, "texture"},
    {0x08, "surface"},
    {0x09, "motion-table"},
    {0x0A, "audio"},
    {0x0D, "sound-table"},
    {0x0E, "table"},
    {0x10, "clothing"},
    {0x13, "scene"},
    {0x20, "material-modifier"},
    {0x32, "language-string"},
    {0x33, "particle-emitter"},
    {0x34, "physics-script"},
    {253, "cell"},
    {254, "landblock-info"},
    {255, "landblock"},
    {MOTION_KINEMATICS_TYPE_ID, "kinematics"},
    {dat::CONTENT_DIGEST_TYPE_ID, "content-digest"},
}};

// Fails the build when an entry is out of order, which would otherwise break the lower_bound
// lookup in content_kind_name.
static_assert(std::is_sorted(KIND_NAMES.begin(), KIND_NAMES.end(),
                             [](const ContentKindName& a, const ContentKindName& b) { return a.code < b.code; }));

}  // namespace

std::uint32_t content_kind_code(std::string_view namespace_, std::uint32_t file_id) {
  if (namespace_ == dat::EOR_CELL_NAMESPACE) {
    // e.g. 0x1234FFFF gives 255, 0x1234FFFE gives 254, and 0x12340001 gives 253.
    switch (file_id & 0xFFFFU) {
      case 0xFFFFU:
        return 255;
      case 0xFFFEU:
        return 254;
      default:
        return 253;
    }
  }
  // e.g. 0x06001234 >> 24 gives 0x06, which the table names texture.
  return file_id >> 24;
}

std::span<const ContentKindName> content_kind_names() { return KIND_NAMES; }

std::optional<std::string_view> content_kind_name(std::uint32_t code) {
  const auto it = std::lower_bound(KIND_NAMES.begin(), KIND_NAMES.end(), code,
                                   [](const ContentKindName& k, std::uint32_t c) { return k.code < c; });
  // lower_bound returns the first entry not below code, so an absent code lands on a larger one or
  // at end.
  if (it == KIND_NAMES.end() || it->code != code) return std::nullopt;
  return it->name;
}

std::optional<std::uint32_t> content_kind_code_of(std::string_view name) {
  // If two entries ever shared a name, the one with the lower code would win.
  const auto it = std::find_if(KIND_NAMES.begin(), KIND_NAMES.end(), [&](const auto& k) { return k.name == name; });
  if (it == KIND_NAMES.end()) return std::nullopt;
  return it->code;
}

}  // namespace quillmarsh::tools
