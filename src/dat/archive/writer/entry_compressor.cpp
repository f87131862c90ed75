/*
 * Compresses each input into one complete zstd frame with a context made on first use and kept for
 * the object's life, writing either into a caller's span or into a reused internal buffer, and
 * logs failed compressions on one named logger. compress sizes its buffer to the compress bound
 * and hands off to compress_into, which resets the session and applies the level only when it
 * changed.
 */
#include "dat/archive/writer/entry_compressor.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <zstd.h>

#include <memory>

namespace quillmarsh::dat::detail {

EntryCompressor::~EntryCompressor() { ZSTD_freeCCtx(cctx_); }

std::size_t EntryCompressor::bound(std::size_t size) { return ZSTD_compressBound(size); }

tl::expected<ByteView, std::string> EntryCompressor::compress(ByteView data) {
  const std::size_t bound = ZSTD_compressBound(data.size());
  if (ZSTD_isError(bound)) return tl::unexpected<std::string>(ZSTD_getErrorName(bound));
  // Grows but never shrinks here, so later smaller inputs reuse the memory until trim.
  if (out_.size() < bound) out_.resize(bound);
  auto written = compress_into(data, out_);
  if (!written) return tl::unexpected(std::move(written.error()));
  return ByteView(out_.data(), *written);
}

tl::expected<std::size_t, std::string> EntryCompressor::compress_into(ByteView data, std::span<std::uint8_t> out) {
  auto fail = [](std::size_t code) { return tl::unexpected<std::string>(ZSTD_getErrorName(code)); };
  if (cctx_ == nullptr) {
    cctx_ = ZSTD_createCCtx();
    if (cctx_ == nullptr) return tl::unexpected<std::string>("failed to allocate a compression context");
    // Marks the fresh context's level as unset, so the check below applies level_ to it.
    applied_level_ = 0;
  }
  // A session reset drops any half-finished frame (an earlier failure) and keeps the level.
  const std::size_t rc = ZSTD_CCtx_reset(cctx_, ZSTD_reset_session_only);
  if (ZSTD_isError(rc)) return fail(rc);
  if (applied_level_ != level_) {
    const std::size_t set = ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, level_);
    if (ZSTD_isError(set)) return fail(set);
    applied_level_ = level_;
  }

  // With room for the compress bound, zstd finishes the frame in this one call.
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  ZSTD_outBuffer output{out.data(), out.size(), 0};
  const std::size_t remaining = ZSTD_compressStream2(cctx_, &output, &in, ZSTD_e_end);
  if (ZSTD_isError(remaining)) return fail(remaining);
  // A non-zero return means zstd still had frame bytes to flush, which only happens when out is
  // smaller than the bound.
  if (remaining != 0) return tl::unexpected<std::string>("output buffer smaller than the compress bound");
  return output.pos;
}

void EntryCompressor::trim() {
  constexpr std::size_t keep = std::size_t{1} << 20;
  // Swapping with an empty Bytes gives the memory back, which clearing would keep.
  if (out_.capacity() > keep) Bytes().swap(out_);
}

namespace {
std::shared_ptr<spdlog::logger> archive_logger() {
  const std::string name(ARCHIVE_LOG_TARGET);
  // Registering a name that spdlog already holds throws, so the lookup comes first.
  if (auto logger = spdlog::get(name)) return logger;
  try {
    return spdlog::stderr_color_mt(name);
  } catch (...) {
    return spdlog::get(name);  // another thread registered it first
  }
}
}  // namespace

void warn_compression_failed(std::string_view namespace_, std::uint32_t file_id, std::string_view message) noexcept {
  try {
    if (auto logger = archive_logger()) {
      logger->warn("Compression failed for {}:0x{:08X}: {}", namespace_, file_id, message);
    }
  } catch (...) {  // logging must never turn a stored entry into a failed add
  }
}

}  // namespace quillmarsh::dat::detail
