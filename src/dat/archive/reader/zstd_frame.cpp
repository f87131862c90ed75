#include "dat/archive/reader/zstd_frame.hpp"

#include <zstd.h>

#include <algorithm>
#include <cstdint>

namespace quillmarsh::dat::detail {

namespace {

// One decompression context per thread, so a reader shared by threads needs no lock.
struct DctxHolder {
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  DctxHolder() = default;
  DctxHolder(const DctxHolder&) = delete;
  DctxHolder& operator=(const DctxHolder&) = delete;
  ~DctxHolder() { ZSTD_freeDCtx(dctx); }
};

// This thread's context, reset in full: as good as a new one, with no dictionary, so results do not
// depend on what the thread decompressed before. Null when it cannot be had.
ZSTD_DCtx* fresh_thread_dctx() {
  thread_local DctxHolder holder;
  if (holder.dctx == nullptr || ZSTD_isError(ZSTD_DCtx_reset(holder.dctx, ZSTD_reset_session_and_parameters))) {
    return nullptr;
  }
  return holder.dctx;
}

// Frames without a declared size: decompressed in steps into a buffer that grows as output arrives,
// never past `capacity`.
std::optional<Bytes> decompress_undeclared(ZSTD_DCtx* dctx, ByteView data, std::size_t capacity) {
  constexpr std::size_t first_size = std::size_t{64} << 10;
  Bytes out(std::min(capacity, std::max(first_size, data.size())));
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  ZSTD_outBuffer output{out.data(), out.size(), 0};
  for (;;) {
    const std::size_t in_before = in.pos;
    const std::size_t out_before = output.pos;
    const std::size_t rc = ZSTD_decompressStream(dctx, &output, &in);
    if (ZSTD_isError(rc)) return std::nullopt;
    if (rc == 0 && in.pos == in.size) break;  // the last frame is complete
    if (output.pos < output.size) {
      if (in.pos == in.size) return std::nullopt;  // a frame is cut short
      continue;
    }
    if (out.size() == capacity) {
      // Full at the limit: only the end of a frame (a checksum, or nothing) may still come.
      if (in.pos == in_before && output.pos == out_before) return std::nullopt;
      continue;
    }
    out.resize(std::min(capacity, out.size() <= capacity / 2 ? out.size() * 2 : capacity));
    output.dst = out.data();
    output.size = out.size();
  }
  out.resize(output.pos);
  return out;
}

}  // namespace

FrameContent declared_frame_content(ByteView data) {
  FrameContent content{true, 0};
  while (!data.empty()) {
    const std::size_t frame_size = ZSTD_findFrameCompressedSize(data.data(), data.size());
    if (ZSTD_isError(frame_size)) return {};
    const unsigned long long size = ZSTD_getFrameContentSize(data.data(), data.size());
    if (size == ZSTD_CONTENTSIZE_ERROR) return {};
    if (size == ZSTD_CONTENTSIZE_UNKNOWN) {
      content.size.reset();
    } else if (content.size) {
      // Saturates: a sum this large exceeds any capacity anyway.
      *content.size = size > UINT64_MAX - *content.size ? UINT64_MAX : *content.size + size;
    }
    data = data.subspan(frame_size);
  }
  return content;
}

std::optional<Bytes> decompress_frames(ByteView data, std::size_t capacity) {
  // The capacity comes from an index record; the frames themselves bound what they can produce, so a
  // hostile size cannot make us allocate more than the input declares.
  const FrameContent content = declared_frame_content(data);
  if (!content.valid) return std::nullopt;
  ZSTD_DCtx* dctx = fresh_thread_dctx();
  if (dctx == nullptr) return std::nullopt;
  if (!content.size) return decompress_undeclared(dctx, data, capacity);
  // zstd checks each frame against its declared size, so more than `capacity` can only fail.
  if (*content.size > capacity) return std::nullopt;
  Bytes buffer(static_cast<std::size_t>(*content.size));
  const std::size_t n = ZSTD_decompressDCtx(dctx, buffer.data(), buffer.size(), data.data(), data.size());
  if (ZSTD_isError(n)) return std::nullopt;
  buffer.resize(n);
  return buffer;
}

}  // namespace quillmarsh::dat::detail
