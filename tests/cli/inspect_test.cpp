// End-to-end: quillmarsh inspect of each record kind, from an archive and from a file.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli_test_support.hpp"

namespace quillmarsh::testing {
namespace {

using ::testing::HasSubstr;

// Packs the portal and cell content into bundle.qma. A failed pack is recorded against whichever
// test builds this first.
struct Packed : World {
  Packed() { EXPECT_EQ(run({"pack", "-o", "bundle.qma", "content/portal", "content/cell"}).code, 0); }
};

// This function-local static is built on the first call and shared by every test in this file, so
// those tests read one directory and one archive and must not change bundle.qma.
const Packed& packed() {
  static const Packed world;
  return world;
}

// One kind for inspect: the kind name, the namespace and id of a record in bundle.qma, a member
// the decoded record must have, and that member's expected value. A null value means only that the
// member is present.
struct KindCase {
  const char* kind;
  const char* namespace_;
  const char* id;
  const char* member;  // a member of the decoded record
  nlohmann::json value;
};

// Keeps gtest's messages short by printing only the kind of a case.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.kind; }

class InspectKind : public ::testing::TestWithParam<KindCase> {};

// Each kind is decoded twice from the archive, once as JSON and once as text, and the two outputs
// must agree on the member.
TEST_P(InspectKind, DecodesFromTheArchive) {
  const KindCase& c = GetParam();
  const Outcome json = packed().run({"inspect", c.kind, "bundle.qma", c.namespace_, c.id, "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  const auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["kind"], c.kind);
  ASSERT_TRUE(doc["record"].contains(c.member)) << json.out;
  if (!c.value.is_null()) {
    EXPECT_EQ(doc["record"][c.member], c.value);
  }

  const Outcome text = packed().run({"inspect", c.kind, "bundle.qma", c.namespace_, c.id});
  ASSERT_EQ(text.code, 0);
  // The text form lists each member on its own line, indented by two spaces and followed by a
  // colon.
  EXPECT_THAT(text.out, HasSubstr(std::string("\n  ") + c.member + ":"));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, InspectKind,
    ::testing::Values(KindCase{"setup", "eor/portal", "0x02000001", "id", "0x02000001"},
                      KindCase{"surface", "eor/portal", "0x08000001", "orig_texture_id", nullptr},
                      KindCase{"surface", "eor/portal", "0x08000004", "color_value", nullptr},
                      KindCase{"surface-texture", "eor/portal", "0x05000001", "textures", nullptr},
                      KindCase{"texture", "eor/portal", "0x06000001", "default_palette_id", nullptr},
                      KindCase{"landblock-info", "eor/cell", "0xA9B4FFFE", "id", "0xA9B4FFFE"},
                      KindCase{"motion-table", "eor/portal", "0x09000001", "default_style", "0x80000003"},
                      KindCase{"animation", "eor/portal", "0x03000001", "id", "0x03000001"},
                      KindCase{"kinematics", "quillmarsh/core", "0x4D4F544B", "magic", "0x4D4F544B"},
                      KindCase{"gfx-surfaces", "eor/portal", "0x01000001", "surfaces", nullptr}),
    [](const auto& info) {
      // Test names are the kind plus the case's index, with dashes turned into underscores,
      // because gtest accepts only letters, digits and underscores in parameter names;
      // surface-texture at index 3 becomes surface_texture_3.
      std::string name = std::string(info.param.kind) + "_" + std::to_string(info.index);
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

TEST(Inspect, FromAFileAndDecodeFailuresWithEveryFrame) {
  const World& world = packed();
  // Given a file instead of an archive, inspect takes no namespace or id and reports the path as
  // the source.
  const Outcome file = world.run({"inspect", "gfx-surfaces", "content/portal/01000001.bin", "--json"});
  ASSERT_EQ(file.code, 0) << file.err;
  EXPECT_EQ(nlohmann::json::parse(file.out)["source"], "content/portal/01000001.bin");

  // A texture cut inside its pixel data, and a landblock info cut inside its first object.
  const Bytes& texture = world.content.portal.at(0x06000001);
  // Keeping only the first 30 bytes stops the decode inside the pixel data. The error must carry
  // the chain of fields that were being read when it failed.
  spit(world.dir / "cut-texture", std::string(texture.begin(), texture.begin() + 30));
  const Outcome tex = world.run({"inspect", "texture", "cut-texture"});
  EXPECT_EQ(tex.code, 1);
  EXPECT_THAT(tex.err, HasSubstr("quillmarsh: error: cannot decode cut-texture as texture: "));
  EXPECT_THAT(tex.err, HasSubstr("While parsing field 'source_data' in Texture"));

  const Bytes& info = world.content.cell.at(0xA9B4FFFE);
  // Twenty bytes end the landblock info inside its first object, so the error names the short read
  // and every enclosing field, from frame in Stab out to objects in LandblockInfo.
  spit(world.dir / "cut-info", std::string(info.begin(), info.begin() + 20));
  const Outcome lb = world.run({"inspect", "landblock-info", "cut-info"});
  EXPECT_EQ(lb.code, 1);
  EXPECT_THAT(lb.err, HasSubstr("failed to fill whole buffer"));
  EXPECT_THAT(lb.err, HasSubstr("While parsing field 'frame' in Stab"));
  EXPECT_THAT(lb.err, HasSubstr("While parsing field 'objects' in LandblockInfo"));

  EXPECT_EQ(world.run({"inspect", "setup", "bundle.qma", "eor/portal"}).code, 2);  // two of three arguments
  // A kind that inspect does not accept is a usage error, exit 2, even though the file exists.
  EXPECT_EQ(world.run({"inspect", "palette", "content/portal/04000001.bin"}).code, 2);
  // An id that is not in the archive is a failure, exit 1, not a usage error.
  EXPECT_EQ(world.run({"inspect", "setup", "bundle.qma", "eor/portal", "0x02FFFFFF"}).code, 1);
}

// A record that decodes but is not sound: shown, its problems named, exit 1.
TEST(Inspect, WrongMagicAndBytesAfterTheRecordFail) {
  const World& world = packed();
  // 64 zero bytes still decode as a kinematics record, which ends at byte 16. Every problem is
  // reported, not just the first: the wrong magic, the wrong version, and the 48 bytes (64 − 16)
  // left unread. The record is still printed on standard output.
  spit(world.dir / "zeros", std::string(64, '\0'));
  const Outcome zeros = world.run({"inspect", "kinematics", "zeros"});
  EXPECT_EQ(zeros.code, 1);
  EXPECT_THAT(zeros.out, HasSubstr("  magic: \"0x00000000\"\n"));
  EXPECT_EQ(zeros.err,
            "quillmarsh: error: zeros: magic 0x00000000 is not the kinematics asset's 0x4D4F544B\n"
            "quillmarsh: error: zeros: version 0 is not 1, the version of the kinematics asset\n"
            "quillmarsh: error: zeros: 48 bytes after the record were not read (it ends at byte 16 of 64)\n");

  const Bytes& surface = world.content.portal.at(0x08000001);
  // Two bytes appended to a whole surface record decode cleanly but leave those 2 bytes unread, so
  // the record ends at its original size within a file of size + 2.
  spit(world.dir / "long-surface", std::string(surface.begin(), surface.end()) + "xy");
  const Outcome json = world.run({"inspect", "surface", "long-surface", "--json"});
  EXPECT_EQ(json.code, 1);
  const std::string problem = fmt::format("2 bytes after the record were not read (it ends at byte {} of {})",
                                          surface.size(), surface.size() + 2);
  // With --json the problems go into the document's "problems" array and are also written to
  // standard error.
  EXPECT_EQ(nlohmann::json::parse(json.out)["problems"], nlohmann::json::array({problem}));
  EXPECT_EQ(json.err, "quillmarsh: error: long-surface: " + problem + "\n");
}

}  // namespace
}  // namespace quillmarsh::testing
