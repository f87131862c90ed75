// The namespaces pack writes: checked against the rule an extracted tree's directories follow, so that
// every archive pack makes can be extracted again.
#pragma once

#include <vector>

#include "quillmarsh/tools/error.hpp"
#include "tools/pack/pack_inputs.hpp"

namespace quillmarsh::tools::packing {

// Checks every namespace the inputs would write (each archive input's namespaces, the namespace of
// every file of the other inputs: tree directories, --namespace, --hint) with
// tree::namespace_path_components, before anything is written. The first label refused is a Validation
// error: "<input>: refusing namespace '<label>': <reason>".
ToolResult<void> check_input_namespaces(const std::vector<PackInput>& inputs);

}  // namespace quillmarsh::tools::packing
