// End-to-end: quillmarsh shard over a generated world.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "cli_test_support.hpp"
#include "quillmarsh/tools/dat_shard.hpp"

namespace quillmarsh::testing {
namespace {

using ::testing::HasSubstr;
using Key = std::pair<std::string, std::uint32_t>;

struct Packed : World {
  Packed() { EXPECT_EQ(run({"pack", "-o", "bundle.qma", "content/portal", "content/cell"}).code, 0); }

  // The plan computed in memory over the same files.
  std::set<Key> plan_in_memory(std::uint32_t spawn, unsigned radius = tools::DEFAULT_BOOT_RADIUS) const {
    tools::BundleSource bundle;
    for (const auto& [id, bytes] : content.portal) bundle.files[{"eor/portal", id}] = bytes;
    for (const auto& [id, bytes] : content.cell) bundle.files[{"eor/cell", id}] = bytes;
    std::set<Key> plan;
    for (const auto& id : tools::compute_boot_keep_set(bundle, spawn, nullptr, radius)) {
      plan.emplace(id.namespace_, id.file_id);
    }
    return plan;
  }
};

std::set<Key> keys_of(const nlohmann::json& list) {
  std::set<Key> keys;
  for (const auto& row : list) {
    keys.emplace(row["namespace"].get<std::string>(),
                 static_cast<std::uint32_t>(std::stoul(row["id"].get<std::string>(), nullptr, 16)));
  }
  return keys;
}

TEST(Shard, WritesExactlyThePlannedFilesTheBundleHasPlusTheCoreNamespace) {
  const Packed world;
  const Outcome run = world.run({"shard", "-o", "boot.qma", "--json", "bundle.qma"});
  ASSERT_EQ(run.code, 0) << run.err;
  const auto report = nlohmann::json::parse(run.out);

  // Planned over the archive read lazily, the plan equals the in-memory plan over a BundleSource.
  const std::set<Key> plan = world.plan_in_memory(0xA9B4);
  std::set<Key> reported = keys_of(report["present"]);
  const std::set<Key> missing = keys_of(report["missing"]);
  reported.insert(missing.begin(), missing.end());
  EXPECT_EQ(reported, plan);
  EXPECT_EQ(report["planned"], plan.size());
  // Only the kinematics id paired with the portal namespace is planned but absent.
  EXPECT_EQ(missing, (std::set<Key>{{"eor/portal", 0x4D4F544B}}));

  const Entries shard = read_entries(world.dir / "boot.qma");
  const Entries bundle = read_entries(world.dir / "bundle.qma");
  std::set<Key> written;
  for (const auto& [key, value] : shard) {
    written.insert(key);
    EXPECT_EQ(value, bundle.at(key));  // same type id and bytes
  }
  std::set<Key> expected = keys_of(report["present"]);
  expected.insert({"quillmarsh/core", 0x4D4F544B});
  EXPECT_EQ(written, expected);
  // The neighbourhood's landblock files are in, a distant landblock is not.
  EXPECT_TRUE(written.contains({"eor/cell", 0xA8B3FFFF}));
  EXPECT_TRUE(written.contains({"eor/cell", 0xAAB5FFFE}));
  EXPECT_FALSE(written.contains({"eor/cell", 0x1010FFFE}));
  EXPECT_TRUE(written.contains({"eor/portal", 0x0E00000E}));
}

TEST(Shard, PlanOnlyAndOtherSpawns) {
  const Packed world;
  const Outcome plan = world.run({"shard", "--plan", "--spawn", "1010", "bundle.qma"});
  ASSERT_EQ(plan.code, 0) << plan.err;
  EXPECT_THAT(plan.out, HasSubstr("eor/cell     0x1010FFFE present"));
  EXPECT_THAT(plan.out, HasSubstr("eor/portal   0x4D4F544B missing"));
  EXPECT_THAT(plan.out, HasSubstr(std::to_string(world.plan_in_memory(0x1010).size()) + " planned"));
  EXPECT_EQ(names_in(world.dir.path()), (std::vector<std::string>{"bundle.qma", "content"}));

  const Outcome bad = world.run({"shard", "-o", "boot.qma", "--spawn", "not-hex", "bundle.qma"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err, "quillmarsh: error: invalid hex u32 \"not-hex\": invalid digit found in string\n");
  EXPECT_EQ(world.run({"shard", "bundle.qma"}).code, 2);  // neither -o nor --plan
}

TEST(Shard, SeveralBundlesFirstThatHasAFileProvidesIt) {
  const Packed world;
  ASSERT_EQ(world.run({"pack", "-o", "cells.qma", "--no-derive", "content/cell"}).code, 0);
  ASSERT_EQ(world.run({"pack", "-o", "portal.qma", "content/portal"}).code, 0);
  const Outcome run = world.run({"shard", "-o", "boot.qma", "cells.qma", "portal.qma"});
  ASSERT_EQ(run.code, 0) << run.err;
  ASSERT_EQ(world.run({"shard", "-o", "boot1.qma", "bundle.qma"}).code, 0);
  EXPECT_EQ(read_entries(world.dir / "boot.qma"), read_entries(world.dir / "boot1.qma"));
}

// A landblock info file that does not decode: a warning that names it, and with --strict a failure
// that writes nothing; --strict also fails when the spawn landblock is in none of the bundles.
TEST(Shard, UndecodableLandblockInfoWarnsAndStrictFails) {
  const World world;
  {
    const Bytes truncated = Le().u32(0xA9B4FFFE).u32(0).u32(5).take();  // five objects, none there
    std::ofstream(world.dir / "content/cell/A9B4FFFE.bin", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(truncated.data()), static_cast<std::streamsize>(truncated.size()));
  }
  const std::string warning =
      "eor/cell:0xA9B4FFFE: landblock info does not decode, its objects and buildings are left out: ";
  ASSERT_EQ(world.run({"pack", "-o", "bundle.qma", "content/portal", "content/cell"}).code, 0);
  const Outcome lenient = world.run({"shard", "-o", "boot.qma", "bundle.qma"});
  EXPECT_EQ(lenient.code, 0) << lenient.err;
  EXPECT_THAT(lenient.err, HasSubstr("quillmarsh: warning: " + warning));
  EXPECT_TRUE(std::filesystem::exists(world.dir / "boot.qma"));

  const Outcome strict = world.run({"shard", "--strict", "-o", "strict.qma", "bundle.qma"});
  EXPECT_EQ(strict.code, 1);
  EXPECT_THAT(strict.err,
              ::testing::StartsWith("quillmarsh: error: incomplete boot shard, nothing written: " + warning));
  EXPECT_FALSE(std::filesystem::exists(world.dir / "strict.qma"));

  const Outcome nowhere = world.run({"shard", "--strict", "--plan", "--spawn", "0x2030", "bundle.qma"});
  EXPECT_EQ(nowhere.code, 1);
  EXPECT_EQ(
      nowhere.err,
      "quillmarsh: error: incomplete boot shard, nothing written: eor/cell:0x2030FFFF: the spawn landblock 0x2030 "
      "is in none of the bundles\n");
  EXPECT_EQ(nowhere.out, "");
}

// What a written shard lacks and its summary are messages: on stderr, silenced by -q. The plan and
// the JSON document are data: on stdout, -q or not.
TEST(Shard, MessagesOnStderrDataOnStdout) {
  const Packed world;
  const Outcome plain = world.run({"shard", "-o", "boot.qma", "bundle.qma"});
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(plain.out, "");
  EXPECT_THAT(plain.err, ::testing::StartsWith("missing eor/portal 0x4D4F544B\nboot.qma: "));
  EXPECT_THAT(plain.err, HasSubstr(" planned files written, 1 missing from the bundle, 1 core file\n"));

  const Outcome quiet = world.run({"-q", "shard", "-o", "quiet.qma", "bundle.qma"});
  ASSERT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(slurp(world.dir / "quiet.qma"), slurp(world.dir / "boot.qma"));

  const Outcome plan = world.run({"shard", "--plan", "-q", "bundle.qma"});
  ASSERT_EQ(plan.code, 0) << plan.err;
  EXPECT_THAT(plan.out, HasSubstr("eor/portal   0x4D4F544B missing\n"));
  EXPECT_EQ(plan.err, "");
  const Outcome json = world.run({"shard", "--json", "-q", "-o", "json.qma", "bundle.qma"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out)["missing"].size(), 1U);
  EXPECT_EQ(json.err, "");
}

// --radius plans the (2R+1)^2 neighbourhood the library plans; past the grid's reach it is a usage error.
TEST(Shard, RadiusWidensThePlan) {
  const Packed world;
  for (const unsigned radius : {0U, 2U}) {
    const Outcome run = world.run({"shard", "--json", "--plan", "--radius", std::to_string(radius), "bundle.qma"});
    ASSERT_EQ(run.code, 0) << run.err;
    const auto report = nlohmann::json::parse(run.out);
    std::set<Key> planned = keys_of(report["present"]);
    const std::set<Key> missing = keys_of(report["missing"]);
    planned.insert(missing.begin(), missing.end());
    EXPECT_EQ(planned, world.plan_in_memory(0xA9B4, radius)) << "radius " << radius;
    EXPECT_EQ(planned.contains({"eor/cell", 0xABB6FFFF}), radius == 2);
  }
  for (const std::string radius : {"256", "-1", "x"}) {
    const Outcome run = world.run({"shard", "--plan", "--radius", radius, "bundle.qma"});
    EXPECT_EQ(run.code, 2) << radius;
    EXPECT_THAT(run.err, ::testing::StartsWith("quillmarsh: error: ")) << radius;
    EXPECT_EQ(run.out, "") << radius;
  }
}

}  // namespace
}  // namespace quillmarsh::testing
