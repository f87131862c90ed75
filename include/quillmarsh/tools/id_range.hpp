// File id ranges as given on command lines: one id ("0x0E000002") or an inclusive range
// ("0x01000000-0x01FFFFFF"), each id hexadecimal with an optional 0x prefix and no sign.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace quillmarsh::tools {

struct IdRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;  // inclusive; first <= last

  bool contains(std::uint32_t id) const { return first <= id && id <= last; }
  friend bool operator==(const IdRange&, const IdRange&) = default;
};

// One file id as typed by a user: hexadecimal with an optional 0x prefix and no sign. Errors are
// parse_hex_u32's, or `invalid hex u32 "+1": a sign is not allowed`.
tl::expected<std::uint32_t, std::string> parse_file_id(std::string_view text);

// "ID" or "FIRST-LAST". Errors quote the text: `invalid id range "0x2-0x1": the first id is above the
// last`, or the id parser's own message for an id that does not parse.
tl::expected<IdRange, std::string> parse_id_range(std::string_view text);

}  // namespace quillmarsh::tools
