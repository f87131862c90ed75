// Small text forms shared by the tools' reports and the program's messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmarsh::tools {

// "812 B", "1.5 MiB".
std::string human_bytes(std::uint64_t bytes);
// "0x0E000002".
std::string hex_id(std::uint32_t id);
// `text` between double quotes as a message may show it: quotes, backslashes and control characters
// escaped (\" \\ \0 \t \n \r, other controls as \u{1b}; bytes that are not UTF-8 as \x{ff}).
std::string quote_text(std::string_view text);

}  // namespace quillmarsh::tools
