// Hexadecimal numbers as given on command lines and in manifests, with errors that quote the input.
#include <fmt/format.h>

#include <optional>

#include "quillmarsh/tools/dat_shard.hpp"

namespace quillmarsh::tools {

namespace {

// Appends `text` quoted, escaping quotes, backslashes, control characters and bytes that are not UTF-8.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\0':
          out += "\\0";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // A multi-byte UTF-8 sequence: kept as it stands unless it is invalid or a C1 control.
    std::size_t len = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
      min = 0x10000;
    }
    bool valid = len != 0 && text.size() - i >= len;
    for (std::size_t k = 1; valid && k < len; ++k) {
      valid = (s[i + k] & 0xC0) == 0x80;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    valid = valid && cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    if (!valid) {
      out += fmt::format("\\x{{{:02x}}}", c);
      ++i;
    } else if (cp <= 0x9F) {
      out += fmt::format("\\u{{{:x}}}", cp);
      i += len;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  out += '"';
}

std::optional<std::uint32_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace

tl::expected<std::uint32_t, std::string> parse_hex_u32(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);

  const char* reason = nullptr;
  std::uint64_t value = 0;
  if (digits.empty()) reason = "cannot parse integer from empty string";
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.empty()) reason = "invalid digit found in string";  // a lone sign
  }
  for (const char c : digits) {
    const auto digit = hex_digit(c);
    if (!digit) {
      reason = "invalid digit found in string";
      break;
    }
    value = value * 16 + *digit;
    if (value > 0xFFFFFFFFULL) {
      reason = "number too large to fit in target type";
      break;
    }
  }
  if (reason == nullptr) return static_cast<std::uint32_t>(value);

  std::string message = "invalid hex u32 ";
  append_quoted(message, text);
  message += ": ";
  message += reason;
  return tl::unexpected(std::move(message));
}

}  // namespace quillmarsh::tools
