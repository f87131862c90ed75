// Whether content is text a terminal may show, or binary data that would garble it (or drive it:
// escape sequences are control bytes too).
#pragma once

#include <cstddef>

#include "quillmarsh/common/binary.hpp"

namespace quillmarsh::tools {

// How much of a file's start looks_binary is given: enough to tell, little enough to stay cheap.
inline constexpr std::size_t BINARY_PROBE_BYTES = 8192;

// True when `head` (a file's first bytes) holds anything but UTF-8 text without control characters:
// tab, line feed, carriage return and form feed are text; NUL, escape, other C0 and C1 controls, DEL
// and bytes that are not UTF-8 are not. A character cut off by the end of `head` is still text.
bool looks_binary(ByteView head);

}  // namespace quillmarsh::tools
