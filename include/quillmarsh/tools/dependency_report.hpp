// A dependency graph (model_dependencies.hpp) as people and other programs read it: an indented tree
// with sizes, one JSON document of nodes and edges, or a Graphviz graph.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "quillmarsh/tools/model_dependencies.hpp"

namespace quillmarsh::tools {

// Each file once with its size (and, where it references others, the bytes it brings in with them);
// a file already shown is named again as "(above)". Ends with a line of totals.
std::string dependency_tree_text(const DependencyGraph& graph);
// {"roots", "nodes", "edges" (indices into nodes), "files", "total_size", "missing", "undecodable"}.
nlohmann::ordered_json dependency_graph_json(const DependencyGraph& graph);
// A digraph; missing files dashed red, undecodable ones orange.
std::string dependency_graph_dot(const DependencyGraph& graph);

}  // namespace quillmarsh::tools
