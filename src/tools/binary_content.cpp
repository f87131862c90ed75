#include "quillmarsh/tools/binary_content.hpp"

#include <string_view>

#include "common/internal/text.hpp"

namespace quillmarsh::tools {

bool looks_binary(ByteView head) {
  const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  for (std::size_t at = 0; at < text.size();) {
    const internal::Utf8Char ch = internal::decode_utf8(text, at);
    if (ch.status == internal::Utf8Status::Incomplete) {
      // A character cut off by the end of the probe: text if what there is of it is well formed.
      for (std::size_t k = at + 1; k < text.size(); ++k) {
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) return true;
      }
      return false;
    }
    if (ch.status == internal::Utf8Status::Invalid) return true;
    const std::uint32_t cp = ch.code_point;
    const bool space = cp == '\t' || cp == '\n' || cp == '\r' || cp == '\f';
    if (!space && (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))) return true;
    at += ch.length;
  }
  return false;
}

}  // namespace quillmarsh::tools
