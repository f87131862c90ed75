// Small system-call helpers the tools share: thread-safe error text and a whole-buffer write.
// (Kept here until the common layer's private descriptor helpers can be used instead.)
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <tl/expected.hpp>

namespace quillmarsh::tools::detail {

// The text of an errno value, safe to call from any thread.
std::string errno_text(int err);

// Writes all `size` bytes at the descriptor's offset, retrying after EINTR. Returns 0, or the errno of
// the failure (EIO for a write that makes no progress).
int write_all(int fd, const void* data, std::size_t size);

// The whole content of a small file (a manifest); the error reads "cannot read <path>: <why>".
tl::expected<std::string, std::string> read_small_file(const std::filesystem::path& path);

}  // namespace quillmarsh::tools::detail
