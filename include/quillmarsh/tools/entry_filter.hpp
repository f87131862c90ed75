// Choosing the entries of a content input by namespace, kind and file id: what ls, cat and extract
// take on their command lines, applied where the entries are enumerated (see list_content).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "quillmarsh/tools/id_range.hpp"

namespace quillmarsh::tools {

// An entry is selected when its namespace is one of `namespaces`, its kind one of `kinds` and its id
// inside one of `ids`; a list left empty does not restrict. The empty filter selects everything.
struct EntryFilter {
  std::vector<std::string> namespaces;  // labels, compared byte for byte
  std::vector<std::uint32_t> kinds;     // kind codes as the entries carry them (an archive's type ids)
  std::vector<IdRange> ids;

  bool empty() const { return namespaces.empty() && kinds.empty() && ids.empty(); }
  bool selects_namespace(std::string_view label) const;
  bool selects_kind(std::uint32_t kind) const;
  bool selects_id(std::uint32_t id) const;
  bool selects(std::string_view label, std::uint32_t id, std::uint32_t kind) const {
    return selects_namespace(label) && selects_id(id) && selects_kind(kind);
  }
  // The smallest range holding every selected id: all ids when `ids` is empty. An archive's namespace
  // holds its entries by ascending id, so only this part of it needs to be read.
  IdRange id_bounds() const;
};

// A kind as a user names it: a kind name ("texture", see content_kind_names) or a kind code in
// hexadecimal as ids are written ("0x06", "6", "0xFFFFFF01"). Errors quote the text:
// `unknown kind "bogus": give a kind code (0x06) or one of gfx-object, setup, ...`.
tl::expected<std::uint32_t, std::string> parse_kind(std::string_view text);

}  // namespace quillmarsh::tools
