// Decompressing stored entries: one zstd context per thread, and the output bounded by what the frames
// themselves declare rather than by the index record's size alone.
#pragma once

#include <cstddef>
#include <optional>

#include "quillmarsh/common/binary.hpp"

namespace quillmarsh::dat::detail {

// What the frames in `data` declare they decompress to, when every frame declares it; nothing when
// some frame leaves its size out. Frames that cannot be told apart are an error (false in `valid`).
struct FrameContent {
  bool valid = false;
  std::optional<std::uint64_t> size;
};
FrameContent declared_frame_content(ByteView data);

// Decompresses every frame of `data` into at most `capacity` bytes with this thread's context; nothing
// on any zstd error, including output that would exceed `capacity`.
std::optional<Bytes> decompress_frames(ByteView data, std::size_t capacity);

}  // namespace quillmarsh::dat::detail
