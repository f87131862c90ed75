/*
 * Builds reference inputs for the archive tests: zstd frames made by a brand-new compression
 * context, raw archives laid out byte by byte with Le, and readers opened over in-memory bytes.
 * frame_at backs the three frame helpers, and hand_archive builds on qma_header and Le::ns.
 */
#include "archive_test_support.hpp"

#include <zstd.h>

#include <fstream>
#include <iterator>

namespace quillmarsh::testing {

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

// Returns an empty buffer on a zstd error, or when a nonzero rc says the frame is not yet fully
// flushed.
Bytes frame_at(ByteView data, int level, bool declare_size) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, declare_size ? 1 : 0);
  // Sized to the compression bound, so the single ZSTD_e_end call has room to finish the whole
  // frame.
  Bytes out(ZSTD_compressBound(data.size()));
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  const std::size_t rc = ZSTD_compressStream2(cctx, &o, &in, ZSTD_e_end);
  ZSTD_freeCCtx(cctx);
  if (ZSTD_isError(rc) || rc != 0) return {};
  out.resize(o.pos);
  return out;
}

}  // namespace

Bytes fresh_level3_frame(ByteView data) { return frame_at(data, 3, true); }

Bytes fresh_frame(ByteView data, int level) { return frame_at(data, level, true); }

Bytes undeclared_level3_frame(ByteView data) { return frame_at(data, 3, false); }

Bytes hand_archive(std::uint32_t entry_count, const std::vector<NsRecord>& records) {
  // A 4-byte record count, then 40 bytes per record (32-byte label plus two u32s); two records
  // give 84.
  const auto metadata_size = static_cast<std::uint32_t>(4 + 40 * records.size());
  Le b;
  // The 24-byte header (3 + 1 + 4 + 4 + 8 + 4) puts the index right after the metadata.
  qma_header(b, entry_count, 24 + metadata_size, metadata_size).u32(static_cast<std::uint32_t>(records.size()));
  for (const auto& r : records) b.ns(r.label).u32(r.start_index).u32(r.entry_count);
  // Each index record is 60 bytes; widening to size_t keeps the product from wrapping in 32 bits.
  return b.zeros(60 * std::size_t{entry_count}).take();
}

dat::DatResult<dat::QmaReader> open_bytes(Bytes bytes) {
  return dat::QmaReader::from_source(std::make_unique<dat::MemoryFile>(std::move(bytes)));
}

}  // namespace quillmarsh::testing
