// tools::diff_content: added, removed and changed files in (namespace, id) order, hashes from content
// digests when the archives have them, and inputs of different kinds compared alike.
#include "quillmarsh/tools/content_diff.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "quillmarsh/dat/archive.hpp"
#include "test_support.hpp"

namespace quillmarsh::tools {
namespace {

namespace fs = std::filesystem;
using quillmarsh::testing::TempDir;

struct File {
  std::string namespace_;
  std::uint32_t id;
  std::uint32_t type_id;
  std::string content;
};

// Entries in index order; compressed entries hold their content many times over so that they compress.
void write_archive(const fs::path& path, const std::vector<File>& files, bool digests) {
  auto writer = dat::QmaStreamWriter::create(path);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->set_content_digests(digests));
  for (const File& f : files) {
    ASSERT_TRUE(writer->add(f.namespace_, f.id, f.type_id, Bytes(f.content.begin(), f.content.end())));
  }
  ASSERT_TRUE(std::move(*writer).finish());
}

// Overwrites the start of an entry's stored bytes: a compressed entry then no longer decodes.
void break_entry(const fs::path& archive, std::string_view namespace_, std::uint32_t id) {
  std::uint64_t offset = 0;
  {
    auto reader = dat::QmaReader::open(archive);
    ASSERT_TRUE(reader);
    auto entry = reader->find_entry_in_namespace(namespace_, id);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->compressed());
    offset = entry->offset;
  }
  std::fstream file(archive, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write("\xFF\xFF\xFF\xFF", 4);
}

std::string line_of(const ContentDifference& d) {
  const char* kind = d.kind == DifferenceKind::Added ? "A" : d.kind == DifferenceKind::Removed ? "D" : "M";
  std::string line = fmt::format("{} {} {:08X}", kind, d.namespace_, d.id);
  if (d.kind == DifferenceKind::Changed) {
    line += fmt::format(" {:X}->{:X}{}", *d.type_a, *d.type_b, d.content_differs ? " content" : "");
  }
  return line;
}

struct Collected {
  std::vector<std::string> lines;
  ContentDiffSummary summary;
};

Collected diff(const fs::path& a, const fs::path& b) {
  Collected out;
  auto summary = diff_content(a, b, [&](const ContentDifference& d) { out.lines.push_back(line_of(d)); });
  EXPECT_TRUE(summary) << summary.error().to_string();
  if (summary) out.summary = *summary;
  return out;
}

const std::vector<File> BEFORE = {
    {"eor/cell", 1, 0xFD, "cell"},
    {"eor/portal", 0x0E000001, 0x0E, "same"},
    {"eor/portal", 0x0E000002, 0x0E, "old"},
    {"eor/portal", 0x0E000003, 0x0E, "gone"},
    {"eor/portal", 0x0E000005, 0x0E, "retyped"},
};
const std::vector<File> AFTER = {
    {"eor/cell", 1, 0xFD, "cell"},
    {"eor/portal", 0x0E000001, 0x0E, "same"},
    {"eor/portal", 0x0E000002, 0x0E, "new"},
    {"eor/portal", 0x0E000004, 0x0E, "added"},
    {"eor/portal", 0x0E000005, 0x09, "retyped"},
    {"mods", 1, 0x01, "mod"},
};

struct DigestCase {
  bool a;
  bool b;
};

class ContentDiffDigests : public ::testing::TestWithParam<DigestCase> {};

// The same differences whichever side has a digest; only files both digests record skip the content.
TEST_P(ContentDiffDigests, ReportsEachDifferenceInKeyOrder) {
  TempDir dir;
  write_archive(dir / "a.qma", BEFORE, GetParam().a);
  write_archive(dir / "b.qma", AFTER, GetParam().b);
  const Collected result = diff(dir / "a.qma", dir / "b.qma");
  EXPECT_EQ(result.lines, (std::vector<std::string>{
                              "M eor/portal 0E000002 E->E content",  // same size, other bytes
                              "D eor/portal 0E000003",
                              "A eor/portal 0E000004",
                              "M eor/portal 0E000005 E->9",  // the type id alone
                              "A mods 00000001",
                          }));
  const ContentDiffSummary& s = result.summary;
  EXPECT_EQ(std::make_tuple(s.added, s.removed, s.changed, s.common), std::make_tuple(2U, 1U, 2U, 4U));
  EXPECT_EQ(s.digest_a, GetParam().a);
  EXPECT_EQ(s.digest_b, GetParam().b);
  EXPECT_EQ(s.by_digest, GetParam().a && GetParam().b ? 4U : 0U);
  EXPECT_FALSE(s.equal());

  const Collected same = diff(dir / "b.qma", dir / "b.qma");
  EXPECT_TRUE(same.lines.empty());
  EXPECT_TRUE(same.summary.equal());
}

INSTANTIATE_TEST_SUITE_P(Sides, ContentDiffDigests,
                         ::testing::Values(DigestCase{false, false}, DigestCase{true, false}, DigestCase{true, true}));

// With digests on both sides nothing is decompressed: an entry whose frame is broken still compares
// by its recorded hash. Without a digest the entry must be read, and the failure names it.
TEST(ContentDiff, DigestsSpareReadingEntries) {
  TempDir dir;
  const std::string text(400, 'q');
  const std::vector<File> files = {{"eor/portal", 0x0E000002, 0x0E, text}, {"eor/portal", 0x0E000003, 0x0E, "x"}};
  write_archive(dir / "a.qma", files, true);
  write_archive(dir / "b.qma", files, true);
  write_archive(dir / "plain.qma", files, false);
  break_entry(dir / "b.qma", "eor/portal", 0x0E000002);
  break_entry(dir / "plain.qma", "eor/portal", 0x0E000002);

  const Collected by_digest = diff(dir / "a.qma", dir / "b.qma");
  EXPECT_TRUE(by_digest.summary.equal());
  EXPECT_EQ(by_digest.summary.by_digest, 2U);

  auto failed = diff_content(dir / "a.qma", dir / "plain.qma", [](const ContentDifference&) {});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().to_string().find("cannot read eor/portal:0x0E000002 of " + (dir / "plain.qma").string()),
            std::string::npos)
      << failed.error().to_string();
}

// A content directory compares with the archive packed from it; its files carry their kind codes.
TEST(ContentDiff, DirectoryAgainstArchive) {
  TempDir dir;
  fs::create_directories(dir / "portal");
  std::ofstream(dir / "portal" / "0E000001.bin") << "one";
  std::ofstream(dir / "portal" / "0E000002.bin") << "two";
  write_archive(dir / "a.qma", {{"eor/portal", 0x0E000001, 0x0E, "one"}, {"eor/portal", 0x0E000002, 0x0E, "two"}},
                false);
  EXPECT_TRUE(diff(dir / "portal", dir / "a.qma").summary.equal());
  std::ofstream(dir / "portal" / "0E000002.bin") << "TWO";
  EXPECT_EQ(diff(dir / "a.qma", dir / "portal").lines,
            (std::vector<std::string>{"M eor/portal 0E000002 E->E content"}));

  auto missing = diff_content(dir / "a.qma", dir / "nothing.qma", [](const ContentDifference&) {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().to_string().find("nothing.qma"), std::string::npos);
}

// An index out of order would make the merge report files that are there as added and removed: the
// comparison refuses it instead.
TEST(ContentDiff, RefusesAnIndexOutOfOrder) {
  TempDir dir;
  write_archive(dir / "a.qma", {{"eor/portal", 1, 0x0E, "one"}, {"eor/portal", 2, 0x0E, "two"}}, false);
  std::uint64_t index = 0;
  {
    auto reader = dat::QmaReader::open(dir / "a.qma");
    ASSERT_TRUE(reader);
    index = reader->header().index_offset;
  }
  {
    // The file ids of the two index records swapped: 2, then 1.
    std::fstream file(dir / "a.qma", std::ios::binary | std::ios::in | std::ios::out);
    const std::uint32_t ids[] = {2, 1};
    for (std::size_t i = 0; i < 2; ++i) {
      file.seekp(static_cast<std::streamoff>(index + i * dat::QMA_ENTRY_SIZE + dat::NAMESPACE_SIZE));
      file.write(reinterpret_cast<const char*>(&ids[i]), sizeof ids[i]);
    }
  }
  write_archive(dir / "b.qma", {{"eor/portal", 1, 0x0E, "one"}, {"eor/portal", 2, 0x0E, "two"}}, false);
  auto refused = diff_content(dir / "a.qma", dir / "b.qma", [](const ContentDifference&) {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("its index is not in ascending order at eor/portal:0x00000001"),
            std::string::npos)
      << refused.error().to_string();
}

}  // namespace
}  // namespace quillmarsh::tools
