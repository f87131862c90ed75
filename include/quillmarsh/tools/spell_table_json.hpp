// The spell table's JSON interchange form: the whole table, every member, so that
// table -> JSON -> table gives the same table back.
//
//   {"id": <u32>,
//    "spells": {"<spell id>": {<SpellBase member>: <value>, ...}, ...},
//    "grouped_lists": {"<set id>": {"<list key>": [<spell id>, ...], ...}, ...}}
//
// "id" and "spells" are required, "grouped_lists" is optional (absent: no spell sets). Spell, set and
// list keys are decimal u32 without sign or leading zeros. A spell may give any SpellBase member under
// its own name; a member it leaves out keeps its default, so the hand-made tables of the twelve
// exported members read as before. Values: texts are strings; the u32 members and the entries of
// raw_components are integers in 0..4294967295; the 32-bit and 64-bit floats take a finite JSON number
// that fits them, or their bit pattern as a string ("0x7FC00000", "0x7FF0000000000000"), which is how
// NaN and the infinities travel; meta_spell is null (no body), {"enchantment": {"duration": <f64>,
// "degrade_modifier": <f32>, "degrade_limit": <f32>}} or {"portal_summon": {"portal_lifetime": <f64>}},
// the body's members optional like the spell's. Whether meta_spell fits meta_spell_type is checked when
// the table is encoded (SpellTable::pack), not here.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "quillmarsh/dat/file_type/spell_table.hpp"
#include "quillmarsh/tools/error.hpp"

namespace quillmarsh::tools {

// Fails with ToolError::Validation: invalid JSON (the parser's message), a member or key given twice
// in one object (named), a misplaced or unknown member (named), a key that is not a decimal u32
// (named), or a value of the wrong type or range (naming the spell id and the member). Never throws.
ToolResult<dat::SpellTable> spell_table_from_json(std::string_view text);
// The same rules over an already parsed document, except that a parsed document can no longer show a
// member given twice.
ToolResult<dat::SpellTable> spell_table_from_json_value(const nlohmann::json& document);

// The inverse: every spell with every member, spells and sets in ascending id order, indented by two.
// Text that is not valid UTF-8 is written with U+FFFD in place of the bad bytes. Never throws.
std::string spell_table_to_json(const dat::SpellTable& table);

}  // namespace quillmarsh::tools
