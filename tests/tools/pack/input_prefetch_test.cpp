#include "tools/pack/input_prefetch.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support.hpp"

namespace quillmarsh::tools::packing {
namespace {

// Enough files to fill the read-ahead queue several times, one of them missing: every file comes out
// once, in order, with the missing one's error in its place.
TEST(InputPrefetcher, HandsOutEveryFileInOrderWithErrorsInPlace) {
  testing::TempDir dir;
  const std::size_t count = InputPrefetcher::MAX_FILES * 3 + 7;
  const std::size_t missing = count / 2;
  std::vector<InputFile> files;
  for (std::size_t i = 0; i < count; ++i) {
    const auto path = dir / std::to_string(i);
    if (i != missing) std::ofstream(path, std::ios::binary) << "file " << i;
    files.push_back(InputFile{"eor/portal", static_cast<std::uint32_t>(i), 0, path});
  }
  InputPrefetcher ahead(files);
  for (std::size_t i = 0; i < count; ++i) {
    auto bytes = ahead.next();
    if (i == missing) {
      ASSERT_FALSE(bytes);
      ASSERT_NE(bytes.error().get_if<ToolError::DatRead>(), nullptr);
      EXPECT_EQ(bytes.error().get_if<ToolError::DatRead>()->id, i);
      continue;
    }
    ASSERT_TRUE(bytes) << i;
    const std::string expected = "file " + std::to_string(i);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), expected);
  }
}

// Dropped halfway, the prefetcher stops its thread without handing out the rest.
TEST(InputPrefetcher, StopsWhenDroppedEarly) {
  testing::TempDir dir;
  std::vector<InputFile> files;
  for (std::uint32_t i = 0; i < 1000; ++i) {
    const auto path = dir / std::to_string(i);
    std::ofstream(path) << i;
    files.push_back(InputFile{"eor/cell", i, 0, path});
  }
  InputPrefetcher ahead(files);
  auto first = ahead.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::string(first->begin(), first->end()), "0");
}

}  // namespace
}  // namespace quillmarsh::tools::packing
