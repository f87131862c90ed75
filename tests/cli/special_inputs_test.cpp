// End-to-end: inputs that are not regular files. A FIFO without a writer would block a reader forever,
// and /dev/zero would be read without end; every command refuses both at once, naming the input. Each
// run has a time limit, so that a hang fails the test instead of stalling the suite.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "cli_test_support.hpp"

namespace quillmarsh::testing {
namespace {

using ::testing::HasSubstr;

// Runs the program as World::run does, killed after 30 seconds (exit status 137).
Outcome run_limited(const World& world, const std::vector<std::string>& args) {
  return quillmarsh(args, world.dir.path(), RunSetup{.stdout_path = {}, .kill_after_seconds = 30});
}

TEST(SpecialInputs, FifosAndDevicesAreRefusedWithoutBlocking) {
  const World world;
  ASSERT_EQ(world.run({"pack", "-o", "bundle.qma", "content/portal"}).code, 0);
  ASSERT_EQ(::mkfifo((world.dir / "fifo").c_str(), 0600), 0);  // nothing ever writes to it
  std::filesystem::create_symlink("/dev/zero", world.dir / "zero");

  const std::vector<std::vector<std::string>> commands = {
      {"ls", "@"},
      {"cat", "@", "eor/portal", "0E000002"},
      {"verify", "@"},
      {"info", "@"},
      {"extract", "@", "-C", "out"},
      {"inspect", "texture", "@"},
      {"inspect", "texture", "@", "06000001"},
      {"shard", "--plan", "@"},
      {"spells", "--table", "@", "-o", "spells.json"},
      {"spells", "@", "-o", "spells.json"},
      {"pack", "-o", "out.qma", "@"},
  };
  for (const std::string input : {"fifo", "zero"}) {
    for (auto args : commands) {
      std::replace(args.begin(), args.end(), std::string("@"), input);
      const std::string name = ::testing::PrintToString(args);
      const Outcome run = run_limited(world, args);
      EXPECT_EQ(run.code, 1) << name << run.err;
      EXPECT_THAT(run.err, HasSubstr(input + ": not a regular file")) << name;
      EXPECT_FALSE(std::filesystem::exists(world.dir / "out.qma")) << name;
      EXPECT_FALSE(std::filesystem::exists(world.dir / "spells.json")) << name;
    }
  }
}

// A directory where a file is read whole is refused with a message that names it.
TEST(SpecialInputs, ADirectoryGivenAsAFileIsNamed) {
  const World world;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"inspect", "texture", "content/portal"},
                                               std::vector<std::string>{"spells", "--table", "content/portal"}}) {
    const Outcome run = run_limited(world, args);
    EXPECT_EQ(run.code, 1) << ::testing::PrintToString(args);
    EXPECT_THAT(run.err, HasSubstr("cannot read content/portal: not a regular file")) << ::testing::PrintToString(args);
  }
}

// The type manifest of an extracted tree is read by extract (an earlier one's rows are kept) and by
// pack --tree: a FIFO or a link to /dev/zero in its place is refused, naming it.
TEST(SpecialInputs, ATreeManifestThatIsNotARegularFileIsRefused) {
  const World world;
  ASSERT_EQ(world.run({"pack", "-o", "bundle.qma", "content/portal"}).code, 0);
  ASSERT_EQ(world.run({"extract", "bundle.qma", "-C", "tree"}).code, 0);
  const std::filesystem::path manifest = world.dir / "tree" / ".quillmarsh-types.json";
  for (const bool fifo : {true, false}) {
    std::filesystem::remove(manifest);
    if (fifo) {
      ASSERT_EQ(::mkfifo(manifest.c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink("/dev/zero", manifest);
    }
    const Outcome packed = run_limited(world, {"pack", "--tree", "-o", "out.qma", "tree"});
    EXPECT_EQ(packed.code, 1) << packed.err;
    EXPECT_THAT(packed.err, HasSubstr("cannot read tree/.quillmarsh-types.json: not a regular file"));
    EXPECT_FALSE(std::filesystem::exists(world.dir / "out.qma"));

    const Outcome extracted = run_limited(world, {"extract", "bundle.qma", "-C", "tree"});
    EXPECT_EQ(extracted.code, 1) << extracted.err;
    EXPECT_THAT(extracted.err, HasSubstr(fifo ? "cannot read tree/.quillmarsh-types.json: not a regular file"
                                              : "refusing to read tree/.quillmarsh-types.json: it is a symbolic link"));
  }
}

}  // namespace
}  // namespace quillmarsh::testing
