/*
 * Checks the file-descriptor helpers by writing, patching and reading back a temporary file, and
 * by provoking failures to see that each error keeps the OS errno and its strerror text. write_all
 * advances a position the caller owns, while the offset-based calls leave both that position and
 * the descriptor's cursor alone.
 */
#include "common/internal/fd_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "test_support.hpp"

namespace quillmarsh::internal {
namespace {

using quillmarsh::testing::TempDir;

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FdIo, WritesAtTheCursorAndAtOffsets) {
  TempDir dir;
  const int fd = open_retrying((dir / "f").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string text = "hello, world";
  std::uint64_t pos = 0;
  // write_all adds the bytes written to pos: 12 after "hello, world".
  ASSERT_TRUE(write_all(fd, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), pos));
  EXPECT_EQ(pos, text.size());
  // Overwrites offset 7, the 'w', with 'J'.
  ASSERT_TRUE(pwrite_all(fd, ByteView(reinterpret_cast<const std::uint8_t*>("J"), 1), 7));
  // pwrite leaves the cursor where write left it.
  ASSERT_TRUE(write_all(fd, ByteView(reinterpret_cast<const std::uint8_t*>("!"), 1), pos));
  ::close(fd);
  EXPECT_EQ(contents(dir / "f"), "hello, Jorld!");

  const int in = open_retrying((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(in, 0);
  std::array<std::uint8_t, 5> word{};
  ASSERT_TRUE(pread_exact(in, word, 7));
  EXPECT_EQ(std::string(word.begin(), word.end()), "Jorld");
  EXPECT_TRUE(pread_exact(in, std::span<std::uint8_t>(), 1000));  // nothing to read succeeds anywhere
  // From offset 10 only "ld!" remains, 3 bytes for a 5-byte buffer, so the read fails short.
  auto past_end = pread_exact(in, word, 10);
  ASSERT_FALSE(past_end);
  EXPECT_EQ(past_end.error().message, "failed to fill whole buffer");
  ::close(in);
}

TEST(FdIo, FailuresKeepTheErrnoAndItsMessage) {
  TempDir dir;
  // The parent directory is missing; the call returns -1 and leaves errno at ENOENT.
  EXPECT_EQ(open_retrying((dir / "missing" / "f").c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);

  // Opened read-only, so the write below must fail with EBADF.
  const int fd = open_retrying((dir / "r").c_str(), O_CREAT | O_RDONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::uint64_t pos = 0;
  const std::uint8_t byte = 1;
  auto written = write_all(fd, ByteView(&byte, 1), pos);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().os_errno, EBADF);
  EXPECT_EQ(written.error().message, std::strerror(EBADF));
  // A failed write leaves the caller's position unchanged.
  EXPECT_EQ(pos, 0U);
  EXPECT_FALSE(pwrite_all(fd, ByteView(&byte, 1), 0));
  ::close(fd);
}

TEST(FdIo, ErrnoMessageIsTheSystemText) {
  // Includes 0 and an out-of-range 9999: the message must match strerror even for those.
  for (const int err : {ENOENT, EACCES, ENOSPC, EINTR, 0, 9999}) {
    EXPECT_EQ(errno_message(err), std::strerror(err)) << err;
  }
}

}  // namespace
}  // namespace quillmarsh::internal
