// Reading a small whole file (a type manifest) with a message that names it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <tl/expected.hpp>

namespace quillmarsh::tools::detail {

// The whole content of a small file (a manifest); the error reads "cannot read <path>: <why>".
tl::expected<std::string, std::string> read_small_file(const std::filesystem::path& path);

}  // namespace quillmarsh::tools::detail
