// --drop rules as typed: "NS:ID" or "NS:FIRST-LAST".
#include <fmt/format.h>

#include "quillmarsh/dat/resource.hpp"
#include "quillmarsh/tools/pack.hpp"
#include "quillmarsh/tools/text_format.hpp"

namespace quillmarsh::tools {

tl::expected<DropRule, std::string> parse_drop_rule(std::string_view text) {
  auto refuse = [&](std::string_view why) {
    return tl::unexpected(fmt::format("invalid drop rule {}: {}", quote_text(text), why));
  };
  // A label may hold ':' (any UTF-8 but NUL), an id range never does: the last ':' ends the label.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return refuse("expected NAMESPACE:ID or NAMESPACE:FIRST-LAST");
  const std::string_view label = text.substr(0, colon);
  if (auto valid = dat::ResourceNamespace::create(label); !valid) return refuse(valid.error().to_string());
  auto ids = parse_id_range(text.substr(colon + 1));
  if (!ids) return refuse(ids.error());
  return DropRule{std::string(label), *ids};
}

}  // namespace quillmarsh::tools
