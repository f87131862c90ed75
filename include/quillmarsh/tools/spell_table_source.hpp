// Reading a spell table from wherever a user has one: the client's portal DAT file, a QMA archive, a
// directory of content files, the table file by itself, or the table's JSON interchange form. The
// source is recognised by what it holds, not by its name.
#pragma once

#include <filesystem>
#include <string_view>

#include "quillmarsh/dat/file_type/spell_table.hpp"
#include "quillmarsh/tools/error.hpp"

namespace quillmarsh::tools {

// Loads the spell table held by `path`: file 0x0E00000E of a DAT file (in the DAT's namespace), of a
// QMA archive (in "eor/portal") or of a directory of content files (named 0E00000E, any extension),
// each recognised as detect_content_format does; any other regular file is the JSON form when it
// parses as a JSON object, else the table file. Every failure names the path: an input that cannot be opened or read
// (the content inputs' own errors), and as ToolError::Operation a source without file 0x0E00000E or a table that does
// not decode (the decoder's message, which names the spell, the field and the byte offset; for a file that starts like
// JSON but does not parse, the JSON parser's message as well).
ToolResult<dat::SpellTable> load_spell_table(const std::filesystem::path& path);

// Loads a table that must be in the JSON interchange form, whatever it looks like.
ToolResult<dat::SpellTable> load_spell_table_json(const std::filesystem::path& path);

// The table in `bytes`, the table file or its JSON form told apart as for a plain file above; errors
// begin with `name`.
ToolResult<dat::SpellTable> load_spell_table_bytes(std::string_view bytes, std::string_view name);

// The table given on standard input (read as read_standard_input reads it, within the limit for a spell
// table): the table file or its JSON form, or only the JSON form when `json_only`. Errors name
// "standard input".
ToolResult<dat::SpellTable> load_spell_table_from_standard_input(bool json_only);

}  // namespace quillmarsh::tools
