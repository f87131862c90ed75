// Small text forms shared by the tools' reports and the program's messages.
#pragma once

#include <cstdint>
#include <string>

namespace quillmarsh::tools {

// "812 B", "1.5 MiB".
std::string human_bytes(std::uint64_t bytes);
// "0x0E000002".
std::string hex_id(std::uint32_t id);

}  // namespace quillmarsh::tools
