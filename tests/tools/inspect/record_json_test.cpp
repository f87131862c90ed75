/*
 * Checks inspect_record, which decodes a record of a named kind the same way record_json does and
 * adds a list of problems: bytes left unread after the record and, for kinematics assets, an
 * unexpected magic or version. Sound records come from generate_synthetic_content and from a
 * kinematics asset serialised here.
 */
#include "quillmarsh/tools/record_json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quillmarsh/dat/file_type/motion_kinematics.hpp"
#include "quillmarsh/tools/synthetic_content.hpp"

namespace quillmarsh::tools {
namespace {

// Writes a kinematics asset with one setup default and one table. EXPECT is used instead of ASSERT
// because this helper returns a value.
Bytes kinematics_asset() {
  dat::MotionKinematics asset;
  asset.setup_defaults[0x02000001] = 0x09000001;
  asset.tables.emplace(0x09000001, dat::MotionKinematicsTable(0x09000001, 0x80000003));
  Bytes bytes;
  ByteWriter writer(bytes);
  EXPECT_TRUE(asset.write(writer));
  return bytes;
}

// A sound record of every kind has no problem; one byte more is reported as not read, except after a
// graphics object's surface list, which is only the front of the object.
TEST(InspectRecord, BytesAfterTheRecordAreAProblemOfEveryKind) {
  const SyntheticContent content = generate_synthetic_content({});
  struct Case {
    const char* kind;
    Bytes bytes;
  };
  const Case cases[] = {
      {"setup", content.portal.at(0x02000001)},
      {"surface", content.portal.at(0x08000001)},
      {"surface", content.portal.at(0x08000004)},
      {"surface-texture", content.portal.at(0x05000001)},
      {"texture", content.portal.at(0x06000001)},
      {"landblock-info", content.cell.at(0xA9B4FFFE)},
      {"motion-table", content.portal.at(0x09000001)},
      {"animation", content.portal.at(0x03000001)},
      {"kinematics", kinematics_asset()},
  };
  for (const Case& c : cases) {
    const auto sound = inspect_record(c.kind, c.bytes);
    ASSERT_TRUE(sound) << c.kind << ": " << sound.error();
    EXPECT_EQ(sound->problems, std::vector<std::string>{}) << c.kind;
    // The decoded record is the same JSON that record_json gives, so inspect only adds problems on
    // top of it.
    EXPECT_EQ(sound->record, *record_json(c.kind, c.bytes)) << c.kind;

    Bytes longer = c.bytes;
    longer.push_back(0xAB);
    const auto extra = inspect_record(c.kind, longer);
    ASSERT_TRUE(extra) << c.kind << ": " << extra.error();
    // With n bytes of record plus the one appended, the message reads that the record ends at byte
    // n of n + 1.
    EXPECT_EQ(extra->problems,
              std::vector<std::string>{fmt::format("1 byte after the record was not read (it ends at byte {} of {})",
                                                   c.bytes.size(), longer.size())})
        << c.kind;
  }

  Bytes gfx = content.portal.at(0x01000001);
  gfx.push_back(0xAB);
  // gfx-surfaces decodes only the front of a graphics object, so the bytes after it are not a
  // problem.
  const auto front = inspect_record("gfx-surfaces", gfx);
  ASSERT_TRUE(front) << front.error();
  EXPECT_TRUE(front->problems.empty());

  // A record that does not decode is still record_json's error.
  const auto cut = inspect_record("texture", Bytes(10, 0));
  ASSERT_FALSE(cut);
  // A failure to decode is not turned into a problem: the call itself fails, with record_json's
  // own message.
  EXPECT_EQ(cut.error(), record_json("texture", Bytes(10, 0)).error());
}

// The kinematics reader takes any magic and version; inspect names both, and what follows the record.
TEST(InspectRecord, KinematicsMagicAndVersionAreChecked) {
  // Sixty-four zero bytes decode as a 16-byte kinematics record whose magic and version are both
  // 0. That gives three problems, including 64 − 16 = 48 unread bytes.
  const auto zeros = inspect_record("kinematics", Bytes(64, 0));
  ASSERT_TRUE(zeros) << zeros.error();
  EXPECT_EQ(zeros->record["magic"], "0x00000000");
  EXPECT_EQ(zeros->problems, (std::vector<std::string>{
                                 "magic 0x00000000 is not the kinematics asset's 0x4D4F544B",
                                 "version 0 is not 1, the version of the kinematics asset",
                                 "48 bytes after the record were not read (it ends at byte 16 of 64)",
                             }));

  Bytes version_two = kinematics_asset();
  // Byte 4 is the one the version message then reports as 2; the magic stays correct, so only the
  // version problem remains.
  version_two[4] = 2;
  const auto newer = inspect_record("kinematics", version_two);
  ASSERT_TRUE(newer) << newer.error();
  EXPECT_EQ(newer->problems, std::vector<std::string>{"version 2 is not 1, the version of the kinematics asset"});
}

}  // namespace
}  // namespace quillmarsh::tools
