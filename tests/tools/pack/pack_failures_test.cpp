// tools::pack where something goes wrong: an input that shrinks, one file in two inputs, an archive
// input with an entry no reader can trust, an archive that cannot be written. Each is an error that
// names what it concerns, and no output (temporary or final) is left behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "pack_test_support.hpp"
#include "quillmarsh/dat/archive.hpp"
#include "quillmarsh/tools/pack.hpp"
#include "test_support.hpp"
#include "tools/pack/pack_inputs.hpp"

namespace quillmarsh::tools {
namespace {

namespace fs = std::filesystem;
using quillmarsh::testing::TempDir;

void write_bytes(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Everything in `dir` (not below it), by name.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The length was taken when the file was opened; a file cut short since then is reported as such.
TEST(PackFailures, AnInputThatShrinksWhileReadIsNamedAsEndingEarly) {
  TempDir dir;
  const fs::path path = dir / "0E000002";
  write_bytes(path, Bytes(packing::STREAM_THRESHOLD + 10, 1));
  const packing::InputFile file{"eor/portal", 0x0E000002, 0, path};
  auto content = packing::read_input_content(file);
  ASSERT_TRUE(content && content->large);
  fs::resize_file(path, 1000);
  Bytes piece(4096);
  auto read = packing::read_large_piece(file, *content->large, 0, std::span(piece).first(500));
  EXPECT_TRUE(read);  // what is left reads as before
  read = packing::read_large_piece(file, *content->large, content->size - piece.size(), piece);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(),
            "cannot read content file " + path.string() + ": it ended early (it shrank while being packed)");
}

// One (namespace, id) from two inputs: the error names the file or archive each came from.
TEST(PackFailures, OneFileInTwoInputsNamesBoth) {
  TempDir dir;
  write_bytes(dir / "a" / "0E000002", Bytes(10, 1));
  write_bytes(dir / "a" / "0E000003", Bytes(10, 1));
  write_bytes(dir / "b" / "0E000002", Bytes(20, 2));
  ASSERT_TRUE(pack(options_for(dir / "a.qma", {dir / "a"})));

  struct Case {
    std::vector<fs::path> inputs;
    std::string first;
  };
  const Case cases[] = {
      {{dir / "a", dir / "b"}, (dir / "a" / "0E000002").string()},
      {{dir / "a.qma", dir / "b"}, (dir / "a.qma").string()},
  };
  for (const Case& c : cases) {
    auto packed = pack(options_for(dir / "out.qma", c.inputs));
    ASSERT_FALSE(packed);
    EXPECT_EQ(packed.error().to_string(),
              "two inputs hold eor/portal:0x0E000002: " + c.first + " and " + (dir / "b" / "0E000002").string());
    EXPECT_FALSE(fs::exists(dir / "out.qma"));
  }
}

// An archive input whose entry is stored at offset 0 (over the header) is refused, naming the entry,
// rather than copied.
TEST(PackFailures, AnArchiveInputEntryOutsideTheDataAreaIsRefused) {
  TempDir dir;
  write_bytes(dir / "a" / "0E000002", Bytes(100, 1));
  ASSERT_TRUE(pack(options_for(dir / "a.qma", {dir / "a"})));
  {
    auto reader = dat::QmaReader::open(dir / "a.qma");
    ASSERT_TRUE(reader);
    // The record's stored offset follows the 32-byte namespace and the two ids.
    std::fstream file(dir / "a.qma", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(reader->header().index_offset + 40));
    const char zero[8] = {};
    file.write(zero, sizeof zero);
  }
  ASSERT_TRUE(dat::QmaReader::open(dir / "a.qma")) << "the reader itself must accept it for this test";
  auto packed = pack(options_for(dir / "out.qma", {dir / "a.qma"}));
  ASSERT_FALSE(packed);
  const std::string expected = "cannot pack entry eor/portal:0x0E000002 of " + (dir / "a.qma").string() +
                               ": stored range out of bounds: offset 0 + comp_size ";
  EXPECT_EQ(packed.error().to_string().substr(0, expected.size()), expected);
  EXPECT_FALSE(fs::exists(dir / "out.qma"));
}

// The archive cannot be written (here the file-size limit bites, as a full disk would): in the blobs,
// or only in the index. The error names the archive and the system's reason; nothing is left.
TEST(PackFailures, AnArchiveThatCannotBeWrittenIsNamedWithTheReason) {
  TempDir dir;
  const std::size_t blob = 60000;
  write_bytes(dir / "in" / "0E000002", noise(blob, 1));  // stored raw
  const fs::path out_dir = dir / "out";
  fs::create_directories(out_dir);
  for (const rlim_t limit : {rlim_t{1000}, rlim_t{dat::QMA_HEADER_SIZE + blob + 10}}) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit rl{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &rl);
      auto packed = pack(options_for(out_dir / "out.qma", {dir / "in"}));
      const std::string text = packed ? std::string("success") : packed.error().to_string();
      const ssize_t written = ::write(fds[1], text.data(), text.size());
      ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(text, "cannot write " + (out_dir / "out.qma").string() + ": " + std::strerror(EFBIG));
    EXPECT_TRUE(names_in(out_dir).empty());
  }
}

// A file of the streaming size is packed without being held, and reads back whole, at any thread count.
TEST(PackFailures, ALargeInputIsStreamedAndReadsBack) {
  TempDir dir;
  Bytes big(packing::STREAM_THRESHOLD + 12345);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>((i / 999) % 5);
  write_bytes(dir / "in" / "0E000002", big);
  write_bytes(dir / "in" / "0E000001", Bytes(30, 3));
  write_bytes(dir / "in" / "0E000003", Bytes(30, 4));
  std::string first;
  for (const unsigned jobs : {1U, 2U}) {
    auto options = options_for(dir / "out.qma", {dir / "in"});
    options.jobs = jobs;
    auto packed = pack(options);
    ASSERT_TRUE(packed) << packed.error().to_string();
    EXPECT_EQ(packed->bytes_in, big.size() + 60);
    auto reader = dat::QmaReader::open(dir / "out.qma");
    ASSERT_TRUE(reader);
    auto back = reader->get_file_in_namespace("eor/portal", 0x0E000002);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == big);
    auto entry = reader->find_entry_in_namespace("eor/portal", 0x0E000002);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->compressed());
  }
}

}  // namespace
}  // namespace quillmarsh::tools
