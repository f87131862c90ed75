// What every subcommand shares: exit codes, error messages on stderr, the progress line and the
// one-line summary, and small formatting helpers.
#pragma once

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "quillmarsh/dat/error.hpp"
#include "quillmarsh/tools/content_source.hpp"
#include "quillmarsh/tools/error.hpp"
#include "quillmarsh/tools/progress.hpp"
#include "quillmarsh/tools/text_format.hpp"

namespace quillmarsh::cli {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILURE_ = 1;  // the operation failed (or found problems)
inline constexpr int EXIT_USAGE = 2;     // the command line itself is wrong

// Options every subcommand understands.
struct Globals {
  bool quiet = false;
};

// "quillmarsh: error: <text>" on stderr. Always printed, even with --quiet. The last error printed is
// kept for the error document of a --json command (see json_error_document).
void print_error(std::string_view text);
// "quillmarsh: note: <text>" on stderr (always).
void print_note(std::string_view text);
// "quillmarsh: warning: <text>" on stderr, unless quiet.
void print_warning(const Globals& globals, std::string_view text);
// A one-line summary on stderr, unless quiet.
void print_summary(const Globals& globals, std::string_view text);

// Prints the error and returns EXIT_FAILURE_, for `return fail(...)` in command bodies.
int fail(std::string_view text);
int fail(const tools::ToolError& error);

// A progress line on stderr ("pack: 120/480 files, 3.1 MiB, 12.0 MiB/s"), redrawn at most ten times a
// second, shown only when stderr is a terminal and not quiet. Cleared by finish() or on destruction.
// The library's operations report to it.
class Progress final : public tools::OperationProgress {
 public:
  Progress(const Globals& globals, std::string verb, std::uint64_t total_files);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() override;

  void start(std::uint64_t total_files) override { total_ = total_files; }
  void advance(std::uint64_t files, std::uint64_t bytes) override;
  void finish() override;

  std::uint64_t files() const { return files_; }
  std::uint64_t bytes() const { return bytes_; }
  double seconds() const;

 private:
  void draw();

  bool enabled_;
  bool drawn_ = false;
  std::string verb_;
  std::uint64_t total_;
  std::uint64_t files_ = 0;
  std::uint64_t bytes_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

// Writes to a stream never throw. A failed write to standard output is remembered, and
// finish_standard_output reports it once, so a command writes on and its exit status tells.
void write_text(std::FILE* out, std::string_view text);
template <typename... T>
void print_to(std::FILE* out, fmt::format_string<T...> format, T&&... args) {
  write_text(out, fmt::format(format, std::forward<T>(args)...));
}
template <typename... T>
void print_out(fmt::format_string<T...> format, T&&... args) {
  write_text(stdout, fmt::format(format, std::forward<T>(args)...));
}
// True once anything was written to standard output through write_text.
bool standard_output_written();
// Flushes and closes standard output. False, with "cannot write standard output: <reason>" printed,
// when anything written to it was lost; the program then exits 1 even if its command succeeded.
bool finish_standard_output();

// The document a --json command prints on standard output when it fails before printing its own:
// {"error": "<the last error message>"}, followed by a newline.
std::string json_error_document();

// `text` as it may be shown on a terminal between `quote` characters: the quote, backslashes and
// control characters escaped (\" \\ \0 \t \n \r, other controls as \u{1b}; bytes that are not UTF-8
// as \x{ff}), with the quotes around it.
std::string quote_for_terminal(std::string_view text, char quote = '"');

// "1.5 MiB", "812 B".
using tools::human_bytes;
// "0x0E000002"
using tools::hex_id;

// A file id or landblock given on the command line: hexadecimal with an optional 0x prefix, no sign.
tl::expected<std::uint32_t, std::string> parse_id(std::string_view text);

// Checks an option's value is a namespace label an archive can hold (not empty, at most 32 bytes,
// UTF-8, no NUL), for options and arguments that name a namespace.
CLI::Validator namespace_label_validator();

// "no namespace 'X' in the archive A" (or "in A, which holds N" for a DAT file or directory) when the
// input has no namespace `label`; nullopt when it has.
std::optional<std::string> missing_namespace_error(const tools::ContentInput& input, std::string_view label);

// Every option and argument of the chosen subcommand that was given an empty value, as a usage error
// ("--output must not be empty"); nullopt when there is none. No option of the program takes an empty
// value: an empty path, namespace or number names nothing.
std::optional<std::string> empty_value_error(const CLI::App& app);

// The subcommand of `app` called `name` or with `name` as an alias; nullptr when there is none.
const CLI::App* find_subcommand(const CLI::App& app, std::string_view name);
// "unknown subcommand 'verfy'; did you mean 'verify'?", or without the question when no subcommand
// name is near (see tools::nearest_name).
std::string unknown_subcommand_message(const CLI::App& app, std::string_view name);
// A first argument that names no subcommand: unknown_subcommand_message; nullopt otherwise.
std::optional<std::string> unknown_subcommand_error(const CLI::App& app, int argc, const char* const* argv);

// For -o of a command that writes an archive: "-" is refused, since an archive is written with seeks
// and standard output may be a pipe.
CLI::Validator archive_output_validator();

// Whether the chosen subcommand was given --json (its failures are then JSON documents too).
bool json_requested(const CLI::App& app);

// JSON text of a namespace label as the archive reader shows it (control and non-ASCII bytes and the
// backslash as \xNN): the label's real text when its bytes are UTF-8, else that escaped form.
nlohmann::ordered_json label_json(std::string_view printable_label);

// Serialises a JSON document for output; text that is not valid UTF-8 is replaced, never thrown on.
std::string dump_json(const nlohmann::ordered_json& document, int indent = 2);

}  // namespace quillmarsh::cli
