// A directory node of the B-tree: 62 child offsets, an entry count, and up to 61 entries.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "chain.hpp"
#include "layout.hpp"

namespace quillmarsh::dat::detail {

struct DirNode {
  std::uint32_t offset = 0;  // of its first block
  std::array<std::uint32_t, NODE_CHILD_SLOTS> children{};
  std::uint32_t count = 0;
  std::array<DatEntry, NODE_MAX_ENTRIES> entries{};  // the first `count` are used (none for a head read)
  bool leaf = true;

  std::span<const DatEntry> used() const { return std::span(entries).first(count); }
  // The first count + 1 child offsets of an inner node; none for a leaf.
  std::span<const std::uint32_t> used_children() const {
    return leaf ? std::span<const std::uint32_t>() : std::span(children).first(count + 1);
  }
};

// Reads the node whose chain starts at `offset` and checks it on its own: count at most 61, each
// used child slot of an inner node a block of the file, entries ascending by file id. A head read
// takes only the child slots and the count (the first 252 bytes).
enum class NodePart { Head, Whole };
DatResult<DirNode> read_node(const ChainReader& chains, std::uint32_t offset, NodePart part);

// The stored form of a node (NODE_SIZE bytes); slots and entry space past the used ones hold 0xCD bytes.
Bytes encode_node(std::span<const std::uint32_t> children, std::span<const DatEntry> entries);

}  // namespace quillmarsh::dat::detail
