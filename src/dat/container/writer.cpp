// Writes a container: a balanced B-tree of full-size nodes over the files in id order, every object
// a chain of blocks. Blocks are laid out in file order, or shuffled with a seed so that chains jump
// around the file as they do in a file that has been patched many times.
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <numeric>

#include "layout.hpp"
#include "node.hpp"
#include "quillmarsh/common/splitmix64.hpp"
#include "quillmarsh/dat/container.hpp"

namespace quillmarsh::dat {

namespace {

using detail::NODE_CHILD_SLOTS;
using detail::NODE_MAX_ENTRIES;

struct TreeNode {
  std::vector<std::uint32_t> keys;      // indices into the id list
  std::vector<std::uint32_t> children;  // indices into the node list; empty for a leaf
};

// The most ids a tree of `height` levels holds: 62^height - 1.
std::uint64_t capacity(std::size_t height) {
  std::uint64_t c = 1;
  for (std::size_t i = 0; i < height; ++i) c *= NODE_CHILD_SLOTS;
  return c - 1;
}

// Builds the subtree over ids [first, first + count) with exactly `height` levels, every leaf at the
// same depth, children as evenly filled as the count allows. Nodes are appended in pre-order. The
// recursion is as deep as the tree (at most 6 levels for 32-bit ids).
std::uint32_t build(std::vector<TreeNode>& nodes, std::uint32_t first, std::uint32_t count, std::size_t height) {
  const auto index = static_cast<std::uint32_t>(nodes.size());
  nodes.emplace_back();
  if (height == 1) {
    for (std::uint32_t i = 0; i < count; ++i) nodes[index].keys.push_back(first + i);
    return index;
  }
  const std::uint64_t per_child = capacity(height - 1) + 1;
  const auto children = static_cast<std::uint32_t>((count + per_child) / per_child);  // ceil((count + 1) / per_child)
  const std::uint32_t below = count - (children - 1);
  std::uint32_t pos = first;
  for (std::uint32_t c = 0; c < children; ++c) {
    const std::uint32_t size = below / children + (c < below % children ? 1 : 0);
    const std::uint32_t child = build(nodes, pos, size, height - 1);
    nodes[index].children.push_back(child);
    pos += size;
    if (c + 1 < children) nodes[index].keys.push_back(pos++);
  }
  return index;
}

DatError io_fail(const std::filesystem::path& path) { return DatError::PathError{path, IoError::from_errno(errno)}; }

}  // namespace

DatResult<void> write_dat_container(const std::filesystem::path& path, const std::map<std::uint32_t, Bytes>& files,
                                    const DatWriteOptions& options) {
  const std::uint32_t bs = options.block_size;
  if (bs < detail::MIN_BLOCK_SIZE || bs > detail::MAX_BLOCK_SIZE || bs % 4 != 0) {
    return dat_fail(DatError::Other{fmt::format("DAT block size {} is not 64 to 65,536 and a multiple of 4", bs)});
  }
  const std::uint64_t payload = bs - detail::BLOCK_NEXT_SIZE;
  const auto blocks_for = [&](std::uint64_t size) { return (size + payload - 1) / payload; };

  std::vector<std::uint32_t> ids;
  std::vector<const Bytes*> data;
  ids.reserve(files.size());
  data.reserve(files.size());
  for (const auto& [id, bytes] : files) {
    ids.push_back(id);
    data.push_back(&bytes);
  }
  std::vector<TreeNode> tree;
  if (!ids.empty()) {
    std::size_t height = 1;
    while (capacity(height) < ids.size()) ++height;
    build(tree, 0, static_cast<std::uint32_t>(ids.size()), height);
  }

  // Objects: the nodes (pre-order, the root first), then the files in id order.
  const std::size_t objects = tree.size() + ids.size();
  const auto object_size = [&](std::size_t k) -> std::uint64_t {
    return k < tree.size() ? detail::NODE_SIZE : data[k - tree.size()]->size();
  };
  std::vector<std::uint64_t> first_slot(objects + 1, 0);  // object k owns slots [first_slot[k], first_slot[k + 1])
  for (std::size_t k = 0; k < objects; ++k) first_slot[k + 1] = first_slot[k] + blocks_for(object_size(k));
  const std::uint64_t total_blocks = first_slot[objects];
  const std::uint64_t first_block = (detail::DAT_HEADER_END + bs - 1) / bs * bs;
  const std::uint64_t file_size = first_block + total_blocks * bs;
  if (file_size > 0xFFFFFFFFU) {
    return dat_fail(DatError::Other{
        fmt::format("a DAT container of these files would be {} bytes, more than 32-bit offsets reach", file_size)});
  }

  // slot → block index in the file: the identity, or a seeded shuffle.
  std::vector<std::uint32_t> block_of(static_cast<std::size_t>(total_blocks));
  std::iota(block_of.begin(), block_of.end(), 0U);
  if (options.scatter_seed != 0) {
    SplitMix64 rng(options.scatter_seed);
    for (std::size_t i = block_of.size(); i > 1; --i) std::swap(block_of[i - 1], block_of[rng.next() % i]);
  }
  const auto offset_of_slot = [&](std::uint64_t slot) {
    return static_cast<std::uint32_t>(first_block + std::uint64_t{block_of[slot]} * bs);
  };
  const auto first_offset = [&](std::size_t k) {
    return first_slot[k] == first_slot[k + 1] ? 0U : offset_of_slot(first_slot[k]);
  };

  std::vector<Bytes> node_bytes;
  node_bytes.reserve(tree.size());
  for (const TreeNode& node : tree) {
    std::vector<std::uint32_t> children;
    for (std::uint32_t c : node.children) children.push_back(first_offset(c));
    std::vector<DatEntry> entries;
    for (std::uint32_t key : node.keys) {
      const std::size_t k = tree.size() + key;
      entries.push_back({options.entry_flags, ids[key], first_offset(k), static_cast<std::uint32_t>(object_size(k)),
                         options.date, options.iteration});
    }
    node_bytes.push_back(detail::encode_node(children, entries));
  }
  const auto object_bytes = [&](std::size_t k) -> ByteView {
    return k < tree.size() ? ByteView(node_bytes[k]) : ByteView(*data[k - tree.size()]);
  };

  // Which slot each block of the file holds, to write the file front to back.
  std::vector<std::uint64_t> slot_at(block_of.size());
  for (std::size_t s = 0; s < block_of.size(); ++s) slot_at[block_of[s]] = s;
  std::vector<std::uint32_t> owner(block_of.size());
  for (std::size_t k = 0; k < objects; ++k) {
    for (std::uint64_t s = first_slot[k]; s < first_slot[k + 1]; ++s) owner[s] = static_cast<std::uint32_t>(k);
  }

  DatHeader header;
  header.file_type = detail::DAT_FILE_TYPE;
  header.block_size = bs;
  header.file_size = static_cast<std::uint32_t>(file_size);
  header.data_set = options.data_set;
  header.btree_root = tree.empty() ? 0 : first_offset(0);

  Bytes buffer(static_cast<std::size_t>(first_block), 0);
  constexpr std::string_view preamble = "quillmarsh DAT container\r\n";
  std::copy(preamble.begin(), preamble.end(), buffer.begin());
  ByteWriter head(buffer);
  head.set_position(DatHeader::OFFSET);
  detail::write_dat_header(head, header);

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!out) return dat_fail(io_fail(path));
  constexpr std::size_t FLUSH_AT = std::size_t{1} << 20;
  const auto flush = [&]() -> DatResult<void> {
    if (!buffer.empty() && std::fwrite(buffer.data(), 1, buffer.size(), out.get()) != buffer.size()) {
      return dat_fail(io_fail(path));
    }
    buffer.clear();
    return {};
  };
  for (std::size_t b = 0; b < block_of.size(); ++b) {
    const std::uint64_t slot = slot_at[b];
    const std::uint32_t k = owner[slot];
    const std::uint64_t index = slot - first_slot[k];
    const std::uint32_t next = slot + 1 < first_slot[k + 1] ? offset_of_slot(slot + 1) : 0;
    const ByteView bytes = object_bytes(k).subspan(static_cast<std::size_t>(index * payload));
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(payload), bytes.size());
    const std::size_t at = buffer.size();
    buffer.resize(at + bs, 0);
    for (std::size_t i = 0; i < 4; ++i) buffer[at + i] = static_cast<std::uint8_t>(next >> (8 * i));
    std::copy_n(bytes.begin(), take, buffer.begin() + static_cast<std::ptrdiff_t>(at + 4));
    if (buffer.size() >= FLUSH_AT) QM_TRY(flush());
  }
  QM_TRY(flush());
  if (std::fclose(out.release()) != 0) return dat_fail(io_fail(path));
  return {};
}

}  // namespace quillmarsh::dat
