// verify INPUT [--json]: the reader's open checks, then every invariant open does not check, of an
// archive or of a client DAT file (every node and chain readable, ids ascending, no block owned twice,
// every entry inside the file), and every entry's content against an archive's content digest.
//
// As fsck and cmp do, the findings are the command's output: one problem a line on standard output
// (or the --json document). Everything else is a message on standard error: the "ok" line and the note
// that an archive without a content digest could not have its content checked (both silenced by -q),
// and the closing error of a failed verification.
#include <fmt/format.h>

#include "commands.hpp"
#include "quillmarsh/dat/archive.hpp"
#include "quillmarsh/dat/archive_digest.hpp"
#include "quillmarsh/dat/archive_verify.hpp"
#include "quillmarsh/dat/container.hpp"
#include "quillmarsh/tools/content_source.hpp"

namespace quillmarsh::cli {

namespace {

struct VerifyOptions {
  std::filesystem::path archive;
  bool json = false;
};

nlohmann::ordered_json problem_json(const dat::ArchiveProblem& p) {
  nlohmann::ordered_json j;
  j["index"] = p.whole_file ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(p.index_position);
  j["namespace"] = p.namespace_ ? label_json(*p.namespace_) : nlohmann::ordered_json(nullptr);
  j["id"] = p.namespace_ ? nlohmann::ordered_json(hex_id(p.file_id)) : nlohmann::ordered_json(nullptr);
  j["message"] = p.message;
  return j;
}

// A DAT file: the container's open checks, then the full walk of verify_dat_container.
int run_verify_dat(const VerifyOptions& options, const Globals& globals) {
  const std::string shown = options.archive.string();
  auto container = dat::DatContainer::open(options.archive);
  if (!container) {
    const std::string text = container.error().to_string();
    if (options.json) {
      nlohmann::ordered_json doc;
      doc["archive"] = shown;
      doc["ok"] = false;
      doc["open_error"] = text;
      doc["content_hashes_checked"] = false;
      doc["problems"] = nlohmann::ordered_json::array();
      print_out("{}\n", dump_json(doc));
    }
    return fail(fmt::format("{}: {}", shown, text));
  }
  const auto problems = dat::verify_dat_container(*container);
  auto entries = container->entries();
  const std::size_t total = entries ? entries->size() : 0;
  if (options.json) {
    nlohmann::ordered_json doc;
    doc["archive"] = shown;
    doc["ok"] = problems.empty();
    doc["entries"] = entries ? nlohmann::ordered_json(total) : nlohmann::ordered_json(nullptr);
    doc["content_hashes_checked"] = false;  // the container keeps no hashes of its files
    doc["problems"] = nlohmann::ordered_json::array();
    for (const auto& p : problems) doc["problems"].push_back(nlohmann::ordered_json{{"message", p}});
    print_out("{}\n", dump_json(doc));
  } else {
    for (const auto& p : problems) print_out("{}\n", p);
    if (problems.empty()) print_summary(globals, fmt::format("{}: ok, {} files", shown, total));
  }
  if (!problems.empty()) {
    return fail(fmt::format("{}: {} problem{} found", shown, problems.size(), problems.size() == 1 ? "" : "s"));
  }
  return EXIT_OK;
}

int run_verify(const VerifyOptions& options, const Globals& globals) {
  if (auto format = tools::detect_content_format(options.archive);
      format && *format == tools::ContentFormat::DatContainer) {
    return run_verify_dat(options, globals);
  }
  auto reader = dat::QmaReader::open(options.archive);
  if (!reader) {
    const std::string text = reader.error().to_string();
    if (options.json) {
      nlohmann::ordered_json doc;
      doc["archive"] = options.archive.string();
      doc["ok"] = false;
      doc["open_error"] = text;
      doc["content_hashes_checked"] = false;
      doc["problems"] = nlohmann::ordered_json::array();
      print_out("{}\n", dump_json(doc));
    }
    return fail(fmt::format("{}: {}", options.archive.string(), text));
  }
  const std::uint32_t total = reader->header().entry_count;
  Progress progress(globals, "verify", total);
  std::uint32_t last = 0;
  const auto verification = dat::verify_archive_contents(*reader, [&](std::uint32_t done, std::uint32_t) {
    progress.advance(done - last, std::uint64_t{done - last} * dat::QMA_ENTRY_SIZE);
    last = done;
  });
  progress.finish();
  const auto& problems = verification.problems;

  if (options.json) {
    nlohmann::ordered_json doc;
    doc["archive"] = options.archive.string();
    doc["ok"] = problems.empty();
    doc["entries"] = total;
    doc["content_hashes_checked"] = verification.content_hashes_checked;
    doc["problems"] = nlohmann::ordered_json::array();
    for (const auto& p : problems) doc["problems"].push_back(problem_json(p));
    print_out("{}\n", dump_json(doc));
  } else {
    for (const auto& p : problems) print_out("{}\n", p.to_string());
    if (!verification.content_hashes_checked) {
      // A digest entry that is there but unusable is among the problems; this says what it cost.
      const bool has_digest =
          reader->find_entry_in_namespace(dat::CORE_NAMESPACE, dat::CONTENT_DIGEST_FILE_ID).has_value();
      print_summary(globals, fmt::format("{}: content hashes were not available: {}", options.archive.string(),
                                         has_digest ? "its content digest entry is unusable"
                                                    : "the archive has no content digest entry"));
    }
    if (problems.empty()) print_summary(globals, fmt::format("{}: ok, {} entries", options.archive.string(), total));
  }
  if (!problems.empty()) {
    return fail(fmt::format("{}: {} problem{} found in {} entries", options.archive.string(), problems.size(),
                            problems.size() == 1 ? "" : "s", total));
  }
  return EXIT_OK;
}

}  // namespace

void add_verify_command(CLI::App& app, const Globals& globals, Runner& runner) {
  auto options = std::make_shared<VerifyOptions>();
  CLI::App* cmd =
      app.add_subcommand("verify", "Check every invariant of an archive or a DAT file; exit 1 when any is broken");
  cmd->add_option("INPUT", options->archive, "A .qma archive or a client DAT file")->required();
  cmd->add_flag("--json", options->json, "One JSON document with every problem");
  cmd->callback(
      [options, &globals, &runner] { runner = [options, &globals] { return run_verify(*options, globals); }; });
}

}  // namespace quillmarsh::cli
