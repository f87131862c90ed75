// Decompressing stored entries: one zstd context per thread, and memory bounded by what the frames can
// really produce, never by a size an index record or a frame header merely claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "quillmarsh/common/binary.hpp"

struct ZSTD_DCtx_s;

namespace quillmarsh::dat::detail {

// What the frames in `data` declare they decompress to, when every frame declares it; nothing when
// some frame leaves its size out. Frames that cannot be told apart are an error (false in `valid`).
struct FrameContent {
  bool valid = false;
  std::optional<std::uint64_t> size;
};
FrameContent declared_frame_content(ByteView data);

// The most that `compressed_size` bytes of zstd frames can decompress to: a block yields at most
// 128 KiB and takes at least 4 bytes (a 3-byte header and one byte of content).
std::uint64_t frame_output_bound(std::uint64_t compressed_size);

// Decompresses every frame of `data` into at most `capacity` bytes with this thread's context; nothing
// on any zstd error, including output that would exceed `capacity`. Memory follows the output that
// actually arrives: a frame that declares more than it can produce is refused before any allocation,
// and output beyond a small first buffer grows in steps as the frames really produce it.
std::optional<Bytes> decompress_frames(ByteView data, std::size_t capacity);

// Why frames fed to a FrameCounter were refused.
enum class FrameFailure {
  damaged,           // any zstd error, frames cut short, or more output than the capacity
  window_too_large,  // a frame needs a larger decoding window than streaming it may use
};

// Decompresses frames that arrive in pieces into one fixed buffer and only counts the output: what an
// entry decompresses to, checked without holding it. Uses this thread's context; one counter per
// thread at a time, and no other decompression on the thread while it runs.
class FrameCounter {
 public:
  // `compressed_size` bytes will be fed in all; more than `capacity` bytes of output is a failure.
  // `on_output`, when set, sees each piece of output in order (to hash it, say) before it is dropped.
  FrameCounter(std::uint64_t compressed_size, std::uint64_t capacity, std::function<void(ByteView)> on_output = {});

  // Decompresses the next piece; false once the frames are known to be bad.
  bool feed(ByteView piece);
  // After the last piece: the number of bytes the frames decompress to, or why they were refused.
  tl::expected<std::uint64_t, FrameFailure> finish() const;
  // The largest decoding window a frame may need here.
  std::uint64_t window_limit() const;

 private:
  bool fail(FrameFailure failure);

  ZSTD_DCtx_s* dctx_ = nullptr;
  std::function<void(ByteView)> on_output_;
  std::uint64_t capacity_;
  std::uint64_t produced_ = 0;
  bool frame_open_ = false;  // the last call left a frame unfinished
  std::optional<FrameFailure> failure_;
};

}  // namespace quillmarsh::dat::detail
