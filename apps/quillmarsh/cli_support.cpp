// Shared CLI helpers: messages, the progress line, formatting.
#include "cli_support.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "quillmarsh/tools/dat_shard.hpp"
#include "quillmarsh/tools/id_range.hpp"

namespace quillmarsh::cli {

namespace {

// Set by print_error and read by json_error_document. It is empty if no error was printed.
std::string g_last_error;
// Set once non-empty text was handed to write_text for stdout, even if that write then failed.
bool g_stdout_written = false;
int g_stdout_errno = 0;  // the first failed write to standard output, 0: none yet
// Sticky once set: only the first failure's errno is kept, and later failures do not replace it.
bool g_stdout_failed = false;

// The length of the UTF-8 sequence at `s[i]` and its code point; 0 when the bytes there are no valid
// sequence (truncated, overlong, a surrogate, past U+10FFFF).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::uint32_t& cp) {
  // The lead byte fixes the length and its payload bits. Each continuation byte adds six bits, and
  // `min` rejects overlong forms. For example, C3 A9 gives cp 3, then (3<<6)|0x29 = 0xE9, which is
  // at least 0x80, so the length is 2. C0 80 decodes to 0, below 0x80, so it returns 0.
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  std::uint32_t min = 0;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1FU;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0FU;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07U;
    min = 0x10000;
  } else {
    // Lone continuation bytes (0x80 to 0xBF) and the bytes 0xF8 to 0xFF start no sequence.
    return 0;
  }
  // A sequence cut short by the end of the string is invalid.
  if (s.size() - i < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3FU);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// An empty string counts as valid UTF-8.
bool is_utf8(std::string_view s) {
  std::uint32_t cp = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = utf8_sequence(s, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

void write_text(std::FILE* out, std::string_view text) {
  // A short count from fwrite is the only failure signal here. Writes to stderr or to other files
  // are not tracked.
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (out != stdout) return;
  g_stdout_written = g_stdout_written || !text.empty();
  if (!written && !g_stdout_failed) {
    g_stdout_failed = true;
    g_stdout_errno = errno;
  }
}

bool standard_output_written() { return g_stdout_written; }

bool finish_standard_output() {
  if (std::fflush(stdout) != 0 && !g_stdout_failed) {
    g_stdout_failed = true;
    g_stdout_errno = errno;
  }
  // This catches a stream error left over from writes that did not go through write_text. It has
  // no errno, so the message then carries no reason.
  if (std::ferror(stdout) != 0) g_stdout_failed = true;
  // A descriptor that was never open is not a lost write; an error on close (a full or remote
  // disk reporting late) is.
  if (std::fclose(stdout) != 0 && errno != EBADF && !g_stdout_failed) {
    g_stdout_failed = true;
    g_stdout_errno = errno;
  }
  if (!g_stdout_failed) return true;
  print_error(g_stdout_errno != 0 ? fmt::format("cannot write standard output: {}", std::strerror(g_stdout_errno))
                                  : std::string("cannot write standard output"));
  return false;
}

void print_error(std::string_view text) {
  // Kept even when the stderr write below fails.
  g_last_error = text;
  write_text(stderr, fmt::format("quillmarsh: error: {}\n", text));
}

void print_note(std::string_view text) { write_text(stderr, fmt::format("quillmarsh: note: {}\n", text)); }

void print_warning(const Globals& globals, std::string_view text) {
  // --quiet hides warnings and summaries only; errors and notes are always written.
  if (!globals.quiet) write_text(stderr, fmt::format("quillmarsh: warning: {}\n", text));
}

void print_summary(const Globals& globals, std::string_view text) {
  if (!globals.quiet) write_text(stderr, fmt::format("{}\n", text));
}

std::string json_error_document() {
  nlohmann::ordered_json doc;
  doc["error"] = g_last_error;
  return dump_json(doc) + "\n";
}

std::string quote_for_terminal(std::string_view text, char quote) {
  std::string out(1, quote);
  std::uint32_t cp = 0;
  // An invalid byte is escaped alone as \x{NN}, and decoding resumes at the next byte. One bad
  // byte therefore does not swallow the valid text after it.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = utf8_sequence(text, i, cp);
    if (len == 0) {
      out += fmt::format("\\x{{{:02x}}}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    // The quote and the backslash are tested first. Escaping the backslash keeps every escape
    // sequence in the output unambiguous.
    if (cp == static_cast<unsigned char>(quote) || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == 0) {
      out += "\\0";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      out += fmt::format("\\u{{{:x}}}", cp);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  out += quote;
  return out;
}

int fail(std::string_view text) {
  print_error(text);
  return EXIT_FAILURE_;
}

int fail(const tools::ToolError& error) { return fail(error.to_string()); }

Progress::Progress(const Globals& globals, std::string verb, std::uint64_t total_files)
    : enabled_(!globals.quiet && isatty(STDERR_FILENO) == 1),
      verb_(std::move(verb)),
      total_(total_files),
      start_(std::chrono::steady_clock::now()),
      last_draw_(start_) {}

Progress::~Progress() { finish(); }

void Progress::advance(std::uint64_t files, std::uint64_t bytes) {
  // The counters grow even when drawing is off, so files() and bytes() stay accurate for the
  // summary.
  files_ += files;
  bytes_ += bytes;
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // Redraws are limited to one per 100 ms, except when files_ reaches total_, so the final count
  // is always shown.
  if (drawn_ && now - last_draw_ < std::chrono::milliseconds(100) && files_ != total_) return;
  last_draw_ = now;
  draw();
}

double Progress::seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::draw() {
  const double secs = seconds();
  // The rate is bytes per second since construction, with a guard for zero elapsed time. For
  // example, 3,000,000 bytes over 2.0 s gives 1,500,000 bytes/s, which is passed to human_bytes.
  const double rate = secs > 0 ? static_cast<double>(bytes_) / secs : 0.0;
  // "\r\x1b[K" returns to the start of the line and erases it, so each draw overwrites the
  // previous one.
  print_to(stderr, "\r\x1b[K{}: {}/{} files, {}, {}/s", verb_, files_, total_, human_bytes(bytes_),
           human_bytes(static_cast<std::uint64_t>(rate)));
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::finish() {
  if (drawn_) {
    write_text(stderr, "\r\x1b[K");
    std::fflush(stderr);
    drawn_ = false;
  }
  // Disabling makes later advance calls only count. It also makes the destructor's finish()
  // harmless after an explicit one.
  enabled_ = false;
}

tl::expected<std::uint32_t, std::string> parse_id(std::string_view text) { return tools::parse_file_id(text); }

CLI::Validator namespace_label_validator() {
  return CLI::Validator(
      [](std::string& label) {
        auto valid = dat::ResourceNamespace::create(label);
        return valid ? std::string() : valid.error().to_string();
      },
      "LABEL");
}

std::optional<std::string> missing_namespace_error(const tools::ContentInput& input, std::string_view label) {
  if (input.archive) {
    // A label that ResourceNamespace::create rejects matches no span, so it is reported as missing
    // rather than as invalid.
    const auto wanted = dat::ResourceNamespace::create(label);
    const auto spans = input.archive->namespaces();
    if (wanted && std::any_of(spans.begin(), spans.end(), [&](const auto& s) { return s.namespace_ == *wanted; })) {
      return std::nullopt;
    }
    return fmt::format("no namespace {} in the archive {}", quote_for_terminal(label, '\''), input.path.string());
  }
  // A DAT file or directory holds a single namespace, compared as plain text.
  if (label == input.namespace_) return std::nullopt;
  return fmt::format("no namespace {} in {}, which holds {}", quote_for_terminal(label, '\''), input.path.string(),
                     quote_for_terminal(input.namespace_, '\''));
}

std::optional<std::string> empty_value_error(const CLI::App& app) {
  // Without a filter, get_subcommands gives only the subcommands that were parsed. The first
  // option found with an empty value is reported.
  for (const CLI::App* command : app.get_subcommands()) {
    for (const CLI::Option* option : command->get_options()) {
      const auto& results = option->results();
      if (option->get_type_size_max() == 0) continue;  // a flag
      if (std::find(results.begin(), results.end(), std::string()) == results.end()) continue;
      return fmt::format("{} must not be empty", option->get_name());
    }
  }
  return std::nullopt;
}

const CLI::App* find_subcommand(const CLI::App& app, std::string_view name) {
  // A filter that accepts everything lists every subcommand, parsed or not. check_name matches a
  // name or any alias.
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (command->check_name(std::string(name))) return command;
  }
  return nullptr;
}

std::string unknown_subcommand_message(const CLI::App& app, std::string_view name) {
  std::vector<std::string> names;
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    names.push_back(command->get_name());
    const auto& aliases = command->get_aliases();
    // Aliases are candidates for the suggestion too, so a misspelled alias can be suggested.
    names.insert(names.end(), aliases.begin(), aliases.end());
  }
  std::string text = fmt::format("unknown subcommand {}", quote_for_terminal(name, '\''));
  if (auto near = tools::nearest_name(name, names)) text += fmt::format("; did you mean '{}'?", *near);
  return text;
}

std::optional<std::string> unknown_subcommand_error(const CLI::App& app, int argc, const char* const* argv) {
  // The first argument that is no option of the program itself names the subcommand.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Every argument starting with '-' is skipped, "-" alone included. After "--" nothing is
    // treated as a subcommand. With no plain argument at all, no error is returned.
    if (arg.starts_with('-')) {
      if (arg == "--") return std::nullopt;
      continue;
    }
    if (find_subcommand(app, arg) != nullptr) return std::nullopt;
    return unknown_subcommand_message(app, arg);
  }
  return std::nullopt;
}

CLI::Validator archive_output_validator() {
  return CLI::Validator(
      [](std::string& path) {
        return path == "-" ? std::string("an archive needs a seekable output, not standard output: name a file")
                           : std::string();
      },
      "");
}

bool json_requested(const CLI::App& app) {
  for (const CLI::App* command : app.get_subcommands()) {
    // get_option_no_throw gives null for a subcommand without --json, so such commands count as
    // not asking for JSON.
    const CLI::Option* json = command->get_option_no_throw("--json");
    if (json != nullptr && json->count() > 0) return true;
  }
  return false;
}

nlohmann::ordered_json label_json(std::string_view printable_label) {
  std::string bytes;
  for (std::size_t i = 0; i < printable_label.size(); ++i) {
    // Only a full "\x" followed by two hex digits is decoded. A shorter or non-hex tail is copied
    // as literal characters. For example, "\xc3\xa9" becomes the bytes C3 A9, which is valid
    // UTF-8, so the text "é" is returned. "\xff" gives an invalid byte, so the escaped form
    // stands.
    if (printable_label.substr(i).starts_with("\\x") && i + 3 < printable_label.size()) {
      const int high = hex_digit_value(printable_label[i + 2]);
      const int low = hex_digit_value(printable_label[i + 3]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        i += 3;
        continue;
      }
    }
    bytes += printable_label[i];
  }
  // Invalid bytes have no text form: the escaped form then stands, and says so by its escapes.
  return is_utf8(bytes) ? nlohmann::ordered_json(bytes) : nlohmann::ordered_json(printable_label);
}

std::string dump_json(const nlohmann::ordered_json& document, int indent) {
  // The replace handler substitutes U+FFFD for invalid UTF-8 instead of throwing. ensure_ascii is
  // off, so non-ASCII text stays raw, and a negative indent gives single-line output.
  const std::string text = document.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // Text is kept as it is (UTF-8), but DEL and the C1 controls, which a terminal may act on, are
  // written as \u escapes; they occur only inside strings, where the escape means the same.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x7F) {
      out += "\\u007f";
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace quillmarsh::cli
