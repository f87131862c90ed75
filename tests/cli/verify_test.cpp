// End-to-end: quillmarsh verify and ls on sound and damaged archives.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "cli_test_support.hpp"
#include "quillmarsh/tools/pack.hpp"

namespace quillmarsh::testing {
namespace {

using ::testing::HasSubstr;

// Packs both content directories into bundle.qma; bytes() and write() move whole archives to and
// from raw bytes for the damage tests.
struct Packed : World {
  Packed() { EXPECT_EQ(run({"pack", "-o", "bundle.qma", "content/portal", "content/cell"}).code, 0); }
  Bytes bytes() const {
    const std::string text = slurp(dir / "bundle.qma");
    return Bytes(text.begin(), text.end());
  }
  void write(const std::string& name, const Bytes& b) const { spit(dir / name, std::string(b.begin(), b.end())); }
};

// Copies eight bytes in host byte order; `at + 8` must lie within b, as nothing checks it.
std::uint64_t u64_at(const Bytes& b, std::size_t at) {
  std::uint64_t v = 0;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

// A sound archive: nothing on standard output (problems are the command's output), the "ok" line on
// standard error unless -q; without a digest, a note that content hashes were not available.
TEST(Verify, SoundArchiveWithAndWithoutDigests) {
  const Packed world;
  // plain.qma is the same content without its digest entry.
  ASSERT_EQ(world.run({"pack", "--no-digest", "-o", "plain.qma", "content/portal", "content/cell"}).code, 0);
  // Without its digest, the program's archive is the library's default one, byte for byte.
  tools::PackOptions library;
  library.output = world.dir / "library.qma";
  library.inputs = {world.files.portal_dir, world.files.cell_dir};
  ASSERT_TRUE(tools::pack(library));
  EXPECT_EQ(slurp(world.dir / "plain.qma"), slurp(library.output));
  const std::string not_available = "content hashes were not available: the archive has no content digest entry";
  struct Case {
    std::vector<std::string> args;
    std::string err;  // all of standard error
  };
  // Portal plus cell plus the kinematics asset; the digest adds one more, so with 20 portal and 5
  // cell files plain.qma reports 26 entries and bundle.qma 27.
  const std::string entries = std::to_string(world.content.portal.size() + world.content.cell.size() + 1);
  const Case cases[] = {
      {{"verify", "bundle.qma"}, "bundle.qma: ok, " + std::to_string(std::stoul(entries) + 1) + " entries\n"},
      {{"verify", "-q", "bundle.qma"}, ""},
      {{"verify", "plain.qma"}, "plain.qma: " + not_available + "\nplain.qma: ok, " + entries + " entries\n"},
      {{"-q", "verify", "plain.qma"}, ""},
  };
  // Problems go to standard output, so a sound archive leaves it empty in every case.
  for (const Case& c : cases) {
    const Outcome run = world.run(c.args);
    EXPECT_EQ(run.code, 0) << ::testing::PrintToString(c.args) << run.err;
    EXPECT_EQ(run.out, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.err, c.err) << ::testing::PrintToString(c.args);
  }
  // content_hashes_checked is true only for the archive that carries a digest.
  for (const auto& [archive, checked] : {std::pair{"bundle.qma", true}, std::pair{"plain.qma", false}}) {
    const Outcome json = world.run({"verify", "--json", archive});
    ASSERT_EQ(json.code, 0) << archive;
    const auto doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["ok"], true);
    EXPECT_EQ(doc["content_hashes_checked"], checked) << archive;
    EXPECT_TRUE(doc["problems"].empty());
  }
}

// Every single stored byte of a small archive with a digest, flipped in turn, fails verify naming the
// entry that owns it (the digest's own bytes name the digest entry).
TEST(Verify, AnyFlippedStoredByteNamesItsEntry) {
  const World world;
  const auto dir = world.dir / "small";
  std::filesystem::create_directories(dir);
  // Three files: 16 bytes stored as is, 300 bytes that compress, and an empty one whose comp_size
  // is 0 and so owns no stored bytes.
  spit(dir / "01000001.bin", "sixteen bytes...");
  spit(dir / "01000002.bin", std::string(300, 'a'));  // compressed
  spit(dir / "01000003.bin", "");
  // --no-derive and an explicit namespace keep the archive to these files plus the digest; the
  // count of three owners below relies on that.
  ASSERT_EQ(world.run({"pack", "--no-derive", "--namespace", "eor/portal", "-o", "small.qma", "small"}).code, 0);
  const std::string sound = slurp(world.dir / "small.qma");

  std::vector<std::pair<std::uint64_t, std::string>> owners;  // (end of stored bytes, "(ns:0xID)")
  {
    auto reader = dat::QmaReader::open(world.dir / "small.qma");
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->find_entry_in_namespace(dat::CORE_NAMESPACE, 0x47444D51));  // the digest
    (void)reader->for_each_index_record(0, reader->header().entry_count, [&](std::uint32_t, const dat::QmaEntry& e) {
      if (e.comp_size > 0) {
        owners.emplace_back(e.offset + e.comp_size, fmt::format("({}:0x{:08X})", e.namespace_.label(), e.file_id));
      }
      return true;
    });
  }
  // Sorted by end offset so that upper_bound can find the owner of any byte.
  std::sort(owners.begin(), owners.end());
  ASSERT_EQ(owners.size(), 3U);
  for (std::uint64_t at = dat::QMA_HEADER_SIZE; at < owners.back().first; ++at) {
    std::string damaged = sound;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
    spit(world.dir / "flipped.qma", damaged);
    const Outcome run = world.run({"verify", "flipped.qma"});
    // Finds the first entry whose end lies past `at`; "~" sorts after "(", so an entry ending
    // exactly at `at` is skipped. E.g. with ends 40 and 80, byte 40 belongs to the entry ending at
    // 80.
    const auto owner = std::upper_bound(owners.begin(), owners.end(), std::make_pair(at, std::string("~")));
    ASSERT_NE(owner, owners.end());
    EXPECT_EQ(run.code, 1) << "byte " << at;
    EXPECT_THAT(run.out, HasSubstr(owner->second)) << "byte " << at;
  }
}

TEST(Verify, DamagedArchivesNameTheEntry) {
  const Packed world;
  const Bytes sound = world.bytes();
  // The eight bytes at offset 12 are used as the index's start offset.
  const std::size_t index = u64_at(sound, 12);

  // Index records 0 and 1 (both eor/cell) swapped: record 1 now sorts before record 0.
  Bytes swapped = sound;
  // Each index record is 60 bytes; swapping the first two breaks the sort order that verify
  // checks.
  std::swap_ranges(swapped.begin() + static_cast<std::ptrdiff_t>(index),
                   swapped.begin() + static_cast<std::ptrdiff_t>(index + 60),
                   swapped.begin() + static_cast<std::ptrdiff_t>(index + 60));
  world.write("swapped.qma", swapped);
  const Outcome out_of_order = world.run({"verify", "swapped.qma"});
  EXPECT_EQ(out_of_order.code, 1);
  EXPECT_THAT(out_of_order.out, HasSubstr("index 1 (eor/cell:0x"));
  EXPECT_THAT(out_of_order.out, HasSubstr("index out of order"));
  EXPECT_THAT(out_of_order.err, HasSubstr("quillmarsh: error: swapped.qma: 1 problem found"));

  // Damage the stored bytes of every compressed entry: each is reported, JSON lists them all.
  Bytes damaged = sound;
  std::size_t compressed = 0;
  // The entry count is the low 32 bits of the eight bytes at offset 8.
  const std::uint32_t count = static_cast<std::uint32_t>(u64_at(sound, 8) & 0xFFFFFFFF);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t record = index + 60 * std::size_t{i};
    // Record i starts at index + 60 * i; bit 0 of its byte 56 marks a compressed entry, and the
    // others are skipped.
    if ((sound[record + 56] & 1) == 0) continue;
    ++compressed;
    // Inverts the first stored byte of the entry, found at the offset held at record + 40.
    damaged[u64_at(sound, record + 40)] ^= 0xFF;
  }
  world.write("damaged.qma", damaged);
  const Outcome json = world.run({"verify", "--json", "damaged.qma"});
  EXPECT_EQ(json.code, 1);
  const auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["ok"], false);
  // Exactly one problem per damaged compressed entry, no more.
  ASSERT_EQ(doc["problems"].size(), compressed);
  EXPECT_THAT(doc["problems"][0]["message"].get<std::string>(), HasSubstr("Failed to recover compressed file"));
  EXPECT_TRUE(doc["problems"][0]["id"].is_string());

  // A truncated file fails the open checks.
  world.write("short.qma", Bytes(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(sound.size() - 1)));
  const Outcome truncated = world.run({"verify", "short.qma"});
  EXPECT_EQ(truncated.code, 1);
  EXPECT_THAT(truncated.err, HasSubstr("QMA index extends beyond file size"));
}

TEST(Ls, RowsThenTotals) {
  const Packed world;
  // Filtering by namespace leaves only the rows of quillmarsh/core.
  const Outcome text = world.run({"ls", "bundle.qma", "--namespace", "quillmarsh/core"});
  ASSERT_EQ(text.code, 0);
  EXPECT_THAT(text.out, HasSubstr("quillmarsh/core      0x4D4F544B 0xFFFFFF01"));
  // The totals line follows the rows and begins with the entry count.
  EXPECT_THAT(text.out, HasSubstr("\n2 entries, "));  // the kinematics asset and the content digest

  const Outcome json = world.run({"ls", "--json", "bundle.qma"});
  ASSERT_EQ(json.code, 0);
  const auto doc = nlohmann::json::parse(json.out);
  // Plus two: the kinematics asset and the content digest.
  const std::size_t total = world.content.portal.size() + world.content.cell.size() + 2;  // kinematics, digest
  ASSERT_EQ(doc["entries"].size(), total);
  EXPECT_EQ(doc["totals"]["entries"], total);
  // Rows are ordered so that an eor/cell entry comes first.
  const auto& first = doc["entries"][0];
  EXPECT_EQ(first["namespace"], "eor/cell");
  // Ten characters: "0x" and eight hex digits.
  EXPECT_EQ(first["id"].get<std::string>().size(), 10U);
  std::uint64_t size = 0;
  for (const auto& e : doc["entries"]) size += e["size"].get<std::uint64_t>();
  EXPECT_EQ(doc["totals"]["size"], size);

  // An unknown namespace is not an error, only an empty list; a file that is not an archive fails
  // with code 1.
  const Outcome none = world.run({"ls", "--json", "bundle.qma", "--namespace", "absent"});
  ASSERT_EQ(none.code, 0);
  EXPECT_EQ(nlohmann::json::parse(none.out)["entries"].size(), 0U);
  EXPECT_EQ(world.run({"ls", "content/portal/0E000002.bin"}).code, 1);
}

}  // namespace
}  // namespace quillmarsh::testing
