/*
 * Walks the directory B-tree held in node chains. find_in_tree descends from the root to the node
 * holding an id, taking nodes cached in TopNodes (read breadth-first when the container opens)
 * instead of reading them. count_tree_entries sums the counts of node heads, and
 * walk_tree_in_order hands each entry to a visitor in id order, letting it choose whether to go on
 * past damage. The walks bound their work in three ways: the depth is at most MAX_TREE_DEPTH, no
 * node may repeat on the current path, and count_tree_entries and walk_tree_in_order make no more
 * node visits than max_nodes. A damaged tree therefore ends in an error instead of running on.
 */
#include "tree.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace quillmarsh::dat::detail {

namespace {

DatError too_deep(const ChainReader& chains, std::uint32_t parent, std::uint32_t child) {
  // Levels are counted from 1 at the root, so a child of a node at level 16 is reported as level
  // 17.
  return chains.corrupt(
      fmt::format("directory node at offset 0x{:X}: its child at offset 0x{:X} would be level {}, "
                  "deeper than the {} levels a directory may have",
                  parent, child, MAX_TREE_DEPTH + 1, MAX_TREE_DEPTH));
}

DatError loops(const ChainReader& chains, std::uint32_t parent, std::uint32_t child) {
  return chains.corrupt(
      fmt::format("directory node at offset 0x{:X}: its child at offset 0x{:X} is one of its own ancestors (a loop)",
                  parent, child));
}

DatError too_many_nodes(const ChainReader& chains, std::uint32_t offset) {
  return chains.corrupt(
      fmt::format("directory node at offset 0x{:X}: the walk reaches more than the {} nodes the file has room for "
                  "(a node reached twice)",
                  offset, chains.geometry().max_nodes()));
}

}  // namespace

// An empty file may have offset 0. Any other offset must be a block of the file. The size test
// matches ChainReader's length check, so entries() can refuse the entry before any read. For
// example, with 64-byte blocks (60 payload bytes), a size of 130 needs 3 blocks.
DatResult<void> check_entry(const ChainReader& chains, const DatEntry& entry, std::uint32_t node_offset) {
  const Geometry& g = chains.geometry();
  const bool offset_ok = g.valid_block(entry.offset) || (entry.size == 0 && entry.offset == 0);
  if (!offset_ok) {
    return dat_fail(chains.corrupt(fmt::format(
        "file 0x{:08X} (entry in directory node at offset 0x{:X}): first block offset 0x{:X} is not a block of the "
        "file (from 0x{:X}, whole blocks within file_size {})",
        entry.file_id, node_offset, entry.offset, DAT_HEADER_END, g.file_size)));
  }
  if (g.blocks_for(entry.size) > g.max_blocks()) {
    return dat_fail(chains.corrupt(
        fmt::format("file 0x{:08X} (entry in directory node at offset 0x{:X}): size {} needs {} blocks of {} bytes, "
                    "more than the {} the file holds",
                    entry.file_id, node_offset, entry.size, g.blocks_for(entry.size), g.block_size, g.max_blocks())));
  }
  return {};
}

TopNodes TopNodes::read(const ChainReader& chains, std::uint32_t root) {
  TopNodes top;
  if (root == 0) return top;
  // Breadth-first from the root: the levels every lookup passes through come first.
  const std::uint64_t budget = std::min<std::uint64_t>(TOP_NODES_MAX, chains.geometry().max_nodes());
  std::vector<std::uint32_t> queue{root};
  for (std::size_t next = 0; next < queue.size() && top.nodes_.size() < budget; ++next) {
    const std::uint32_t offset = queue[next];
    if (top.find(offset) != nullptr) continue;  // a node named twice (a damaged tree) is kept once
    auto node = read_node(chains, offset, NodePart::Whole);
    // An unreadable node is left out; find_in_tree then reads it itself and reports the failure.
    if (!node) continue;
    for (std::uint32_t child : node->used_children()) {
      // The queue is capped at the budget, so a damaged child list cannot make it grow without
      // bound.
      if (queue.size() < budget) queue.push_back(child);
    }
    const auto at = std::lower_bound(top.nodes_.begin(), top.nodes_.end(), offset,
                                     [](const DirNode& n, std::uint32_t o) { return n.offset < o; });
    // Insertion keeps nodes_ sorted by offset, which find's binary search relies on.
    top.nodes_.insert(at, std::move(*node));
  }
  return top;
}

const DirNode* TopNodes::find(std::uint32_t offset) const {
  const auto at = std::lower_bound(nodes_.begin(), nodes_.end(), offset,
                                   [](const DirNode& n, std::uint32_t o) { return n.offset < o; });
  return at != nodes_.end() && at->offset == offset ? &*at : nullptr;
}

DatResult<std::optional<DatEntry>> find_in_tree(const ChainReader& chains, std::uint32_t root, std::uint32_t file_id,
                                                const TopNodes* top) {
  if (root == 0) return std::nullopt;
  std::array<std::uint32_t, MAX_TREE_DEPTH> path{};
  // Ids a node may hold, exclusive: the separators around the child slot its parent descended through.
  std::optional<std::uint32_t> above, below;
  std::uint32_t offset = root;
  for (std::size_t depth = 0;; ++depth) {
    const DirNode* cached = top != nullptr ? top->find(offset) : nullptr;
    DirNode read;
    if (cached == nullptr) {
      QM_TRY_ASSIGN(read, read_node(chains, offset, NodePart::Whole));
    }
    const DirNode& node = cached != nullptr ? *cached : read;
    const auto used = node.used();
    // Suppose the parent's entries are 10 and 20 and the walk descended through slot 1. Every id
    // in the child must then lie in (10, 20), so a child holding 25 is corruption.
    if (!used.empty() && ((above && used.front().file_id <= *above) || (below && used.back().file_id >= *below))) {
      return dat_fail(chains.corrupt(fmt::format(
          "directory node at offset 0x{:X}: ids 0x{:08X} to 0x{:08X} lie outside the range (0x{:08X}, 0x{:08X}) its "
          "parent's entries leave for it",
          offset, used.front().file_id, used.back().file_id, above.value_or(0), below.value_or(0xFFFFFFFFU))));
    }
    // The index of the first entry with an id at or above file_id is also the child slot to
    // follow. For example, with ids 10, 20 and 30, a search for 25 stops at 30, slot 2.
    const auto it = std::lower_bound(used.begin(), used.end(), file_id,
                                     [](const DatEntry& e, std::uint32_t id) { return e.file_id < id; });
    if (it != used.end() && it->file_id == file_id) {
      // A placeholder is returned without a check; find() turns it into an absent result.
      if (it->flags != 0) QM_TRY(check_entry(chains, *it, offset));
      return std::optional<DatEntry>(*it);
    }
    if (node.leaf) return std::nullopt;
    const auto slot = static_cast<std::size_t>(it - used.begin());
    // A bound changes only when the slot has a neighbour on that side; otherwise the bound
    // inherited from the ancestors stays, so the range only narrows.
    if (slot > 0) above = used[slot - 1].file_id;
    if (slot < used.size()) below = used[slot].file_id;
    const std::uint32_t child = node.children[slot];
    path[depth] = offset;
    // The path holds at most MAX_TREE_DEPTH nodes, so descending to a further level is refused.
    if (depth + 1 == MAX_TREE_DEPTH) return dat_fail(too_deep(chains, offset, child));
    // A child that matches any node on the path so far would make the search loop.
    if (std::find(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(depth) + 1, child) !=
        path.begin() + static_cast<std::ptrdiff_t>(depth) + 1) {
      return dat_fail(loops(chains, offset, child));
    }
    offset = child;
  }
}

// Counts every entry of the tree, placeholders included. Only node heads are read, which keeps the
// count cheaper than the full walk.
DatResult<std::uint64_t> count_tree_entries(const ChainReader& chains, std::uint32_t root) {
  if (root == 0) return 0;
  struct Frame {
    DirNode head;
    std::uint32_t next_child = 0;
  };
  // Depth-first over the nodes' heads, the path from the root on the stack, as the in-order walk.
  std::vector<Frame> stack;
  stack.reserve(MAX_TREE_DEPTH);
  const std::uint64_t budget = chains.geometry().max_nodes();
  std::uint64_t visits = 0, total = 0;
  std::uint32_t offset = root, parent = 0;
  for (;;) {
    if (std::any_of(stack.begin(), stack.end(), [&](const Frame& f) { return f.head.offset == offset; })) {
      return dat_fail(loops(chains, parent, offset));
    }
    if (stack.size() == MAX_TREE_DEPTH) return dat_fail(too_deep(chains, parent, offset));
    // The path check cannot see a node reached twice through different parents; the visit budget
    // catches that case.
    if (++visits > budget) return dat_fail(too_many_nodes(chains, offset));
    QM_TRY_ASSIGN(DirNode head, read_node(chains, offset, NodePart::Head));
    total += head.count;
    stack.push_back(Frame{std::move(head), 0});
    // The next child to visit: the first unvisited one of the deepest node that has one.
    while (!stack.empty() && stack.back().next_child >= stack.back().head.used_children().size()) stack.pop_back();
    if (stack.empty()) return total;
    Frame& top = stack.back();
    parent = top.head.offset;
    // next_child is advanced before the descent, so after the child's subtree is done the parent
    // resumes with its next slot.
    offset = top.head.children[top.next_child++];
  }
}

// For a node with n entries, steps run from 0 to 2n: an even step 2k visits child k, and an odd
// step 2k + 1 visits entry k. For example, a node with 2 entries takes child 0, entry 0, child 1,
// entry 1 and child 2, then is popped once its step passes 4.
DatResult<void> walk_tree_in_order(const ChainReader& chains, std::uint32_t root, const TreeVisitor& visit) {
  if (root == 0) return {};
  struct Frame {
    DirNode node;
    std::uint32_t step = 0;  // even: child step / 2 next; odd: entry step / 2 next
  };
  std::vector<Frame> stack;
  stack.reserve(MAX_TREE_DEPTH);
  const std::uint64_t budget = chains.geometry().max_nodes();
  std::uint64_t visits = 0;
  std::optional<std::uint32_t> last_id;

  // Reads the node at `offset` and pushes it; a problem the visitor accepts skips the node's subtree.
  auto enter = [&](std::uint32_t offset, std::uint32_t parent) -> DatResult<void> {
    const bool is_ancestor =
        std::any_of(stack.begin(), stack.end(), [&](const Frame& f) { return f.node.offset == offset; });
    // When the visitor accepts a loop or excess depth, the node's subtree is skipped and the walk
    // goes on.
    if (is_ancestor || stack.size() == MAX_TREE_DEPTH) {
      DatError e = is_ancestor ? loops(chains, parent, offset) : too_deep(chains, parent, offset);
      if (!visit.problem(e)) return dat_fail(std::move(e));
      return {};
    }
    // Exceeding the budget is never offered to the visitor; it always ends the walk.
    if (++visits > budget) return dat_fail(too_many_nodes(chains, offset));
    auto node = read_node(chains, offset, NodePart::Whole);
    if (!node) {
      if (!visit.problem(node.error())) return dat_fail(std::move(node.error()));
      return {};
    }
    if (visit.node) visit.node(*node);
    stack.push_back(Frame{std::move(*node), 0});
    return {};
  };

  QM_TRY(enter(root, 0));
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.step > 2 * top.node.count) {
      stack.pop_back();
      continue;
    }
    const std::uint32_t step = top.step++;
    if (step % 2 == 0) {
      // Leaves pass through their even steps without descending. After a push, the loop takes
      // stack.back() again, so the reference held in `top` is not reused.
      if (!top.node.leaf) QM_TRY(enter(top.node.children[step / 2], top.node.offset));  // may move `top`
      continue;
    }
    const DatEntry& entry = top.node.entries[step / 2];
    // Ids must rise across the whole walk, not only within a node, so a child can be out of range
    // relative to its parent's entries.
    if (last_id && entry.file_id <= *last_id) {
      DatError e = chains.corrupt(fmt::format(
          "directory node at offset 0x{:X}: entry {} has id 0x{:08X}, not above the id before it in the directory "
          "0x{:08X} (ids out of order)",
          top.node.offset, step / 2, entry.file_id, *last_id));
      if (!visit.problem(e)) return dat_fail(std::move(e));
    }
    // Keeping the largest id seen means one out-of-order entry does not make the correct ones
    // after it fail. For example, with the sequence 5, 3, 6, the 3 is reported, last_id stays 5,
    // and 6 passes.
    last_id = std::max(entry.file_id, last_id.value_or(0));
    QM_TRY(visit.entry(entry, top.node));
  }
  return {};
}

}  // namespace quillmarsh::dat::detail
