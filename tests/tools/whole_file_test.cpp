#include "quillmarsh/tools/whole_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "test_support.hpp"

namespace quillmarsh::tools {
namespace {

using quillmarsh::testing::TempDir;

constexpr WholeFileKind SMALL{"a test file", 16};

void write(const std::filesystem::path& path, std::size_t size) { std::ofstream(path) << std::string(size, 'x'); }

TEST(ReadWholeFile, ReadsUpToTheLimitAndRefusesMoreNamingFileSizeAndLimit) {
  TempDir dir;
  write(dir / "sixteen", 16);
  write(dir / "seventeen", 17);
  write(dir / "empty", 0);
  EXPECT_EQ(read_whole_file(dir / "sixteen", SMALL), std::string(16, 'x'));
  EXPECT_EQ(read_whole_file(dir / "empty", SMALL), std::string());
  EXPECT_EQ(read_whole_file(dir / "seventeen", SMALL).error(),
            "cannot read " + (dir / "seventeen").string() +
                ": file of 17 bytes is larger than the limit of 16 bytes for a test file");
}

// The size fstat gives is only where reading starts: a file with more bytes than that (one that grows
// meanwhile, or a /proc file, whose size is 0) is read to its end, yet never past the limit.
TEST(ReadWholeFile, ReadsPastTheStatedSizeButNeverPastTheLimit) {
  const std::filesystem::path status = "/proc/self/status";
  ASSERT_EQ(std::filesystem::file_size(status), 0U);
  auto whole = read_whole_file(status, RECORD_FILE);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_NE(whole->find("Name:"), std::string::npos);
  EXPECT_EQ(read_whole_file(status, SMALL).error(),
            "cannot read /proc/self/status: file grew beyond the limit of 16 bytes for a test file while it was read");
}

// A device never ends and a FIFO without a writer never starts: both are refused before any read
// (the alarm turns a hang into a failure), as are directories; a missing file has the system's reason.
TEST(ReadWholeFile, RefusesAnythingButARegularFile) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  ::alarm(20);
  for (const std::filesystem::path& path :
       {dir / "fifo", dir / "zero", dir.path(), std::filesystem::path("/dev/zero")}) {
    EXPECT_EQ(read_whole_file(path, TYPE_MANIFEST_FILE).error(),
              "cannot read " + path.string() + ": not a regular file");
  }
  ::alarm(0);
  EXPECT_EQ(read_whole_file(dir / "missing", SMALL).error(),
            "cannot read " + (dir / "missing").string() + ": No such file or directory");
}

}  // namespace
}  // namespace quillmarsh::tools
