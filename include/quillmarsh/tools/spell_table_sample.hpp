// A made-up spell table that exercises the whole table file: names and descriptions with accented
// letters and typographic punctuation (every one of them a Windows-1252 character), every meta-spell
// alternative (none, enchantment, fellowship enchantment, portal summon), and spell sets of several
// tiers. For tests, benchmarks, fuzz seeds and the synthetic content.
#pragma once

#include <cstdint>

#include "quillmarsh/dat/file_type/spell_table.hpp"

namespace quillmarsh::tools {

// `spell_count` spells with ids 1..spell_count and one spell set for every 8 spells (at least one
// when there are spells), the same for the same arguments on every platform. Table id 0x0E00000E.
// The table always packs: `make_sample_spell_table(n).pack()` gives its binary file (n <= 65535).
dat::SpellTable make_sample_spell_table(std::uint32_t spell_count, std::uint64_t seed = 1);

}  // namespace quillmarsh::tools
