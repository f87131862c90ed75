// info FILE [--json]: what a file is (a client DAT file or a QMA archive), its header fields, and the
// count and sizes of its files per kind (tools::describe_content_file).
#include <fmt/format.h>

#include "commands.hpp"
#include "quillmarsh/tools/content_listing.hpp"

namespace quillmarsh::cli {

namespace {

using json = nlohmann::ordered_json;

struct InfoOptions {
  std::filesystem::path file;
  bool json = false;
};

// The header fields in their order in the file.
json header_json(const tools::ContentFileInfo& info) {
  // If neither header is present, the result is an empty object.
  json h;
  // A DAT header wins; the QMA fields are read only when there is none.
  if (const auto& d = info.dat_header) {
    h["file_type"] = hex_id(d->file_type);
    h["block_size"] = d->block_size;
    h["file_size"] = d->file_size;
    h["data_set"] = d->data_set;
    h["data_subset"] = d->data_subset;
    h["free_head"] = hex_id(d->free_head);
    h["free_tail"] = hex_id(d->free_tail);
    h["free_count"] = d->free_count;
    h["btree_root"] = hex_id(d->btree_root);
    h["new_lru"] = hex_id(d->new_lru);
    h["old_lru"] = hex_id(d->old_lru);
    h["use_lru"] = d->use_lru;
    h["master_map_id"] = hex_id(d->master_map_id);
    h["engine_pack_version"] = d->engine_pack_version;
    h["game_pack_version"] = d->game_pack_version;
    std::string major;
    // Each byte becomes two lowercase hex digits: bytes 0x01, 0xAB give "01ab".
    for (const std::uint8_t b : d->version_major) major += fmt::format("{:02x}", b);
    h["version_major"] = major;
    h["version_minor"] = d->version_minor;
  } else if (const auto& q = info.qma_header) {
    h["version"] = q->version;
    h["entry_count"] = q->entry_count;
    h["index_offset"] = q->index_offset;
    h["metadata_size"] = q->metadata_size;
  }
  return h;
}

// This document is built even for text output, which reads the header lines from it.
json info_json(const tools::ContentFileInfo& info) {
  json doc;
  doc["file"] = info.path.string();
  // "qma" is written whenever there is no DAT header, including when neither header was read.
  doc["format"] = info.dat_header ? "dat" : "qma";
  doc["size"] = info.file_size;
  if (info.dat_header) doc["namespace"] = info.namespace_;
  doc["header"] = header_json(info);
  // An error is recorded alongside whatever was read, so a partial description is still printed.
  if (info.error) doc["error"] = *info.error;
  json kinds = json::array();
  // One row per (namespace, kind) key, in the map's order; key.first is the namespace and
  // key.second the kind.
  for (const auto& [key, t] : info.kinds) {
    kinds.push_back(json{{"namespace", key.first},
                         {"kind", key.second},
                         {"files", t.files},
                         {"size", t.size},
                         {"stored_size", t.stored_size}});
  }
  doc["kinds"] = std::move(kinds);
  doc["totals"] = json{{"files", info.total.files}, {"size", info.total.size}, {"stored_size", info.total.stored_size}};
  return doc;
}

// A failure to describe the file at all fails at once. info->error marks a partial result: it is
// printed first, then fails.
int run_info(const InfoOptions& options) {
  auto info = tools::describe_content_file(options.file);
  if (!info) return fail(info.error());
  const json doc = info_json(*info);
  if (options.json) {
    print_out("{}\n", dump_json(doc));
  } else {
    print_out("{}: {}, {} bytes\n", info->path.string(), tools::content_format_name(info->format), info->file_size);
    if (info->dat_header) print_out("namespace: {}\n", info->namespace_);
    // The header lines come from the JSON document, so the text and JSON forms share one field
    // order. Strings print without quotes; other values use compact dump_json (indent -1).
    for (const auto& [key, value] : doc["header"].items()) {
      print_out("{}: {}\n", key, value.is_string() ? value.get<std::string>() : dump_json(value, -1));
    }
    // In text mode an error stops before the kind table. In JSON mode the whole document, error
    // included, is printed, and the fail on the last check follows.
    if (info->error) return fail(*info->error);
    // The header uses the same widths as the rows: namespace left-aligned in 20 columns, the rest
    // right-aligned.
    print_out("{:<20} {:>5} {:>10} {:>12} {:>12}\n", "NAMESPACE", "KIND", "FILES", "SIZE", "STORED");
    for (const auto& [key, t] : info->kinds) {
      print_out("{:<20} {:>5} {:>10} {:>12} {:>12}\n", key.first, key.second, t.files, t.size, t.stored_size);
    }
    print_out("{} files, {} bytes, {} bytes stored\n", info->total.files, info->total.size, info->total.stored_size);
  }
  if (info->error) return fail(*info->error);
  return EXIT_OK;
}

}  // namespace

void add_info_command(CLI::App& app, const Globals& /*globals*/, Runner& runner) {
  auto options = std::make_shared<InfoOptions>();
  CLI::App* cmd =
      app.add_subcommand("info", "Say what a file is (DAT file or archive): header, counts and sizes per kind");
  cmd->add_option("FILE", options->file, "A client DAT file or a .qma archive")->required();
  cmd->add_flag("--json", options->json, "One JSON document");
  // globals is not captured, because run_info prints no summary or warning.
  cmd->callback([options, &runner] { runner = [options] { return run_info(*options); }; });
}

}  // namespace quillmarsh::cli
