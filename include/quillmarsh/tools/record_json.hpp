// Records decoded for display (what `quillmarsh inspect` prints): each kind as one ordered JSON value.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "quillmarsh/common/binary.hpp"

namespace quillmarsh::tools {

// The kinds record_json knows: setup, surface, surface-texture, texture, landblock-info, motion-table,
// animation, kinematics, gfx-surfaces (a graphics object's surface list).
const std::vector<std::string>& record_json_kinds();

// The record in `bytes` decoded as `kind`; ids are "0x%08X" text, floats that are not finite null.
// A decode failure is the decoder's error with every context frame ("While parsing field ...").
tl::expected<nlohmann::ordered_json, std::string> record_json(std::string_view kind, ByteView bytes);

// A record that decodes, and what is wrong with it all the same.
struct RecordInspection {
  nlohmann::ordered_json record;  // as record_json gives it
  // In this order, each one line:
  //   "magic 0x<found> is not the kinematics asset's 0x4D4F544B" (kinematics; its reader accepts any)
  //   "version <found> is not 1, the version of the kinematics asset" (kinematics; likewise)
  //   "<n> byte(s) after the record were not read (it ends at byte <end> of <size>)" (every kind but
  //   gfx-surfaces, which reads only the surface list at the front of a graphics object)
  std::vector<std::string> problems;
};

// record_json, and the problems of a record that decodes. A decode failure is record_json's error.
tl::expected<RecordInspection, std::string> inspect_record(std::string_view kind, ByteView bytes);

}  // namespace quillmarsh::tools
