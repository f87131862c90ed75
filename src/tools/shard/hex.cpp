// Hexadecimal numbers as given on command lines and in manifests, with errors that quote the input.
#include <fmt/format.h>

#include <optional>

#include "quillmarsh/tools/dat_shard.hpp"
#include "quillmarsh/tools/text_format.hpp"

namespace quillmarsh::tools {

namespace {

// Each ASCII hex digit in either case maps to 0..15; signs, spaces and any other character give
// nullopt.
std::optional<std::uint32_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace

tl::expected<std::uint32_t, std::string> parse_hex_u32(std::string_view text) {
  std::string_view digits = text;
  // The prefix goes first, so "0x" alone fails as empty and "0x+" fails as a lone sign.
  if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);

  const char* reason = nullptr;
  std::uint64_t value = 0;
  if (digits.empty()) reason = "cannot parse integer from empty string";
  // A '+' is allowed with or without a prefix: "+1F" and "0x+1F" both give 31, while '-' is an
  // invalid digit.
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
    // Checked after each digit in 64 bits, so leading zeros never overflow and "100000000" stops
    // at its ninth digit.
    if (value > 0xFFFFFFFFULL) {
      reason = "number too large to fit in target type";
      break;
    }
  }
  if (reason == nullptr) return static_cast<std::uint32_t>(value);

  // The message quotes the whole input as given, prefix and sign included.
  std::string message = "invalid hex u32 " + quote_text(text);
  message += ": ";
  message += reason;
  return tl::unexpected(std::move(message));
}

}  // namespace quillmarsh::tools
