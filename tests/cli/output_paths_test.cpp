// End-to-end: where outputs go and where inputs come from. `-o` writes through a link and leaves it a
// link, writes straight to /dev/null, refuses directories, FIFOs and devices before any work; `-o -` is
// standard output where the data is a single document or picture and a usage error for archives;
// `-` as an input (spells, spells --table, inspect FILE) is standard input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "cli_test_support.hpp"
#include "quillmarsh/tools/text_format.hpp"

namespace quillmarsh::testing {
namespace {

using ::testing::HasSubstr;

struct Packed : World {
  Packed() { EXPECT_EQ(run({"pack", "-q", "-o", "bundle.qma", "content/portal", "content/cell"}).code, 0); }
};

bool is_null_device(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
}

// The commands that write one file, each with the output last, and what the file holds when it works.
struct Writer {
  const char* name;
  std::vector<std::string> args;  // "-o" is appended with the output path
};

std::vector<Writer> writers() {
  return {
      {"spells", {"spells", "content/portal"}},
      {"texture", {"texture", "content/portal", tools::hex_id(tools::SYNTHETIC_SAMPLE_TEXTURE_FIRST_ID)}},
      {"pack", {"pack", "content/portal"}},
      {"shard", {"shard", "bundle.qma"}},
  };
}

Outcome write_to(const World& world, const Writer& w, const std::string& output) {
  std::vector<std::string> args = w.args;
  args.insert(args.end(), {"-o", output});
  return quillmarsh(args, world.dir.path(), RunSetup{.stdout_path = {}, .kill_after_seconds = 30});
}

TEST(OutputPaths, ALinkIsWrittenThroughAndStaysALink) {
  const Packed world;
  std::filesystem::create_directory(world.dir / "real");
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    // What the command writes to a plain file.
    ASSERT_EQ(write_to(world, w, "plain").code, 0);
    spit(world.dir / "real/target", "old");
    std::filesystem::create_symlink("real/target", world.dir / "link");

    const Outcome run = write_to(world, w, "link");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(std::filesystem::is_symlink(world.dir / "link"));
    EXPECT_EQ(std::filesystem::read_symlink(world.dir / "link"), "real/target");
    EXPECT_EQ(slurp(world.dir / "real/target"), slurp(world.dir / "plain"));
    // No temporary file is left beside the link or the target.
    EXPECT_EQ(names_in(world.dir / "real"), std::vector<std::string>{"target"});
    std::filesystem::remove(world.dir / "link");
    std::filesystem::remove(world.dir / "plain");
  }
  // Root's case: /dev/stdout, a link to the file standard output was redirected to, gets the document
  // and stays the link it was.
  const Outcome direct = world.run({"spells", "content/portal"});
  const Outcome through = world.run({"spells", "content/portal", "-o", "/dev/stdout"});
  ASSERT_EQ(through.code, 0) << through.err;
  EXPECT_EQ(through.out, direct.out);
  EXPECT_TRUE(std::filesystem::is_symlink("/dev/stdout"));
}

TEST(OutputPaths, DevNullTakesTheOutputAndOtherSpecialFilesAreRefused) {
  const Packed world;
  std::filesystem::create_directory(world.dir / "dir");
  ASSERT_EQ(::mkfifo((world.dir / "fifo").c_str(), 0600), 0);
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    const Outcome null = write_to(world, w, "/dev/null");
    EXPECT_EQ(null.code, 0) << null.err;
    EXPECT_TRUE(is_null_device("/dev/null"));

    struct Refusal {
      std::string output;
      std::string message;
    };
    for (const Refusal& r : {Refusal{"dir", "output path dir is a directory"},
                             Refusal{"fifo", "output path fifo is a FIFO, not a regular file"},
                             Refusal{"/dev/zero", "output path /dev/zero is a character device, not a regular file"}}) {
      const Outcome run = write_to(world, w, r.output);
      EXPECT_EQ(run.code, 1) << r.output;
      EXPECT_EQ(run.err, "quillmarsh: error: " + r.message + "\n") << r.output;
      EXPECT_EQ(run.out, "") << r.output;
    }
    EXPECT_TRUE(std::filesystem::is_fifo(world.dir / "fifo"));
    EXPECT_TRUE(std::filesystem::is_empty(world.dir / "dir"));
  }
  EXPECT_EQ(names_in(world.dir.path()), (std::vector<std::string>{"bundle.qma", "content", "dir", "fifo"}));
}

TEST(OutputPaths, DashIsStandardOutputForDocumentsAndPicturesButNotForArchives) {
  const Packed world;
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    const Outcome run = write_to(world, w, "-");
    if (std::string_view(w.name) == "pack" || std::string_view(w.name) == "shard") {
      EXPECT_EQ(run.code, 2);
      EXPECT_EQ(run.err,
                "quillmarsh: error: --output: an archive needs a seekable output, not standard output: name a file\n"
                "quillmarsh: note: run 'quillmarsh --help' or 'quillmarsh <command> --help' for usage\n");
      EXPECT_EQ(run.out, "");
    } else {
      ASSERT_EQ(run.code, 0) << run.err;
      ASSERT_EQ(write_to(world, w, "file").code, 0);
      EXPECT_EQ(run.out, slurp(world.dir / "file"));
      std::filesystem::remove(world.dir / "file");
    }
  }
  EXPECT_FALSE(std::filesystem::exists(world.dir / "-"));
  // The texture's summary says where the picture went, on standard error.
  const Outcome texture = write_to(world, writers()[1], "-");
  EXPECT_THAT(texture.err, HasSubstr("written to standard output"));
}

// A picture's bytes would garble a terminal: `-o -` there is refused (run under a pseudo-terminal).
TEST(OutputPaths, APictureIsNotWrittenToATerminal) {
  const World world;
  const std::string program = shell_quote(QUILLMARSH_EXE) + " texture content/portal " +
                              tools::hex_id(tools::SYNTHETIC_SAMPLE_TEXTURE_FIRST_ID) + " -o -";
  std::string command = "cd " + shell_quote(world.dir.path().string());
  command += " && script -qec " + shell_quote(program) + " /dev/null >terminal.txt 2>&1 </dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_THAT(slurp(world.dir / "terminal.txt"),
              HasSubstr("quillmarsh: error: will not write a picture to a terminal: redirect standard output or "
                        "name a file with -o"));
}

TEST(InputPaths, DashReadsStandardInput) {
  const World world;
  const auto from_stdin = [&](std::vector<std::string> args, const std::filesystem::path& input) {
    return quillmarsh(args, world.dir.path(),
                      RunSetup{.stdout_path = {}, .kill_after_seconds = 30, .stdin_path = input.string()});
  };
  ASSERT_EQ(world.run({"spells", "-q", "--dump-table", "content/portal", "-o", "table.json"}).code, 0);
  const Outcome by_name = world.run({"spells", "--table", "table.json"});
  ASSERT_EQ(by_name.code, 0) << by_name.err;
  for (const auto& [args, input] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"spells", "--table", "-"}, "table.json"},
           {{"spells", "-"}, "table.json"},
           {{"spells", "-"}, "content/portal/0E00000E.bin"},
       }) {
    const Outcome run = from_stdin(args, world.dir / input);
    EXPECT_EQ(run.code, 0) << input << ": " << run.err;
    EXPECT_EQ(run.out, by_name.out) << input;
  }
  // --table takes only the JSON form; errors name standard input.
  const Outcome binary = from_stdin({"spells", "--table", "-"}, world.dir / "content/portal/0E00000E.bin");
  EXPECT_EQ(binary.code, 1);
  EXPECT_THAT(binary.err, ::testing::StartsWith("quillmarsh: error: standard input: "));

  const Outcome record =
      from_stdin({"inspect", "gfx-surfaces", "-", "--json"}, world.dir / "content/portal/01000001.bin");
  ASSERT_EQ(record.code, 0) << record.err;
  const Outcome named = world.run({"inspect", "gfx-surfaces", "content/portal/01000001.bin", "--json"});
  EXPECT_EQ(nlohmann::json::parse(record.out)["record"], nlohmann::json::parse(named.out)["record"]);
  EXPECT_EQ(nlohmann::json::parse(record.out)["source"], "standard input");
}

}  // namespace
}  // namespace quillmarsh::testing
