#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>

#include "archive_test_support.hpp"
#include "quillmarsh/dat/archive_digest.hpp"
#include "quillmarsh/tools/atomic_file.hpp"
#include "quillmarsh/tools/extract.hpp"
#include "quillmarsh/tools/pack.hpp"
#include "quillmarsh/tools/synthetic_content.hpp"
#include "test_support.hpp"
#include "tools/tree/extracted_tree.hpp"

namespace quillmarsh::tools {
namespace {

class TreeExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto files = write_synthetic_content(generate_synthetic_content({}), dir_ / "content");
    ASSERT_TRUE(files);
    PackOptions options;
    options.output = archive_;
    options.inputs = {files->portal_dir, files->cell_dir};
    ASSERT_TRUE(pack(options));
  }

  std::filesystem::path write_archive(const Bytes& bytes) {
    const auto path = dir_ / "hand.qma";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  testing::TempDir dir_;
  std::filesystem::path archive_ = dir_ / "bundle.qma";
  std::filesystem::path out_ = dir_ / "tree";
};

// Rows for other namespaces in a manifest already there survive extracting one namespace.
TEST_F(TreeExtractTest, KeepsTheRowsOfOtherNamespacesInAnExistingManifest) {
  std::filesystem::create_directories(out_);
  const tree::TypeOverrides other = {{{"other/ns", 0x01000001}, 0x42}};
  { std::ofstream(out_ / tree::TYPE_MANIFEST_NAME) << tree::type_manifest_json(other); }
  auto summary = extract({archive_, out_, EntryFilter{{"quillmarsh/core"}, {}, {}}});
  ASSERT_TRUE(summary) << summary.error().to_string();
  std::ifstream in(out_ / tree::TYPE_MANIFEST_NAME);
  const auto rows = tree::parse_type_manifest(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->count({"other/ns", 0x01000001}), 1U);
  EXPECT_EQ(rows->count({"quillmarsh/core", MOTION_KINEMATICS_FILE_ID}), 1U);
}

// Extracting some entries of a namespace replaces the manifest rows of those entries only.
TEST_F(TreeExtractTest, AFilteredExtractKeepsTheRowsOfTheEntriesItDoesNotWrite) {
  std::filesystem::create_directories(out_);
  const tree::TypeOverrides earlier = {{{"quillmarsh/core", 0x12345678}, 0x42},
                                       {{"quillmarsh/core", MOTION_KINEMATICS_FILE_ID}, 0x43}};
  { std::ofstream(out_ / tree::TYPE_MANIFEST_NAME) << tree::type_manifest_json(earlier); }
  const IdRange kinematics{MOTION_KINEMATICS_FILE_ID, MOTION_KINEMATICS_FILE_ID};
  auto summary = extract({archive_, out_, EntryFilter{{}, {}, {kinematics}}});
  ASSERT_TRUE(summary) << summary.error().to_string();
  EXPECT_EQ(summary->files, 1U);
  std::ifstream in(out_ / tree::TYPE_MANIFEST_NAME);
  const auto rows = tree::parse_type_manifest(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(rows);
  const tree::TypeOverrides expected = {{{"quillmarsh/core", 0x12345678}, 0x42},
                                        {{"quillmarsh/core", MOTION_KINEMATICS_FILE_ID}, MOTION_KINEMATICS_TYPE_ID}};
  EXPECT_EQ(*rows, expected);
  // A namespace none of whose entries is chosen gets no directory.
  EXPECT_TRUE(std::filesystem::exists(out_ / "quillmarsh" / "core"));
  EXPECT_FALSE(std::filesystem::exists(out_ / "eor"));
}

// A manifest that is there but cannot be read would silently lose the other namespaces' rows: an error.
TEST_F(TreeExtractTest, AManifestThatCannotBeReadIsAnError) {
  std::filesystem::create_directories(out_ / tree::TYPE_MANIFEST_NAME);  // reading it fails (EISDIR)
  auto summary = extract({archive_, out_, {}});
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().to_string().rfind("cannot read " + (out_ / tree::TYPE_MANIFEST_NAME).string(), 0), 0U)
      << summary.error().to_string();
  EXPECT_FALSE(std::filesystem::exists(out_ / "eor"));  // nothing was extracted
}

TEST_F(TreeExtractTest, ADamagedManifestIsAnErrorNamingIt) {
  std::filesystem::create_directories(out_);
  { std::ofstream(out_ / tree::TYPE_MANIFEST_NAME) << R"({"format": 1})"; }
  auto summary = extract({archive_, out_, {}});
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().to_string(),
            (out_ / tree::TYPE_MANIFEST_NAME).string() + ": invalid type manifest: unknown format");
}

TEST_F(TreeExtractTest, AMissingArchiveIsNamedOnce) {
  const auto missing = dir_ / "missing.qma";
  auto summary = extract({missing, out_, {}});
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().to_string(), "cannot open archive " + missing.string() + ": No such file or directory");
}

// A manifest that is a FIFO, or a link (to /dev/zero, say), is refused at once, never read: reading
// would block or never end. The alarm turns a hang into a failure.
TEST_F(TreeExtractTest, AManifestThatIsNotARegularFileIsRefusedWithoutReadingIt) {
  const std::filesystem::path manifest = out_ / tree::TYPE_MANIFEST_NAME;
  std::filesystem::create_directories(out_);
  ASSERT_EQ(::mkfifo(manifest.c_str(), 0600), 0);
  ::alarm(20);
  auto fifo = extract({archive_, out_, {}});
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().to_string(), "cannot read " + manifest.string() + ": not a regular file");

  std::filesystem::remove(manifest);
  std::filesystem::create_symlink("/dev/zero", manifest);
  auto link = extract({archive_, out_, {}});
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().to_string(),
            "refusing to read " + manifest.string() + ": it is a symbolic link or not a directory");
  ::alarm(0);
  EXPECT_FALSE(std::filesystem::exists(out_ / "eor"));
}

// Flips the first stored byte of entries of `archive` in place: the first `count` uncompressed, non-empty ones
// other than the digest (their content changes), or the digest entry itself. Returns (namespace, id) of each.
std::vector<std::pair<std::string, std::uint32_t>> flip_stored_bytes(const std::filesystem::path& archive,
                                                                     std::size_t count, bool the_digest) {
  std::vector<std::pair<std::string, std::uint32_t>> flipped;
  std::vector<std::uint64_t> offsets;
  {
    auto reader = dat::QmaReader::open(archive);
    EXPECT_TRUE(reader);
    (void)reader->for_each_index_record(0, reader->header().entry_count, [&](std::uint32_t, const dat::QmaEntry& e) {
      if (e.compressed() || e.comp_size == 0) return true;
      if (dat::is_content_digest_key(e.namespace_, e.file_id) != the_digest) return true;
      flipped.emplace_back(std::string(e.namespace_.label()), e.file_id);
      offsets.push_back(e.offset);
      return flipped.size() < count;
    });
  }
  std::fstream file(archive, std::ios::in | std::ios::out | std::ios::binary);
  for (const std::uint64_t offset : offsets) {
    file.seekg(static_cast<std::streamoff>(offset));
    const char byte = static_cast<char>(file.get() ^ 0x20);
    file.seekp(static_cast<std::streamoff>(offset));
    file.put(byte);
  }
  EXPECT_EQ(flipped.size(), count);
  return flipped;
}

std::filesystem::path entry_path(const std::filesystem::path& tree_dir,
                                 const std::pair<std::string, std::uint32_t>& key) {
  return tree_dir / key.first / fmt::format("{:08X}", key.second);
}

// Entries whose content differs from the archive's digest are not written; the others are, and the
// extraction then fails naming each. Without the check every entry is written as stored.
TEST_F(TreeExtractTest, ChecksContentAgainstTheDigest) {
  const auto files = write_synthetic_content(generate_synthetic_content({}), dir_ / "content2");
  ASSERT_TRUE(files);
  PackOptions pack_options;
  pack_options.output = dir_ / "digest.qma";
  pack_options.inputs = {files->portal_dir, files->cell_dir};
  pack_options.content_digests = true;
  ASSERT_TRUE(pack(pack_options));
  const auto damaged = flip_stored_bytes(pack_options.output, 2, false);
  ASSERT_EQ(damaged.size(), 2U);

  ExtractOptions options{pack_options.output, out_, {}};
  auto checked = extract(options);
  ASSERT_FALSE(checked);
  const std::string text = checked.error().to_string();
  EXPECT_EQ(text.rfind("2 entries of " + pack_options.output.string() +
                           " differ from its content digest and were not extracted: " + damaged[0].first,
                       0),
            0U)
      << text;
  for (const auto& key : damaged) {
    EXPECT_NE(text.find(fmt::format("{}:0x{:08X}", key.first, key.second)), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(entry_path(out_, key)));
  }
  EXPECT_TRUE(std::filesystem::exists(out_ / "quillmarsh" / "core" / "4D4F544B"));  // the others are written
  EXPECT_TRUE(std::filesystem::exists(out_ / tree::TYPE_MANIFEST_NAME));

  options.check = false;
  auto unchecked = extract(options);
  ASSERT_TRUE(unchecked) << unchecked.error().to_string();
  for (const auto& key : damaged) EXPECT_TRUE(std::filesystem::exists(entry_path(out_, key)));

  // A digest that is itself damaged cannot vouch for anything: nothing is extracted.
  flip_stored_bytes(pack_options.output, 1, true);
  options.dir = dir_ / "tree2";
  options.check = true;
  auto unusable = extract(options);
  ASSERT_FALSE(unusable);
  EXPECT_NE(unusable.error().to_string().find("cannot check the content of " + pack_options.output.string() +
                                              ": Corruption detected: content digest entry: "),
            std::string::npos)
      << unusable.error().to_string();
  EXPECT_FALSE(std::filesystem::exists(options.dir));
}

struct HandEntry {
  std::string ns;
  std::uint32_t id;
  std::string data;
};

// An archive of stored (uncompressed) entries, indexed in the order given: the caller sorts them, or
// repeats one, as a writer never would.
Bytes hand_built_archive(const std::vector<HandEntry>& entries) {
  std::vector<testing::NsRecord> spans;
  std::uint64_t data_size = 0;
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    if (spans.empty() || spans.back().label != entries[i].ns) spans.push_back({entries[i].ns, i, 0});
    ++spans.back().entry_count;
    data_size += entries[i].data.size();
  }
  const auto metadata_size = static_cast<std::uint32_t>(4 + 40 * spans.size());
  testing::Le b;
  testing::qma_header(b, static_cast<std::uint32_t>(entries.size()), 24 + data_size + metadata_size, metadata_size);
  for (const auto& e : entries) b.text(e.data);
  b.u32(static_cast<std::uint32_t>(spans.size()));
  for (const auto& span : spans) b.ns(span.label).u32(span.start_index).u32(span.entry_count);
  std::uint64_t offset = 24;
  for (const auto& e : entries) {
    const auto size = static_cast<std::uint32_t>(e.data.size());
    testing::qma_entry(b, e.ns, e.id, tree::default_type_id(e.ns, e.id), offset, size, size, 0);
    offset += size;
  }
  return b.take();
}

// Inputs that cannot be extracted whole are refused before anything is written, naming both entries
// concerned; labels from the archive are shown escaped (no raw control byte reaches a terminal).
TEST_F(TreeExtractTest, CollisionsAndDuplicatesAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::vector<HandEntry> entries;
    bool png;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{"a", 0x0E000002, "file"}, {"a/0E000002", 0x0E000003, "under it"}},
       false,
       "a:0x0E000002 and namespace 'a/0E000002' cannot both be extracted: " + (out_ / "a" / "0E000002").string() +
           " would be a file and a directory; nothing was extracted"},
      {{{"a/b", 0x06000001, "texture"}, {"a/b/06000001.png", 0x0E000003, "under its picture"}},
       true,
       "a/b:0x06000001 and namespace 'a/b/06000001.png' cannot both be extracted"},
      {{{"a", 0x0E000002, "one"}, {"a", 0x0E000003, "two"}, {"a", 0x0E000002, "three"}},
       false,
       "index records 0 and 2 are both a:0x0E000002; nothing was extracted"},
      {{{"e\x1b]0;pwned\x07", 0x0E000002, "file"}, {"e\x1b]0;pwned\x07/0E000002", 0x0E000003, "under it"}},
       false,
       "e\\x1B]0;pwned\\x07:0x0E000002 and namespace 'e\\x1B]0;pwned\\x07/0E000002'"},
      {{{"x\x1b[2J/..", 0x0E000002, "file"}}, false, "refusing namespace 'x\\x1B[2J/..': it has a '..' path component"},
      {{{"caf\xC3\xA9\\", 0x0E000002, "a"}, {"caf\xC3\xA9\\", 0x0E000002, "b"}},
       false,
       "are both caf\\xC3\\xA9\\x5C:0x0E000002"},
  };
  for (const Case& c : cases) {
    const auto archive = write_archive(hand_built_archive(c.entries));
    ExtractOptions options{archive, out_, {}};
    options.png = c.png;
    auto summary = extract(options);
    ASSERT_FALSE(summary) << c.message;
    const std::string message = summary.error().to_string();
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_EQ(message.find('\x1b'), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(out_)) << message;
  }
  // Without --png the picture name is free, and the same archive extracts.
  auto summary = extract({write_archive(hand_built_archive(cases[1].entries)), out_, {}});
  ASSERT_TRUE(summary) << summary.error().to_string();
  EXPECT_EQ(summary->files, 2U);
}

// Content files that an earlier extract left are counted (pack --tree would take them too); --clean
// removes the earlier tree's files first, and only those, never through a symbolic link.
TEST_F(TreeExtractTest, CleanRemovesAnEarlierExtractAndLeftoversAreCounted) {
  auto first = extract({archive_, out_, {}});
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->unwritten_files, 0U);

  const auto portal = out_ / "eor" / "portal";
  std::filesystem::create_directories(out_ / "old" / "ns");
  std::filesystem::create_directories(dir_ / "outside");
  for (const auto& stale : {portal / "0E00FFFF", portal / "0e000002.bin", out_ / "old" / "ns" / "01000001",
                            dir_ / "outside" / "01000001"}) {
    std::ofstream(stale) << "stale";
  }
  std::ofstream(portal / "06FFFFFF.png") << "picture";
  std::ofstream(portal / "notes.txt") << "mine";
  std::ofstream(out_ / "0E000001") << "not in a namespace directory";
  std::filesystem::create_directory_symlink(dir_ / "outside", out_ / "linked");

  auto again = extract({archive_, out_, {}});
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(again->unwritten_files, 3U);
  EXPECT_EQ(again->removed_files, 0U);

  ExtractOptions clean{archive_, out_, {}};
  clean.clean = true;
  auto cleaned = extract(clean);
  ASSERT_TRUE(cleaned) << cleaned.error().to_string();
  EXPECT_EQ(cleaned->unwritten_files, 0U);
  // Every file written before (and the manifest), the three leftovers and the picture.
  EXPECT_EQ(cleaned->removed_files, again->files + 1 + 3 + 1);
  for (const auto& gone :
       {portal / "0E00FFFF", portal / "0e000002.bin", out_ / "old" / "ns" / "01000001", portal / "06FFFFFF.png"}) {
    EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
  }
  for (const auto& kept : {portal / "notes.txt", out_ / "0E000001", dir_ / "outside" / "01000001", portal / "0E000002",
                           out_ / tree::TYPE_MANIFEST_NAME}) {
    EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
  }
}

// The program removes pending temporary files when it is killed: every temporary file extract makes
// is reported while it exists, and reported again once it is gone.
TEST_F(TreeExtractTest, ReportsEveryTemporaryFileWhileItExists) {
  struct Recorder final : TempFileObserver {
    std::set<std::filesystem::path> created, finished;
    bool all_there = true, all_gone = true;
    void temp_file_created(const std::filesystem::path& temp) override {
      all_there = all_there && std::filesystem::is_regular_file(temp);
      created.insert(temp);
    }
    void temp_file_finished(const std::filesystem::path& temp) override {
      all_gone = all_gone && !std::filesystem::exists(temp);
      finished.insert(temp);
    }
  } recorder;
  set_temp_file_observer(&recorder);
  auto summary = extract({archive_, out_, {}});
  set_temp_file_observer(nullptr);
  ASSERT_TRUE(summary) << summary.error().to_string();
  EXPECT_EQ(recorder.created.size(), summary->files + 1);  // and the manifest
  EXPECT_EQ(recorder.created, recorder.finished);
  EXPECT_TRUE(recorder.all_there);
  EXPECT_TRUE(recorder.all_gone);
  EXPECT_EQ(recorder.created.begin()->string().rfind(out_.string(), 0), 0U);
}

}  // namespace
}  // namespace quillmarsh::tools
