/*
 * Converts between Windows-1252 bytes and UTF-8. A byte is decoded through a 32-entry table for
 * 0x80..0x9F and maps to itself elsewhere. Text is encoded by decoding one UTF-8 code point at a
 * time and looking it up in the same table in reverse.
 */
#include "cp1252.hpp"

#include <fmt/format.h>

#include <array>

namespace quillmarsh::dat::cp1252 {
namespace {

// Sentinel for table slots with no character; from_unicode skips it and append_utf8 rejects it.
constexpr char16_t UNDEFINED = 0xFFFF;

// 0x80..0x9F are the only bytes that differ from Latin-1; the rest map to the code point of equal value.
constexpr std::array<char16_t, 32> HIGH_CONTROLS = {
    0x20AC,    UNDEFINED, 0x201A, 0x0192, 0x201E, 0x2026,    0x2020, 0x2021,     // 0x80..0x87
    0x02C6,    0x2030,    0x0160, 0x2039, 0x0152, UNDEFINED, 0x017D, UNDEFINED,  // 0x88..0x8F
    UNDEFINED, 0x2018,    0x2019, 0x201C, 0x201D, 0x2022,    0x2013, 0x2014,     // 0x90..0x97
    0x02DC,    0x2122,    0x0161, 0x203A, 0x0153, UNDEFINED, 0x017E, 0x0178,     // 0x98..0x9F
};

constexpr char16_t to_unicode(std::uint8_t byte) {
  return byte >= 0x80 && byte <= 0x9F ? HIGH_CONTROLS[byte - 0x80] : static_cast<char16_t>(byte);
}

// Code points 0x80..0x9F do not map to themselves; they get a byte only if a table slot holds
// them, found by a linear search of the 32 slots.
std::optional<std::uint8_t> from_unicode(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<std::uint8_t>(cp);
  for (std::size_t i = 0; i < HIGH_CONTROLS.size(); ++i) {
    if (HIGH_CONTROLS[i] != UNDEFINED && HIGH_CONTROLS[i] == cp) return static_cast<std::uint8_t>(0x80 + i);
  }
  return std::nullopt;
}

// Decodes the UTF-8 sequence at text[i]; nullopt when it is malformed, overlong, a surrogate or past U+10FFFF.
std::optional<std::pair<char32_t, std::size_t>> next_code_point(std::string_view text, std::size_t i) {
  const auto lead = static_cast<std::uint8_t>(text[i]);
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (lead < 0x80) return std::pair<char32_t, std::size_t>{lead, 1};
  // Example: for C3 A9, C3 matches 110xxxxx, giving length 2 and cp 0x03; the continuation byte
  // adds its low bits 0x29, giving 0xE9.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  // A sequence that runs past the text's end is malformed; the caller keeps i below text.size(),
  // so the subtraction cannot wrap.
  if (text.size() - i < length) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<std::uint8_t>(text[i + k]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (next & 0x3F);
  }
  // Overlong forms fail the min check: C0 80 decodes to 0, below the 0x80 a two-byte form needs.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return std::pair<char32_t, std::size_t>{cp, length};
}

}  // namespace

bool append_utf8(std::uint8_t byte, std::string& out) {
  const char16_t cp = to_unicode(byte);
  if (cp == UNDEFINED) return false;
  // The result is at most three bytes because cp is a 16-bit value; byte 0xE9 gives C3 A9.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return true;
}

std::string EncodeFailure::describe() const {
  if (invalid_utf8) return fmt::format("invalid UTF-8 at byte {}", index);
  return fmt::format("U+{:04X} at byte {} has no Windows-1252 byte", static_cast<std::uint32_t>(code_point), index);
}

// Stops at the first failure but leaves the bytes already converted in out; index is the byte
// offset where the offending sequence starts, not a character count.
std::optional<EncodeFailure> append_cp1252(std::string_view text, Bytes& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto next = next_code_point(text, i);
    if (!next) return EncodeFailure{i, 0, true};
    const auto byte = from_unicode(next->first);
    if (!byte) return EncodeFailure{i, next->first, false};
    out.push_back(*byte);
    i += next->second;
  }
  return std::nullopt;
}

}  // namespace quillmarsh::dat::cp1252
