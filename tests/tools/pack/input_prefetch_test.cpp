#include "tools/pack/input_prefetch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>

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
    EXPECT_EQ(std::string(bytes->bytes.begin(), bytes->bytes.end()), expected);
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
  EXPECT_EQ(std::string(first->bytes.begin(), first->bytes.end()), "0");
}

// A read that throws does not end the process: the file it was reading gets an error naming it, and
// the files after it are read as usual.
TEST(InputPrefetcher, AThrowingReadIsThatFilesErrorNamingIt) {
  std::vector<InputFile> files;
  for (std::uint32_t i = 0; i < 5; ++i) files.push_back(InputFile{"eor/cell", i, 0, "in/" + std::to_string(i)});
  struct Case {
    std::function<void()> raise;
    std::string message;
  };
  const Case cases[] = {
      {[] { throw std::bad_alloc(); }, "out of memory reading in/2"},
      {[] { throw std::runtime_error("broken"); }, "cannot read in/2: broken"},
  };
  for (const Case& c : cases) {
    const InputPrefetcher::ReadFile read = [&c](const InputFile& file) -> ToolResult<InputContent> {
      if (file.id == 2) c.raise();
      return InputContent{Bytes(file.id + 1, 7), std::nullopt, 0};
    };
    InputPrefetcher ahead(files, read);
    for (std::uint32_t i = 0; i < files.size(); ++i) {
      auto content = ahead.next();
      if (i == 2) {
        ASSERT_FALSE(content);
        EXPECT_EQ(content.error().to_string(), c.message);
      } else {
        ASSERT_TRUE(content) << content.error().to_string();
        EXPECT_EQ(content->bytes.size(), i + 1);
      }
    }
  }
}

// Files of the streaming size are opened, not read: their content is left in the file.
TEST(InputPrefetcher, LargeFilesAreHandedOverOpenNotRead) {
  testing::TempDir dir;
  std::ofstream(dir / "small") << "small";
  { std::ofstream(dir / "big"); }
  std::filesystem::resize_file(dir / "big", STREAM_THRESHOLD);
  const std::vector<InputFile> files = {InputFile{"eor/cell", 1, 0, dir / "small"},
                                        InputFile{"eor/cell", 2, 0, dir / "big"}};
  InputPrefetcher ahead(files);
  auto small = ahead.next();
  ASSERT_TRUE(small);
  EXPECT_EQ(small->bytes.size(), 5U);
  EXPECT_FALSE(small->large);
  auto big = ahead.next();
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->bytes.empty());
  ASSERT_TRUE(big->large);
  EXPECT_EQ(big->size, STREAM_THRESHOLD);
}

}  // namespace
}  // namespace quillmarsh::tools::packing
