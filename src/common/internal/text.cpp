/*
 * Decodes UTF-8 one character at a time and builds the text checks on that decoder. utf8_error
 * walks the text with decode_utf8 and reports the first bad index. printable_utf8 keeps each valid
 * printable character whole and escapes the rest byte by byte. printable_text escapes by byte
 * value alone and never decodes.
 */
#include "common/internal/text.hpp"

#include <fmt/format.h>

namespace quillmarsh::internal {

Utf8Char decode_utf8(std::string_view text, std::size_t at) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char c = s[at];
  if (c < 0x80) return {Utf8Status::Ok, c, 1};
  std::size_t length = 0;
  std::uint32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    length = 2;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    length = 3;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    length = 4;
    min = 0x10000;
  } else {
    return {};
  }
  // The caller keeps at below text.size(), so this subtraction cannot wrap. A lead byte with too
  // few bytes left is Incomplete even when the bytes that are present are not continuation bytes.
  if (text.size() - at < length) return {Utf8Status::Incomplete, 0, 0};
  // Keeps only the lead byte's payload bits: 0x7F >> 2 is 0x1F for a two-byte lead, 0x0F for three
  // and 0x07 for four.
  std::uint32_t cp = c & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((s[at + k] & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (s[at + k] & 0x3F);
  }
  // min rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so it is Invalid.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {Utf8Status::Ok, cp, length};
}

std::optional<std::string> utf8_error(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char ch = decode_utf8(text, i);
    if (ch.status == Utf8Status::Incomplete) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
    if (ch.status == Utf8Status::Invalid) return fmt::format("invalid utf-8 sequence starting at index {}", i);
    i += ch.length;
  }
  return std::nullopt;
}

std::string printable_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F || b == '\\') {
      out += fmt::format("\\x{:02X}", b);
    } else {
      out += c;
    }
  }
  return out;
}

std::string printable_utf8(std::string_view text, std::string_view also_escaped) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char ch = decode_utf8(text, i);
    // also_escaped is searched only for ASCII code points, so a multi-byte character can never
    // match through the char cast.
    const bool printable =
        ch.status == Utf8Status::Ok && ch.code_point >= 0x20 && ch.code_point != 0x7F &&
        (ch.code_point < 0x80 || ch.code_point > 0x9F) &&
        (ch.code_point >= 0x80 || also_escaped.find(static_cast<char>(ch.code_point)) == std::string_view::npos);
    if (printable) {
      out.append(text.substr(i, ch.length));
      i += ch.length;
    } else {
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[i]));
      ++i;
    }
  }
  return out;
}

}  // namespace quillmarsh::internal
