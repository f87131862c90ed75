// Loading a spell table from any source. Content inputs are opened as every command opens them; a
// plain file is the JSON form only when it parses as a JSON object, since a table file starts with
// its id (0x0E00000E: the byte 0x0E), which no JSON text does.
#include "quillmarsh/tools/spell_table_source.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "quillmarsh/dat/resource.hpp"
#include "quillmarsh/tools/content_source.hpp"
#include "quillmarsh/tools/spell_table_json.hpp"
#include "quillmarsh/tools/whole_file.hpp"

namespace quillmarsh::tools {

namespace {

constexpr std::uint32_t TABLE_ID = dat::SpellTable::FILE_ID;

tl::unexpected<ToolError> failure(std::string_view name, std::string_view text) {
  return tool_fail(ToolError::Operation{fmt::format("{}: {}", name, text)});
}
tl::unexpected<ToolError> failure(const std::filesystem::path& path, std::string_view text) {
  const std::string name = path.string();
  return failure(std::string_view(name), text);
}

ToolResult<std::string> read_file(const std::filesystem::path& path) {
  auto text = read_whole_file(path, SPELL_TABLE_FILE);
  if (!text) return tool_fail(ToolError::Operation{std::move(text.error())});
  return std::move(*text);
}

ByteView bytes_of(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

// Whether the first character that is not JSON whitespace (after a byte order mark, which the JSON
// parser skips too) opens an object.
bool starts_like_json_object(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '{';
}

ToolResult<dat::SpellTable> load_plain_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return tl::unexpected(std::move(text.error()));
  return load_spell_table_bytes(*text, path.string());
}

}  // namespace

ToolResult<dat::SpellTable> load_spell_table_bytes(std::string_view bytes, std::string_view name) {
  const bool json_like = starts_like_json_object(bytes);
  if (json_like && nlohmann::json::accept(bytes)) {
    auto table = spell_table_from_json(bytes);
    if (!table) return failure(name, table.error().to_string());
    return std::move(*table);
  }
  auto table = dat::SpellTable::unpack(bytes_of(bytes));
  if (table) return std::move(*table);
  if (json_like) {
    // Most likely a JSON table with a syntax error: say what the parser found before the decoder's view.
    auto parsed = spell_table_from_json(bytes);
    if (parsed) return std::move(*parsed);
    return failure(name, fmt::format("{}; read as a spell table file instead: {}", parsed.error().to_string(),
                                     table.error().to_string()));
  }
  return failure(name, fmt::format("not a spell table file: {}", table.error().to_string()));
}

ToolResult<dat::SpellTable> load_spell_table(const std::filesystem::path& path) {
  auto format = detect_content_format(path);
  if (!format) return tl::unexpected(std::move(format.error()));
  if (*format == ContentFormat::Other) return load_plain_file(path);

  // A DAT file holds one namespace, named by its header; a directory is taken as portal content.
  const std::optional<std::string_view> directory_namespace =
      *format == ContentFormat::Directory ? std::optional(dat::EOR_PORTAL_NAMESPACE) : std::nullopt;
  auto input = open_content_input(path, directory_namespace);
  if (!input) return tl::unexpected(std::move(input.error()));
  const std::string_view namespace_ =
      input->format == ContentFormat::QmaArchive ? dat::EOR_PORTAL_NAMESPACE : std::string_view(input->namespace_);

  auto bytes = input->source->get_file_by_key({namespace_, TABLE_ID});
  if (!bytes) {
    if (bytes.error().get_if<dat::DatError::NotFound>() != nullptr) {
      return failure(path, fmt::format("no spell table (file 0x{:08X} in {}) in this {}", TABLE_ID, namespace_,
                                       content_format_name(input->format)));
    }
    return failure(path, fmt::format("cannot read the spell table 0x{:08X}: {}", TABLE_ID, bytes.error().to_string()));
  }
  auto table = dat::SpellTable::unpack(*bytes);
  if (!table) return failure(path, fmt::format("spell table 0x{:08X}: {}", TABLE_ID, table.error().to_string()));
  return std::move(*table);
}

ToolResult<dat::SpellTable> load_spell_table_json(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return tl::unexpected(std::move(text.error()));
  auto table = spell_table_from_json(*text);
  if (!table) return failure(path, table.error().to_string());
  return std::move(*table);
}

ToolResult<dat::SpellTable> load_spell_table_from_standard_input(bool json_only) {
  constexpr std::string_view NAME = "standard input";
  auto text = read_standard_input(SPELL_TABLE_FILE);
  if (!text) return tool_fail(ToolError::Operation{std::move(text.error())});
  if (!json_only) return load_spell_table_bytes(*text, NAME);
  auto table = spell_table_from_json(*text);
  if (!table) return failure(NAME, table.error().to_string());
  return std::move(*table);
}

}  // namespace quillmarsh::tools
