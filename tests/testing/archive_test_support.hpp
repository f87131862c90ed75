// Helpers shared by the archive tests: whole-file reads, a reference zstd frame and hand-built archives.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "quillmarsh/dat/archive.hpp"
#include "test_support.hpp"

namespace quillmarsh::testing {

Bytes read_file(const std::filesystem::path& path);

// What a brand-new level-3 streaming compressor makes of `data`.
Bytes fresh_level3_frame(ByteView data);
// The same at another zstd level.
Bytes fresh_frame(ByteView data, int level);
// The same without the content size in the frame header, as a writer that streams without knowing
// the size makes it.
Bytes undeclared_level3_frame(ByteView data);

inline Le& qma_header(Le& b, std::uint32_t entry_count, std::uint64_t index_offset, std::uint32_t metadata_size,
                      std::uint32_t version = 2) {
  return b.text("QMA").u8(0).u32(version).u32(entry_count).u64(index_offset).u32(metadata_size);
}

struct NsRecord {
  std::string label;
  std::uint32_t start_index;
  std::uint32_t entry_count;
};

inline Le& qma_entry(Le& b, std::string_view ns, std::uint32_t file_id, std::uint32_t type_id, std::uint64_t offset,
                     std::uint32_t size, std::uint32_t comp_size, std::uint8_t flags) {
  return b.ns(ns).u32(file_id).u32(type_id).u64(offset).u32(size).u32(comp_size).u8(flags).u8(0).u16(0);
}

// Header, metadata holding `records`, then `entry_count` zeroed index records.
Bytes hand_archive(std::uint32_t entry_count, const std::vector<NsRecord>& records);

dat::DatResult<dat::QmaReader> open_bytes(Bytes bytes);

}  // namespace quillmarsh::testing
