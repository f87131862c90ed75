// diff A B [--json]: the files two inputs hold, compared by namespace and id (tools::diff_content). One
// line per difference on standard output, as git's --name-status: "A" added (in B only), "D" deleted
// (in A only), "M" modified (content or type id). Exit 0 when equal, 1 when they differ, 2 when they
// cannot be compared, as diff and cmp do: a script can tell "differs" from "could not read".
#include <fmt/format.h>

#include "commands.hpp"
#include "quillmarsh/tools/content_diff.hpp"

namespace quillmarsh::cli {

namespace {

struct DiffCommand {
  std::filesystem::path a;
  std::filesystem::path b;
  bool json = false;
};

// What a failure to compare exits with: "differs" is already 1.
constexpr int EXIT_TROUBLE = 2;

char letter(tools::DifferenceKind kind) {
  switch (kind) {
    case tools::DifferenceKind::Added:
      return 'A';
    case tools::DifferenceKind::Removed:
      return 'D';
    case tools::DifferenceKind::Changed:
      return 'M';
  }
  return '?';
}

std::string difference_line(const tools::ContentDifference& d) {
  std::string line = fmt::format("{} {} {}", letter(d.kind), d.namespace_, hex_id(d.id));
  if (d.type_a && d.type_b && *d.type_a != *d.type_b) {
    line += fmt::format(" (type id {} -> {})", hex_id(*d.type_a), hex_id(*d.type_b));
  }
  return line + "\n";
}

nlohmann::ordered_json difference_json(const tools::ContentDifference& d) {
  nlohmann::ordered_json row;
  row["namespace"] = label_json(d.namespace_);
  row["id"] = hex_id(d.id);
  if (d.kind == tools::DifferenceKind::Changed) {
    row["type_id_a"] = hex_id(*d.type_a);
    row["type_id_b"] = hex_id(*d.type_b);
    row["content_differs"] = d.content_differs;
  } else {
    row["type_id"] = hex_id(d.kind == tools::DifferenceKind::Added ? *d.type_b : *d.type_a);
  }
  return row;
}

int run_diff(const DiffCommand& command, const Globals& globals) {
  nlohmann::ordered_json lists = {{"added", nlohmann::ordered_json::array()},
                                  {"removed", nlohmann::ordered_json::array()},
                                  {"changed", nlohmann::ordered_json::array()}};
  auto compared = tools::diff_content(command.a, command.b, [&](const tools::ContentDifference& d) {
    if (!command.json) {
      write_text(stdout, difference_line(d));
      return;
    }
    const char* list = d.kind == tools::DifferenceKind::Added     ? "added"
                       : d.kind == tools::DifferenceKind::Removed ? "removed"
                                                                  : "changed";
    lists[list].push_back(difference_json(d));
  });
  if (!compared) {
    fail(compared.error());
    return EXIT_TROUBLE;
  }
  const tools::ContentDiffSummary& s = *compared;
  if (command.json) {
    nlohmann::ordered_json doc;
    doc["a"] = command.a.string();
    doc["b"] = command.b.string();
    doc["equal"] = s.equal();
    for (const char* list : {"added", "removed", "changed"}) doc[list] = std::move(lists[list]);
    doc["common"] = s.common;
    doc["compared_by_digest"] = s.by_digest;
    print_out("{}\n", dump_json(doc));
  }
  print_summary(globals, fmt::format("{} added, {} removed, {} changed; {} files in both, {} of them compared by "
                                     "content digests",
                                     s.added, s.removed, s.changed, s.common, s.by_digest));
  return s.equal() ? EXIT_OK : EXIT_FAILURE_;
}

}  // namespace

void add_diff_command(CLI::App& app, const Globals& globals, Runner& runner) {
  auto command = std::make_shared<DiffCommand>();
  CLI::App* cmd =
      app.add_subcommand("diff", "Compare two archives, DAT files or content directories by namespace and id");
  cmd->footer(
      "One line per difference, in (namespace, id) order: 'A' a file only B holds, 'D' one only A holds, 'M' one "
      "whose content or type id differs. Exit status: 0 equal, 1 different, 2 trouble (an input that does not "
      "read, a wrong command line).");
  cmd->add_option("A", command->a, "The first input")->required();
  cmd->add_option("B", command->b, "The second input")->required();
  cmd->add_flag("--json", command->json, "One JSON document with the lists added, removed and changed");
  cmd->callback([command, &globals, &runner] { runner = [command, &globals] { return run_diff(*command, globals); }; });
}

}  // namespace quillmarsh::cli
