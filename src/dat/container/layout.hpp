// The container's fixed layout: header placement, block geometry and the directory node's shape.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quillmarsh/common/binary.hpp"
#include "quillmarsh/dat/container.hpp"

namespace quillmarsh::dat::detail {

inline constexpr std::uint32_t DAT_FILE_TYPE = 0x5442;
inline constexpr std::uint64_t DAT_HEADER_END = DatHeader::OFFSET + DatHeader::SIZE;  // 0x190

inline constexpr std::uint32_t MIN_BLOCK_SIZE = 64, MAX_BLOCK_SIZE = 65536;
inline constexpr std::size_t BLOCK_NEXT_SIZE = 4;  // each block starts with the offset of the chain's next block

inline constexpr std::size_t NODE_SIZE = 1740;
inline constexpr std::size_t NODE_CHILD_SLOTS = 62;
inline constexpr std::uint32_t NODE_MAX_ENTRIES = 61;
inline constexpr std::size_t NODE_COUNT_OFFSET = 248;
inline constexpr std::size_t NODE_ENTRIES_OFFSET = 252;
inline constexpr std::size_t NODE_ENTRY_SIZE = 24;
inline constexpr std::size_t NODE_READ_SIZE = NODE_ENTRIES_OFFSET + NODE_MAX_ENTRIES * NODE_ENTRY_SIZE;  // 1,716
inline constexpr std::uint32_t UNUSED_SLOT = 0xCDCDCDCD;  // what the client leaves in unused child slots
inline constexpr std::size_t MAX_TREE_DEPTH = 16;

// Where blocks may lie in a container whose header has been checked.
struct Geometry {
  std::uint32_t block_size = 0;
  std::uint32_t file_size = 0;

  std::uint32_t payload() const { return block_size - static_cast<std::uint32_t>(BLOCK_NEXT_SIZE); }
  // At or after the header's end, the whole block inside file_size.
  bool valid_block(std::uint64_t offset) const { return offset >= DAT_HEADER_END && offset + block_size <= file_size; }
  // The most blocks that fit side by side between the header and file_size: no chain, and no set of
  // objects that own distinct blocks, can need more.
  std::uint64_t max_blocks() const {
    return file_size >= DAT_HEADER_END ? (file_size - DAT_HEADER_END) / block_size : 0;
  }
  std::uint64_t blocks_for(std::uint64_t size) const { return (size + payload() - 1) / payload(); }
  std::uint64_t max_nodes() const { return max_blocks() / blocks_for(NODE_SIZE); }
};

// The 80 header bytes as stored; the values are checked by the container's open.
BinResult<DatHeader> read_dat_header(ByteReader& reader);
void write_dat_header(ByteWriter& writer, const DatHeader& header);

}  // namespace quillmarsh::dat::detail
