// Reports of a dependency graph: the tree, JSON and Graphviz forms.
#include "quillmarsh/tools/dependency_report.hpp"

#include <fmt/format.h>

#include "quillmarsh/tools/text_format.hpp"

namespace quillmarsh::tools {

namespace {

// "1.2 KiB", or the status of a file that could not be had.
std::string node_state(const DependencyNode& node) {
  // Only an Ok node shows its size; any other node shows its status name, and an Undecodable node
  // also shows its detail.
  if (node.status == DependencyStatus::Ok) return human_bytes(node.size);
  std::string state(dependency_status_name(node.status));
  if (node.status != DependencyStatus::Undecodable || node.detail.empty()) return state;
  // On one line: the error's context frames ("While parsing field ...") follow after "; ".
  state += ": ";
  // Each newline becomes "; " and the indentation after it is dropped, e.g. "bad\n  While parsing
  // field x" becomes "bad; While parsing field x".
  for (std::size_t i = 0; i < node.detail.size(); ++i) {
    if (node.detail[i] != '\n') {
      state += node.detail[i];
      continue;
    }
    state += "; ";
    while (i + 1 < node.detail.size() && node.detail[i + 1] == ' ') ++i;
  }
  return state;
}

// The tree under `index`; a file already shown is named again but not expanded. Returns the bytes of
// the files first shown in this subtree.
std::uint64_t render_tree(const DependencyGraph& graph, const std::vector<std::vector<std::size_t>>& children,
                          std::size_t index, int depth, std::vector<bool>& shown, std::string& out) {
  const DependencyNode& node = graph.nodes[index];
  const std::string pad(static_cast<std::size_t>(depth) * 2, ' ');
  // A node reached again through another parent counts 0 bytes here, so each file is summed once
  // across the whole tree.
  if (shown[index]) {
    out += fmt::format("{}{} {} (above)\n", pad, hex_id(node.id), node.kind);
    return 0;
  }
  shown[index] = true;
  // Children render into below first, so their total is known before this node's own line is
  // written, which must still precede them.
  std::string below;
  std::uint64_t total = node.size;
  for (const std::size_t child : children[index]) total += render_tree(graph, children, child, depth + 1, shown, below);
  out += fmt::format("{}{} {} {}", pad, hex_id(node.id), node.kind, node_state(node));
  // Shown only when first-shown children added bytes, e.g. size 1024 with one child of 3072 gives
  // a total of 4096 and this phrase.
  if (total != node.size) out += fmt::format(", {} with what it needs", human_bytes(total));
  out += '\n';
  out += below;
  return total;
}

}  // namespace

std::string dependency_tree_text(const DependencyGraph& graph) {
  // Adjacency lists follow edge order, so children render in the order their edges were added.
  std::vector<std::vector<std::size_t>> children(graph.nodes.size());
  for (const auto& edge : graph.edges) children[edge.from].push_back(edge.to);
  std::vector<bool> shown(graph.nodes.size(), false);
  std::string out;
  // shown is shared across roots, so a file under two roots is expanded only under the first.
  for (const std::size_t root : graph.roots) render_tree(graph, children, root, 0, shown, out);
  out += fmt::format("{} files, {} ({} missing, {} undecodable)\n", graph.nodes.size(), human_bytes(graph.total_size()),
                     graph.count(DependencyStatus::Missing), graph.count(DependencyStatus::Undecodable));
  return out;
}

nlohmann::ordered_json dependency_graph_json(const DependencyGraph& graph) {
  nlohmann::ordered_json doc;
  auto nodes = nlohmann::ordered_json::array();
  for (const auto& node : graph.nodes) {
    nlohmann::ordered_json n;
    n["namespace"] = node.namespace_;
    n["id"] = hex_id(node.id);
    n["kind"] = std::string(node.kind);
    // A missing file has no size, so null is written rather than 0; other statuses report whatever
    // size the node holds.
    n["size"] =
        node.status == DependencyStatus::Missing ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(node.size);
    n["status"] = std::string(dependency_status_name(node.status));
    if (!node.detail.empty()) n["detail"] = node.detail;
    nodes.push_back(std::move(n));
  }
  auto edges = nlohmann::ordered_json::array();
  for (const auto& edge : graph.edges) edges.push_back({{"from", edge.from}, {"to", edge.to}});
  doc["roots"] = graph.roots;
  doc["nodes"] = std::move(nodes);
  doc["edges"] = std::move(edges);  // indices into nodes
  // files counts every node, including ones marked missing or undecodable.
  doc["files"] = graph.nodes.size();
  doc["total_size"] = graph.total_size();
  doc["missing"] = graph.count(DependencyStatus::Missing);
  doc["undecodable"] = graph.count(DependencyStatus::Undecodable);
  return doc;
}

namespace {

// Text inside a double-quoted DOT string.
std::string dot_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    // A newline would break the label, so it becomes a space; each quote or backslash gets a
    // backslash before it.
    out += c == '\n' ? ' ' : c;
  }
  return out;
}

}  // namespace

std::string dependency_graph_dot(const DependencyGraph& graph) {
  std::string out = "digraph deps {\n  node [shape=box, fontname=\"monospace\"];\n";
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
    const DependencyNode& node = graph.nodes[i];
    // Missing nodes are red and dashed, undecodable ones orange and bold, and ok nodes keep the
    // defaults set above.
    const char* marking = node.status == DependencyStatus::Missing       ? ", color=red, style=dashed"
                          : node.status == DependencyStatus::Undecodable ? ", color=orange, style=bold"
                                                                         : "";
    // The \n sequences are DOT line breaks inside the label, putting id, kind and state on three
    // lines; only the state text is escaped.
    out += fmt::format("  n{} [label=\"{}\\n{}\\n{}\"{}];\n", i, hex_id(node.id), node.kind,
                       dot_escape(node_state(node)), marking);
  }
  // Edge ends are node indices, matching the n<index> names given above.
  for (const auto& edge : graph.edges) out += fmt::format("  n{} -> n{};\n", edge.from, edge.to);
  out += "}\n";
  return out;
}

}  // namespace quillmarsh::tools
