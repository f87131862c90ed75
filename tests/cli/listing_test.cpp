// End-to-end: what ls shows (kind names, ratio, -h, --summary), the entry filters that ls, cat and
// extract share, cat of several files and its refusal to write binary data to a terminal, and extract
// into the current directory.
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <functional>

#include "cli_test_support.hpp"
#include "quillmarsh/tools/text_format.hpp"

namespace quillmarsh::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using tools::hex_id;

// Packs a one-file directory into notes.qma under the custom/notes namespace with --no-derive,
// then packs that archive together with the portal and cell content into bundle.qma with
// --no-digest. The entries are read back as the expected values. Each test builds its own, so
// extract may write into its directory.
struct Packed : World {
  Packed() {
    // A text file too, in a namespace of its own.
    std::filesystem::create_directory(dir / "notes");
    // The 10 bytes here are what the -h row (10 B) and the terminal test expect.
    spit(dir / "notes" / "00000001", "forty-two\n");
    EXPECT_EQ(run({"pack", "-o", "notes.qma", "--namespace", "custom/notes", "--no-derive", "notes"}).code, 0);
    EXPECT_EQ(run({"pack", "--no-digest", "-o", "bundle.qma", "content/portal", "content/cell", "notes.qma"}).code, 0);
    entries = read_entries(dir / "bundle.qma");
  }
  // Keyed by namespace and id. Each value holds the type code (first), which the filters compare
  // with kind codes, and the bytes (second). Its iteration order is taken as the order ls lists
  // entries and cat writes them.
  Entries entries;  // in index order: the labels are ASCII
};

// Parsing with exceptions turned off returns a discarded value instead of throwing, so output that
// is not JSON fails one expectation, showing both output streams, and the test goes on.
nlohmann::json parse(const Outcome& run) {
  auto doc = nlohmann::json::parse(run.out, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << run.out << run.err;
  return doc;
}

// Stored size as a percentage of size, to one decimal place: 10 stored of 10 gives "100.0%", and
// 512 of 2048 gives "25.0%".
std::string ratio(std::uint64_t stored, std::uint64_t size) {
  return fmt::format("{:.1f}%", 100.0 * static_cast<double>(stored) / static_cast<double>(size));
}

TEST(Listing, RowsShowKindNamesAndRatioBesideTheExistingColumns) {
  const Packed world;
  const Outcome text = world.run({"ls", "bundle.qma"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_THAT(text.out,
              StartsWith("NAMESPACE            ID         TYPE       KIND                    SIZE     STORED  "
                         "RATIO COMPRESSED\n"));
  const nlohmann::json listing = parse(world.run({"ls", "--json", "bundle.qma"}));
  ASSERT_EQ(listing["entries"].size(), world.entries.size());
  for (const auto& e : listing["entries"]) {
    // The fields scripts read are all there, and the kind name is added.
    for (const char* field : {"namespace", "id", "type_id", "size", "stored_size", "compressed", "kind"}) {
      EXPECT_TRUE(e.contains(field)) << field;
    }
  }
  struct Row {
    std::string namespace_;
    std::uint32_t id;
    std::string kind;
  };
  // The rows cover a known kind in each namespace and the custom namespace, whose type has no kind
  // name. That missing name shows as "-" in text and as null in JSON.
  for (const Row& row : {Row{"eor/portal", 0x0E000002, "table"}, Row{"quillmarsh/core", 0x4D4F544B, "kinematics"},
                         Row{"eor/cell", 0xA9B4FFFE, "landblock-info"}, Row{"custom/notes", 1, "-"}}) {
    const auto e = std::find_if(listing["entries"].begin(), listing["entries"].end(), [&](const auto& j) {
      return j["namespace"] == row.namespace_ && j["id"] == hex_id(row.id);
    });
    ASSERT_NE(e, listing["entries"].end()) << row.namespace_;
    EXPECT_EQ((*e)["kind"], row.kind == "-" ? nlohmann::json() : nlohmann::json(row.kind));
    // The expected text row is rebuilt from the JSON fields using the listing's column widths.
    // This ties the text form to the JSON one: the same size, stored size, ratio and compressed
    // flag.
    const std::string expected =
        fmt::format("{:<20} {:<10} {:<10} {:<17} {:>10} {:>10} {:>6} {}\n", row.namespace_, hex_id(row.id),
                    (*e)["type_id"].get<std::string>(), row.kind, (*e)["size"].get<std::uint64_t>(),
                    (*e)["stored_size"].get<std::uint64_t>(),
                    ratio((*e)["stored_size"].get<std::uint64_t>(), (*e)["size"].get<std::uint64_t>()),
                    (*e)["compressed"].get<bool>() ? "yes" : "no");
    EXPECT_THAT(text.out, HasSubstr(expected));
  }
  const auto& totals = listing["totals"];
  // The listing ends with one totals line, and its numbers must match the JSON totals.
  EXPECT_THAT(text.out, ::testing::EndsWith(fmt::format(
                            "\n{} entries, {} bytes, {} bytes stored, {} compressed\n",
                            totals["entries"].get<std::uint64_t>(), totals["size"].get<std::uint64_t>(),
                            totals["stored_size"].get<std::uint64_t>(), totals["compressed"].get<std::uint64_t>())));

  // -h: sizes as ls -h shows them; --help is still the help.
  const Outcome human = world.run({"ls", "-h", "bundle.qma", "--namespace", "custom/notes"});
  ASSERT_EQ(human.code, 0) << human.err;
  EXPECT_THAT(human.out, HasSubstr("custom/notes         0x00000001 0x00000000 -                       10 B       10 B "
                                   "100.0% no\n"));
  EXPECT_THAT(human.out, ::testing::EndsWith("\n1 entries, 10 B, 10 B stored, 0 compressed\n"));
  const Outcome whole = world.run({"ls", "--human-readable", "bundle.qma"});
  // With no filter, only the totals line is checked, formatted by the same human_bytes the program
  // uses.
  EXPECT_THAT(whole.out, ::testing::EndsWith(fmt::format(" entries, {}, {} stored, {} compressed\n",
                                                         tools::human_bytes(totals["size"].get<std::uint64_t>()),
                                                         tools::human_bytes(totals["stored_size"].get<std::uint64_t>()),
                                                         totals["compressed"].get<std::uint64_t>())));
  const Outcome help = world.run({"ls", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_THAT(help.out, HasSubstr("-h,--human-readable"));
  EXPECT_THAT(help.out, HasSubstr("--help"));
}

TEST(Listing, SummaryTotalsPerNamespaceAndPerKind) {
  const Packed world;
  std::map<std::string, std::uint64_t> per_namespace;
  std::uint64_t textures = 0;
  // The expected counts come from the entries: a count per namespace, plus the textures, which are
  // eor/portal ids whose top byte is 0x06 (0x06000001 >> 24 is 0x06).
  for (const auto& [key, value] : world.entries) {
    ++per_namespace[key.first];
    if (key.first == "eor/portal" && key.second >> 24 == 0x06) ++textures;
  }
  const nlohmann::json summary = parse(world.run({"ls", "--summary", "--json", "bundle.qma"}));
  const nlohmann::json listing = parse(world.run({"ls", "--json", "bundle.qma"}));
  // The summary's totals must equal the full listing's totals, so the summary counts the same
  // entries.
  EXPECT_EQ(summary["totals"], listing["totals"]);
  ASSERT_EQ(summary["namespaces"].size(), per_namespace.size());
  for (const auto& ns : summary["namespaces"]) {
    EXPECT_EQ(ns["entries"], per_namespace[ns["namespace"].get<std::string>()]) << ns;
  }
  std::uint64_t kind_entries = 0;
  for (const auto& kind : summary["kinds"]) {
    kind_entries += kind["entries"].get<std::uint64_t>();
    if (kind["type_id"] == "0x00000006") {
      EXPECT_EQ(kind["kind"], "texture");
      EXPECT_EQ(kind["entries"], textures);
    }
  }
  // The kind rows add up to every entry, so each entry is counted in exactly one kind.
  EXPECT_EQ(kind_entries, world.entries.size());

  const Outcome text = world.run({"ls", "--summary", "bundle.qma"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_THAT(text.out, StartsWith("NAMESPACE                     ENTRIES       SIZE     STORED  RATIO COMPRESSED\n"));
  // Namespace rows start with the name, padded to 28 characters, followed by its count
  // right-aligned to 8.
  EXPECT_THAT(text.out, HasSubstr(fmt::format("\n{:<28} {:>8} ", "eor/cell", per_namespace["eor/cell"])));
  EXPECT_THAT(text.out, HasSubstr("\nTYPE       KIND               ENTRIES       SIZE     STORED  RATIO COMPRESSED\n"));
  EXPECT_THAT(text.out, HasSubstr(fmt::format("\n0x00000006 texture           {:>8} ", textures)));
  // The summary has no per-entry rows, so an id that is in the archive never appears in it.
  EXPECT_EQ(text.out.find("0x0E000002"), std::string::npos);  // no rows of entries

  // Filtered: only what the filter selects is counted.
  const nlohmann::json filtered = parse(world.run({"ls", "--summary", "--json", "--kind", "texture", "bundle.qma"}));
  ASSERT_EQ(filtered["kinds"].size(), 1U);
  ASSERT_EQ(filtered["namespaces"].size(), 1U);
  EXPECT_EQ(filtered["namespaces"][0]["namespace"], "eor/portal");
  EXPECT_EQ(filtered["totals"]["entries"], textures);
}

// The same filter chooses the same files in ls, cat and extract.
TEST(Filters, LsCatAndExtractChooseTheSameFiles) {
  const Packed world;
  using Key = std::pair<std::string, std::uint32_t>;
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const Key&, std::uint32_t type)> chosen;
  };
  // Each case pairs filter arguments with a predicate that works out which entries they select.
  // Repeated --namespace or --kind flags widen the choice, and id ranges are inclusive. The fourth
  // case's range covers the whole 0xA9B4 block, yet with its two kinds only 0xA9B4FFFE and
  // 0xA9B4FFFF may be chosen.
  const std::vector<Case> cases = {
      {{"--namespace", "eor/cell"}, [](const Key& k, std::uint32_t) { return k.first == "eor/cell"; }},
      {{"--kind", "texture"}, [](const Key&, std::uint32_t type) { return type == 0x06; }},
      {{"--namespace", "eor/portal", "--kind", "0x0E", "0x0E000000-0x0E000007"},
       [](const Key& k, std::uint32_t) {
         return k.first == "eor/portal" && k.second >= 0x0E000000 && k.second <= 0x0E000007;
       }},
      {{"--kind", "landblock", "--kind", "landblock-info", "--namespace", "eor/cell", "0xA9B40000-0xA9B4FFFF"},
       [](const Key& k, std::uint32_t) {
         return k.first == "eor/cell" && k.second >> 16 == 0xA9B4 && (k.second & 0xFFFF) >= 0xFFFE;
       }},
      {{"--namespace", "eor/portal", "--namespace", "quillmarsh/core", "0x0E000002", "0x4D4F544B"},
       [](const Key& k, std::uint32_t) { return k.second == 0x0E000002 || k.second == 0x4D4F544B; }},
  };
  for (const Case& c : cases) {
    const std::string label = ::testing::PrintToString(c.args);
    std::vector<std::string> listed_expected;
    std::string bytes_expected;
    std::uint64_t chosen = 0;
    // Walking the entries in order gives the expected ls order and, by joining their bytes, the
    // expected cat output.
    for (const auto& [key, value] : world.entries) {
      if (!c.chosen(key, value.first)) continue;
      ++chosen;
      listed_expected.push_back(key.first + ":" + hex_id(key.second));
      bytes_expected.append(value.second.begin(), value.second.end());
    }
    // A case that selects nothing would pass all three checks vacuously, so it stops here.
    ASSERT_GT(chosen, 0U) << label;

    std::vector<std::string> args = {"ls", "--json", "bundle.qma"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const nlohmann::json listing = parse(world.run(args));
    std::vector<std::string> listed;
    for (const auto& e : listing["entries"]) {
      listed.push_back(e["namespace"].get<std::string>() + ":" + e["id"].get<std::string>());
    }
    EXPECT_EQ(listed, listed_expected) << label;

    args = {"cat", "bundle.qma"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome cat = world.run(args);
    EXPECT_EQ(cat.code, 0) << label << cat.err;
    // Comparing inside EXPECT_TRUE means a mismatch does not print the two binary byte strings.
    EXPECT_TRUE(cat.out == bytes_expected) << label;

    // The world is shared across cases, so the previous case's extracted tree is removed first.
    std::filesystem::remove_all(world.dir / "tree");
    args = {"extract", "bundle.qma", "-C", "tree"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome extracted = world.run(args);
    ASSERT_EQ(extracted.code, 0) << label << extracted.err;
    std::vector<std::string> written;
    for (const auto& e : std::filesystem::recursive_directory_iterator(world.dir / "tree")) {
      // Dot files such as the type map extract writes are skipped. Each entry is a file named by 8
      // hex digits in one directory per namespace, so tree/custom/notes/00000001 becomes
      // "custom/notes:0x00000001".
      if (!e.is_regular_file() || e.path().filename().string().starts_with(".")) continue;
      const std::string ns = e.path().parent_path().lexically_relative(world.dir / "tree").generic_string();
      written.push_back(ns + ":0x" + e.path().filename().string());
    }
    // Directory iteration has no fixed order, so both lists are sorted before they are compared.
    std::sort(written.begin(), written.end());
    std::vector<std::string> sorted_expected = listed_expected;
    std::sort(sorted_expected.begin(), sorted_expected.end());
    EXPECT_EQ(written, sorted_expected) << label;
  }

  // Values that do not parse are usage errors naming them; a namespace extract cannot find, an error.
  for (const auto& args : std::vector<std::vector<std::string>>{{"ls", "bundle.qma", "--kind", "bogus"},
                                                                {"ls", "bundle.qma", "0x2-0x1"},
                                                                {"extract", "bundle.qma", "--kind", "0x"},
                                                                {"cat", "bundle.qma", "--kind", "textures"},
                                                                {"cat", "bundle.qma"}}) {
    const Outcome run = world.run(args);
    EXPECT_EQ(run.code, 2) << ::testing::PrintToString(args);
    EXPECT_THAT(run.err, StartsWith("quillmarsh: error: ")) << ::testing::PrintToString(args);
    EXPECT_EQ(run.out, "");
  }
  EXPECT_THAT(world.run({"ls", "bundle.qma", "--kind", "bogus"}).err,
              StartsWith("quillmarsh: error: unknown kind \"bogus\": give a kind code (0x06) or one of gfx-object, "));
  // A namespace that is absent fails with exit 1, and nothing is written, not even eor/cell, which
  // does exist. Without -C, extract writes into the current directory, so the check is that no eor
  // directory was created there.
  const Outcome absent = world.run({"extract", "bundle.qma", "--namespace", "eor/cell", "--namespace", "nope"});
  EXPECT_EQ(absent.code, 1);
  EXPECT_THAT(absent.err, HasSubstr("archive bundle.qma has no namespace 'nope'"));
  EXPECT_FALSE(std::filesystem::exists(world.dir / "eor"));
}

TEST(Cat, SeveralIdsAreWrittenInTheOrderGiven) {
  const Packed world;
  const auto bytes = [&](std::uint32_t id) {
    const Bytes& b = world.entries.at({"eor/portal", id}).second;
    return std::string(b.begin(), b.end());
  };
  // Ids are written in the order given, not in index order.
  const Outcome two = world.run({"cat", "bundle.qma", "eor/portal", "0x0E000004", "0x0E000002"});
  ASSERT_EQ(two.code, 0) << two.err;
  EXPECT_TRUE(two.out == bytes(0x0E000004) + bytes(0x0E000002));
  // An id and a range: the range's files in index order.
  const Outcome mixed = world.run({"cat", "bundle.qma", "eor/portal", "0E000018", "0x0E000002-0x0E000004"});
  ASSERT_EQ(mixed.code, 0) << mixed.err;
  EXPECT_TRUE(mixed.out == bytes(0x0E000018) + bytes(0x0E000002) + bytes(0x0E000004));
  // With --namespace, the first argument after INPUT is an id too.
  const Outcome named = world.run({"cat", "bundle.qma", "0x0E000004", "0x0E000002", "--namespace", "eor/portal"});
  ASSERT_EQ(named.code, 0) << named.err;
  EXPECT_TRUE(named.out == two.out);
  // An id that is not there fails with the reader's message, as a single one always did.
  const Outcome missing = world.run({"cat", "bundle.qma", "eor/portal", "0x0E000002", "0x0E0000FF"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_THAT(missing.err, StartsWith("quillmarsh: error: eor/portal:0x0E0000FF: "));
  EXPECT_THAT(missing.err, HasSubstr("not found"));
  // With several namespaces, an id that none of them holds gets its own message, naming the
  // archive.
  const Outcome nowhere =
      world.run({"cat", "bundle.qma", "--namespace", "eor/portal", "--namespace", "eor/cell", "0x0E0000FF"});
  EXPECT_EQ(nowhere.code, 1);
  EXPECT_EQ(nowhere.err, "quillmarsh: error: 0x0E0000FF is in none of the namespaces asked for in bundle.qma\n");
  // An id whose file is of another kind than --kind asks for is left out.
  const auto texture = std::find_if(world.entries.begin(), world.entries.end(),
                                    [](const auto& e) { return e.first.second >> 24 == 0x06; });
  ASSERT_NE(texture, world.entries.end());
  // The texture id is of another type than table, so only 0x0E000002 is written and the exit code
  // is still 0.
  const Outcome kinds =
      world.run({"cat", "bundle.qma", "eor/portal", "0x0E000002", hex_id(texture->first.second), "--kind", "table"});
  ASSERT_EQ(kinds.code, 0) << kinds.err;
  EXPECT_TRUE(kinds.out == bytes(0x0E000002));
}

// Runs the program with a terminal as standard input and output (standard error to a file).
Outcome run_on_terminal(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  const std::filesystem::path err = cwd / ".run-stderr";
  std::vector<std::string> argv_text = {QUILLMARSH_EXE};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Exit 126 marks a failure to set up the child and 127 a failed exec. _exit skips the atexit
    // handlers and stdio buffers that the child inherited from the fork.
    if (fd < 0 || ::dup2(fd, 2) < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Outcome run;
  // If fork failed, a default Outcome is returned without running the program.
  if (pid < 0) return run;
  char buffer[4096];
  for (;;) {
    // The output is drained before waitpid, because a child that fills the terminal's buffer would
    // block while the parent waits for it.
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has closed the terminal
    run.out.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  // A child ended by a signal is reported as code -1.
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = slurp(err);
  // The stderr file is removed so the directory is left as the program left it.
  std::filesystem::remove(err);
  return run;
}

TEST(Cat, RefusesBinaryDataOnATerminalUnlessForced) {
  const Packed world;
  const Outcome text = run_on_terminal({"cat", "bundle.qma", "custom/notes", "1"}, world.dir.path());
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out, "forty-two\r\n");  // the terminal turns the line feed into CR LF

  const Outcome binary = run_on_terminal({"cat", "bundle.qma", "eor/portal", "0x0E000002"}, world.dir.path());
  // A binary entry on a terminal is refused before anything is written: exit 1 and no output.
  EXPECT_EQ(binary.code, 1);
  EXPECT_EQ(binary.out, "");
  EXPECT_EQ(binary.err,
            "quillmarsh: error: eor/portal:0x0E000002: refusing to write binary data to a terminal; use --force or "
            "redirect standard output\n");

  const Outcome forced =
      run_on_terminal({"cat", "--force", "bundle.qma", "eor/portal", "0x0E000002"}, world.dir.path());
  EXPECT_EQ(forced.code, 0) << forced.err;
  // Only a lower bound is checked, because the terminal may expand bytes, for example a line feed
  // into CR LF.
  EXPECT_GE(forced.out.size(), world.entries.at({"eor/portal", 0x0E000002}).second.size());
  // Not a terminal: written without --force.
  EXPECT_EQ(world.run({"cat", "bundle.qma", "eor/portal", "0x0E000002"}).code, 0);
}

// Without -C, extract writes into the current directory: the namespace becomes nested directories,
// the file is named by 8 hex digits, a .quillmarsh-types.json file goes in the root, and the log
// names the target as ".".
TEST(Extract, IntoTheCurrentDirectoryWithoutDashC) {
  const Packed world;
  const Outcome run = world.run({"extract", "bundle.qma", "--namespace", "custom/notes"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(slurp(world.dir / "custom" / "notes" / "00000001"), "forty-two\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(world.dir / ".quillmarsh-types.json"));
  EXPECT_THAT(run.err, HasSubstr("from bundle.qma into .\n"));
}

}  // namespace
}  // namespace quillmarsh::testing
