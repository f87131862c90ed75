// Corruption sweep over a small container: every truncation, and every header and directory-node
// byte changed. Whatever the damage, opening, listing, lookups, reads and verification end with a
// result or a DatError that names the file, never a crash or a hang; and since file blocks are left
// alone, an entry that still reads exactly as written gives back exactly the bytes written.
#include <gtest/gtest.h>

#include <set>

#include "container_test_support.hpp"
#include "quillmarsh/dat/container.hpp"
#include "test_support.hpp"

namespace quillmarsh::dat {
namespace {

using testing::DatImage;

struct Sweep {
  std::map<std::uint32_t, Bytes> files;
  std::map<std::uint32_t, DatEntry> entries;  // as written
  DatImage image;
  std::vector<std::uint32_t> nodes;
};

// 70 files in 256-byte blocks, scattered: a root over two leaves, each node a chain of seven blocks.
const Sweep& sweep() {
  static const Sweep s = [] {
    Sweep out;
    SplitMix64 rng(77);
    for (std::uint32_t i = 0; i < 70; ++i) {
      out.files[0x0A000000U + 3 * i] = testing::random_bytes(rng, i % 9 == 0 ? 600 : rng.next() % 300);
    }
    testing::TempDir dir;
    DatWriteOptions options;
    options.block_size = 256;
    options.scatter_seed = 3;
    if (!write_dat_container(dir / "s.dat", out.files, options)) std::abort();
    out.image.bytes = testing::read_whole(dir / "s.dat");
    auto container = testing::container_from(out.image.bytes);
    const auto entries = container->entries();
    for (const DatEntry& e : entries.value()) out.entries[e.file_id] = e;
    const std::uint32_t root = out.image.root();
    out.nodes = {root, out.image.child(root, 0), out.image.child(root, 1)};
    return out;
  }();
  return s;
}

bool names_the_file(const DatError& e) { return e.to_string().find("sweep.dat") != std::string::npos; }

// Everything the damaged container allows; failures are recorded with `what`.
void exercise(const Bytes& bytes, const std::string& what, bool geometry_intact) {
  const Sweep& s = sweep();
  auto container = testing::container_from(bytes, "sweep.dat");
  if (!container) {
    EXPECT_TRUE(names_the_file(container.error())) << what << ": " << container.error().to_string();
    return;
  }
  const auto check_read = [&](const DatEntry& e) {
    auto data = container->read(e);
    const auto original = s.entries.find(e.file_id);
    if (geometry_intact && original != s.entries.end() && original->second == e) {
      ASSERT_TRUE(data) << what << ": " << data.error().to_string();
      EXPECT_EQ(*data, s.files.at(e.file_id)) << what;
    } else if (data) {
      EXPECT_EQ(data->size(), e.size) << what;
    } else {
      EXPECT_TRUE(names_the_file(data.error())) << what << ": " << data.error().to_string();
    }
  };
  auto entries = container->entries();
  if (entries) {
    for (const DatEntry& e : *entries) check_read(e);
  } else {
    EXPECT_TRUE(names_the_file(entries.error())) << what << ": " << entries.error().to_string();
  }
  for (const auto& [id, original] : s.entries) {
    if (id % 7 != 0) continue;  // a sample keeps the sweep fast; the listing above covered every entry
    auto found = container->find(id);
    if (!found) {
      EXPECT_TRUE(names_the_file(found.error())) << what << ": " << found.error().to_string();
    } else if (*found) {
      EXPECT_EQ((*found)->file_id, id) << what;
      check_read(**found);
    }
  }
  for (const std::string& problem : verify_dat_container(*container)) EXPECT_FALSE(problem.empty());
}

TEST(ContainerCorruption, TheUndamagedContainerIsWhatTheSweepAssumes) {
  const Sweep& s = sweep();
  ASSERT_EQ(s.entries.size(), s.files.size());
  EXPECT_NE(s.image.child(s.nodes[0], 0), 0xCDCDCDCDU);
  EXPECT_EQ(s.image.child(s.nodes[1], 0), 0xCDCDCDCDU);
  auto container = testing::container_from(s.image.bytes, "sweep.dat");
  ASSERT_TRUE(container);
  EXPECT_TRUE(verify_dat_container(*container).empty());
}

TEST(ContainerCorruption, EveryTruncation) {
  const Bytes& full = sweep().image.bytes;
  for (std::size_t length = 0; length < full.size(); ++length) {
    const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
    auto container = testing::container_from(cut, "sweep.dat");
    ASSERT_FALSE(container) << length;  // file_size names the full length
    const std::string text = container.error().to_string();
    EXPECT_TRUE(text.find("not a DAT file") != std::string::npos || text.find("file_size") != std::string::npos)
        << length << ": " << text;
  }
}

TEST(ContainerCorruption, EveryHeaderAndNodeByteChanged) {
  const Sweep& s = sweep();
  std::set<std::uint64_t> positions;
  for (std::uint64_t at = DatHeader::OFFSET; at < DatHeader::OFFSET + DatHeader::SIZE; ++at) positions.insert(at);
  for (std::uint32_t node : s.nodes) {
    for (std::uint64_t i = 0; i < 1740; ++i) positions.insert(s.image.object_byte(node, i));
    for (std::uint64_t i = 0; i < 1740; i += 252) positions.insert(s.image.object_byte(node, i) - 4);  // the nexts
  }
  for (const std::uint64_t at : positions) {
    for (const std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      Bytes damaged = s.image.bytes;
      damaged[at] ^= flip;
      const bool geometry_intact = at < 0x144 || at >= 0x14C;  // block_size and file_size as written
      exercise(damaged, "byte 0x" + std::to_string(at) + " ^ " + std::to_string(flip), geometry_intact);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace quillmarsh::dat
