#include "quillmarsh/tools/atomic_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "quillmarsh/tools/pack.hpp"
#include "quillmarsh/tools/synthetic_content.hpp"
#include "test_support.hpp"

namespace quillmarsh::tools {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Records the temporary files; optionally plants a symbolic link at each one's name once it exists.
class Watcher final : public TempFileObserver {
 public:
  std::optional<std::filesystem::path> plant_link_to;
  std::vector<std::filesystem::path> created;
  std::vector<std::filesystem::path> finished;

  void temp_file_created(const std::filesystem::path& temp) override {
    created.push_back(temp);
    if (plant_link_to) {
      std::filesystem::remove(temp);
      std::filesystem::create_symlink(*plant_link_to, temp);
    }
  }
  void temp_file_finished(const std::filesystem::path& temp) override { finished.push_back(temp); }
};

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override { set_temp_file_observer(&watcher_); }
  void TearDown() override { set_temp_file_observer(nullptr); }

  testing::TempDir dir_;
  Watcher watcher_;
};

TEST_F(AtomicFileTest, CommitReplacesTheTargetAndLeavesNoTemporaryFile) {
  const auto target = dir_ / "out.json";
  { std::ofstream(target) << "old"; }
  ASSERT_TRUE(write_file_atomically(target, "new contents"));
  EXPECT_EQ(read_text(target), "new contents");
  ASSERT_EQ(watcher_.created.size(), 1U);
  EXPECT_EQ(watcher_.finished, watcher_.created);
  EXPECT_FALSE(std::filesystem::exists(watcher_.created[0]));
}

TEST_F(AtomicFileTest, DroppedWithoutCommitRemovesTheTemporaryFileAndKeepsTheTarget) {
  const auto target = dir_ / "out.qma";
  { std::ofstream(target) << "old"; }
  {
    auto file = AtomicFile::create(target);
    ASSERT_TRUE(file);
    ASSERT_EQ(::write(file->descriptor(), "partial", 7), 7);
    EXPECT_TRUE(std::filesystem::exists(file->temp_path()));
  }
  EXPECT_EQ(read_text(target), "old");
  ASSERT_EQ(watcher_.created.size(), 1U);
  EXPECT_FALSE(std::filesystem::exists(watcher_.created[0]));
  EXPECT_EQ(watcher_.finished, watcher_.created);
}

TEST_F(AtomicFileTest, RefusesTargetsThatNameNoFile) {
  for (const auto& target : {dir_.path(), std::filesystem::path()}) {
    auto file = AtomicFile::create(target);
    ASSERT_FALSE(file) << target;
    EXPECT_NE(file.error().get_if<ToolError::Operation>(), nullptr);
  }
  EXPECT_TRUE(watcher_.created.empty());
}

// The archive is written through the descriptor of the file created exclusively: a symbolic link
// planted at the temporary name afterwards neither receives the archive nor becomes the output.
TEST_F(AtomicFileTest, PackIntoARedirectedTemporaryNameWritesNothingThroughTheLink) {
  SyntheticContentOptions generate;
  const auto files = write_synthetic_content(generate_synthetic_content(generate), dir_ / "content");
  ASSERT_TRUE(files);
  const auto victim = dir_ / "victim";
  { std::ofstream(victim) << "precious"; }
  watcher_.plant_link_to = victim;

  PackOptions options;
  options.output = dir_ / "bundle.qma";
  options.inputs = {files->portal_dir};
  auto packed = pack(options);
  ASSERT_EQ(watcher_.created.size(), 1U);
  EXPECT_FALSE(packed);
  EXPECT_TRUE(read_text(victim) == "precious") << "the archive went through the link";
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(options.output)));
}

}  // namespace
}  // namespace quillmarsh::tools
