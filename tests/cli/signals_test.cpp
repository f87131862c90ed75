// End-to-end: `pack` ended by a signal or cut off by a file-size limit leaves no temporary file, and
// its exit status is the signal's (or 1 with the reason, past the limit).
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "cli_test_support.hpp"

namespace quillmarsh::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

Bytes noise(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>((seed = seed * 1664525U + 1013904223U) >> 24);
  return out;
}

// A directory input big enough that packing it takes a while, and an empty output directory.
struct SlowPack {
  TempDir dir;
  SlowPack() {
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    for (std::uint32_t i = 0; i < 8; ++i) {
      const Bytes bytes = noise(4U << 20, i + 1);
      spit(dir / "in" / fmt::format("0100{:04X}", i), std::string(bytes.begin(), bytes.end()));
    }
  }
  std::vector<std::string> args() const {
    return {QUILLMARSH_EXE,       "pack", "-o", (dir / "out" / "bundle.qma").string(), "--namespace", "eor/portal",
            (dir / "in").string()};
  }
};

// Starts the program in a child with default signal actions except `ignored`, no file grown past
// `limit` bytes (0: no limit), standard output to /dev/null and standard error to `err_fd`.
pid_t start(const std::vector<std::string>& args, int err_fd, rlim_t limit = 0, int ignored = 0) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  if (ignored != 0) ::signal(ignored, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (limit != 0) {
    const rlimit rl{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(120);
  }
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(121);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(122);
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Starts pack and stops it (SIGSTOP) as soon as its temporary output appears; the temporary's name.
std::string start_and_stop_at_temporary(const SlowPack& pack, pid_t& pid, int ignored = 0) {
  const int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, (pack.dir / "out").c_str(), IN_CREATE) < 0) return {};
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid = start(pack.args(), null, 0, ignored);
  ::close(null);
  alignas(inotify_event) char buffer[4096];
  std::string name;
  const ssize_t n = ::read(watch, buffer, sizeof buffer);
  if (n > 0) {
    ::kill(pid, SIGSTOP);
    name = reinterpret_cast<const inotify_event*>(buffer)->name;
  }
  ::close(watch);
  return name;
}

TEST(Signals, PackEndedBySignalLeavesNoTemporaryFile) {
  const SlowPack pack;
  for (const int sig : {SIGUSR1, SIGPIPE, SIGTERM, SIGHUP, SIGALRM, SIGUSR2}) {
    SCOPED_TRACE(strsignal(sig));
    pid_t pid = -1;
    const std::string temp = start_and_stop_at_temporary(pack, pid);
    ASSERT_GT(pid, 0);
    ASSERT_THAT(temp, HasSubstr(".tmp"));
    // Stopped while writing: the temporary file is there.
    ASSERT_EQ(names_in(pack.dir / "out"), std::vector<std::string>{temp});
    ::kill(pid, sig);
    ::kill(pid, SIGCONT);
    const int status = wait_for(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(names_in(pack.dir / "out"), std::vector<std::string>{});
  }
}

TEST(Signals, AnIgnoredHangupStaysIgnored) {
  const SlowPack pack;
  pid_t pid = -1;
  const std::string temp = start_and_stop_at_temporary(pack, pid, SIGHUP);  // as under nohup
  ASSERT_GT(pid, 0);
  ASSERT_THAT(temp, HasSubstr(".tmp"));
  ::kill(pid, SIGHUP);
  ::kill(pid, SIGCONT);
  const int status = wait_for(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(names_in(pack.dir / "out"), std::vector<std::string>{"bundle.qma"});
}

TEST(Signals, PackPastTheFileSizeLimitFailsWithTheReason) {
  const SlowPack pack;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // SIGXFSZ is left at its default action (killing the program): the program itself ignores it.
  const pid_t pid = start(pack.args(), fds[1], 1U << 20);
  ::close(fds[1]);
  std::string err;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    err.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  const int status = wait_for(pid);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_THAT(err, HasSubstr("File too large"));
  EXPECT_EQ(names_in(pack.dir / "out"), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillmarsh::testing
