// Reading a type manifest: read_whole_file with the manifest's limit.
#pragma once

#include <filesystem>
#include <string>
#include <tl/expected.hpp>

#include "quillmarsh/tools/whole_file.hpp"

namespace quillmarsh::tools::detail {

// read_whole_file(path, TYPE_MANIFEST_FILE).
inline tl::expected<std::string, std::string> read_small_file(const std::filesystem::path& path) {
  return read_whole_file(path, TYPE_MANIFEST_FILE);
}

}  // namespace quillmarsh::tools::detail
