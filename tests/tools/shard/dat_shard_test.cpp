/*
 * Tests the boot-shard planning helpers. It covers parsing a hex landblock argument, listing the
 * clipped square of landblocks around a spawn, deciding whether a cell file falls in that square,
 * and building the keep set from a resource source. compute_boot_keep_set is checked against
 * base_plan, which holds six fixed portal ids plus both cell files of each neighbourhood
 * landblock. populated_bundle extends that with files reached through a decodable landblock info.
 * Forwarding, lazy and archive-backed sources show that the plan depends only on what each key
 * returns, and that warnings arrive in plan order.
 */
#include "quillmarsh/tools/dat_shard.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quillmarsh/dat/archive.hpp"
#include "quillmarsh/dat/archive_source.hpp"
#include "quillmarsh/dat/landblock.hpp"
#include "test_support.hpp"

namespace quillmarsh::tools {
namespace {

using quillmarsh::testing::Le;
using quillmarsh::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;

constexpr std::string_view PORTAL = dat::EOR_PORTAL_NAMESPACE;
constexpr std::string_view CELL = dat::EOR_CELL_NAMESPACE;

// Copies the namespace view into an owned string, so the key does not depend on the view's
// storage.
dat::ResourceId id(std::string_view ns, std::uint32_t file_id) { return {std::string(ns), file_id}; }

// The six essentials and both cell files of every neighbourhood landblock.
std::vector<dat::ResourceId> base_plan(std::uint32_t spawn) {
  std::vector<dat::ResourceId> out = {id(PORTAL, 0x0E000002), id(PORTAL, 0x0E000007), id(PORTAL, 0x0E000004),
                                      id(PORTAL, 0x0E00000E), id(PORTAL, 0x0E000018), id(PORTAL, 0x4D4F544B)};
  // Each landblock sits in the high 16 bits with 0xFFFF or 0xFFFE below. For example, 0xA9B4 gives
  // 0xA9B4FFFF and 0xA9B4FFFE.
  for (const std::uint32_t landblock : spawn_neighborhood_cells(spawn)) {
    out.push_back(id(CELL, (landblock << 16) | 0xFFFF));
    out.push_back(id(CELL, (landblock << 16) | 0xFFFE));
  }
  return out;
}

// From the cases, accepted input takes an optional 0x or 0X prefix, then at most one '+', then hex
// digits. Leading zeros do not count towards the 32-bit limit. Each error message quotes the
// input, escaped, followed by the reason.
TEST(ParseHexU32, AcceptsAndRejects) {
  struct Case {
    std::string input;
    tl::expected<std::uint32_t, std::string> result;
  };
  // Wraps the message in tl::unexpected so that a failing Case can be written inline beside the
  // successful ones.
  const auto fail = [](std::string text) { return tl::unexpected(std::move(text)); };
  // "fffffffffz" reports overflow while "zfffffffff" reports a bad digit, so whichever problem is
  // met first from the left is the one reported.
  const std::vector<Case> cases = {
      {"0xA9B4", 0xA9B4},
      {"a9b4", 0xA9B4},
      {"0X1234", 0x1234},
      {"+ff", 0xFF},
      {"0x+ff", 0xFF},
      {"0xFFFFFFFF", 0xFFFFFFFF},
      {"000000000ffffffff", 0xFFFFFFFF},  // leading zeros do not count
      {"0", 0},
      {"not-hex", fail(R"(invalid hex u32 "not-hex": invalid digit found in string)")},
      {"0x", fail(R"(invalid hex u32 "0x": cannot parse integer from empty string)")},
      {"", fail(R"(invalid hex u32 "": cannot parse integer from empty string)")},
      {"100000000", fail(R"(invalid hex u32 "100000000": number too large to fit in target type)")},
      {"0x0x5", fail(R"(invalid hex u32 "0x0x5": invalid digit found in string)")},
      {"0X0x5", fail(R"(invalid hex u32 "0X0x5": invalid digit found in string)")},
      {"+", fail(R"(invalid hex u32 "+": invalid digit found in string)")},
      {"0x+", fail(R"(invalid hex u32 "0x+": invalid digit found in string)")},
      {"-1", fail(R"(invalid hex u32 "-1": invalid digit found in string)")},
      {"++1", fail(R"(invalid hex u32 "++1": invalid digit found in string)")},
      {"12 ", fail(R"(invalid hex u32 "12 ": invalid digit found in string)")},
      {"fffffffffz", fail(R"(invalid hex u32 "fffffffffz": number too large to fit in target type)")},
      {"zfffffffff", fail(R"(invalid hex u32 "zfffffffff": invalid digit found in string)")},
      // Quotes, backslashes, control characters and stray bytes are escaped; other text stays.
      {"a\"b\\c", fail(R"(invalid hex u32 "a\"b\\c": invalid digit found in string)")},
      {"\n\t\r", fail(R"(invalid hex u32 "\n\t\r": invalid digit found in string)")},
      {std::string("\0\x1b\x7f", 3), fail(R"(invalid hex u32 "\0\u{1b}\u{7f}": invalid digit found in string)")},
      {"\xc2\x85|\xc3\xa9|\xff", fail("invalid hex u32 \"\\u{85}|\xc3\xa9|\\x{ff}\": invalid digit found in string")},
  };
  for (const Case& c : cases) {
    // The whole expected value is compared, so for failures the message text must match character
    // for character.
    EXPECT_EQ(parse_hex_u32(c.input), c.result) << "input: " << c.input;
  }
}

// The default radius gives a 3x3 square, ordered by the high byte and then the low byte. Corners
// clip to 2x2 and edges to 2x3, and only the low 16 bits of the spawn are used.
TEST(SpawnNeighborhoodCells, InteriorEdgesAndCorners) {
  EXPECT_THAT(spawn_neighborhood_cells(0xA9B4),
              ElementsAre(0xA8B3, 0xA8B4, 0xA8B5, 0xA9B3, 0xA9B4, 0xA9B5, 0xAAB3, 0xAAB4, 0xAAB5));
  EXPECT_THAT(spawn_neighborhood_cells(0x0000), ElementsAre(0x0000, 0x0001, 0x0100, 0x0101));
  EXPECT_THAT(spawn_neighborhood_cells(0xFFFF), ElementsAre(0xFEFE, 0xFEFF, 0xFFFE, 0xFFFF));
  EXPECT_THAT(spawn_neighborhood_cells(0x00B4), ElementsAre(0x00B3, 0x00B4, 0x00B5, 0x01B3, 0x01B4, 0x01B5));
  EXPECT_EQ(spawn_neighborhood_cells(0x1234A9B4), spawn_neighborhood_cells(0xA9B4));  // high bits ignored
}

// The square of a radius, clipped to the grid, at the centre, an edge and a corner; radii past the
// grid's reach take the whole grid and nothing more. is_boot_essential agrees with the list over every
// landblock of the grid.
TEST(SpawnNeighborhoodCells, RadiusTakesTheClippedSquare) {
  struct Case {
    std::uint32_t spawn;
    unsigned radius;
    // Inclusive bounds on the high byte (x) and the low byte (y). For example, 0x01FE at radius 2
    // clips x from -1 up to 0x00 and y from 0x100 down to 0xFF.
    std::uint32_t x_first, x_last, y_first, y_last;  // the expected square
  };
  // The UINT32_MAX radius still has to yield exactly the whole grid, so the bound arithmetic must
  // not wrap.
  const Case cases[] = {
      {0xA9B4, 0, 0xA9, 0xA9, 0xB4, 0xB4},          {0xA9B4, 1, 0xA8, 0xAA, 0xB3, 0xB5},
      {0xA9B4, 2, 0xA7, 0xAB, 0xB2, 0xB6},          {0x0000, 0, 0x00, 0x00, 0x00, 0x00},
      {0x0000, 2, 0x00, 0x02, 0x00, 0x02},          {0xFFFF, 2, 0xFD, 0xFF, 0xFD, 0xFF},
      {0x00B4, 2, 0x00, 0x02, 0xB2, 0xB6},          {0x01FE, 2, 0x00, 0x03, 0xFC, 0xFF},
      {0x0000, 255, 0x00, 0xFF, 0x00, 0xFF},        {0x8080, 1000, 0x00, 0xFF, 0x00, 0xFF},
      {0xFF00, UINT32_MAX, 0x00, 0xFF, 0x00, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "spawn 0x" << c.spawn << std::dec << " radius " << c.radius);
    std::vector<std::uint32_t> expected;
    // x is the outer loop and y the inner one, matching the order the function returns.
    for (std::uint32_t x = c.x_first; x <= c.x_last; ++x) {
      for (std::uint32_t y = c.y_first; y <= c.y_last; ++y) expected.push_back((x << 8) | y);
    }
    const std::vector<std::uint32_t> cells = spawn_neighborhood_cells(c.spawn, c.radius);
    ASSERT_EQ(cells, expected);
    // A bitmap over all 65536 landblocks lets every landblock's 0xFFFE file be checked against the
    // list. ASSERT stops at the first disagreement instead of reporting thousands.
    std::vector<bool> in_list(0x10000, false);
    for (const std::uint32_t cell : cells) in_list[cell] = true;
    for (std::uint32_t landblock = 0; landblock < 0x10000; ++landblock) {
      ASSERT_EQ(is_boot_essential(CELL, (landblock << 16) | 0xFFFE, c.spawn, c.radius), in_list[landblock])
          << std::hex << "landblock 0x" << landblock;
    }
  }
  // The plan takes both cell files of every landblock of the square.
  EXPECT_EQ(compute_boot_keep_set(BundleSource{}, 0xA9B4, nullptr, 0).size(), 6U + 2U);
  // Radius 2 at an interior spawn covers 5x5 = 25 landblocks, giving 6 + 50 = 56. At the 0x0000
  // corner it clips to 3x3 = 9, giving 6 + 18 = 24.
  EXPECT_EQ(compute_boot_keep_set(BundleSource{}, 0xA9B4, nullptr, 2).size(), 6U + 2U * 25U);
  EXPECT_EQ(compute_boot_keep_set(BundleSource{}, 0x0000, nullptr, 2).size(), 6U + 2U * 9U);
}

// Only the 0xFFFF and 0xFFFE files of landblocks within radius 1 count. 0xA7B4 is two steps away
// in x, 0xA9B40100 has another low half, and the portal namespace never qualifies.
TEST(IsBootEssential, OnlyNeighbourhoodLandblockFiles) {
  struct Case {
    std::string_view ns;
    std::uint32_t file_id;
    bool essential;
  };
  for (const Case c :
       {Case{CELL, 0xA9B4FFFF, true}, Case{CELL, 0xA9B4FFFE, true}, Case{CELL, 0xA8B3FFFF, true},
        Case{CELL, 0xAAB5FFFE, true}, Case{CELL, 0x0000FFFF, false}, Case{CELL, 0xA7B4FFFF, false},
        Case{CELL, 0xA9B40100, false}, Case{PORTAL, 0xA9B4FFFF, false}, Case{PORTAL, 0x0E000002, false}}) {
    EXPECT_EQ(is_boot_essential(c.ns, c.file_id, 0xA9B4), c.essential) << c.ns << " " << std::hex << c.file_id;
  }
}

TEST(BundleSource, ReturnsCopiesAndNamesMissingFiles) {
  BundleSource bundle;
  // Files are keyed by the pair (namespace string, file id).
  bundle.files[{std::string(PORTAL), 0x01000002}] = {1, 2, 3};
  auto present = bundle.get_file_by_key({PORTAL, 0x01000002});
  ASSERT_TRUE(present);
  EXPECT_THAT(*present, ElementsAre(1, 2, 3));

  // A missing key yields an Other error rather than NotFound. Its text names the namespace and the
  // id as eight hex digits.
  auto missing = bundle.get_file_by_key({PORTAL, 0x01000001});
  ASSERT_FALSE(missing);
  const auto* other = missing.error().get_if<dat::DatError::Other>();
  ASSERT_NE(other, nullptr) << missing.error().debug_string();
  EXPECT_EQ(other->text, "BundleSource: missing eor/portal:0x01000001");
  EXPECT_EQ(missing.error().to_string(), "Other error: BundleSource: missing eor/portal:0x01000001");
  // Same id, other namespace: still missing.
  EXPECT_FALSE(bundle.get_file_by_key({CELL, 0x01000002}));
}

TEST(ComputeBootKeepSet, EmptyBundleHoldsEssentialsAndCellFiles) {
  const dat::KeepSet keep = compute_boot_keep_set(BundleSource{}, DEFAULT_SPAWN_LANDBLOCK);
  // The essentials are planned even when the source holds none of them: 6 plus 9 landblocks times
  // 2 cell files gives 24.
  EXPECT_EQ(keep.size(), 24U);
  EXPECT_THAT(keep, UnorderedElementsAreArray(base_plan(0xA9B4)));
  EXPECT_TRUE(keep.contains(id(PORTAL, 0x0E000002)));
  EXPECT_TRUE(keep.contains(id(PORTAL, 0x0E000004)));
  EXPECT_TRUE(keep.contains(id(CELL, 0xA9B4FFFF)));
  EXPECT_TRUE(keep.contains(id(CELL, 0xA9B4FFFE)));
  EXPECT_TRUE(keep.contains(id(CELL, 0xA8B3FFFF)));
  EXPECT_FALSE(keep.contains(id(CELL, 0x0000FFFF)));

  // At the corner only 4 landblocks remain, so 6 + 8 = 14.
  EXPECT_EQ(compute_boot_keep_set(BundleSource{}, 0x0000).size(), 14U);
}

// A bundle whose spawn landblock info lists a graphics object with a full surface chain and a
// building whose model is a setup of one more graphics object.
BundleSource populated_bundle() {
  BundleSource bundle;
  // Moves the bytes into the map, replacing any earlier entry for the same key.
  auto put = [&](std::string_view ns, std::uint32_t file_id, Bytes bytes) {
    bundle.files[{std::string(ns), file_id}] = std::move(bytes);
  };
  Le info;
  // Little-endian fields for the spawn's info. They name 0x01000001 as the object here and
  // 0x02000001 as the building's model on the next line.
  info.u32(0xA9B4FFFE).u32(0).u32(1).u32(0x01000001).zeros(28).u16(1).u16(0);
  info.u32(0x02000001).zeros(28).u32(0).u32(0);
  put(CELL, 0xA9B4FFFE, info.take());
  put(PORTAL, 0x01000001, Le().zeros(8).u8(1).u32(0x08000001).take());
  put(PORTAL, 0x08000001, Le().u32(0x2).u32(0x05000001).u32(0x04000001).zeros(12).take());
  // This lists 0x06000001 and 0x06000002, but only 0x06000002 is put in the bundle. The next test
  // expects just that one, so a listed file the source lacks is not kept.
  put(PORTAL, 0x05000001, Le().u32(0x05000001).u32(0).u8(0).i32(2).u32(0x06000001).u32(0x06000002).take());
  put(PORTAL, 0x06000002, Le().u32(0x06000002).u32(0).u32(1).u32(1).u32(0x65).i32(0).u32(0x04000002).take());
  put(PORTAL, 0x02000001, Le().u32(0x02000001).u32(0).u32(1).u32(0x01000002).zeros(92).take());
  put(PORTAL, 0x01000002, Le().zeros(8).u8(0).take());
  // A neighbour's info that does not decode adds nothing.
  put(CELL, 0xA8B3FFFE, Le().u32(0xA8B3FFFE).u32(0).u32(5).take());
  return bundle;
}

TEST(ComputeBootKeepSet, LandblockObjectsAndBuildingsBringTheirFiles) {
  const dat::KeepSet keep = compute_boot_keep_set(populated_bundle(), 0xA9B4);
  std::vector<dat::ResourceId> expected = base_plan(0xA9B4);
  for (const std::uint32_t file_id :
       {0x01000001U, 0x08000001U, 0x04000001U, 0x05000001U, 0x06000002U, 0x04000002U, 0x02000001U, 0x01000002U}) {
    expected.push_back(id(PORTAL, file_id));
  }
  EXPECT_THAT(keep, UnorderedElementsAreArray(expected));
}

TEST(ComputeBootKeepSet, UndecodableLandblockInfoAddsNothing) {
  BundleSource bundle;
  // The info stops right after its first object id, so it does not decode. Even 0x01000001, though
  // present in the bundle, stays out.
  bundle.files[{std::string(CELL), 0xA9B4FFFE}] = Le().u32(0xA9B4FFFE).u32(0).u32(1).u32(0x01000001).take();
  bundle.files[{std::string(PORTAL), 0x01000001}] = Le().zeros(9).take();
  EXPECT_THAT(compute_boot_keep_set(bundle, 0xA9B4), UnorderedElementsAreArray(base_plan(0xA9B4)));
}

// Any source: here one that only forwards, so the bundle's direct lookup is not taken.
class ForwardingSource final : public dat::ResourceSource {
 public:
  // Holds only a reference, so the wrapped source must outlive this object.
  explicit ForwardingSource(const dat::ResourceSource& inner) : inner_(inner) {}
  dat::DatResult<Bytes> get_file_by_key(const dat::ResourceKey& key) const override {
    return inner_.get_file_by_key(key);
  }

 private:
  const dat::ResourceSource& inner_;
};

TEST(ComputeBootKeepSet, AnySourceGivesTheSamePlanAsTheBundle) {
  const BundleSource bundle = populated_bundle();
  const dat::KeepSet from_bundle = compute_boot_keep_set(bundle, 0xA9B4);
  EXPECT_EQ(compute_boot_keep_set(ForwardingSource(bundle), 0xA9B4), from_bundle);
  // The cast selects the overload taking a plain ResourceSource, so the bundle is read through its
  // virtual lookup.
  EXPECT_EQ(compute_boot_keep_set(static_cast<const dat::ResourceSource&>(bundle), 0xA9B4), from_bundle);

  // An archive read lazily through its index.
  TempDir dir;
  const auto path = dir / "content.qma";
  auto writer = dat::QmaStreamWriter::create(path);
  ASSERT_TRUE(writer) << writer.error().to_string();
  for (const auto& [key, bytes] : bundle.files) {
    // The third argument passes the top byte of each file id.
    ASSERT_TRUE(writer->add(key.first, key.second, key.second >> 24, bytes));
  }
  // finish is called on an rvalue, consuming the writer, which is what completes the archive
  // before it is reopened.
  ASSERT_TRUE(std::move(*writer).finish());
  auto reader = dat::QmaReader::open(path);
  ASSERT_TRUE(reader) << reader.error().to_string();
  const dat::ArchiveSource archive(std::move(*reader));
  EXPECT_EQ(compute_boot_keep_set(archive, 0xA9B4), from_bundle);
}

// Any source that answers NotFound for a file it lacks, failing every read of `broken` as a damaged
// archive entry does.
class LazySource final : public dat::ResourceSource {
 public:
  LazySource(const dat::ResourceSource& inner, std::uint32_t broken) : inner_(inner), broken_(broken) {}
  // The broken id always fails with Other. Any other failure becomes NotFound, unlike
  // BundleSource, which reports missing files as Other.
  dat::DatResult<Bytes> get_file_by_key(const dat::ResourceKey& key) const override {
    if (key.file_id == broken_) return dat::dat_fail(dat::DatError::Other{"damaged"});
    auto bytes = inner_.get_file_by_key(key);
    if (!bytes) return dat::dat_fail(dat::DatError::NotFound{key.file_id});
    return bytes;
  }

 private:
  const dat::ResourceSource& inner_;
  std::uint32_t broken_;
};

// Each landblock info the plan could not use is a warning naming it; absent ones are not.
TEST(ComputeBootKeepSet, WarningsNameEveryUnusableLandblockInfo) {
  const BundleSource bundle = populated_bundle();  // 0xA8B3FFFE does not decode
  std::vector<BootPlanWarning> warnings;
  compute_boot_keep_set(bundle, 0xA9B4, &warnings);
  // The expected text embeds the decoder's own error, so it is obtained by decoding the same
  // bytes.
  const auto undecodable = dat::LandblockInfo::unpack(bundle.files.at({std::string(CELL), 0xA8B3FFFE}));
  ASSERT_FALSE(undecodable);
  const BootPlanWarning expected{
      std::string(CELL), 0xA8B3FFFE,
      "landblock info does not decode, its objects and buildings are left out: " + undecodable.error().to_string()};
  EXPECT_EQ(warnings, std::vector<BootPlanWarning>{expected});

  // The same through any source; a read failure other than NotFound is a warning too, in plan order.
  std::vector<BootPlanWarning> lazy;
  // Id 0 is never in the plan, so only the NotFound conversion matters here. Identical warnings
  // show that NotFound files are skipped silently.
  compute_boot_keep_set(LazySource(bundle, 0), 0xA9B4, &lazy);
  EXPECT_EQ(lazy, warnings);
  std::vector<BootPlanWarning> damaged;
  // 0xA9B5FFFE is not in the bundle, yet its Other failure becomes a warning. It follows the
  // 0xA8B3 one because landblocks are visited in ascending order.
  compute_boot_keep_set(LazySource(bundle, 0xA9B5FFFE), 0xA9B4, &damaged);
  EXPECT_EQ(damaged,
            (std::vector<BootPlanWarning>{
                expected,
                {std::string(CELL), 0xA9B5FFFE,
                 "landblock info cannot be read, its objects and buildings are left out: Other error: damaged"}}));

  std::vector<BootPlanWarning> none;
  compute_boot_keep_set(BundleSource{}, 0xA9B4, &none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace quillmarsh::tools
