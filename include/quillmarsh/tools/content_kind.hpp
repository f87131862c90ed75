// The kind code stored with every content file in an archive, and the names the program shows for
// the kinds it knows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quillmarsh::tools {

// The id's top byte, except in "eor/cell", where the top byte is a landblock coordinate and the low
// 16 bits decide: 0xFFFF → 255 (landblock), 0xFFFE → 254 (landblock info), anything else → 253 (a cell).
std::uint32_t content_kind_code(std::string_view namespace_, std::uint32_t file_id);

struct ContentKindName {
  std::uint32_t code = 0;
  std::string_view name;  // lower case, words joined by '-': "surface-texture"
};

// Every named kind, by ascending code: the kinds of the client's files (the top byte of their ids,
// 253..255 for cell files as content_kind_code gives them) and the derived entries of the core
// namespace (the kinematics asset, the content digest). Each code and each name appears once.
std::span<const ContentKindName> content_kind_names();

// The name of a kind code ("texture" for 0x06), or nothing for a code without one.
std::optional<std::string_view> content_kind_name(std::uint32_t code);

// The code of a kind name, or nothing.
std::optional<std::uint32_t> content_kind_code_of(std::string_view name);

}  // namespace quillmarsh::tools
