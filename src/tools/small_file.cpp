/*
 * Reads a whole file in binary mode into one string, failing with the path and the errno text when
 * the file cannot be opened, or with "read failed" when the stream reports a read error.
 */
#include "tools/small_file.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "common/internal/fd_io.hpp"

namespace quillmarsh::tools::detail {

tl::expected<std::string, std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return tl::unexpected(fmt::format("cannot read {}: {}", path.string(), internal::errno_message(errno)));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return tl::unexpected(fmt::format("cannot read {}: read failed", path.string()));
  return text;
}

}  // namespace quillmarsh::tools::detail
