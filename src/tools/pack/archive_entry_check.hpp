// Whether an archive input's entry can be copied: its stored range and sizes must be ones a reader can
// trust. An entry that breaks them is refused rather than carried into the new archive.
#pragma once

#include <optional>
#include <string>

#include "quillmarsh/dat/archive.hpp"

namespace quillmarsh::tools::packing {

// Why `entry` of `reader` cannot be copied (its stored range lies outside the data area between the
// header and the namespace metadata, or its stored size contradicts its flags); nothing when it can.
std::optional<std::string> unreadable_entry_reason(const dat::QmaReader& reader, const dat::QmaEntry& entry);

}  // namespace quillmarsh::tools::packing
