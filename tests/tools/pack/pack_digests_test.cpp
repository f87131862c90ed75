// Content digests in what pack writes: added only when asked for, and an input's own digest entry
// never carried into the output (it describes the input, not the new archive).
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "quillmarsh/dat/archive_digest.hpp"
#include "quillmarsh/dat/archive_verify.hpp"
#include "quillmarsh/tools/extract.hpp"
#include "quillmarsh/tools/pack.hpp"
#include "test_support.hpp"

namespace quillmarsh::tools {
namespace {

namespace fs = std::filesystem;

// Creates the parent directories first, so nested paths under the temporary directory can be
// written in one call.
void write_file(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The fixed seed makes the bytes the same on every run, and random bytes do not compress, which is
// why the 300-byte file below is stored as it is.
Bytes noise(std::size_t n) {
  std::mt19937 rng(7);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

struct Packed {
  std::uint32_t entries = 0;
  bool has_digest = false;
  dat::ArchiveVerification verification;
};

// On an open failure it records a test failure and returns an empty Packed, so later checks see 0
// entries and no digest instead of crashing.
Packed inspect(const fs::path& archive) {
  auto reader = dat::QmaReader::open(archive);
  EXPECT_TRUE(reader) << reader.error().to_string();
  if (!reader) return {};
  Packed packed;
  packed.entries = reader->header().entry_count;
  // The digest is an ordinary entry under CONTENT_DIGEST_FILE_ID in the core namespace, so it adds
  // one to the entry count.
  packed.has_digest = reader->find_entry_in_namespace(dat::CORE_NAMESPACE, dat::CONTENT_DIGEST_FILE_ID).has_value();
  packed.verification = dat::verify_archive_contents(*reader);
  return packed;
}

class PackDigests : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "portal" / "0E000002.bin", Bytes(2000, 0x41));  // compressed
    write_file(dir_ / "portal" / "01000001.bin", noise(300));         // stored
    // An empty file is included so the digest also has to cover a zero-length entry.
    write_file(dir_ / "portal" / "01000002.bin", Bytes{});
  }

  ToolResult<PackSummary> pack_to(const fs::path& output, std::vector<fs::path> inputs, bool digests,
                                  bool tree = false) {
    PackOptions options;
    options.output = output;
    options.inputs = std::move(inputs);
    options.tree = tree;
    options.content_digests = digests;
    return pack(options);
  }

  testing::TempDir dir_;
};

TEST_F(PackDigests, OnlyWhenAskedForAndThenEveryEntryIsChecked) {
  ASSERT_TRUE(pack_to(dir_ / "plain.qma", {dir_ / "portal"}, false));
  auto summary = pack_to(dir_ / "digest.qma", {dir_ / "portal"}, true);
  ASSERT_TRUE(summary) << summary.error().to_string();

  const Packed plain = inspect(dir_ / "plain.qma");
  EXPECT_FALSE(plain.has_digest);
  EXPECT_FALSE(plain.verification.content_hashes_checked);
  EXPECT_TRUE(plain.verification.problems.empty());

  const Packed digest = inspect(dir_ / "digest.qma");
  EXPECT_TRUE(digest.has_digest);
  EXPECT_TRUE(digest.verification.content_hashes_checked);
  // The streamed problems[0] is evaluated only when the expectation fails, and that happens only
  // when problems is not empty.
  EXPECT_TRUE(digest.verification.problems.empty()) << digest.verification.problems[0].to_string();
  EXPECT_EQ(digest.entries, plain.entries + 1);
  // files_written counts the three content files, and the digest entry makes up the difference.
  EXPECT_EQ(summary->files_written + 1, digest.entries);  // the digest is not counted as a file
}

// An archive or an extracted tree that carries a digest, packed with and without one: the input's digest
// is left out, a new one made when asked for, and the output verifies either way.
TEST_F(PackDigests, AnInputsOwnDigestIsNeverCopied) {
  ASSERT_TRUE(pack_to(dir_ / "input.qma", {dir_ / "portal"}, true));
  ExtractOptions extract_options;
  extract_options.archive = dir_ / "input.qma";
  extract_options.dir = dir_ / "tree";
  ASSERT_TRUE(extract(extract_options));
  // Extract writes the input's digest out as a plain file under quillmarsh/core, so a tree input
  // carries it like any other file.
  ASSERT_TRUE(fs::exists(dir_ / "tree" / "quillmarsh" / "core" / "47444D51"));
  const std::uint32_t input_entries = inspect(dir_ / "input.qma").entries;

  struct Case {
    const char* name;
    bool tree;
    bool digests;
  };
  for (const Case c : {Case{"archive, no digest", false, false}, Case{"archive, digest", false, true},
                       Case{"tree, no digest", true, false}, Case{"tree, digest", true, true}}) {
    SCOPED_TRACE(c.name);
    const fs::path output = dir_ / "out.qma";
    auto summary = pack_to(output, {c.tree ? dir_ / "tree" : dir_ / "input.qma"}, c.digests, c.tree);
    ASSERT_TRUE(summary) << summary.error().to_string();
    const Packed out = inspect(output);
    EXPECT_EQ(out.has_digest, c.digests);
    EXPECT_EQ(out.verification.content_hashes_checked, c.digests);
    EXPECT_TRUE(out.verification.problems.empty()) << out.verification.problems[0].to_string();
    // input_entries includes the input's digest. With digests on, a new digest takes the old one's
    // place and the count matches; without, the output has one entry fewer.
    EXPECT_EQ(out.entries, c.digests ? input_entries : input_entries - 1);
  }
}

}  // namespace
}  // namespace quillmarsh::tools
