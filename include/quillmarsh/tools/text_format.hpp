// Small text forms shared by the tools' reports and the program's messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmarsh::tools {

// "812 B", "1.5 MiB".
std::string human_bytes(std::uint64_t bytes);
// "0x0E000002".
std::string hex_id(std::uint32_t id);
// `text` between double quotes as a message may show it: quotes, backslashes and control characters
// escaped (\" \\ \0 \t \n \r, other controls as \u{1b}; bytes that are not UTF-8 as \x{ff}).
std::string quote_text(std::string_view text);

// The number of single-byte edits (insert, delete, replace, or swap of two neighbours) that turn `a`
// into `b`, ASCII letters compared without case.
std::size_t edit_distance(std::string_view a, std::string_view b);
// The name in `names` nearest to `typed`, for a "did you mean" hint: at most one edit away for words of
// up to four bytes, two for longer ones, so a hint is never a guess; ties go to the earlier name.
// Nothing when no name is that near, or when `typed` is one of the names.
std::optional<std::string> nearest_name(std::string_view typed, const std::vector<std::string>& names);

}  // namespace quillmarsh::tools
