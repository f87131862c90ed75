// The full check of a container: the whole directory walked (a broken node is reported and its
// subtree skipped), every file's chain followed, and every block claimed by at most one object.
// Claims are kept as (offset, owner) pairs, at most as many as the file has blocks.
#include <fmt/format.h>

#include <algorithm>

#include "chain.hpp"
#include "quillmarsh/dat/container.hpp"
#include "tree.hpp"

namespace quillmarsh::dat {

std::vector<std::string> verify_dat_container(const DatContainer& container, std::size_t max_problems) {
  const detail::Geometry g{container.header().block_size, container.header().file_size};
  const detail::ChainReader chains(container.source(), container.mapped(), container.name(), g);
  std::vector<std::string> problems;
  std::size_t found = 0;
  const auto report = [&](const DatError& e) {
    if (found++ < max_problems) problems.push_back(e.to_string());
  };

  struct Claim {
    std::uint32_t offset;
    detail::ObjectRef owner;
  };
  std::vector<Claim> claims;
  bool over_claimed = false;
  std::vector<std::uint32_t> chain;
  const auto claim = [&](detail::ObjectRef what, std::uint32_t offset, std::uint64_t size) {
    chain.clear();
    auto walked = chains.blocks(what, offset, size, chain);
    if (!walked) return report(walked.error());
    if (claims.size() + chain.size() > g.max_blocks()) {
      if (!over_claimed) {
        report(
            chains.corrupt(fmt::format("{}: with its blocks the objects claim more than the {} blocks the file holds",
                                       what.describe(), g.max_blocks())));
      }
      over_claimed = true;
      return;
    }
    for (std::uint32_t block : chain) claims.push_back({block, what});
  };

  detail::TreeVisitor visit;
  visit.problem = [&](const DatError& e) {
    report(e);
    return true;
  };
  visit.node = [&](const detail::DirNode& node) {
    claim(detail::ObjectRef::node(node.offset), node.offset, detail::NODE_SIZE);
  };
  visit.entry = [&](const DatEntry& e, const detail::DirNode& node) -> DatResult<void> {
    if (e.flags == 0) return {};
    auto fits = detail::check_entry(chains, e, node.offset);
    if (!fits) {
      report(fits.error());
    } else {
      claim(detail::ObjectRef::file(e.file_id), e.offset, e.size);
    }
    return {};
  };
  auto walked = detail::walk_tree_in_order(chains, container.header().btree_root, visit);
  if (!walked) report(walked.error());

  // Stable: two owners of one block are named in directory order.
  std::stable_sort(claims.begin(), claims.end(), [](const Claim& a, const Claim& b) { return a.offset < b.offset; });
  for (std::size_t i = 1; i < claims.size(); ++i) {
    const Claim& a = claims[i - 1];
    const Claim& b = claims[i];
    if (b.offset == a.offset) {
      report(chains.corrupt(fmt::format("the block at offset 0x{:X} belongs to both {} and {}", a.offset,
                                        a.owner.describe(), b.owner.describe())));
    } else if (std::uint64_t{b.offset} < std::uint64_t{a.offset} + g.block_size) {
      report(chains.corrupt(fmt::format("the block at offset 0x{:X} ({}) overlaps the block at offset 0x{:X} ({})",
                                        a.offset, a.owner.describe(), b.offset, b.owner.describe())));
    }
  }
  if (found > max_problems) problems.push_back(fmt::format("... and {} more problems", found - max_problems));
  return problems;
}

}  // namespace quillmarsh::dat
