// inspect KIND (FILE | INPUT ID | INPUT NAMESPACE ID) [--json]: decode one record and print it. INPUT
// is an archive, a DAT file or a content directory; without NAMESPACE, a DAT file's or directory's own.
// FILE "-" reads the record from standard input.
//
// Each kind is turned into one ordered JSON value (tools::record_json); --json prints it as is, the text form renders
// the same value as indented "key: value" lines. A decode failure prints the error with every context frame ("While
// parsing field ...") and exits 1; so does a record that decodes with problems (bytes after it, a kinematics asset's
// wrong magic or version), after the record is shown.
#include <fmt/format.h>

#include <algorithm>

#include "commands.hpp"
#include "quillmarsh/tools/content_listing.hpp"
#include "quillmarsh/tools/record_json.hpp"
#include "quillmarsh/tools/whole_file.hpp"

namespace quillmarsh::cli {

namespace {

using json = nlohmann::ordered_json;

struct InspectOptions {
  std::string kind;
  std::vector<std::string> source;
  bool json = false;
};

bool is_scalar_list(const json& v) {
  return v.is_array() && std::all_of(v.begin(), v.end(), [](const json& e) { return !e.is_structured(); });
}

// Indented "key: value" lines; lists of scalars stay on one line, lists of records become "- " items.
void render(const json& value, int indent, std::string& out) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  for (const auto& [key, v] : value.items()) {
    if (!v.is_structured() || is_scalar_list(v)) {
      out += fmt::format("{}{}: {}\n", pad, key, dump_json(v, -1));
    } else if (v.is_object()) {
      out += fmt::format("{}{}:\n", pad, key);
      render(v, indent + 2, out);
    } else {
      out += fmt::format("{}{}:\n", pad, key);
      for (const auto& item : v) {
        if (!item.is_object()) {
          out += fmt::format("{}  - {}\n", pad, dump_json(item, -1));
          continue;
        }
        std::string inner;
        render(item, indent + 4, inner);
        if (inner.size() >= pad.size() + 4) inner.replace(pad.size() + 2, 2, "- ");
        out += inner;
      }
    }
  }
}

int run_inspect(const InspectOptions& options) {
  if (options.source.empty() || options.source.size() > 3) {
    print_error("inspect takes FILE, INPUT ID, or INPUT NAMESPACE ID");
    return EXIT_USAGE;
  }
  Bytes bytes;
  std::string where;
  if (options.source.size() == 1) {
    const bool from_stdin = options.source[0] == "-";
    where = from_stdin ? "standard input" : options.source[0];
    auto text = from_stdin ? tools::read_standard_input(tools::RECORD_FILE)
                           : tools::read_whole_file(options.source[0], tools::RECORD_FILE);
    if (!text) return fail(text.error());
    bytes.assign(text->begin(), text->end());
  } else {
    const auto id = parse_id(options.source.back());
    if (!id) {
      print_error(id.error());
      return EXIT_USAGE;
    }
    if (options.source.size() == 3) {
      if (auto label = dat::ResourceNamespace::create(options.source[1]); !label) {
        print_error(label.error().to_string());
        return EXIT_USAGE;
      }
    }
    auto input = tools::open_content_or_archive(options.source[0]);
    if (!input) return fail(input.error());
    if (options.source.size() == 2 && input->archive) {
      print_error("an archive holds several namespaces: inspect takes ARCHIVE NAMESPACE ID");
      return EXIT_USAGE;
    }
    const std::string namespace_ = options.source.size() == 3 ? options.source[1] : input->namespace_;
    if (auto missing = missing_namespace_error(*input, namespace_)) return fail(*missing);
    where = fmt::format("{}:{}", namespace_, hex_id(*id));
    auto data = input->source->get_file_by_key(dat::ResourceKey{namespace_, *id});
    if (!data) return fail(fmt::format("{}: {}", where, data.error().to_string()));
    bytes = std::move(*data);
  }
  auto decoded = tools::inspect_record(options.kind, bytes);
  if (!decoded) return fail(fmt::format("cannot decode {} as {}: {}", where, options.kind, decoded.error()));
  json document;
  document["kind"] = options.kind;
  document["source"] = where;
  document["record"] = std::move(decoded->record);
  if (!decoded->problems.empty()) document["problems"] = decoded->problems;
  if (options.json) {
    print_out("{}\n", dump_json(document));
  } else {
    std::string out = fmt::format("{} {} ({} bytes)\n", options.kind, where, bytes.size());
    render(document["record"], 2, out);
    print_out("{}", out);
  }
  // The record decodes, but is not sound: shown all the same, then each problem, and a failure.
  for (const std::string& problem : decoded->problems) print_error(fmt::format("{}: {}", where, problem));
  return decoded->problems.empty() ? EXIT_OK : EXIT_FAILURE_;
}

}  // namespace

void add_inspect_command(CLI::App& app, const Globals& /*globals*/, Runner& runner) {
  auto options = std::make_shared<InspectOptions>();
  CLI::App* cmd = app.add_subcommand("inspect", "Decode one record and print it");
  std::string kinds;
  for (const auto& k : tools::record_json_kinds()) kinds += (kinds.empty() ? "" : ", ") + k;
  cmd->add_option("KIND", options->kind, "Record kind: " + kinds)
      ->required()
      ->check(CLI::IsMember(tools::record_json_kinds()));
  cmd->add_option("SOURCE", options->source,
                  "FILE (- for stdin), INPUT ID (a DAT file's own namespace), or INPUT NAMESPACE ID")
      ->required()
      ->expected(1, 3);
  cmd->add_flag("--json", options->json, "One JSON document");
  cmd->callback([options, &runner] { runner = [options] { return run_inspect(*options); }; });
}

}  // namespace quillmarsh::cli
