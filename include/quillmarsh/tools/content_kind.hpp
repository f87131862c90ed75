// The kind code stored with every content file in an archive.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillmarsh::tools {

// The id's top byte, except in "eor/cell", where the top byte is a landblock coordinate and the low
// 16 bits decide: 0xFFFF → 255 (landblock), 0xFFFE → 254 (landblock info), anything else → 253 (a cell).
std::uint32_t content_kind_code(std::string_view namespace_, std::uint32_t file_id);

}  // namespace quillmarsh::tools
