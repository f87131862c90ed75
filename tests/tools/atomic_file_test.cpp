#include "quillmarsh/tools/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

bool is_null_device(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
}

// An output path never loses its link or special file. Each case lays out the directory, writes "new"
// to `output` and says where it lands or why it is refused; the links are checked to be links still.
TEST_F(AtomicFileTest, WritesThroughLinksAndRefusesOutputsThatAreNotRegularFiles) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // name -> text, made in the directory
    std::vector<std::string> directories;
    std::vector<std::string> fifos;
    std::string output;    // relative to the directory, or absolute
    std::string lands_in;  // the file that then holds "new", relative; empty: a refusal
    std::string error;     // the refusal, with <dir> for the directory
  };
  const std::vector<Case> cases = {
      {"a regular file", {}, {}, {}, "out", "out", ""},
      {"a link to a file", {{"link", "target"}}, {}, {}, "link", "target", ""},
      {"a chain of links, relative to each one's directory",
       {{"link", "sub/hop"}, {"sub/hop", "../real/target"}},
       {"sub", "real"},
       {},
       "link",
       "real/target",
       ""},
      {"a dangling link", {{"link", "created"}}, {}, {}, "link", "created", ""},
      {"a directory", {}, {"dir"}, {}, "dir", "", "output path <dir>/dir is a directory"},
      {"a link to a directory", {{"link", "dir"}}, {"dir"}, {}, "link", "", "output path <dir>/link is a directory"},
      {"a FIFO", {}, {}, {"fifo"}, "fifo", "", "output path <dir>/fifo is a FIFO, not a regular file"},
      {"a link to a FIFO",
       {{"link", "fifo"}},
       {},
       {"fifo"},
       "link",
       "",
       "output path <dir>/link is a FIFO, not a regular file"},
      {"a device", {}, {}, {}, "/dev/zero", "", "output path /dev/zero is a character device, not a regular file"},
      {"a loop of links",
       {{"a", "b"}, {"b", "a"}},
       {},
       {},
       "a",
       "",
       "cannot write <dir>/a: Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    for (const auto& d : c.directories) std::filesystem::create_directories(dir / d);
    for (const auto& f : c.fifos) ASSERT_EQ(::mkfifo((dir / f).c_str(), 0600), 0);
    for (const auto& [name, text] : c.links) std::filesystem::create_symlink(text, dir / name);
    // Every file that takes the output exists beforehand, but the one a dangling link names.
    if (!c.lands_in.empty() && c.lands_in != "created") std::ofstream(dir / c.lands_in) << "old";
    const std::filesystem::path output = c.output.starts_with('/') ? std::filesystem::path(c.output) : dir / c.output;
    watcher_.created.clear();

    ::alarm(20);  // a FIFO opened for writing would wait for a reader: fail rather than hang
    auto checked = check_output_path(output);
    auto written = write_file_atomically(output, "new");
    ::alarm(0);
    if (c.lands_in.empty()) {
      ASSERT_FALSE(written);
      std::string want = c.error;
      if (auto at = want.find("<dir>"); at != std::string::npos) want.replace(at, 5, dir.path().string());
      EXPECT_EQ(written.error().to_string(), want);
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().to_string(), want);
      EXPECT_TRUE(watcher_.created.empty()) << "refused before any temporary file";
    } else {
      ASSERT_TRUE(written) << written.error().to_string();
      EXPECT_TRUE(checked);
      EXPECT_EQ(read_text(dir / c.lands_in), "new");
      ASSERT_EQ(watcher_.created.size(), 1U);
      EXPECT_TRUE(std::filesystem::equivalent(watcher_.created[0].parent_path(), (dir / c.lands_in).parent_path()))
          << "beside the final target: " << watcher_.created[0];
    }
    for (const auto& [name, text] : c.links) {
      EXPECT_TRUE(std::filesystem::is_symlink(dir / name)) << name;
      EXPECT_EQ(std::filesystem::read_symlink(dir / name), text) << name;
    }
    for (const auto& f : c.fifos) EXPECT_TRUE(std::filesystem::is_fifo(dir / f)) << f;
  }
}

// /dev/null, named or through a link, takes the bytes as they are: no temporary file, no rename (as
// root a rename would replace the device node for everyone).
TEST_F(AtomicFileTest, WritesStraightToDevNull) {
  std::filesystem::create_symlink("/dev/null", dir_ / "nothing");
  for (const std::filesystem::path& output : {std::filesystem::path("/dev/null"), dir_ / "nothing"}) {
    auto file = AtomicFile::create(output);
    ASSERT_TRUE(file) << file.error().to_string();
    EXPECT_TRUE(file->written_straight());
    EXPECT_EQ(::write(file->descriptor(), "bytes", 5), 5);
    EXPECT_TRUE(file->commit());
    ASSERT_TRUE(write_file_atomically(output, "more"));
  }
  EXPECT_TRUE(watcher_.created.empty());
  EXPECT_TRUE(is_null_device("/dev/null"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "nothing"));

  // A dropped output leaves /dev/null alone too.
  { ASSERT_TRUE(AtomicFile::create("/dev/null")); }
  EXPECT_TRUE(is_null_device("/dev/null"));

  // The archive writer, which rewrites its header at offset 0, works on it as well.
  SyntheticContentOptions generate;
  const auto files = write_synthetic_content(generate_synthetic_content(generate), dir_ / "content");
  ASSERT_TRUE(files);
  PackOptions options;
  options.output = "/dev/null";
  options.inputs = {files->portal_dir};
  auto packed = pack(options);
  ASSERT_TRUE(packed) << packed.error().to_string();
  EXPECT_GT(packed->files_written, 0U);
  EXPECT_EQ(packed->bytes_out, 0U);  // a device has no size to report
  EXPECT_TRUE(is_null_device("/dev/null"));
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
