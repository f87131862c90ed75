// The writer's entry compression: one zstd context reused across entries, and the warning that a
// failed compression leaves behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "quillmarsh/common/binary.hpp"
#include "quillmarsh/dat/archive.hpp"

struct ZSTD_CCtx_s;

namespace quillmarsh::dat::detail {

inline constexpr std::string_view ARCHIVE_LOG_TARGET = "quillmarsh_dat::archive";

// Compresses whole inputs into one zstd frame at the level set (QMA_DEFAULT_COMPRESSION_LEVEL until
// then). Each call starts a fresh session on the same context, so the frame is exactly what a new
// streaming compressor at that level would produce.
class EntryCompressor {
 public:
  EntryCompressor() = default;
  EntryCompressor(const EntryCompressor&) = delete;
  EntryCompressor& operator=(const EntryCompressor&) = delete;
  ~EntryCompressor();

  // The level of the frames made from now on; the caller keeps it within the archive's range.
  void set_level(int level) { level_ = level; }

  // The frame, valid until the next call; or zstd's error message.
  tl::expected<ByteView, std::string> compress(ByteView data);
  // The same frame written into `out`, which must hold at least bound(data.size()) bytes; its length.
  tl::expected<std::size_t, std::string> compress_into(ByteView data, std::span<std::uint8_t> out);
  // The most bytes a frame of `size` input bytes can take.
  static std::size_t bound(std::size_t size);
  // Drops an output buffer grown by one large entry, so content is not held past its add.
  void trim();

 private:
  ZSTD_CCtx_s* cctx_ = nullptr;
  int level_ = QMA_DEFAULT_COMPRESSION_LEVEL;
  int applied_level_ = 0;  // the level the context holds; 0 before it is set
  Bytes out_;              // reused across entries
};

// Logs "Compression failed for <ns>:0x<id>: <message>" as a warning on the archive's logger. Never throws.
void warn_compression_failed(std::string_view namespace_, std::uint32_t file_id, std::string_view message) noexcept;

}  // namespace quillmarsh::dat::detail
