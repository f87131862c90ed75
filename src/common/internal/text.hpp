// Text helpers shared by the layers: one UTF-8 decoder and one hex digit reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmarsh::internal {

enum class Utf8Status { Ok, Invalid, Incomplete };

// One character of UTF-8: its code point and length in bytes when `status` is Ok. Invalid covers a bad
// lead or continuation byte, an overlong form, a surrogate and anything above U+10FFFF; Incomplete a
// valid lead byte whose sequence runs past the end of the text.
struct Utf8Char {
  Utf8Status status = Utf8Status::Invalid;
  std::uint32_t code_point = 0;
  std::size_t length = 0;
};

// Decodes the character that starts at byte `at` (< text.size()).
Utf8Char decode_utf8(std::string_view text, std::size_t at);

// Nothing for valid UTF-8; otherwise a description that names the index of the first invalid byte.
std::optional<std::string> utf8_error(std::string_view text);

// `text` fit for a terminal message: bytes below 0x20, from 0x7F up, and a backslash become "\xNN" (upper-case
// hex), as dat::printable_namespace shows a stored namespace. For text read from a file, such as an
// archive's namespace labels, which must never reach a terminal as raw escape sequences.
std::string printable_text(std::string_view text);

// Like printable_text, but valid UTF-8 stays as it is (accents are readable): control characters
// (C0, DEL, C1), bytes that are not UTF-8 and each character of `also_escaped` become "\xNN".
std::string printable_utf8(std::string_view text, std::string_view also_escaped = {});

// The value of one hex digit (either case), or nothing.
constexpr std::optional<std::uint32_t> hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace quillmarsh::internal
