// Decompression takes memory for the output that frames really produce, not for sizes that an index
// record or a frame header merely claim. This program replaces operator new: while a test holds a
// cap, a larger allocation throws, so a reader that sizes a buffer from a claim fails here instead of
// taking gigabytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <new>

#include "archive_test_support.hpp"
#include "quillmarsh/dat/archive.hpp"
#include "quillmarsh/dat/archive_verify.hpp"

namespace {

std::atomic<std::size_t> allocation_cap{std::numeric_limits<std::size_t>::max()};

}  // namespace

// The pair below is malloc and free underneath, which g++ takes for a mismatch once it inlines them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  if (size > allocation_cap.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace quillmarsh::dat {
namespace {

using quillmarsh::testing::Le;
using quillmarsh::testing::open_bytes;
using quillmarsh::testing::qma_entry;
using quillmarsh::testing::qma_header;
using quillmarsh::testing::TempDir;
using quillmarsh::testing::undeclared_level3_frame;

// No single allocation above `bytes` while it lives.
class CapAllocations {
 public:
  explicit CapAllocations(std::size_t bytes) { allocation_cap = bytes; }
  CapAllocations(const CapAllocations&) = delete;
  CapAllocations& operator=(const CapAllocations&) = delete;
  ~CapAllocations() { allocation_cap = std::numeric_limits<std::size_t>::max(); }
};

constexpr std::size_t CAP = std::size_t{8} << 20;

// One "eor/portal" entry 0x0E000002 holding `stored` with the given record sizes, compressed.
Bytes one_entry(ByteView stored, std::uint32_t size) {
  Le b;
  qma_header(b, 1, 24 + stored.size() + 44, 44).append(stored).u32(1).ns("eor/portal").u32(0).u32(1);
  qma_entry(b, "eor/portal", 0x0E000002, 0, 24, size, static_cast<std::uint32_t>(stored.size()), 1);
  return b.take();
}

// A frame header: the magic, then a descriptor with a 4-byte content size; single-segment (no window
// descriptor) or with a 1 MiB window.
Le& frame_header(Le& b, std::uint32_t declared, bool single_segment) {
  b.u32(0xFD2FB528).u8(single_segment ? 0xA0 : 0x80);
  if (!single_segment) b.u8(0x50);
  return b.u32(declared);
}
// A block header: last-block bit, type (0 raw, 1 RLE) and size.
Le& block(Le& b, bool last, std::uint32_t type, std::uint32_t size) {
  const std::uint32_t h = (size << 3) | (type << 1) | (last ? 1U : 0U);
  return b.u8(h & 0xFF).u8((h >> 8) & 0xFF).u8((h >> 16) & 0xFF);
}

struct Bomb {
  const char* name;
  Bytes frame;
  std::uint32_t size;  // the recorded size
};

std::vector<Bomb> bombs() {
  std::vector<Bomb> out;
  {
    // The 141-byte archive: a 13-byte frame that declares 4 GiB - 1 and holds one byte.
    Le f;
    frame_header(f, 0xFFFFFFFF, true);
    block(f, true, 1, 1).u8('x');
    out.push_back({"declares 4 GiB, recorded as much", f.take(), 0xFFFFFFFF});
  }
  {
    Le f;
    frame_header(f, 0xFFFFFFFF, true);
    block(f, true, 1, 1).u8('x');
    out.push_back({"declares more than recorded", f.take(), 1000});
  }
  {
    // 16000 one-byte blocks (64 KB) declaring 1 GiB: within what that many blocks could produce, so
    // only decompressing shows the lie.
    Le f;
    frame_header(f, 1U << 30, false);
    for (int i = 0; i < 16000; ++i) block(f, i == 15999, 0, 1).u8('y');
    out.push_back({"declares 1 GiB in 64 KB", f.take(), 1U << 30});
  }
  return out;
}

TEST(QmaReaderMemory, FramesThatClaimMoreThanTheyHoldAreRefusedWithoutTheMemory) {
  for (const Bomb& bomb : bombs()) {
    SCOPED_TRACE(bomb.name);
    const Bytes archive = one_entry(bomb.frame, bomb.size);
    if (bomb.frame.size() == 13) {
      EXPECT_EQ(archive.size(), 141U);
    }
    TempDir dir;
    const auto path = dir / "bomb.qma";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    auto plain = open_bytes(archive);
    auto mapped = QmaReader::open_mapped(path);
    ASSERT_TRUE(plain && mapped);
    for (const QmaReader* reader : {&*plain, &*mapped}) {
      const CapAllocations cap(CAP);
      auto data = reader->get_file_in_namespace("eor/portal", 0x0E000002);
      ASSERT_FALSE(data);
      EXPECT_EQ(data.error().to_string(), "Failed to recover compressed file 0E000002");
      auto entry = reader->find_entry_in_namespace("eor/portal", 0x0E000002);
      ASSERT_TRUE(entry);
      auto checked = reader->check_entry_data(*entry);
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().to_string(), "Failed to recover compressed file 0E000002");
      const auto problems = verify_archive(*reader);
      ASSERT_EQ(problems.size(), 1U);
      EXPECT_EQ(problems[0].to_string(), "index 0 (eor/portal:0x0E000002): Failed to recover compressed file 0E000002");
    }
  }
}

// Output far beyond the first buffer (a ratio of thousands) is still read whole, growing as it comes:
// the largest allocation is the output itself.
TEST(QmaReaderMemory, HighlyCompressedEntriesGrowToTheirRealSize) {
  Bytes plain(std::size_t{6} << 20);
  for (std::size_t i = 0; i < plain.size(); i += 4096) plain[i] = static_cast<std::uint8_t>(i >> 12);
  const std::vector<std::pair<const char*, Bytes>> frames = {
      {"declared", quillmarsh::testing::fresh_level3_frame(plain)},
      {"undeclared", undeclared_level3_frame(plain)},
  };
  for (const auto& [name, frame] : frames) {
    SCOPED_TRACE(name);
    ASSERT_LT(frame.size() * 64, plain.size());
    const Bytes archive = one_entry(frame, static_cast<std::uint32_t>(plain.size()));
    auto reader = open_bytes(archive);
    ASSERT_TRUE(reader);
    const CapAllocations cap(plain.size() + (std::size_t{1} << 20));
    auto data = reader->get_file_in_namespace("eor/portal", 0x0E000002);
    ASSERT_TRUE(data) << data.error().to_string();
    EXPECT_TRUE(*data == plain);
    auto entry = reader->find_entry_in_namespace("eor/portal", 0x0E000002);
    ASSERT_TRUE(entry);
    auto checked = reader->check_entry_data(*entry);
    EXPECT_TRUE(checked) << checked.error().to_string();
  }
}

// verify decompresses into a fixed buffer: a 6 MiB entry is checked within 2 MiB of allocations.
TEST(QmaReaderMemory, CheckingAnEntryDoesNotHoldIt) {
  const Bytes plain(std::size_t{6} << 20, 'q');
  const Bytes archive =
      one_entry(quillmarsh::testing::fresh_level3_frame(plain), static_cast<std::uint32_t>(plain.size()));
  auto reader = open_bytes(archive);
  ASSERT_TRUE(reader);
  const CapAllocations cap(std::size_t{2} << 20);
  EXPECT_TRUE(verify_archive(*reader).empty());
}

}  // namespace
}  // namespace quillmarsh::dat
