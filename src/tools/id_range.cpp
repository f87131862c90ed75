#include "quillmarsh/tools/id_range.hpp"

#include <fmt/format.h>

#include "quillmarsh/tools/dat_shard.hpp"
#include "quillmarsh/tools/text_format.hpp"

namespace quillmarsh::tools {

tl::expected<std::uint32_t, std::string> parse_file_id(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
  // parse_hex_u32 takes a leading "+" (manifests carry it); an id typed with a sign is a slip.
  if (digits.starts_with('+') || digits.starts_with('-')) {
    return tl::unexpected(fmt::format("invalid hex u32 {}: a sign is not allowed", quote_text(text)));
  }
  return parse_hex_u32(text);
}

tl::expected<IdRange, std::string> parse_id_range(std::string_view text) {
  const std::size_t dash = text.find('-');
  // A dash first, or right after the 0x prefix, is a sign, which parse_file_id refuses by name.
  const std::string_view before = dash == std::string_view::npos ? text : text.substr(0, dash);
  if (dash == std::string_view::npos || before.empty() || before == "0x" || before == "0X") {
    auto id = parse_file_id(text);
    if (!id) return tl::unexpected(std::move(id.error()));
    return IdRange{*id, *id};
  }
  auto first = parse_file_id(text.substr(0, dash));
  if (!first) return tl::unexpected(std::move(first.error()));
  auto last = parse_file_id(text.substr(dash + 1));
  if (!last) return tl::unexpected(std::move(last.error()));
  if (*first > *last) {
    return tl::unexpected(fmt::format("invalid id range {}: the first id is above the last", quote_text(text)));
  }
  return IdRange{*first, *last};
}

}  // namespace quillmarsh::tools
