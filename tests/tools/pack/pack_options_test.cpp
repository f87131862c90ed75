// tools::pack's compression level and its list of what it left out.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "quillmarsh/dat/archive.hpp"
#include "quillmarsh/tools/pack.hpp"
#include "quillmarsh/tools/synthetic_content.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillmarsh;
using namespace quillmarsh::tools;

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// Every entry's type id and content, by (namespace, id).
std::map<std::pair<std::string, std::uint32_t>, std::pair<std::uint32_t, Bytes>> contents(const fs::path& archive) {
  std::map<std::pair<std::string, std::uint32_t>, std::pair<std::uint32_t, Bytes>> out;
  auto reader = dat::QmaReader::open(archive);
  EXPECT_TRUE(reader) << reader.error().to_string();
  if (!reader) return out;
  for (std::uint32_t i = 0; i < reader->header().entry_count; ++i) {
    auto entry = reader->entry_at(i);
    EXPECT_TRUE(entry);
    auto data = reader->read_entry_data(*entry);
    EXPECT_TRUE(data);
    out[{std::string(entry->namespace_.label()), entry->file_id}] = {entry->type_id, std::move(*data)};
  }
  return out;
}

struct Content {
  quillmarsh::testing::TempDir dir;
  SyntheticContent content = generate_synthetic_content({});
  SyntheticContentFiles files;
  Content() {
    auto written = write_synthetic_content(content, dir / "content");
    EXPECT_TRUE(written) << written.error().to_string();
    if (written) files = *written;
  }
};

// A higher level compresses at least as well and holds the same entries; the workers compress at the
// level too (the archive is the same at any thread count). Levels outside 1..19 are refused before
// anything is written.
TEST(PackLevel, ChangesOnlyHowSmallTheArchiveIs) {
  const Content c;
  PackOptions options;
  options.inputs = {c.files.portal_dir, c.files.cell_dir};
  std::map<int, std::uint64_t> sizes;
  for (const int level : {3, 19, 1}) {
    options.level = level;
    options.output = c.dir / ("level" + std::to_string(level) + ".qma");
    auto summary = pack(options);
    ASSERT_TRUE(summary) << summary.error().to_string();
    sizes[level] = summary->bytes_out;
  }
  EXPECT_LE(sizes[19], sizes[3]);
  EXPECT_NE(file_bytes(c.dir / "level19.qma"), file_bytes(c.dir / "level3.qma"));
  const auto reference = contents(c.dir / "level3.qma");
  ASSERT_GT(reference.size(), 200U);
  EXPECT_EQ(contents(c.dir / "level19.qma"), reference);
  EXPECT_EQ(contents(c.dir / "level1.qma"), reference);

  options.level = 19;
  options.jobs = 3;
  options.output = c.dir / "level19-jobs3.qma";
  ASSERT_TRUE(pack(options));
  EXPECT_EQ(file_bytes(options.output), file_bytes(c.dir / "level19.qma"));

  for (const int level : {0, 20, -3}) {
    options.level = level;
    options.output = c.dir / "refused.qma";
    auto refused = pack(options);
    ASSERT_FALSE(refused) << level;
    EXPECT_EQ(refused.error().to_string(),
              "cannot compress at level " + std::to_string(level) + ": levels go from 1 to 19");
    EXPECT_FALSE(fs::exists(options.output));
  }
}

// Each file a directory input skips is listed with its reason, sorted by path, names escaped; each
// pruned file by its path, or for an archive input's entry, by namespace, id and the archive. Without
// the option only the counts are kept.
TEST(PackSkips, AreListedWithTheirReasonOnlyWhenAsked) {
  const Content c;
  spit(c.files.portal_dir / "README.txt", "not content");
  spit(c.files.portal_dir / "bad\x1bname\\", "escape");
  fs::create_directory(c.files.portal_dir / "0E000123");
  PackOptions cells;
  cells.inputs = {c.files.cell_dir};
  cells.derive = false;
  cells.output = c.dir / "cells.qma";
  ASSERT_TRUE(pack(cells));

  PackOptions options;
  options.inputs = {c.files.portal_dir, cells.output};
  options.profile = ConversionProfile::Micro;
  options.output = c.dir / "micro.qma";
  auto counted = pack(options);
  ASSERT_TRUE(counted) << counted.error().to_string();
  EXPECT_TRUE(counted->skipped.empty());

  options.list_skipped = true;
  auto listed = pack(options);
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_EQ(listed->skipped_names, 3U);
  EXPECT_EQ(listed->pruned, counted->pruned);
  EXPECT_EQ(listed->pruned, c.content.portal.size() - 5 + c.content.cell.size());  // micro keeps five tables
  ASSERT_EQ(listed->skipped.size(), listed->skipped_names + listed->pruned);

  const std::string portal = c.files.portal_dir.string();
  EXPECT_EQ(listed->skipped[0].to_string(), portal + "/0E000123: not a regular file");
  EXPECT_EQ(listed->skipped[1].to_string(), portal + "/README.txt: not named as a content id");
  EXPECT_EQ(listed->skipped[2].to_string(), portal + "/bad\\x1Bname\\x5C: not named as a content id");
  std::size_t pruned_files = 0;
  std::size_t pruned_entries = 0;
  for (std::size_t i = 3; i < listed->skipped.size(); ++i) {
    const PackSkip& skip = listed->skipped[i];
    EXPECT_EQ(skip.reason, "pruned by the micro profile");
    if (skip.entry) {
      ++pruned_entries;
      EXPECT_EQ(skip.path, cells.output);
      EXPECT_EQ(skip.entry->first, "eor/cell");
      EXPECT_TRUE(c.content.cell.contains(skip.entry->second));
    } else {
      ++pruned_files;
      EXPECT_EQ(skip.path.parent_path(), c.files.portal_dir);
      EXPECT_EQ(pruned_entries, 0U) << "inputs in order";
    }
  }
  EXPECT_EQ(pruned_files, c.content.portal.size() - 5);
  EXPECT_EQ(pruned_entries, c.content.cell.size());
  const auto first_cell = c.content.cell.begin()->first;
  EXPECT_EQ(listed->skipped[3 + pruned_files].to_string(),
            fmt::format("eor/cell:0x{:08X} in {}: pruned by the micro profile", first_cell, cells.output.string()));
}

// In a tree, a file outside every namespace directory and a link to a directory are listed too.
TEST(PackSkips, TreeInputsSayWhereAFileIsOutOfPlace) {
  quillmarsh::testing::TempDir dir;
  const fs::path tree = dir / "tree";
  fs::create_directories(tree / "a");
  fs::create_directories(dir / "elsewhere");
  spit(tree / "a" / "0E000001", "one");
  spit(tree / "a" / "notes.txt", "not content");
  spit(tree / "0E000003", "at the top");
  fs::create_directory_symlink(dir / "elsewhere", tree / "linked");
  PackOptions options;
  options.inputs = {tree};
  options.tree = true;
  options.derive = false;
  options.list_skipped = true;
  options.output = dir / "tree.qma";
  auto summary = pack(options);
  ASSERT_TRUE(summary) << summary.error().to_string();
  EXPECT_EQ(summary->skipped_names, 2U);  // the link is no file, and not counted as one
  std::vector<std::string> lines;
  for (const PackSkip& skip : summary->skipped) lines.push_back(skip.to_string());
  EXPECT_EQ(lines, (std::vector<std::string>{(tree / "0E000003").string() + ": not in a namespace directory",
                                             (tree / "a" / "notes.txt").string() + ": not named as a content id",
                                             (tree / "linked").string() + ": a link to a directory, not followed"}));
}

}  // namespace
