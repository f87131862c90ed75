// deps SOURCE... ID | deps --landblock 0xXXYY SOURCE... [--json | --dot]: every file a model or a
// landblock needs (tools::model_dependencies, tools::landblock_dependencies), as an indented tree, as
// JSON nodes and edges, or as a Graphviz graph. Missing and undecodable files are shown, marked.
#include <fmt/format.h>

#include "commands.hpp"
#include "quillmarsh/tools/content_source.hpp"
#include "quillmarsh/tools/model_dependencies.hpp"

namespace quillmarsh::cli {

namespace {

using tools::DependencyGraph;
using tools::DependencyNode;
using tools::DependencyStatus;

struct DepsOptions {
  std::vector<std::string> args;  // SOURCE... ID, or SOURCE... with --landblock
  std::optional<std::string> landblock;
  bool json = false;
  bool dot = false;
};

// "1.2 KiB", or the status of a file that could not be had.
std::string node_state(const DependencyNode& node) {
  if (node.status == DependencyStatus::Ok) return human_bytes(node.size);
  std::string state(tools::dependency_status_name(node.status));
  if (node.status != DependencyStatus::Undecodable || node.detail.empty()) return state;
  // On one line: the error's context frames ("While parsing field ...") follow after "; ".
  state += ": ";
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
  if (shown[index]) {
    out += fmt::format("{}{} {} (above)\n", pad, hex_id(node.id), node.kind);
    return 0;
  }
  shown[index] = true;
  std::string below;
  std::uint64_t total = node.size;
  for (const std::size_t child : children[index]) total += render_tree(graph, children, child, depth + 1, shown, below);
  out += fmt::format("{}{} {} {}", pad, hex_id(node.id), node.kind, node_state(node));
  if (total != node.size) out += fmt::format(", {} with what it needs", human_bytes(total));
  out += '\n';
  out += below;
  return total;
}

std::string tree_text(const DependencyGraph& graph) {
  std::vector<std::vector<std::size_t>> children(graph.nodes.size());
  for (const auto& edge : graph.edges) children[edge.from].push_back(edge.to);
  std::vector<bool> shown(graph.nodes.size(), false);
  std::string out;
  for (const std::size_t root : graph.roots) render_tree(graph, children, root, 0, shown, out);
  out += fmt::format("{} files, {} ({} missing, {} undecodable)\n", graph.nodes.size(), human_bytes(graph.total_size()),
                     graph.count(DependencyStatus::Missing), graph.count(DependencyStatus::Undecodable));
  return out;
}

std::string json_text(const DependencyGraph& graph) {
  nlohmann::ordered_json doc;
  auto nodes = nlohmann::ordered_json::array();
  for (const auto& node : graph.nodes) {
    nlohmann::ordered_json n;
    n["namespace"] = node.namespace_;
    n["id"] = hex_id(node.id);
    n["kind"] = std::string(node.kind);
    n["size"] =
        node.status == DependencyStatus::Missing ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(node.size);
    n["status"] = std::string(tools::dependency_status_name(node.status));
    if (!node.detail.empty()) n["detail"] = node.detail;
    nodes.push_back(std::move(n));
  }
  auto edges = nlohmann::ordered_json::array();
  for (const auto& edge : graph.edges) edges.push_back({{"from", edge.from}, {"to", edge.to}});
  doc["roots"] = graph.roots;
  doc["nodes"] = std::move(nodes);
  doc["edges"] = std::move(edges);  // indices into nodes
  doc["files"] = graph.nodes.size();
  doc["total_size"] = graph.total_size();
  doc["missing"] = graph.count(DependencyStatus::Missing);
  doc["undecodable"] = graph.count(DependencyStatus::Undecodable);
  return dump_json(doc) + "\n";
}

// Text inside a double-quoted DOT string.
std::string dot_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c == '\n' ? ' ' : c;
  }
  return out;
}

std::string dot_text(const DependencyGraph& graph) {
  std::string out = "digraph deps {\n  node [shape=box, fontname=\"monospace\"];\n";
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
    const DependencyNode& node = graph.nodes[i];
    const char* marking = node.status == DependencyStatus::Missing       ? ", color=red, style=dashed"
                          : node.status == DependencyStatus::Undecodable ? ", color=orange, style=bold"
                                                                         : "";
    out += fmt::format("  n{} [label=\"{}\\n{}\\n{}\"{}];\n", i, hex_id(node.id), node.kind,
                       dot_escape(node_state(node)), marking);
  }
  for (const auto& edge : graph.edges) out += fmt::format("  n{} -> n{};\n", edge.from, edge.to);
  out += "}\n";
  return out;
}

int run_deps(const DepsOptions& options, const Globals& globals) {
  if (options.json && options.dot) {
    print_error("--json and --dot exclude each other");
    return EXIT_USAGE;
  }
  const std::size_t sources = options.landblock ? options.args.size() : options.args.size() - 1;
  if (options.args.empty() || sources == 0) {
    print_error("deps takes SOURCE... ID, or --landblock 0xXXYY SOURCE...");
    return EXIT_USAGE;
  }
  const auto id = parse_id(options.landblock ? *options.landblock : options.args.back());
  if (!id) {
    print_error(options.landblock ? fmt::format("--landblock: {}", id.error()) : id.error());
    return EXIT_USAGE;
  }
  if (options.landblock && *id > 0xFFFF) {
    print_error(fmt::format("--landblock takes 0xXXYY, not {}", *options.landblock));
    return EXIT_USAGE;
  }
  if (!options.landblock && (*id >> 24) != 0x01 && (*id >> 24) != 0x02) {
    print_error(fmt::format("{} is neither a setup (0x02xxxxxx) nor a graphics object (0x01xxxxxx)", hex_id(*id)));
    return EXIT_USAGE;
  }
  const std::vector<std::filesystem::path> paths(options.args.begin(),
                                                 options.args.begin() + static_cast<std::ptrdiff_t>(sources));
  auto source = tools::ContentSource::open(paths);
  if (!source) return fail(source.error());

  const DependencyGraph graph =
      options.landblock ? tools::landblock_dependencies(*source, *id) : tools::model_dependencies(*source, *id);
  bool found = false;
  for (const std::size_t root : graph.roots) found |= graph.nodes[root].status != DependencyStatus::Missing;
  if (!found) {
    return fail(
        options.landblock
            ? fmt::format("landblock 0x{:04X}: neither its landblock file nor its info file is in the sources", *id)
            : fmt::format("{}: not in the sources", hex_id(*id)));
  }

  const std::string text = options.json ? json_text(graph) : options.dot ? dot_text(graph) : tree_text(graph);
  std::fputs(text.c_str(), stdout);
  if (std::fflush(stdout) != 0) return fail("cannot write to standard output");
  const std::size_t missing = graph.count(DependencyStatus::Missing);
  const std::size_t undecodable = graph.count(DependencyStatus::Undecodable);
  if (missing + undecodable != 0) {
    print_warning(globals,
                  fmt::format("{} file{} missing, {} undecodable", missing, missing == 1 ? "" : "s", undecodable));
  }
  return EXIT_OK;
}

}  // namespace

void add_deps_command(CLI::App& app, const Globals& globals, Runner& runner) {
  auto options = std::make_shared<DepsOptions>();
  CLI::App* cmd = app.add_subcommand("deps", "Every file a model or a landblock needs, with sizes");
  cmd->add_option("ARGS", options->args,
                  "SOURCE... ID: DAT files, archives or directories, then a setup (0x02...) or graphics object "
                  "(0x01...) id in hex; with --landblock only the sources")
      ->required();
  cmd->add_option("--landblock", options->landblock, "A landblock (0xXXYY): its part of a boot shard");
  cmd->add_flag("--json", options->json, "Nodes and edges as one JSON document");
  cmd->add_flag("--dot", options->dot, "A Graphviz graph");
  cmd->callback([options, &globals, &runner] { runner = [options, &globals] { return run_deps(*options, globals); }; });
}

}  // namespace quillmarsh::cli
