// tools::pack on several threads: compression workers, the write-behind buffer and the read-ahead
// thread all run here, so this is the program the ThreadSanitizer build checks packing with.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "quillmarsh/tools/pack.hpp"
#include "quillmarsh/tools/synthetic_content.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillmarsh::tools;

// Reads the whole archive in binary mode, so the comparison below is byte for byte with no newline
// translation.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PackJobs, ArchiveIsTheSameAtEveryThreadCountAndBufferSize) {
  quillmarsh::testing::TempDir dir;
  SyntheticContentOptions content_options;
  content_options.scale = 4;
  auto files = write_synthetic_content(generate_synthetic_content(content_options), dir.path() / "content");
  ASSERT_TRUE(files.has_value()) << files.error().to_string();

  struct Case {
    unsigned jobs;
    std::size_t write_buffer_bytes;
    bool read_ahead;
  };
  // Thread counts 1 to 4 against write buffers of none, 4096 bytes and 1 MiB, with read-ahead on
  // and off; the single-threaded, unbuffered case comes first and so sets the reference bytes.
  const Case cases[] = {{1, 0, false}, {1, 1 << 20, true}, {2, 0, true}, {3, 4096, true}, {4, 1 << 20, false}};
  std::string first;
  for (const Case& c : cases) {
    PackOptions options;
    // Every case writes the same path, so each pack replaces the previous archive, which is read
    // back before the next case runs.
    options.output = dir.path() / "out.qma";
    options.inputs = {files->portal_dir, files->cell_dir};
    options.jobs = c.jobs;
    options.write_buffer_bytes = c.write_buffer_bytes;
    options.read_ahead = c.read_ahead;
    auto summary = pack(options);
    ASSERT_TRUE(summary.has_value()) << summary.error().to_string();
    // More than 500 files keep several workers busy at once.
    EXPECT_GT(summary->files_written, 500U);
    const std::string bytes = file_bytes(options.output);
    if (first.empty()) {
      first = bytes;
    } else {
      EXPECT_EQ(bytes, first) << "jobs " << c.jobs << ", buffer " << c.write_buffer_bytes;
    }
  }
}

}  // namespace
