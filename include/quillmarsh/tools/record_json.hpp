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

}  // namespace quillmarsh::tools
