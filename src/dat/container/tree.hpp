// Walks of the B-tree directory: the descent of a lookup, the count of stored entries, and the
// in-order walk that lists every entry. All are iterative with bounded state: depth at most 16, and
// no more node visits than the file has room for nodes, so a tree that loops or shares a subtree
// ends in an error, never in a hang.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "chain.hpp"
#include "node.hpp"

namespace quillmarsh::dat::detail {

// The checks a file entry passes before its chain is followed: its first block a block of the file
// (or 0 for an empty file) and its size no more than the file's blocks can hold.
DatResult<void> check_entry(const ChainReader& chains, const DatEntry& entry, std::uint32_t node_offset);

// The top of the tree, read once at open: breadth-first from the root, at most TOP_NODES_MAX nodes
// (about 880 KiB), so that a lookup in a container of a million files reads one node instead of
// four. Only nodes that read cleanly are kept (a broken one is read, and reported, by the lookup that
// needs it), and no more nodes than the file has room for, so the cache is bounded by the file's size.
inline constexpr std::uint64_t TOP_NODES_MAX = 512;
class TopNodes {
 public:
  static TopNodes read(const ChainReader& chains, std::uint32_t root);
  const DirNode* find(std::uint32_t offset) const;

 private:
  std::vector<DirNode> nodes_;  // ascending offset
};

// The entry with `file_id` (placeholders included), or none. Nodes in `top` are not read again.
DatResult<std::optional<DatEntry>> find_in_tree(const ChainReader& chains, std::uint32_t root, std::uint32_t file_id,
                                                const TopNodes* top = nullptr);

// The number of entries the tree stores (placeholders included), from the nodes' heads only.
DatResult<std::uint64_t> count_tree_entries(const ChainReader& chains, std::uint32_t root);

struct TreeVisitor {
  std::function<void(const DirNode& node)> node;                          // each node once read
  std::function<DatResult<void>(const DatEntry&, const DirNode&)> entry;  // each entry in ascending order
  // A problem found in the walk. Returning true skips the broken node (or takes the entry anyway) and
  // goes on; false ends the walk with that error.
  std::function<bool(const DatError&)> problem;
};
DatResult<void> walk_tree_in_order(const ChainReader& chains, std::uint32_t root, const TreeVisitor& visit);

}  // namespace quillmarsh::dat::detail
