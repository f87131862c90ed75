/*
 * Checks one index entry against its archive's header before the entry's bytes are copied: the
 * stored range must lie in the data area and the stored size must agree with the compression flag.
 */
#include "tools/pack/archive_entry_check.hpp"

#include <fmt/format.h>

namespace quillmarsh::tools::packing {

std::optional<std::string> unreadable_entry_reason(const dat::QmaReader& reader, const dat::QmaEntry& entry) {
  const dat::QmaHeader& header = reader.header();
  // A header whose metadata is larger than the index offset leaves an empty data area, which
  // refuses every entry.
  const std::uint64_t data_end =
      header.index_offset >= header.metadata_size ? header.index_offset - header.metadata_size : 0;
  // Checking comp_size against data_end first lets the offset be compared with data_end -
  // comp_size, which avoids the overflow that offset + comp_size could hit.
  if (entry.offset < dat::QMA_HEADER_SIZE || entry.comp_size > data_end || entry.offset > data_end - entry.comp_size) {
    return fmt::format("stored range out of bounds: offset {} + comp_size {} is not within the data area {}..{}",
                       entry.offset, entry.comp_size, dat::QMA_HEADER_SIZE, data_end);
  }
  if (!entry.compressed() && entry.comp_size != entry.size) {
    return fmt::format("uncompressed entry has comp_size {} but size {}", entry.comp_size, entry.size);
  }
  if (entry.compressed() && entry.comp_size >= entry.size) {
    return fmt::format("compressed entry is not smaller than its data: comp_size {}, size {}", entry.comp_size,
                       entry.size);
  }
  return std::nullopt;
}

}  // namespace quillmarsh::tools::packing
