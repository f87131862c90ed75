// End-to-end: deps of a model (tree, JSON, DOT; missing and damaged files marked) and of a landblock.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "cli_test_support.hpp"
#include "quillmarsh/tools/record_bytes.hpp"
#include "quillmarsh/tools/texture_samples.hpp"

namespace quillmarsh::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using json = nlohmann::json;

// Views the bytes as chars without copying and writes them under the file name the program derives
// from the id.
void put(const std::filesystem::path& dir, std::uint32_t id, const Bytes& bytes) {
  spit(dir / tools::synthetic_file_name(id),
       std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A directory of portal files: graphics object 0x01000001 uses surface 0x08000001 (palette 0x04000001
// and surface texture 0x05000001, whose texture 0x06000001 is missing) and the damaged surface 0x08000002.
struct ModelFixture {
  TempDir dir;
  ModelFixture() {
    const std::filesystem::path portal = dir / "portal";
    std::filesystem::create_directory(portal);
    // A hand-built record: its own id, a zero u32, a count byte of 2 and two surface ids. That is
    // 4 + 4 + 1 + 4 + 4 = 17 bytes, the size the tree and JSON expect.
    Bytes gfx;
    ByteWriter w(gfx);
    w.write_u32(0x01000001);
    w.write_u32(0);
    w.write_u8(2);
    w.write_u32(0x08000001);
    w.write_u32(0x08000002);
    put(portal, 0x01000001, gfx);  // 17 bytes
    put(portal, 0x08000001, tools::records::textured_surface(0x05000001, 0x04000001, {}));
    // Two bytes are too few to decode, which makes this surface the undecodable node.
    put(portal, 0x08000002, Bytes{0x02, 0x00});
    // The texture is referenced but no file is written for it, which makes it the missing node.
    const std::uint32_t textures[] = {0x06000001};
    put(portal, 0x05000001, tools::records::surface_texture(0x05000001, 1, 0, textures));
    const std::uint32_t colours[] = {0xFF112233};
    put(portal, 0x04000001, tools::make_palette_file(0x04000001, colours));  // 12 bytes
  }
  // Prepends "deps" and runs in the fixture directory. args is taken by value, so the caller's
  // vector is untouched.
  Outcome run(std::vector<std::string> args) const {
    args.insert(args.begin(), "deps");
    return quillmarsh(args, dir.path());
  }
};

TEST(Deps, TreeShowsEveryFileWithMissingAndDamagedOnesMarked) {
  const ModelFixture fixture;
  const Outcome run = fixture.run({"portal", "0x01000001"});
  ASSERT_EQ(run.code, 0) << run.err;
  // getline drops each newline, so 7 lines means 6 nodes plus the summary line.
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> out;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }();
  // Depth first, two spaces of indent per level: the gfx object, its first surface with the
  // palette and surface texture (which holds the missing texture), then the damaged surface.
  ASSERT_EQ(lines.size(), 7U) << run.out;
  EXPECT_THAT(lines[0], StartsWith("0x01000001 gfx_obj 17 B, "));
  EXPECT_THAT(lines[1], StartsWith("  0x08000001 surface "));
  EXPECT_EQ(lines[2], "    0x04000001 palette 12 B");
  EXPECT_THAT(lines[3], StartsWith("    0x05000001 surface_texture "));
  EXPECT_EQ(lines[4], "      0x06000001 texture missing");
  EXPECT_THAT(lines[5], StartsWith("  0x08000002 surface undecodable: Binary read error: "));
  EXPECT_THAT(lines[5], HasSubstr("; While parsing field"));  // the context, on the same line
  EXPECT_THAT(lines[6], StartsWith("6 files, "));
  EXPECT_THAT(lines[6], HasSubstr("(1 missing, 1 undecodable)"));
  EXPECT_THAT(run.err, HasSubstr("quillmarsh: warning: 1 file missing, 1 undecodable"));
  // -q silences the warning while the exit code stays 0.
  EXPECT_EQ(fixture.run({"-q", "portal", "0x01000001"}).err, "");
}

TEST(Deps, JsonHasNodesAndEdgesAndDotIsAGraph) {
  const ModelFixture fixture;
  const Outcome run = fixture.run({"portal", "0x01000001", "--json"});
  ASSERT_EQ(run.code, 0) << run.err;
  const json doc = json::parse(run.out);
  // Nodes are indexed in the same depth-first order as the tree: 0 gfx, 1 surface, 2 palette, 3
  // surface texture, 4 texture, 5 damaged surface.
  ASSERT_EQ(doc["nodes"].size(), 6U);
  EXPECT_EQ(doc["roots"], json::array({0}));
  EXPECT_EQ(doc["nodes"][0]["id"], "0x01000001");
  EXPECT_EQ(doc["nodes"][0]["namespace"], "eor/portal");
  EXPECT_EQ(doc["nodes"][0]["size"], 17);
  EXPECT_EQ(doc["nodes"][4]["id"], "0x06000001");
  EXPECT_EQ(doc["nodes"][4]["status"], "missing");
  // A missing file has no size, given as null rather than 0.
  EXPECT_TRUE(doc["nodes"][4]["size"].is_null());
  EXPECT_EQ(doc["nodes"][5]["status"], "undecodable");
  EXPECT_TRUE(doc["nodes"][5].contains("detail"));
  // There is one edge per non-root node (0→1, 1→2, 1→3, 3→4, 0→5), so edge 4 is the damaged
  // surface's.
  EXPECT_EQ(doc["edges"].size(), 5U);
  EXPECT_EQ(doc["edges"][0], (json{{"from", 0}, {"to", 1}}));
  EXPECT_EQ(doc["edges"][4], (json{{"from", 0}, {"to", 5}}));
  EXPECT_EQ(doc["missing"], 1);
  EXPECT_EQ(doc["undecodable"], 1);

  const Outcome dot = fixture.run({"portal", "0x01000001", "--dot"});
  ASSERT_EQ(dot.code, 0) << dot.err;
  EXPECT_THAT(dot.out, StartsWith("digraph deps {\n"));
  // DOT names nodes n<index> with the JSON indices, joins label lines with an escaped \n, and
  // draws a missing file red and dashed.
  EXPECT_THAT(dot.out, HasSubstr("  n4 [label=\"0x06000001\\ntexture\\nmissing\", color=red, style=dashed];\n"));
  EXPECT_THAT(dot.out, HasSubstr("  n3 -> n4;\n"));
  EXPECT_THAT(dot.out, HasSubstr("  n0 -> n5;\n"));
  EXPECT_EQ(dot.out.substr(dot.out.size() - 2), "}\n");
}

TEST(Deps, LandblockShowsItsPartOfTheBootShardWithSizes) {
  const World world;
  const Outcome run = world.run({"deps", "--landblock", "0xA9B4", "content/portal", "content/cell", "--json"});
  ASSERT_EQ(run.code, 0) << run.err;
  const json doc = json::parse(run.out);
  ASSERT_GT(doc["nodes"].size(), 10U);
  // Node 0 is the landblock itself and node 1 its info file; the rest follow from what they
  // reference.
  EXPECT_EQ(doc["nodes"][0]["id"], "0xA9B4FFFF");
  EXPECT_EQ(doc["nodes"][0]["kind"], "landblock");
  EXPECT_EQ(doc["nodes"][1]["id"], "0xA9B4FFFE");
  EXPECT_EQ(doc["nodes"][1]["namespace"], "eor/cell");
  std::uint64_t total = 0;
  for (const auto& node : doc["nodes"]) {
    // stoul in base 16 accepts the "0x" prefix of the JSON id.
    const auto id = static_cast<std::uint32_t>(std::stoul(node["id"].get<std::string>(), nullptr, 16));
    const auto& files = node["namespace"] == "eor/cell" ? world.content.cell : world.content.portal;
    // The namespace decides which generated map holds the file, and its size there must match the
    // node's.
    ASSERT_TRUE(files.contains(id)) << node;  // the generated content lacks nothing
    EXPECT_EQ(node["size"], files.at(id).size()) << node;
    total += files.at(id).size();
  }
  // total_size must equal the sum of the listed nodes' sizes.
  EXPECT_EQ(doc["total_size"], total);

  // The tree names the landblock info and what its objects bring in.
  const Outcome tree = world.run({"deps", "--landblock", "A9B4", "content/cell", "content/portal"});
  ASSERT_EQ(tree.code, 0) << tree.err;
  EXPECT_THAT(tree.out, HasSubstr("\n0xA9B4FFFE landblock_info "));
  EXPECT_THAT(tree.out, HasSubstr(" with what it needs\n  0x0"));
  EXPECT_THAT(tree.out, HasSubstr(fmt::format("{} files, ", doc["nodes"].size())));
}

TEST(Deps, ErrorsAndUsage) {
  const ModelFixture fixture;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string said;
  };
  // Exit code 1 is for things not found (id, landblock, source directory); 2 is for usage errors.
  for (const Case& c : {
           Case{{"portal", "0x01000099"}, 1, "0x01000099: not in the sources"},
           Case{{"--landblock", "0x1234", "portal"}, 1, "landblock 0x1234"},
           Case{{"portal", "0x08000001"}, 2, "neither a setup"},
           Case{{"0x01000001"}, 2, "SOURCE... ID"},
           Case{{"--landblock", "0x123456", "portal"}, 2, "0xXXYY"},
           Case{{"portal", "0x01000001", "--json", "--dot"}, 2, "exclude"},
           Case{{"nowhere", "0x01000001"}, 1, "nowhere"},
       }) {
    const Outcome run = fixture.run(c.args);
    EXPECT_EQ(run.code, c.code) << ::testing::PrintToString(c.args);
    EXPECT_THAT(run.err, StartsWith("quillmarsh: error: ")) << ::testing::PrintToString(c.args);
    EXPECT_THAT(run.err, HasSubstr(c.said)) << ::testing::PrintToString(c.args);
    // With --json the failure is a JSON document on standard output as well.
    const bool json = std::find(c.args.begin(), c.args.end(), "--json") != c.args.end();
    EXPECT_EQ(run.out, json ? "{\n  \"error\": \"--json and --dot exclude each other\"\n}\n" : "");
  }
  // --help exits 0 even with no sources.
  EXPECT_EQ(fixture.run({"--help"}).code, 0);
}

}  // namespace
}  // namespace quillmarsh::testing
