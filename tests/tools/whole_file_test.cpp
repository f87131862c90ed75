#include "quillmarsh/tools/whole_file.hpp"

#include <fcntl.h>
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

// Standard input is whatever the user gave: a pipe is read to its end, a device that never ends stops
// one byte past the limit, and a redirected file too large is refused by its size before any read.
TEST(ReadWholeDescriptor, ReadsPipesAndDevicesUpToTheLimit) {
  struct Case {
    std::string piped;
    tl::expected<std::string, std::string> want;
  };
  const Case cases[] = {
      {"", std::string()},
      {std::string(16, 'x'), std::string(16, 'x')},
      {std::string(17, 'x'),
       tl::unexpected(std::string("cannot read the pipe: more than 16 bytes, the limit for a test file"))},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], c.piped.data(), c.piped.size()), static_cast<ssize_t>(c.piped.size()));
    ::close(fds[1]);
    EXPECT_EQ(read_whole_descriptor(fds[0], "the pipe", SMALL), c.want) << c.piped.size();
    ::close(fds[0]);
  }

  const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(zero, 0);
  EXPECT_EQ(read_whole_descriptor(zero, "/dev/zero", SMALL).error(),
            "cannot read /dev/zero: more than 16 bytes, the limit for a test file");
  ::close(zero);

  TempDir dir;
  write(dir / "seventeen", 17);
  const int file = ::open((dir / "seventeen").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  EXPECT_EQ(read_whole_descriptor(file, "standard input", SMALL).error(),
            "cannot read standard input: file of 17 bytes is larger than the limit of 16 bytes for a test file");
  EXPECT_EQ(::lseek(file, 0, SEEK_CUR), 0) << "refused before any read";
  ::close(file);
}

}  // namespace
}  // namespace quillmarsh::tools
