// Shared by the pack tests: the options of a plain pack of directories into one namespace.
#pragma once

#include <filesystem>
#include <utility>
#include <vector>

#include "quillmarsh/tools/pack.hpp"

namespace quillmarsh::tools {

// Directory inputs packed as eor/portal, without the derived kinematics asset.
inline PackOptions options_for(const std::filesystem::path& output, std::vector<std::filesystem::path> inputs) {
  PackOptions options;
  options.output = output;
  options.inputs = std::move(inputs);
  options.namespace_ = "eor/portal";
  options.derive = false;
  return options;
}

}  // namespace quillmarsh::tools
