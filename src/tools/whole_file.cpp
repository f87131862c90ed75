#include "quillmarsh/tools/whole_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include "common/internal/regular_file.hpp"

namespace quillmarsh::tools {

tl::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path, const WholeFileKind& kind) {
  auto text = internal::read_regular_file(AT_FDCWD, path.c_str(), kind.max_bytes, kind.what);
  if (!text) return tl::unexpected(fmt::format("cannot read {}: {}", path.string(), text.error().message));
  return std::move(*text);
}

}  // namespace quillmarsh::tools
