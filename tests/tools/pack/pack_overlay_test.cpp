// tools::pack with overlays (`replace`) and drop rules: which copy of a shared file is written and where,
// that replaced and dropped files are never read, and the counts in the summary.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "pack_test_support.hpp"
#include "quillmarsh/dat/archive.hpp"
#include "quillmarsh/tools/pack.hpp"
#include "test_support.hpp"
#include "tools/pack/pack_inputs.hpp"

namespace quillmarsh::tools {
namespace {

namespace fs = std::filesystem;
using quillmarsh::testing::TempDir;

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string file_name(std::uint32_t id) { return fmt::format("{:08X}", id); }

// Files 0x0E000001.. of `count`, each holding "<tag>-<n>" several times over (so that it compresses).
void write_files(const fs::path& dir, std::uint32_t first, std::uint32_t count, std::string_view tag) {
  fs::create_directories(dir);
  for (std::uint32_t n = first; n < first + count; ++n) {
    std::string text;
    for (int i = 0; i < 20; ++i) text += fmt::format("{}-{};", tag, n);
    write_text(dir / file_name(0x0E000000 + n), text);
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// (id -> (type id, content)) of an archive's eor/portal entries.
std::map<std::uint32_t, std::pair<std::uint32_t, std::string>> entries_of(const fs::path& archive) {
  std::map<std::uint32_t, std::pair<std::uint32_t, std::string>> out;
  auto reader = dat::QmaReader::open(archive);
  EXPECT_TRUE(reader) << archive;
  if (!reader) return out;
  for (std::uint32_t i = 0; i < reader->header().entry_count; ++i) {
    auto entry = reader->entry_at(i);
    auto data = reader->read_entry_data(*entry);
    EXPECT_TRUE(data);
    if (data) out[entry->file_id] = {entry->type_id, std::string(data->begin(), data->end())};
  }
  return out;
}

// Makes the stored frame of (eor/portal, id) undecodable: reading that entry fails from then on.
void break_entry(const fs::path& archive, std::uint32_t id) {
  std::uint64_t offset = 0;
  {
    auto reader = dat::QmaReader::open(archive);
    ASSERT_TRUE(reader);
    auto entry = reader->find_entry_in_namespace("eor/portal", id);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->compressed());
    offset = entry->offset;
  }
  std::fstream file(archive, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write("\xFF\xFF\xFF\xFF", 4);  // no longer a frame's magic
}

enum class Kind { Directory, Archive };

struct OverlayCase {
  Kind base;
  Kind mod;
  bool read_ahead;
};

class PackReplace : public ::testing::TestWithParam<OverlayCase> {};

// A base of 40 files with a mod that changes one and adds one writes exactly the archive of the edited
// whole: the changed entry keeps its place, whatever kinds of input hold the two copies.
TEST_P(PackReplace, WritesTheArchiveOfTheEditedWhole) {
  const OverlayCase& c = GetParam();
  TempDir dir;
  write_files(dir / "base", 1, 40, "base");
  write_files(dir / "mod", 5, 1, "mod");
  write_files(dir / "mod", 0x30, 1, "new");
  write_files(dir / "edited", 1, 40, "base");
  write_files(dir / "edited", 5, 1, "mod");
  write_files(dir / "edited", 0x30, 1, "new");
  ASSERT_TRUE(pack(options_for(dir / "edited.qma", {dir / "edited"})));
  auto input = [&](Kind kind, const char* name) -> fs::path {
    if (kind == Kind::Directory) return dir / name;
    const fs::path archive = dir / (std::string(name) + ".qma");
    EXPECT_TRUE(pack(options_for(archive, {dir / name})));
    return archive;
  };
  PackOptions options = options_for(dir / "out.qma", {input(c.base, "base"), input(c.mod, "mod")});
  options.read_ahead = c.read_ahead;

  auto refused = pack(options);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("two inputs hold eor/portal:0x0E000005"), std::string::npos)
      << refused.error().to_string();

  options.replace = true;
  auto summary = pack(options);
  ASSERT_TRUE(summary) << summary.error().to_string();
  EXPECT_EQ(summary->replaced, 1U);
  EXPECT_EQ(summary->files_written, 41U);
  EXPECT_EQ(summary->files_seen, 41U);  // the replaced copy was not read
  EXPECT_EQ(read_file(dir / "out.qma"), read_file(dir / "edited.qma"));
}

INSTANTIATE_TEST_SUITE_P(Inputs, PackReplace,
                         ::testing::Values(OverlayCase{Kind::Archive, Kind::Directory, true},
                                           OverlayCase{Kind::Directory, Kind::Directory, true},
                                           OverlayCase{Kind::Directory, Kind::Archive, false},
                                           OverlayCase{Kind::Directory, Kind::Archive, true},
                                           OverlayCase{Kind::Archive, Kind::Archive, true}));

// Of three inputs holding a file, the last one's copy and type id win; the other two count as replaced.
TEST(PackReplace, TheLastOfSeveralHoldersWins) {
  TempDir dir;
  write_text(dir / "a" / "0E000005", "from a");
  write_text(dir / "c" / "0E000005", "from c");
  {
    auto writer = dat::QmaStreamWriter::create(dir / "b.qma");
    ASSERT_TRUE(writer);
    const std::string b5 = "from b";
    const std::string b6 = "only b";
    ASSERT_TRUE(writer->add("eor/portal", 0x0E000005, 0x77, Bytes(b5.begin(), b5.end())));
    ASSERT_TRUE(writer->add("eor/portal", 0x0E000006, 0x0E, Bytes(b6.begin(), b6.end())));
    ASSERT_TRUE(std::move(*writer).finish());
  }
  PackOptions options = options_for(dir / "out.qma", {dir / "a", dir / "c", dir / "b.qma"});
  options.replace = true;
  auto summary = pack(options);
  ASSERT_TRUE(summary) << summary.error().to_string();
  EXPECT_EQ(summary->replaced, 2U);
  const auto entries = entries_of(dir / "out.qma");
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries.at(0x0E000005), std::make_pair(0x77U, std::string("from b")));
  EXPECT_EQ(entries.at(0x0E000006).second, "only b");
}

// Which copy wins is known before reading: a replaced entry that no longer decodes is never read.
TEST(PackReplace, AReplacedCopyIsNeverRead) {
  TempDir dir;
  write_files(dir / "base", 1, 40, "base");
  write_files(dir / "mod", 7, 1, "mod");
  ASSERT_TRUE(pack(options_for(dir / "base.qma", {dir / "base"})));
  break_entry(dir / "base.qma", 0x0E000007);
  EXPECT_FALSE(pack(options_for(dir / "plain.qma", {dir / "base.qma"})));  // the broken entry is read there

  PackOptions options = options_for(dir / "out.qma", {dir / "base.qma", dir / "mod"});
  options.replace = true;
  auto summary = pack(options);
  ASSERT_TRUE(summary) << summary.error().to_string();
  EXPECT_EQ(entries_of(dir / "out.qma").at(0x0E000007).second.substr(0, 6), "mod-7;");
}

// A replacing file too large to hold is streamed from its input into the first holder's place.
TEST(PackReplace, ALargeReplacementIsStreamed) {
  TempDir dir;
  write_files(dir / "base", 1, 3, "base");
  ASSERT_TRUE(pack(options_for(dir / "base.qma", {dir / "base"})));
  fs::create_directories(dir / "mod");
  write_text(dir / "mod" / "0E000002", "x");
  fs::resize_file(dir / "mod" / "0E000002", packing::STREAM_THRESHOLD + 5);
  for (const char* base : {"base.qma", "base"}) {
    PackOptions options = options_for(dir / "out.qma", {dir / base, dir / "mod"});
    options.replace = true;
    auto summary = pack(options);
    ASSERT_TRUE(summary) << summary.error().to_string();
    auto reader = dat::QmaReader::open(dir / "out.qma");
    ASSERT_TRUE(reader);
    auto entry = reader->find_entry_in_namespace("eor/portal", 0x0E000002);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->size, packing::STREAM_THRESHOLD + 5) << base;
    // Still in the first holder's place: between the entries around it.
    auto before = reader->find_entry_in_namespace("eor/portal", 0x0E000001);
    auto after = reader->find_entry_in_namespace("eor/portal", 0x0E000003);
    EXPECT_LT(before->offset, entry->offset);
    EXPECT_LT(entry->offset, after->offset);
  }
}

TEST(DropRule, ParsesNamespaceAndIdRangeAtTheLastColon) {
  struct Case {
    const char* text;
    std::optional<DropRule> rule;
    const char* error = "";
  };
  const Case cases[] = {
      {"eor/portal:0x06000001", DropRule{"eor/portal", {0x06000001, 0x06000001}}},
      {"eor/portal:06000001-0x060000FF", DropRule{"eor/portal", {0x06000001, 0x060000FF}}},
      {"mods:v2:0x0E000001", DropRule{"mods:v2", {0x0E000001, 0x0E000001}}},  // a label may hold ':'
      {"eor/portal", std::nullopt, "invalid drop rule \"eor/portal\": expected NAMESPACE:ID or NAMESPACE:FIRST-LAST"},
      {":0x06000001", std::nullopt, "invalid drop rule \":0x06000001\": "},
      {"eor/portal:0x2-0x1", std::nullopt, "the first id is above the last"},
      {"eor/portal:zz", std::nullopt, "invalid drop rule \"eor/portal:zz\": "},
      {"eor/portal:", std::nullopt, "invalid drop rule"},
      {"0123456789abcdef0123456789abcdef0:1", std::nullopt, "invalid drop rule"},  // a 33-byte label
  };
  for (const Case& c : cases) {
    auto rule = parse_drop_rule(c.text);
    if (c.rule) {
      ASSERT_TRUE(rule) << c.text << ": " << rule.error();
      EXPECT_EQ(*rule, *c.rule) << c.text;
    } else {
      ASSERT_FALSE(rule) << c.text;
      EXPECT_NE(rule.error().find(c.error), std::string::npos) << rule.error();
    }
  }
}

// Drop rules apply to every input before anything else: a file two inputs hold is no duplicate once
// dropped, a dropped entry is never read, and each rule's count says whether it matched anything.
TEST(PackDrop, LeavesMatchingFilesOfEveryInputOutUnread) {
  TempDir dir;
  write_files(dir / "base", 1, 10, "base");
  write_files(dir / "more", 3, 1, "more");
  ASSERT_TRUE(pack(options_for(dir / "base.qma", {dir / "base"})));
  break_entry(dir / "base.qma", 0x0E000004);
  PackOptions options = options_for(dir / "out.qma", {dir / "base.qma", dir / "more"});
  options.drop = {DropRule{"eor/portal", {0x0E000003, 0x0E000004}}, DropRule{"eor/portal", {0x0E0000FF, 0x0E0000FF}},
                  DropRule{"eor/cell", {0x0E000001, 0x0E000001}}};
  auto summary = pack(options);
  ASSERT_TRUE(summary) << summary.error().to_string();
  EXPECT_EQ(summary->dropped, 3U);
  EXPECT_EQ(summary->dropped_by_rule, (std::vector<std::uint64_t>{3, 0, 0}));
  EXPECT_EQ(summary->files_written, 8U);
  const auto entries = entries_of(dir / "out.qma");
  EXPECT_FALSE(entries.contains(0x0E000003));
  EXPECT_FALSE(entries.contains(0x0E000004));
  EXPECT_TRUE(entries.contains(0x0E000005));
}

}  // namespace
}  // namespace quillmarsh::tools
