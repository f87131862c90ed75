// deps SOURCE... ID | deps --landblock 0xXXYY SOURCE... [--json | --dot]: every file a model or a
// landblock needs (tools::model_dependencies, tools::landblock_dependencies), as an indented tree, as
// JSON nodes and edges, or as a Graphviz graph. Missing and undecodable files are shown, marked.
#include <fmt/format.h>

#include "commands.hpp"
#include "quillmarsh/tools/content_source.hpp"
#include "quillmarsh/tools/dependency_report.hpp"

namespace quillmarsh::cli {

namespace {

using tools::DependencyGraph;
using tools::DependencyStatus;

// Filled in by add_deps_command and read once by run_deps.
struct DepsOptions {
  std::vector<std::string> args;  // SOURCE... ID, or SOURCE... with --landblock
  // When set, this holds the ID and every ARGS entry is a source.
  std::optional<std::string> landblock;
  bool json = false;
  bool dot = false;
};

// Every usage check runs before any source is opened, so a bad command line returns EXIT_USAGE
// without reading files.
int run_deps(const DepsOptions& options, const Globals& globals) {
  if (options.json && options.dot) {
    print_error("--json and --dot exclude each other");
    return EXIT_USAGE;
  }
  // An example: "portal.dat cell.dat 0x02000001" without --landblock gives 2 sources. size() - 1
  // wraps on an empty list, which the empty() test on the next line catches first.
  const std::size_t sources = options.landblock ? options.args.size() : options.args.size() - 1;
  // sources == 0 covers a lone argument without --landblock: an ID with no source.
  if (options.args.empty() || sources == 0) {
    print_error("deps takes SOURCE... ID, or --landblock 0xXXYY SOURCE...");
    return EXIT_USAGE;
  }
  const auto id = parse_id(options.landblock ? *options.landblock : options.args.back());
  if (!id) {
    print_error(options.landblock ? fmt::format("--landblock: {}", id.error()) : id.error());
    return EXIT_USAGE;
  }
  // A landblock must fit 16 bits; 0x1A9B4, for example, is rejected.
  if (options.landblock && *id > 0xFFFF) {
    print_error(fmt::format("--landblock takes 0xXXYY, not {}", *options.landblock));
    return EXIT_USAGE;
  }
  // The top byte chooses the kind. For 0x02000123, >> 24 gives 0x02, a setup; any byte other than
  // 0x01 or 0x02 is refused.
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
  // found becomes true if any root is present, even one that fails to decode. With no roots it
  // stays false, and the command fails.
  for (const std::size_t root : graph.roots) found |= graph.nodes[root].status != DependencyStatus::Missing;
  if (!found) {
    return fail(
        options.landblock
            ? fmt::format("landblock 0x{:04X}: neither its landblock file nor its info file is in the sources", *id)
            : fmt::format("{}: not in the sources", hex_id(*id)));
  }

  // --json and --dot were already made exclusive. Only the JSON form gets a newline appended here.
  const std::string text = options.json  ? dump_json(tools::dependency_graph_json(graph)) + "\n"
                           : options.dot ? tools::dependency_graph_dot(graph)
                                         : tools::dependency_tree_text(graph);
  write_text(stdout, text);
  // Missing and undecodable files are counted over the whole graph. They only warn: once a root is
  // found, the exit status is EXIT_OK.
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
  // required() guarantees at least one ARGS entry.
  cmd->add_option("ARGS", options->args,
                  "SOURCE... ID: DAT files, archives or directories, then a setup (0x02...) or graphics object "
                  "(0x01...) id in hex; with --landblock only the sources")
      ->required();
  // Kept as text and parsed by parse_id in run_deps, so the error can name the option.
  cmd->add_option("--landblock", options->landblock, "A landblock (0xXXYY): its part of a boot shard");
  cmd->add_flag("--json", options->json, "Nodes and edges as one JSON document");
  cmd->add_flag("--dot", options->dot, "A Graphviz graph");
  cmd->callback([options, &globals, &runner] { runner = [options, &globals] { return run_deps(*options, globals); }; });
}

}  // namespace quillmarsh::cli
