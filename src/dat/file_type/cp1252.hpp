// Windows-1252 <-> UTF-8 for the single-byte texts of the table files. Strict both ways: the five
// bytes that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) have no character, and a
// character outside the code page (or text that is not valid UTF-8) has no byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillmarsh/common/binary.hpp"

namespace quillmarsh::dat::cp1252 {

// Appends the UTF-8 form of one Windows-1252 byte to `out`; false (nothing appended) for an undefined byte.
bool append_utf8(std::uint8_t byte, std::string& out);

// Why a UTF-8 text cannot be written in Windows-1252.
struct EncodeFailure {
  std::size_t index = 0;    // byte index in the UTF-8 text where the offending sequence starts
  char32_t code_point = 0;  // the character without a Windows-1252 byte; 0 when the text is not valid UTF-8
  bool invalid_utf8 = false;
  std::string describe() const;  // "U+4E2D at byte 3 has no Windows-1252 byte", "invalid UTF-8 at byte 3"
};

// Appends the Windows-1252 form of UTF-8 `text` to `out`, or says which character has none.
std::optional<EncodeFailure> append_cp1252(std::string_view text, Bytes& out);

}  // namespace quillmarsh::dat::cp1252
