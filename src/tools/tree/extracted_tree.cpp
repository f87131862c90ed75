// The extracted tree's naming rules and type manifest.
#include "tools/tree/extracted_tree.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "common/internal/text.hpp"
#include "quillmarsh/dat/resource.hpp"
#include "quillmarsh/tools/dat_shard.hpp"

namespace quillmarsh::tools::tree {

namespace {
constexpr std::string_view FORMAT = "quillmarsh-extracted-tree";
std::string hex_text(std::uint32_t id) { return fmt::format("0x{:08X}", id); }

// A label as a message shows it: printable text as it is (UTF-8 included); control characters, the
// quote, the backslash and bytes that are not UTF-8 as \xNN, so a label cannot drive the terminal.
std::string printable_label(std::string_view label) { return internal::printable_utf8(label, "\\'"); }
}  // namespace

tl::expected<std::vector<std::string>, std::string> namespace_path_components(std::string_view label) {
  auto refuse = [&](std::string_view why) {
    return tl::unexpected(fmt::format("refusing namespace '{}': {}", printable_label(label), why));
  };
  if (label.empty()) return refuse("it is empty");
  // What an archive can store at all: extract reads labels from archives, pack writes them.
  if (label.size() > dat::NAMESPACE_SIZE) return refuse(fmt::format("it is longer than {} bytes", dat::NAMESPACE_SIZE));
  if (label.find('\0') != std::string_view::npos) return refuse("it contains a NUL byte");
  if (auto error = internal::utf8_error(label)) return refuse(fmt::format("it is not UTF-8 ({})", *error));
  if (label.front() == '/') return refuse("it is an absolute path");
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = label.find('/', start);
    const std::string_view part = label.substr(start, slash == std::string_view::npos ? label.npos : slash - start);
    if (part.empty()) return refuse("it has an empty path component");
    if (part == "." || part == "..") return refuse(fmt::format("it has a '{}' path component", part));
    parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.front() == TYPE_MANIFEST_NAME) return refuse("its first component is the type manifest's name");
  return parts;
}

std::optional<std::uint32_t> content_file_id(std::string_view file_name) {
  if (file_name.size() < 8) return std::nullopt;
  // Nothing after the digits, or one dot and one non-empty extension: "0E000002.bin.bak" (a backup)
  // and "0E000002." are not content files.
  if (file_name.size() > 8) {
    const std::string_view extension = file_name.substr(9);
    if (file_name[8] != '.' || extension.empty() || extension.find('.') != std::string_view::npos) return std::nullopt;
  }
  if (file_name.substr(8) == PICTURE_EXTENSION) return std::nullopt;
  const std::string_view digits = file_name.substr(0, 8);
  // parse_hex_u32 also takes a sign and a prefix; a content file name is the eight digits alone.
  if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) return std::nullopt;
  const auto id = parse_hex_u32(digits);
  return id ? std::optional<std::uint32_t>(*id) : std::nullopt;
}

std::string type_manifest_json(const TypeOverrides& overrides) {
  nlohmann::ordered_json doc;
  doc["format"] = FORMAT;
  doc["version"] = 1;
  doc["type_ids"] = nlohmann::ordered_json::array();
  for (const auto& [key, type_id] : overrides) {
    nlohmann::ordered_json row;
    row["namespace"] = key.first;
    row["id"] = hex_text(key.second);
    row["type_id"] = hex_text(type_id);
    doc["type_ids"].push_back(std::move(row));
  }
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

tl::expected<TypeOverrides, std::string> parse_type_manifest(std::string_view text) {
  const auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  auto bad = [](std::string_view why) { return tl::unexpected(fmt::format("invalid type manifest: {}", why)); };
  auto is_string = [](const nlohmann::json& object, const char* key) {
    return object.contains(key) && object[key].is_string();
  };
  if (doc.is_discarded() || !doc.is_object()) return bad("not a JSON object");
  if (!is_string(doc, "format") || doc["format"].get_ref<const std::string&>() != FORMAT) return bad("unknown format");
  if (!doc.contains("version") || doc["version"] != 1) return bad("unsupported version");
  if (!doc.contains("type_ids") || !doc["type_ids"].is_array()) return bad("'type_ids' is not an array");
  TypeOverrides overrides;
  for (const auto& row : doc["type_ids"]) {
    if (!row.is_object() || !is_string(row, "namespace") || !is_string(row, "id") || !is_string(row, "type_id")) {
      return bad("each row needs the strings 'namespace', 'id' and 'type_id'");
    }
    const auto id = parse_hex_u32(row["id"].get_ref<const std::string&>());
    const auto type_id = parse_hex_u32(row["type_id"].get_ref<const std::string&>());
    if (!id) return bad(id.error());
    if (!type_id) return bad(type_id.error());
    overrides[{row["namespace"].get<std::string>(), *id}] = *type_id;
  }
  return overrides;
}

}  // namespace quillmarsh::tools::tree
