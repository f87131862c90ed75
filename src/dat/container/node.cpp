/*
 * Converts between directory nodes and their stored bytes. read_node reads a node's chain, either
 * only its head (the child slots and the count) or up to the last entry slot, and checks what a
 * single node can show. encode_node lays out the NODE_SIZE bytes from child and entry lists. Rules
 * that span nodes, such as id ranges, loops and depth, are checked by the tree walks.
 */
#include "node.hpp"

#include <fmt/format.h>

namespace quillmarsh::dat::detail {

namespace {
// Little-endian u32 at bytes[at..at+3]; every caller reads within the bytes requested from the
// chain.
std::uint32_t load_u32(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}
}  // namespace

DatResult<DirNode> read_node(const ChainReader& chains, std::uint32_t offset, NodePart part) {
  const ObjectRef what = ObjectRef::node(offset);
  QM_TRY_ASSIGN(const Bytes bytes,
                chains.read(what, offset, NODE_SIZE, part == NodePart::Head ? NODE_ENTRIES_OFFSET : NODE_READ_SIZE));
  DirNode node;
  node.offset = offset;
  for (std::size_t i = 0; i < NODE_CHILD_SLOTS; ++i) node.children[i] = load_u32(bytes, i * 4);
  const std::uint32_t count = load_u32(bytes, NODE_COUNT_OFFSET);
  // This check must come before used_children, which takes count + 1 of the 62 slots; a count of
  // at most 61 keeps that within the array.
  if (count > NODE_MAX_ENTRIES) {
    return dat_fail(chains.corrupt(fmt::format("{}: entry count {} (node byte 0x{:X}) is above {}", what.describe(),
                                               count, NODE_COUNT_OFFSET, NODE_MAX_ENTRIES)));
  }
  node.count = count;
  // The first child slot alone decides the kind of node: 0 or the unused-slot pattern makes it a
  // leaf.
  node.leaf = node.children[0] == 0 || node.children[0] == UNUSED_SLOT;
  // Only the count + 1 used slots are checked; the slots past them may hold anything.
  for (std::size_t i = 0; i < node.used_children().size(); ++i) {
    if (!chains.geometry().valid_block(node.children[i])) {
      return dat_fail(chains.corrupt(fmt::format(
          "{}: child {} (node byte 0x{:X}) is offset 0x{:X}, not a block of the file (from 0x{:X}, whole blocks "
          "within file_size {})",
          what.describe(), i, i * 4, node.children[i], DAT_HEADER_END, chains.geometry().file_size)));
    }
  }
  if (part == NodePart::Head) return node;

  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = NODE_ENTRIES_OFFSET + i * NODE_ENTRY_SIZE;
    DatEntry& e = node.entries[i];
    e.flags = load_u32(bytes, at);
    e.file_id = load_u32(bytes, at + 4);
    e.offset = load_u32(bytes, at + 8);
    e.size = load_u32(bytes, at + 12);
    e.date = load_u32(bytes, at + 16);
    e.iteration = load_u32(bytes, at + 20);
    // Ids must rise strictly within a node, so a repeated id is corruption too.
    if (i > 0 && e.file_id <= node.entries[i - 1].file_id) {
      return dat_fail(chains.corrupt(fmt::format("{}: entry {} has id 0x{:08X}, not above entry {}'s id 0x{:08X}",
                                                 what.describe(), i, e.file_id, i - 1, node.entries[i - 1].file_id)));
    }
  }
  return node;
}

Bytes encode_node(std::span<const std::uint32_t> children, std::span<const DatEntry> entries) {
  // Prefilling with 0xCD leaves every unwritten child slot equal to UNUSED_SLOT. An empty children
  // list therefore encodes a node that read_node treats as a leaf.
  Bytes out(NODE_SIZE, 0xCD);
  ByteWriter w(out);
  for (std::uint32_t child : children) w.write_u32(child);
  // The count sits at byte 248; entries follow it directly at 252, in the field order that
  // read_node decodes.
  w.set_position(NODE_COUNT_OFFSET);
  w.write_u32(static_cast<std::uint32_t>(entries.size()));
  for (const DatEntry& e : entries) {
    for (std::uint32_t v : {e.flags, e.file_id, e.offset, e.size, e.date, e.iteration}) w.write_u32(v);
  }
  return out;
}

}  // namespace quillmarsh::dat::detail
