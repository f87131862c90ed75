/*
 * Validates resource namespace labels, stored as a fixed-size byte array holding the label's bytes
 * followed by zero padding. create builds one from text, from_bytes checks that stored bytes keep
 * that same form, and label reads the text back up to the first zero.
 */
#include "quillmarsh/dat/resource.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "common/internal/text.hpp"

namespace quillmarsh::dat {

std::optional<std::string> utf8_error(std::string_view text) { return internal::utf8_error(text); }

DatResult<ResourceNamespace> ResourceNamespace::create(std::string_view label) {
  if (label.empty()) return dat_fail(DatError::InvalidNamespace{"namespace label cannot be empty"});
  if (label.size() > NAMESPACE_SIZE) {
    return dat_fail(
        DatError::InvalidNamespace{fmt::format("namespace label '{}' exceeds {} bytes", label, NAMESPACE_SIZE)});
  }
  if (label.find('\0') != std::string_view::npos) {
    return dat_fail(DatError::InvalidNamespace{fmt::format("namespace label '{}' contains a NUL byte", label)});
  }
  // Text reaching us as std::string_view is not guaranteed UTF-8; the archive only stores valid labels.
  if (auto err = utf8_error(label)) {
    return dat_fail(DatError::InvalidNamespace{fmt::format("namespace bytes are not valid UTF-8: {}", *err)});
  }
  Raw raw{};
  // raw was zeroed by {} and the label is at most NAMESPACE_SIZE bytes, so the tail is the zero
  // padding from_bytes expects; a label of exactly NAMESPACE_SIZE bytes has no terminator.
  std::copy(label.begin(), label.end(), raw.begin());
  return ResourceNamespace(raw);
}

DatResult<ResourceNamespace> ResourceNamespace::from_bytes(const Raw& bytes) {
  const auto first_zero = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  // Everything after the first zero must be zero too, so "ab\0c" followed by zeros is refused; a
  // full array has first_zero at end and passes.
  if (std::any_of(first_zero, bytes.end(), [](std::uint8_t b) { return b != 0; })) {
    return dat_fail(DatError::InvalidNamespace{"namespace bytes must be zero-padded without embedded trailing data"});
  }
  const auto n = static_cast<std::size_t>(first_zero - bytes.begin());
  if (n == 0) return dat_fail(DatError::InvalidNamespace{"namespace label cannot be empty"});
  if (auto err = utf8_error(std::string_view(reinterpret_cast<const char*>(bytes.data()), n))) {
    return dat_fail(DatError::InvalidNamespace{fmt::format("namespace bytes are not valid UTF-8: {}", *err)});
  }
  return ResourceNamespace(bytes);
}

// Stops at the first zero or at the end of the array, which matches the padding rule that create
// and from_bytes enforce.
std::string_view ResourceNamespace::label() const {
  const auto end = std::find(bytes_.begin(), bytes_.end(), std::uint8_t{0});
  return {reinterpret_cast<const char*>(bytes_.data()), static_cast<std::size_t>(end - bytes_.begin())};
}

}  // namespace quillmarsh::dat
