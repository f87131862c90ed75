// Helpers for the DAT container tests: containers written and read in memory, and byte access to
// a container image that follows chains, so a test can change one field of a node or an entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quillmarsh/common/splitmix64.hpp"
#include "quillmarsh/dat/container.hpp"
#include "quillmarsh/dat/file.hpp"

namespace quillmarsh::testing {

inline Bytes read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline dat::DatResult<dat::DatContainer> container_from(Bytes bytes, std::string name = "test.dat") {
  return dat::DatContainer::from_source(std::make_unique<dat::MemoryFile>(std::move(bytes)), std::move(name));
}

inline Bytes random_bytes(SplitMix64& rng, std::size_t size) {
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng.next());
  return out;
}

// A container image in memory, read and changed by offset.
struct DatImage {
  Bytes bytes;

  std::uint32_t u32(std::uint64_t at) const {
    return static_cast<std::uint32_t>(bytes.at(at)) | static_cast<std::uint32_t>(bytes.at(at + 1)) << 8 |
           static_cast<std::uint32_t>(bytes.at(at + 2)) << 16 | static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
  }
  void set_u32(std::uint64_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
  }
  std::uint32_t block_size() const { return u32(0x144); }
  std::uint32_t root() const { return u32(0x160); }
  // The file offset of byte `i` of the object whose chain starts at `first`.
  std::uint64_t object_byte(std::uint32_t first, std::uint64_t i) const {
    const std::uint32_t payload = block_size() - 4;
    std::uint32_t block = first;
    for (std::uint64_t n = i / payload; n > 0; --n) block = u32(block);
    return block + 4 + i % payload;
  }
  std::uint32_t node_u32(std::uint32_t node, std::uint64_t i) const { return u32(object_byte(node, i)); }
  void set_node_u32(std::uint32_t node, std::uint64_t i, std::uint32_t v) { set_u32(object_byte(node, i), v); }
  std::uint32_t child(std::uint32_t node, std::uint32_t slot) const { return node_u32(node, 4 * slot); }
  // The node byte of field `field` (0 flags, 1 id, 2 offset, 3 size, 4 date, 5 iteration) of entry `index`.
  static std::uint64_t entry_field(std::uint32_t index, std::uint32_t field) { return 252 + 24 * index + 4 * field; }
};

// Lays out raw directory nodes by hand: each node a 1,740-byte object in consecutive blocks.
struct RawNode {
  std::vector<std::uint32_t> children;  // slots past these hold 0xCDCDCDCD
  std::vector<dat::DatEntry> entries;
};

inline Bytes encode_raw_node(const RawNode& node) {
  Bytes out(1740, 0xCD);
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  for (std::size_t i = 0; i < node.children.size(); ++i) put(4 * i, node.children[i]);
  put(248, static_cast<std::uint32_t>(node.entries.size()));
  for (std::size_t i = 0; i < node.entries.size(); ++i) {
    const auto& e = node.entries[i];
    const std::uint32_t fields[] = {e.flags, e.file_id, e.offset, e.size, e.date, e.iteration};
    for (std::size_t f = 0; f < 6; ++f) put(252 + 24 * i + 4 * f, fields[f]);
  }
  return out;
}

// An image of `blocks` blocks of `block_size` from 0x400 whose objects are placed with `put`.
struct RawContainer {
  static constexpr std::uint32_t FIRST = 0x400;
  std::uint32_t block_size;
  DatImage image;

  RawContainer(std::uint32_t bs, std::uint32_t blocks) : block_size(bs) {
    image.bytes.assign(FIRST + std::size_t{blocks} * bs, 0);
    image.set_u32(0x140, 0x5442);
    image.set_u32(0x144, bs);
    image.set_u32(0x148, static_cast<std::uint32_t>(image.bytes.size()));
    image.set_u32(0x14C, 1);
  }
  std::uint32_t block(std::uint32_t index) const { return FIRST + index * block_size; }
  // Writes `data` as a chain through consecutive blocks from `first_index`; returns its first offset.
  std::uint32_t put(std::uint32_t first_index, const Bytes& data) {
    const std::uint32_t payload = block_size - 4;
    const std::size_t count = (data.size() + payload - 1) / payload;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t at = block(first_index + static_cast<std::uint32_t>(i));
      image.set_u32(at, i + 1 < count ? at + block_size : 0);
      const std::size_t take = std::min<std::size_t>(payload, data.size() - i * payload);
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(i * payload), take,
                  image.bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
    }
    return block(first_index);
  }
  std::uint32_t put_node(std::uint32_t first_index, const RawNode& node) {
    return put(first_index, encode_raw_node(node));
  }
  void set_root(std::uint32_t offset) { image.set_u32(0x160, offset); }
};

}  // namespace quillmarsh::testing
