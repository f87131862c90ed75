#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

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

  testing::TempDir dir_;
  std::filesystem::path archive_ = dir_ / "bundle.qma";
  std::filesystem::path out_ = dir_ / "tree";
};

// Rows for other namespaces in a manifest already there survive extracting one namespace.
TEST_F(TreeExtractTest, KeepsTheRowsOfOtherNamespacesInAnExistingManifest) {
  std::filesystem::create_directories(out_);
  const tree::TypeOverrides other = {{{"other/ns", 0x01000001}, 0x42}};
  { std::ofstream(out_ / tree::TYPE_MANIFEST_NAME) << tree::type_manifest_json(other); }
  auto summary = extract({archive_, out_, "quillmarsh/core"});
  ASSERT_TRUE(summary) << summary.error().to_string();
  std::ifstream in(out_ / tree::TYPE_MANIFEST_NAME);
  const auto rows = tree::parse_type_manifest(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->count({"other/ns", 0x01000001}), 1U);
  EXPECT_EQ(rows->count({"quillmarsh/core", MOTION_KINEMATICS_FILE_ID}), 1U);
}

// A manifest that is there but cannot be read would silently lose the other namespaces' rows: an error.
TEST_F(TreeExtractTest, AManifestThatCannotBeReadIsAnError) {
  std::filesystem::create_directories(out_ / tree::TYPE_MANIFEST_NAME);  // reading it fails (EISDIR)
  auto summary = extract({archive_, out_, std::nullopt});
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().to_string().rfind("cannot read " + (out_ / tree::TYPE_MANIFEST_NAME).string(), 0), 0U)
      << summary.error().to_string();
  EXPECT_FALSE(std::filesystem::exists(out_ / "eor"));  // nothing was extracted
}

TEST_F(TreeExtractTest, ADamagedManifestIsAnErrorNamingIt) {
  std::filesystem::create_directories(out_);
  { std::ofstream(out_ / tree::TYPE_MANIFEST_NAME) << R"({"format": 1})"; }
  auto summary = extract({archive_, out_, std::nullopt});
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().to_string(),
            (out_ / tree::TYPE_MANIFEST_NAME).string() + ": invalid type manifest: unknown format");
}

TEST_F(TreeExtractTest, AMissingArchiveIsNamedOnce) {
  const auto missing = dir_ / "missing.qma";
  auto summary = extract({missing, out_, std::nullopt});
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().to_string(), "cannot open archive " + missing.string() + ": No such file or directory");
}

}  // namespace
}  // namespace quillmarsh::tools
