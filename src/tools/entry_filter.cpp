/*
 * Tests entries against an EntryFilter and turns a kind typed on a command line into its numeric
 * code. Each of the filter's three lists (namespaces, kinds, id ranges) selects every entry when
 * it is empty, so a default EntryFilter passes everything.
 */
#include "quillmarsh/tools/entry_filter.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "quillmarsh/tools/content_kind.hpp"
#include "quillmarsh/tools/text_format.hpp"

namespace quillmarsh::tools {

bool EntryFilter::selects_namespace(std::string_view label) const {
  return namespaces.empty() || std::find(namespaces.begin(), namespaces.end(), label) != namespaces.end();
}

bool EntryFilter::selects_kind(std::uint32_t kind) const {
  return kinds.empty() || std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

bool EntryFilter::selects_id(std::uint32_t id) const {
  return ids.empty() || std::any_of(ids.begin(), ids.end(), [id](const IdRange& r) { return r.contains(id); });
}

// Gives one range spanning every range in ids, gaps included: {0x10-0x20, 0x80-0x90} gives
// 0x10-0x90. With no ranges it spans the whole u32 space, matching selects_id's empty case.
IdRange EntryFilter::id_bounds() const {
  if (ids.empty()) return IdRange{0, 0xFFFFFFFFU};
  IdRange bounds = ids.front();
  for (const IdRange& r : ids) {
    bounds.first = std::min(bounds.first, r.first);
    bounds.last = std::max(bounds.last, r.last);
  }
  return bounds;
}

tl::expected<std::uint32_t, std::string> parse_kind(std::string_view text) {
  if (auto named = content_kind_code_of(text)) return *named;
  // A name is tried first: none of them is also hexadecimal.
  if (!text.empty() && text.find_first_not_of("0123456789abcdefABCDEFxX") == std::string_view::npos) {
    // Text of hex digits and x only is handed to parse_file_id, which alone decides whether it is
    // a valid id and gives the error if not.
    return parse_file_id(text);
  }
  // Any other text is refused with every known kind name listed, comma-separated.
  std::string names;
  for (const ContentKindName& k : content_kind_names()) {
    if (!names.empty()) names += ", ";
    names += k.name;
  }
  return tl::unexpected(fmt::format("unknown kind {}: give a kind code (0x06) or one of {}", quote_text(text), names));
}

}  // namespace quillmarsh::tools
