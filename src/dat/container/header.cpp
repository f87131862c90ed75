// The container header: 80 bytes of u32 fields (and 16 version bytes) at byte offset 0x140.
#include "layout.hpp"

namespace quillmarsh::dat::detail {

// Reads fifteen u32 words in their stored order, then 16 version bytes and version_minor: 60 + 16
// + 4 = 80 bytes. Each field is named for RecordReader's error text. No value is checked here.
BinResult<DatHeader> read_dat_header(ByteReader& reader) {
  RecordReader r(reader, "DatHeader");
  DatHeader h;
  const std::pair<const char*, std::uint32_t*> words[] = {
      {"file_type", &h.file_type},
      {"block_size", &h.block_size},
      {"file_size", &h.file_size},
      {"data_set", &h.data_set},
      {"data_subset", &h.data_subset},
      {"free_head", &h.free_head},
      {"free_tail", &h.free_tail},
      {"free_count", &h.free_count},
      {"btree_root", &h.btree_root},
      {"new_lru", &h.new_lru},
      {"old_lru", &h.old_lru},
      {"use_lru", &h.use_lru},
      {"master_map_id", &h.master_map_id},
      {"engine_pack_version", &h.engine_pack_version},
      {"game_pack_version", &h.game_pack_version},
  };
  for (const auto& [name, field] : words) {
    QM_TRY_ASSIGN(*field, r.u32(name));
  }
  QM_TRY_ASSIGN(h.version_major, r.field("version_major", [](ByteReader& br) { return br.read_array<16>(); }));
  QM_TRY_ASSIGN(h.version_minor, r.u32("version_minor"));
  return h;
}

void write_dat_header(ByteWriter& writer, const DatHeader& h) {
  // This list must stay in the same order as the table in read_dat_header, or a written header
  // reads back with its fields swapped.
  for (std::uint32_t v :
       {h.file_type, h.block_size, h.file_size, h.data_set, h.data_subset, h.free_head, h.free_tail, h.free_count,
        h.btree_root, h.new_lru, h.old_lru, h.use_lru, h.master_map_id, h.engine_pack_version, h.game_pack_version}) {
    writer.write_u32(v);
  }
  writer.write_bytes(h.version_major);
  writer.write_u32(h.version_minor);
}

}  // namespace quillmarsh::dat::detail
