#include "dat/archive/reader/zstd_frame.hpp"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace quillmarsh::dat::detail {

namespace {

constexpr std::uint64_t BLOCK_MAX_OUTPUT = std::uint64_t{128} << 10;
constexpr std::uint64_t BLOCK_MIN_INPUT = 4;
// A frame that declares its size is decompressed in one call into a buffer of that size when the size
// is at most this many times its compressed length (or at most ONE_SHOT_FLOOR): every ordinary entry.
// A larger claim is believed only as far as output really arrives.
constexpr std::uint64_t ONE_SHOT_RATIO = 32;
constexpr std::uint64_t ONE_SHOT_FLOOR = std::uint64_t{1} << 20;
// Output that makes a declared size believed in full (see decompress_growing).
constexpr std::size_t DECLARED_TRUST_FRACTION = 16;
// The first buffer for frames that do not declare their size.
constexpr std::size_t UNDECLARED_FIRST_SIZE = std::size_t{64} << 10;
// Decoding windows a streamed frame may use (zstd allocates the window itself): 8 MiB at least, which
// covers the windows common compressors choose when they do not know the size; more only as far as
// the output allowed, and never more than zstd's own default limit of 128 MiB.
constexpr int MIN_WINDOW_LOG = 23;
constexpr int MAX_WINDOW_LOG = 27;
// What a FrameCounter decompresses into, over and over.
constexpr std::size_t COUNTER_BUFFER_SIZE = std::size_t{128} << 10;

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

int window_log_for(std::uint64_t output_limit) {
  int log = MIN_WINDOW_LOG;
  while (log < MAX_WINDOW_LOG && (std::uint64_t{1} << log) < output_limit) ++log;
  return log;
}

// This thread's context, ready to stream at most `output_limit` bytes of output.
ZSTD_DCtx* streaming_dctx(std::uint64_t output_limit) {
  ZSTD_DCtx* dctx = fresh_thread_dctx();
  if (dctx == nullptr) return nullptr;
  if (ZSTD_isError(ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, window_log_for(output_limit)))) return nullptr;
  return dctx;
}

// Decompresses in steps into a buffer that starts at `first_size` and doubles as output arrives, never
// past `capacity`. When `capacity` is what the frames declare, the buffer goes straight to it once
// the output reaches a sixteenth of it: a real entry then costs little more than its size (not old
// and new buffers of similar size), and a false claim at most sixteen times the output it produced.
std::optional<Bytes> decompress_growing(ZSTD_DCtx* dctx, ByteView data, std::size_t first_size, std::size_t capacity,
                                        bool declared) {
  Bytes out(first_size);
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
    const bool believed = declared && out.size() >= capacity / DECLARED_TRUST_FRACTION;
    const std::size_t grown =
        believed ? capacity : std::min(capacity, out.size() <= capacity / 2 ? out.size() * 2 : capacity);
    out.reserve(grown);  // exactly: resize alone may take twice what it needs
    out.resize(grown);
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

std::uint64_t frame_output_bound(std::uint64_t compressed_size) {
  const std::uint64_t blocks = compressed_size / BLOCK_MIN_INPUT + (compressed_size % BLOCK_MIN_INPUT != 0 ? 1 : 0);
  if (blocks > std::numeric_limits<std::uint64_t>::max() / BLOCK_MAX_OUTPUT) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return blocks * BLOCK_MAX_OUTPUT;
}

std::optional<Bytes> decompress_frames(ByteView data, std::size_t capacity) {
  const FrameContent content = declared_frame_content(data);
  if (!content.valid) return std::nullopt;
  const std::uint64_t limit = std::min<std::uint64_t>(capacity, frame_output_bound(data.size()));
  // More than the limit can only fail (zstd checks each frame against its declared size), so it is
  // refused before anything is allocated for it.
  if (content.size && *content.size > limit) return std::nullopt;
  const auto cap = static_cast<std::size_t>(content.size ? *content.size : limit);
  const std::uint64_t one_shot = std::max(ONE_SHOT_FLOOR, std::uint64_t{data.size()} * ONE_SHOT_RATIO);
  if (content.size && cap <= one_shot) {
    ZSTD_DCtx* dctx = fresh_thread_dctx();
    if (dctx == nullptr) return std::nullopt;
    Bytes buffer(cap);
    const std::size_t n = ZSTD_decompressDCtx(dctx, buffer.data(), buffer.size(), data.data(), data.size());
    if (ZSTD_isError(n)) return std::nullopt;
    buffer.resize(n);
    return buffer;
  }
  ZSTD_DCtx* dctx = streaming_dctx(cap);
  if (dctx == nullptr) return std::nullopt;
  const std::uint64_t first = content.size ? one_shot : std::max<std::uint64_t>(UNDECLARED_FIRST_SIZE, data.size());
  return decompress_growing(dctx, data, static_cast<std::size_t>(std::min<std::uint64_t>(cap, first)), cap,
                            content.size.has_value());
}

FrameCounter::FrameCounter(std::uint64_t compressed_size, std::uint64_t capacity,
                           std::function<void(ByteView)> on_output)
    : on_output_(std::move(on_output)), capacity_(std::min(capacity, frame_output_bound(compressed_size))) {
  dctx_ = streaming_dctx(capacity_);
  if (dctx_ == nullptr) failure_ = FrameFailure::damaged;
}

bool FrameCounter::fail(FrameFailure failure) {
  failure_ = failure;
  return false;
}

bool FrameCounter::feed(ByteView piece) {
  if (failure_) return false;
  if (piece.empty()) return true;
  thread_local Bytes sink(COUNTER_BUFFER_SIZE);
  ZSTD_inBuffer in{piece.data(), piece.size(), 0};
  for (;;) {
    // Between frames, a frame that declares more than may come is refused before zstd sets up for it
    // (a frame that is one segment takes its declared size as its window).
    if (!frame_open_) {
      const unsigned long long declared =
          ZSTD_getFrameContentSize(static_cast<const std::uint8_t*>(in.src) + in.pos, in.size - in.pos);
      if (declared != ZSTD_CONTENTSIZE_ERROR && declared != ZSTD_CONTENTSIZE_UNKNOWN &&
          declared > capacity_ - produced_) {
        return fail(FrameFailure::damaged);
      }
    }
    ZSTD_outBuffer output{sink.data(), sink.size(), 0};
    const std::size_t in_before = in.pos;
    const std::size_t rc = ZSTD_decompressStream(dctx_, &output, &in);
    if (ZSTD_isError(rc)) {
      return fail(ZSTD_getErrorCode(rc) == ZSTD_error_frameParameter_windowTooLarge ? FrameFailure::window_too_large
                                                                                    : FrameFailure::damaged);
    }
    const bool progress = in.pos != in_before || output.pos != 0;
    produced_ += output.pos;
    if (produced_ > capacity_) return fail(FrameFailure::damaged);
    if (on_output_ && output.pos != 0) on_output_(ByteView(sink.data(), output.pos));
    // 0 means a frame just ended, fully flushed. A later call without input only hints at the size of
    // a next frame's header, so only calls that moved something tell whether a frame is open.
    if (progress) frame_open_ = rc != 0;
    if (in.pos == in.size && (rc == 0 || output.pos < output.size)) return true;
    if (!progress) return fail(FrameFailure::damaged);
  }
}

std::uint64_t FrameCounter::window_limit() const { return std::uint64_t{1} << window_log_for(capacity_); }

tl::expected<std::uint64_t, FrameFailure> FrameCounter::finish() const {
  if (failure_) return tl::unexpected(*failure_);
  if (frame_open_) return tl::unexpected(FrameFailure::damaged);  // the last frame is cut short
  return produced_;
}

}  // namespace quillmarsh::dat::detail
