// The DAT container: what the writer stores, the reader gives back (entries, lookups, chains), and a
// container that does not fit the layout is an error naming the field or node and the offset.
#include "quillmarsh/dat/container.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "container_test_support.hpp"
#include "test_support.hpp"

namespace quillmarsh::dat {
namespace {

using testing::container_from;
using testing::DatImage;
using testing::RawContainer;
using testing::RawNode;

// Builds a map of file id to random bytes from a fixed seed, so each run writes the same
// container. Ids 0 and 0xFFFFFFFF, the ends of the id range, are always present. The loop draws
// random ids until there are `count` files; a repeated id is ignored by emplace, so the loop
// simply draws again. Half the sizes come from `edges`, and the other half are uniform below 3
// payloads.
std::map<std::uint32_t, Bytes> random_files(std::uint64_t seed, std::size_t count, std::uint32_t block_size) {
  SplitMix64 rng(seed);
  // Each block gives 4 bytes to the next-block offset, so it carries block_size - 4 bytes of data.
  // For example, with block size 256, p is 252 and the edges are 0, 1, 251, 252, 253, 503, 504,
  // 505 and 756.
  const std::size_t p = block_size - 4;
  // Sizes around whole payloads, where a chain gains or loses a block.
  const std::size_t edges[] = {0, 1, p - 1, p, p + 1, 2 * p - 1, 2 * p, 2 * p + 1, 3 * p};
  std::map<std::uint32_t, Bytes> files;
  // A size of p + 1 forces id 0 into a two-block chain, which is the smallest chain with a link to
  // follow.
  files[0] = testing::random_bytes(rng, p + 1);
  files[0xFFFFFFFFU] = testing::random_bytes(rng, 1);
  while (files.size() < count) {
    const auto id = static_cast<std::uint32_t>(rng.next());
    const std::size_t size = rng.next() % 2 == 0 ? edges[rng.next() % std::size(edges)] : rng.next() % (3 * p);
    files.emplace(id, testing::random_bytes(rng, size));
  }
  return files;
}

// One parameter set: the block size, the writer's scatter seed (0 keeps chains contiguous), the
// number of files and the expected directory depth.
struct RoundTrip {
  std::uint32_t block_size;
  std::uint64_t scatter_seed;
  std::size_t files;
  std::size_t levels;  // of the directory the writer builds for that many files
};

class ContainerRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(ContainerRoundTrip, ReadingGivesBackWhatWasWritten) {
  const RoundTrip c = GetParam();
  testing::TempDir dir;
  // The seed mixes the file count with the scatter seed, so each parameter set gets different file
  // contents.
  const auto files = random_files(c.files * 31 + c.scatter_seed, c.files, c.block_size);
  DatWriteOptions options;
  options.block_size = c.block_size;
  options.data_set = DatHeader::CELL_DATA_SET;
  options.scatter_seed = c.scatter_seed;
  // The date and iteration are arbitrary, but every entry read back must carry exactly these
  // values.
  options.date = 1700000000;
  options.iteration = 7;
  ASSERT_TRUE(write_dat_container(dir / "c.dat", files, options));

  // The same checks run through both open paths, so plain reads and mapped reads must agree byte
  // for byte.
  for (auto open : {&DatContainer::open, &DatContainer::open_mapped}) {
    auto container = open(dir / "c.dat");
    ASSERT_TRUE(container) << container.error().to_string();
    EXPECT_EQ(container->header().block_size, c.block_size);
    EXPECT_EQ(container->header().data_set, DatHeader::CELL_DATA_SET);
    EXPECT_EQ(container->header().file_size, std::filesystem::file_size(dir / "c.dat"));

    auto entries = container->entries();
    ASSERT_TRUE(entries) << entries.error().to_string();
    ASSERT_EQ(entries->size(), files.size());
    // The entries must come back in ascending id order, which is the same order std::map iterates
    // in. The iterator `expected` steps through the map alongside them.
    auto expected = files.begin();
    for (const DatEntry& e : *entries) {
      ASSERT_EQ(e.file_id, expected->first);
      EXPECT_EQ(e.size, expected->second.size());
      EXPECT_EQ(e.flags, 0x00020000U);
      EXPECT_EQ(e.date, 1700000000U);
      EXPECT_EQ(e.iteration, 7U);
      auto bytes = container->read(e);
      ASSERT_TRUE(bytes) << bytes.error().to_string();
      EXPECT_EQ(*bytes, expected->second) << std::hex << e.file_id;
      auto found = container->find(e.file_id);
      ASSERT_TRUE(found && *found) << std::hex << e.file_id;
      EXPECT_EQ(**found, e);
      // The test probes the next id for absence only when that id is not itself a file. For
      // 0xFFFFFFFF, the unsigned add wraps to 0, which is a file, so no probe is made.
      if (!files.contains(e.file_id + 1)) {
        auto absent = container->find(e.file_id + 1);
        ASSERT_TRUE(absent);
        EXPECT_FALSE(*absent) << std::hex << e.file_id + 1;
      }
      ++expected;
    }
    // verify_dat_container returns a list of problems, so an empty vector means the container
    // checked clean.
    EXPECT_EQ(verify_dat_container(*container), std::vector<std::string>{});
  }

  // The directory has the expected number of levels, and every leaf's child slots hold 0xCDCDCDCD.
  const DatImage image{testing::read_whole(dir / "c.dat")};
  // The walk follows child slot 0 down levels - 1 times, and each slot must hold a real child. For
  // levels = 3, it goes from the root to a child and then to a grandchild, which must be a leaf.
  std::uint32_t node = image.root();
  for (std::size_t level = 1; level < c.levels; ++level) {
    ASSERT_NE(image.child(node, 0), 0xCDCDCDCDU) << "level " << level;
    node = image.child(node, 0);
  }
  // Child slots fill node bytes 0 to 247, so there are 62 of them, and the entry count sits at
  // byte 248.
  for (std::uint32_t slot = 0; slot < 62; ++slot) EXPECT_EQ(image.child(node, slot), 0xCDCDCDCDU);

  // When scatter is on, at least one multi-block chain must have its next pointer go somewhere
  // other than the adjacent block.
  if (c.scatter_seed != 0) {  // some chain of several blocks jumps rather than running on
    bool jumps = false;
    for (const auto& [id, bytes] : files) {
      // A file of at most one payload has a single block, so it has no link to inspect.
      if (bytes.size() <= c.block_size - 4) continue;
      const auto e = *DatContainer::open(dir / "c.dat")->find(id).value();
      // The first word of a chain's first block is the next block's offset. If it equals offset +
      // block_size, the chain simply ran on into the adjacent block.
      jumps = jumps || image.u32(e.offset) != e.offset + c.block_size;
    }
    EXPECT_TRUE(jumps);
  }
}

// The depths grow with file count: 40 files fit one node, 200 need two levels, and 4000 files in
// 256-byte blocks need three. The 64-byte case uses the smallest block size the writer accepts
// among those tested.
INSTANTIATE_TEST_SUITE_P(Shapes, ContainerRoundTrip,
                         ::testing::Values(RoundTrip{1024, 0, 40, 1}, RoundTrip{1024, 0x5EED, 200, 2},
                                           RoundTrip{256, 0, 4000, 3}, RoundTrip{256, 0xC0FFEE, 4000, 3},
                                           RoundTrip{64, 0x17, 300, 2}));

TEST(Container, EmptyContainerHasNoFiles) {
  testing::TempDir dir;
  // An empty file map with default options must still produce a valid, openable container.
  ASSERT_TRUE(write_dat_container(dir / "e.dat", {}, {}));
  auto container = DatContainer::open(dir / "e.dat");
  ASSERT_TRUE(container);
  // A root of 0 means there is no directory at all.
  EXPECT_EQ(container->header().btree_root, 0U);
  EXPECT_TRUE(container->entries().value().empty());
  EXPECT_FALSE(container->find(1).value());
  // find on an absent id succeeds with an empty result, while read_file on the same id fails with
  // NotFound.
  EXPECT_TRUE(container->read_file(1).error().get_if<DatError::NotFound>());
  EXPECT_TRUE(verify_dat_container(*container).empty());
}

TEST(Container, WriterRejectsBadBlockSize) {
  testing::TempDir dir;
  // Each of these sizes is refused: 0, 60 (below the minimum), 1022 (not a multiple of 4) and
  // 65540 (above the maximum). These are the same values the hostile header cases feed to the
  // reader.
  for (std::uint32_t bs : {0U, 60U, 1022U, 65540U}) {
    DatWriteOptions options;
    options.block_size = bs;
    auto written = write_dat_container(dir / "x.dat", {{1, Bytes(3)}}, options);
    ASSERT_FALSE(written) << bs;
    EXPECT_NE(written.error().to_string().find("block size"), std::string::npos);
  }
}

// A leaf whose child slots hold 0 reads like one holding 0xCDCDCDCD; placeholders are not files.
TEST(Container, ZeroLeafSlotsAndPlaceholders) {
  testing::TempDir dir;
  // Three small files fit in a single node, so the root is also the only leaf.
  const std::map<std::uint32_t, Bytes> files{{0x10, Bytes{1}}, {0x20, Bytes{2, 2}}, {0x30, Bytes{3, 3, 3}}};
  ASSERT_TRUE(write_dat_container(dir / "c.dat", files, {}));
  DatImage image{testing::read_whole(dir / "c.dat")};
  const std::uint32_t root = image.root();
  // This zeroes every child slot of the root, which is a leaf, in place of the writer's 0xCDCDCDCD
  // filler.
  for (std::uint32_t slot = 0; slot < 62; ++slot) image.set_node_u32(root, 4 * slot, 0);
  // Entry index 1 holds id 0x20 because entries are stored in ascending id order. Field 0 is that
  // entry's flags.
  image.set_node_u32(root, DatImage::entry_field(1, 0), 0);  // 0x20 becomes a placeholder

  auto container = container_from(image.bytes);
  ASSERT_TRUE(container);
  auto entries = container->entries();
  ASSERT_TRUE(entries) << entries.error().to_string();
  ASSERT_EQ(entries->size(), 2U);
  EXPECT_EQ((*entries)[0].file_id, 0x10U);
  EXPECT_EQ((*entries)[1].file_id, 0x30U);
  EXPECT_FALSE(container->find(0x20).value());
  auto absent = container->read_file(0x20);
  ASSERT_FALSE(absent);
  ASSERT_NE(absent.error().get_if<DatError::NotFound>(), nullptr);
  // The NotFound error carries the id that was asked for.
  EXPECT_EQ(absent.error().get_if<DatError::NotFound>()->file_id, 0x20U);
  EXPECT_EQ(container->read_file(0x30).value(), (Bytes{3, 3, 3}));
  EXPECT_TRUE(verify_dat_container(*container).empty());
}

TEST(Container, ThreadsShareOneContainer) {
  testing::TempDir dir;
  const auto files = random_files(5, 500, 256);
  DatWriteOptions options;
  options.block_size = 256;
  options.scatter_seed = 9;
  ASSERT_TRUE(write_dat_container(dir / "c.dat", files, options));
  // Four threads share one const container through shared_ptr, and the source serves it under the
  // name "eor/cell".
  const auto container = std::make_shared<const DatContainer>(DatContainer::open(dir / "c.dat").value());
  const DatContainerSource source(container, "eor/cell");
  std::vector<std::thread> threads;
  // Each thread increments only its own slot, so the threads never write the same element.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value so each thread keeps its own index. The rest is captured by
    // reference, which is fine because every thread is joined before those locals go out of scope.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (const auto& [id, bytes] : files) {
          auto got = source.get_file_by_key({"eor/cell", id});
          if (!got || *got != bytes) ++mismatches[t];
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
  // A key with a different name is not served by this source, even when the id exists in the
  // container.
  auto other = source.get_file_by_key({"eor/portal", files.begin()->first});
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().get_if<DatError::NotFound>(), nullptr);
}

// ---- hostile input ----

// 70 files of ids 0x01000000 + 16 i, all 10 bytes except file 5 (3,000 bytes: three blocks), in
// 1,024-byte blocks laid out in order: a root at 0x400 over leaves at 0xC00 (ids 0..34) and 0x1400
// (ids 36..69); the root holds id 35.
constexpr std::uint32_t ROOT = 0x400, LEAF0 = 0xC00, LEAF1 = 0x1400;
// Ids are spaced 16 apart. For example, base_id(5) = 0x01000050, base_id(35) = 0x01000230 and
// base_id(38) = 0x01000260.
std::uint32_t base_id(std::uint32_t i) { return 0x01000000U + 16 * i; }

// The image is written once into a static, and each call returns a fresh copy, so every case
// damages its own bytes. A node is 1,740 bytes, so it takes two 1,020-byte payloads: the root uses
// 0x400 and 0x800, LEAF0 uses 0xC00 and 0x1000, and LEAF1 uses 0x1400 and 0x1800. File 5, at 3,000
// bytes, needs three blocks.
DatImage base_image() {
  static const Bytes bytes = [] {
    std::map<std::uint32_t, Bytes> files;
    for (std::uint32_t i = 0; i < 70; ++i) files[base_id(i)] = Bytes(i == 5 ? 3000 : 10, static_cast<std::uint8_t>(i));
    testing::TempDir dir;
    // abort is used because gtest ASSERT macros only work inside functions returning void, and
    // this lambda returns Bytes.
    if (!write_dat_container(dir / "base.dat", files, {})) std::abort();
    return testing::read_whole(dir / "base.dat");
  }();
  return DatImage{bytes};
}

TEST(ContainerHostile, BaseImageIsWhatTheCasesAssume) {
  const DatImage image = base_image();
  ASSERT_EQ(image.root(), ROOT);
  EXPECT_EQ(image.child(ROOT, 0), LEAF0);
  EXPECT_EQ(image.child(ROOT, 1), LEAF1);
  // entry_field(0, 1) is the id field of the root's only entry, which sits between the two leaves.
  EXPECT_EQ(image.node_u32(ROOT, DatImage::entry_field(0, 1)), base_id(35));
  EXPECT_EQ(image.node_u32(LEAF0, DatImage::entry_field(5, 1)), base_id(5));
}

enum class Op { Open, Entries, Find, ReadFile, Verify };

struct HostileCase {
  const char* name;
  std::function<void(DatImage&)> damage;
  Op op;
  std::uint32_t id;      // for Find and ReadFile
  const char* expected;  // a part of the error text
};

// run returns the error text of the first failing step, or a marker ("opened" or "no error") when
// nothing fails. For Verify, it returns every problem, one per line. A failed open returns early,
// so cases that break the header report the open error whatever their Op is.
std::string run(const HostileCase& c, const Bytes& bytes) {
  auto container = container_from(bytes, "hostile.dat");
  if (!container) return container.error().to_string();
  switch (c.op) {
    case Op::Open:
      return "opened";
    case Op::Entries: {
      auto r = container->entries();
      return r ? "no error" : r.error().to_string();
    }
    case Op::Find: {
      auto r = container->find(c.id);
      return r ? "no error" : r.error().to_string();
    }
    case Op::ReadFile: {
      auto r = container->read_file(c.id);
      return r ? "no error" : r.error().to_string();
    }
    case Op::Verify: {
      std::string all;
      for (const auto& p : verify_dat_container(*container)) all += p + "\n";
      return all;
    }
  }
  return {};
}

// Each case starts from a fresh copy of the base image, applies its damage, and checks that the
// expected text occurs somewhere in the result.
TEST(ContainerHostile, EveryMisfitIsAnErrorNamingWhereItIs) {
  const HostileCase cases[] = {
      {"too short", [](DatImage& m) { m.bytes.resize(100); }, Op::Open, 0,
       "hostile.dat: not a DAT file: 100 bytes, shorter than the header that ends at byte 0x190"},
      {"wrong file type", [](DatImage& m) { m.set_u32(0x140, 0x1234); }, Op::Open, 0,
       "hostile.dat: not a DAT file: file_type (byte offset 0x140) is 0x1234, not 0x5442"},
      {"block size not a multiple of 4", [](DatImage& m) { m.set_u32(0x144, 1022); }, Op::Open, 0,
       "hostile.dat: header field block_size (byte offset 0x144) is 1022 (0x3FE): not a block size"},
      {"block size too small", [](DatImage& m) { m.set_u32(0x144, 60); }, Op::Open, 0,
       "header field block_size (byte offset 0x144) is 60"},
      {"block size too large", [](DatImage& m) { m.set_u32(0x144, 65540); }, Op::Open, 0,
       "header field block_size (byte offset 0x144) is 65540"},
      {"file_size past the end", [](DatImage& m) { m.set_u32(0x148, static_cast<std::uint32_t>(m.bytes.size() + 1)); },
       Op::Open, 0, "header field file_size (byte offset 0x148) is"},
      {"file_size inside the header", [](DatImage& m) { m.set_u32(0x148, 0x100); }, Op::Open, 0,
       "header field file_size (byte offset 0x148) is 256 (0x100): less than the header's end at byte 0x190"},
      {"root outside the file", [](DatImage& m) { m.set_u32(0x160, m.u32(0x148) - 16); }, Op::Open, 0,
       "header field btree_root (byte offset 0x160) is"},
      {"root inside the header", [](DatImage& m) { m.set_u32(0x160, 0x150); }, Op::Open, 0,
       "header field btree_root (byte offset 0x160) is 336 (0x150): neither 0 nor a block of the file"},
      {"use_lru neither 0 nor 1", [](DatImage& m) { m.set_u32(0x16C, 2); }, Op::Open, 0,
       "header field use_lru (byte offset 0x16C) is 2"},
      {"count above 61", [](DatImage& m) { m.set_node_u32(ROOT, 248, 62); }, Op::Entries, 0,
       "hostile.dat: directory node at offset 0x400: entry count 62 (node byte 0xF8) is above 61"},
      {"count above 61 on a lookup", [](DatImage& m) { m.set_node_u32(LEAF1, 248, 0xFFFFFFFF); }, Op::Find, base_id(40),
       "directory node at offset 0x1400: entry count 4294967295 (node byte 0xF8) is above 61"},
      {"child outside the file", [](DatImage& m) { m.set_node_u32(ROOT, 4, 0xFFFFFF00); }, Op::Entries, 0,
       "directory node at offset 0x400: child 1 (node byte 0x4) is offset 0xFFFFFF00, not a block of the file"},
      {"child loops to the root", [](DatImage& m) { m.set_node_u32(ROOT, 4, ROOT); }, Op::Entries, 0,
       "directory node at offset 0x400: its child at offset 0x400 is one of its own ancestors (a loop)"},
      {"child loops to the root, on a lookup", [](DatImage& m) { m.set_node_u32(ROOT, 4, ROOT); }, Op::Find,
       base_id(40), "directory node at offset 0x400: its child at offset 0x400 is one of its own ancestors"},
      {"node chain leaves the file", [](DatImage& m) { m.set_u32(LEAF1, 0x7FFFFFF0); }, Op::Entries, 0,
       "directory node at offset 0x1400: block 1 of its chain is at offset 0x7FFFFFF0, not a block of the file"},
      {"node chain loops", [](DatImage& m) { m.set_u32(LEAF1, LEAF1); }, Op::Entries, 0,
       "directory node at offset 0x1400: its chain visits the block at offset 0x1400 twice (a loop)"},
      {"last block's next is not consulted",
       [](DatImage& m) { m.set_u32(m.node_u32(LEAF0, DatImage::entry_field(5, 2)) + 2048, 0xFFFFFFFF); }, Op::ReadFile,
       base_id(5), "no error"},
      {"file chain loops back",
       [](DatImage& m) {
         // first + 1024 is file 5's second block, since the default writer lays its chain out
         // contiguously. Pointing that block's next link back to the first block makes the chain
         // revisit a block.
         const std::uint32_t first = m.node_u32(LEAF0, DatImage::entry_field(5, 2));
         m.set_u32(first + 1024, first);
       },
       Op::ReadFile, base_id(5), "file 0x01000050: its chain visits the block at offset"},
      {"file chain leaves the file",
       [](DatImage& m) { m.set_u32(m.node_u32(LEAF0, DatImage::entry_field(5, 2)), 0x10); }, Op::ReadFile, base_id(5),
       "file 0x01000050: block 1 of its chain is at offset 0x10, not a block of the file"},
      {"size needs more blocks than the file holds",
       [](DatImage& m) { m.set_node_u32(LEAF0, DatImage::entry_field(3, 3), 0x7FFFFFFF); }, Op::Entries, 0,
       "file 0x01000030 (entry in directory node at offset 0xC00): size 2147483647 needs 2105377 blocks of 1024 "
       "bytes, more than the"},
      {"size too large on a lookup",
       [](DatImage& m) { m.set_node_u32(LEAF0, DatImage::entry_field(3, 3), 0x7FFFFFFF); }, Op::ReadFile, base_id(3),
       "file 0x01000030 (entry in directory node at offset 0xC00): size 2147483647"},
      {"entry's first block outside the file",
       [](DatImage& m) { m.set_node_u32(LEAF1, DatImage::entry_field(2, 2), 0xFFFFFFF0); }, Op::Entries, 0,
       "file 0x01000260 (entry in directory node at offset 0x1400): first block offset 0xFFFFFFF0 is not a block"},
      {"ids out of order in a node",
       [](DatImage& m) { m.set_node_u32(LEAF0, DatImage::entry_field(1, 1), base_id(0)); }, Op::Entries, 0,
       "directory node at offset 0xC00: entry 1 has id 0x01000000, not above entry 0's id 0x01000000"},
      {"ids out of order between nodes",
       [](DatImage& m) { m.set_node_u32(LEAF0, DatImage::entry_field(34, 1), base_id(35) + 1); }, Op::Entries, 0,
       "directory node at offset 0x400: entry 0 has id 0x01000230, not above the id before it in the directory "
       "0x01000231 (ids out of order)"},
      {"ids out of order between nodes, on a lookup",
       [](DatImage& m) { m.set_node_u32(LEAF0, DatImage::entry_field(34, 1), base_id(35) + 1); }, Op::Find,
       base_id(35) - 1,
       "directory node at offset 0xC00: ids 0x01000000 to 0x01000231 lie outside the range (0x00000000, 0x01000230)"},
      {"two entries share a block",
       [](DatImage& m) {
         // Entry 1 of LEAF1 is given entry 0's first block. Only Verify looks across entries, so
         // only it can see that the two files now share a block.
         m.set_node_u32(LEAF1, DatImage::entry_field(1, 2), m.node_u32(LEAF1, DatImage::entry_field(0, 2)));
       },
       Op::Verify, 0, "the block at offset 0x"},
  };
  // The cases run in a loop, so one failure names its case and does not stop the others.
  for (const auto& c : cases) {
    DatImage image = base_image();
    c.damage(image);
    const std::string got = run(c, image.bytes);
    EXPECT_NE(got.find(c.expected), std::string::npos) << c.name << "\n  got: " << got;
  }
}

// A chain of nodes each with one child: 16 levels read, 17 are refused.
TEST(ContainerHostile, DepthLimitIsSixteenLevels) {
  // Each node is 1,740 bytes, so it fills two blocks: node i sits at block 2i, and the 5-byte file
  // sits after the last node. For 17 levels, node 15 at block 30 is level 16, and its child at
  // block 32 would be level 17.
  for (std::uint32_t levels : {16U, 17U}) {
    RawContainer raw(1024, 2 * levels + 1);
    const std::uint32_t file = raw.put(2 * levels, Bytes(5, 0xAB));
    for (std::uint32_t i = 0; i < levels; ++i) {
      RawNode node;
      if (i + 1 < levels) node.children = {raw.block(2 * (i + 1))};
      // Only the deepest node holds an entry, so finding id 0x42 requires descending the whole
      // chain.
      if (i + 1 == levels) node.entries = {{1, 0x42, file, 5, 0, 1}};
      raw.put_node(2 * i, node);
    }
    raw.set_root(raw.block(0));
    auto container = container_from(raw.image.bytes, "deep.dat");
    ASSERT_TRUE(container);
    auto entries = container->entries();
    auto found = container->read_file(0x42);
    if (levels == 16) {
      ASSERT_TRUE(entries) << entries.error().to_string();
      EXPECT_EQ(entries->size(), 1U);
      EXPECT_EQ(found.value(), Bytes(5, 0xAB));
      EXPECT_TRUE(verify_dat_container(*container).empty());
    } else {
      const std::string deeper = fmt::format(
          "directory node at offset 0x{:X}: its child at offset 0x{:X} would be "
          "level 17, deeper than the 16 levels a directory may have",
          raw.block(30), raw.block(32));
      ASSERT_FALSE(entries);
      EXPECT_NE(entries.error().to_string().find(deeper), std::string::npos) << entries.error().to_string();
      ASSERT_FALSE(found);
      EXPECT_NE(found.error().to_string().find(deeper), std::string::npos) << found.error().to_string();
    }
  }
}

// A subtree reached from two parents: counted by the node budget, found by verify as shared blocks.
TEST(ContainerHostile, SharedSubtreeIsReported) {
  // The container has four blocks, which hold only two nodes. The root names the same leaf in both
  // child slots, so a walk visits 3 nodes.
  RawContainer raw(1024, 4);
  const std::uint32_t leaf = raw.put_node(2, RawNode{});
  raw.put_node(0, RawNode{{leaf, leaf}, {{1, 0x10, 0, 0, 0, 1}}});
  raw.set_root(raw.block(0));
  auto container = container_from(raw.image.bytes, "shared.dat");
  ASSERT_TRUE(container);
  const auto problems = verify_dat_container(*container);
  ASSERT_FALSE(problems.empty());
  EXPECT_NE(problems[0].find("the walk reaches more than the 2 nodes the file has room for"), std::string::npos)
      << problems[0];
}

// Verify goes on after a problem and lists each one.
TEST(ContainerVerify, ListsEveryProblem) {
  // Three independent faults are planted, and Verify must keep going after each one. The problems
  // come out in this order: the bad entry offset, the chain loop, then the shared block.
  DatImage image = base_image();
  const auto field = [](std::uint32_t index, std::uint32_t f) { return DatImage::entry_field(index, f); };
  // Field 2 is the entry's first-block offset. Entry 2 of LEAF0 is id 0x01000020.
  image.set_node_u32(LEAF0, field(2, 2), 0xFFFFFFF0);                          // outside the file
  image.set_node_u32(LEAF1, field(1, 2), image.node_u32(LEAF1, field(0, 2)));  // shares a block
  const std::uint32_t big = image.node_u32(LEAF0, field(5, 2));
  image.set_u32(big + 1024, big);  // chain loops
  auto container = container_from(image.bytes, "v.dat");
  ASSERT_TRUE(container);
  const auto problems = verify_dat_container(*container);
  ASSERT_EQ(problems.size(), 3U) << ::testing::PrintToString(problems);
  EXPECT_NE(problems[0].find("file 0x01000020 (entry in directory node at offset 0xC00): first block offset "
                             "0xFFFFFFF0 is not a block"),
            std::string::npos);
  EXPECT_NE(problems[1].find("file 0x01000050: its chain visits the block at offset"), std::string::npos);
  EXPECT_NE(problems[2].find(fmt::format("the block at offset 0x{:X} belongs to both file 0x01000240 and file "
                                         "0x01000250",
                                         image.node_u32(LEAF1, field(0, 2)))),
            std::string::npos)
      << problems[2];

  // A limit of 1 keeps the first problem and folds the rest into a single summary line.
  EXPECT_EQ(verify_dat_container(*container, 1).size(), 2U);  // one problem and "... and 2 more problems"
  EXPECT_EQ(verify_dat_container(*container, 1).back(), "... and 2 more problems");
}

TEST(Container, OpenNamesAMissingFile) {
  testing::TempDir dir;
  auto missing = DatContainer::open(dir / "nope.dat");
  ASSERT_FALSE(missing);
  // A missing file fails at open with a PathError, rather than being reported as a malformed
  // container.
  EXPECT_NE(missing.error().get_if<DatError::PathError>(), nullptr);
}

}  // namespace
}  // namespace quillmarsh::dat
