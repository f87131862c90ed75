#include "signals.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include "quillmarsh/tools/atomic_file.hpp"

namespace quillmarsh::cli {

namespace {

// Temporary files still pending, as fixed buffers a signal handler may read and unlink.
constexpr int MAX_PENDING = 64;
constexpr std::size_t MAX_PATH_BYTES = 4096;
std::array<std::array<char, MAX_PATH_BYTES>, MAX_PENDING> g_pending_paths{};
std::array<std::atomic<bool>, MAX_PENDING> g_pending_used{};

// Signals whose default action ends the process and that a handler may catch. A hardware fault
// (SIGSEGV, SIGBUS: a mapped input that shrank, SIGFPE, SIGILL) and abort() end it too.
constexpr std::array TERMINATING_SIGNALS = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE,
                                            SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT,
                                            SIGABRT, SIGSEGV,   SIGBUS,  SIGFPE,  SIGILL};

bool is_fault(int sig) { return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL; }

// The action each signal had before ours, restored before the signal takes its course again, so a
// handler installed earlier (a sanitizer's) still sees it.
constexpr int MAX_SIGNAL = 65;
std::array<struct sigaction, MAX_SIGNAL> g_previous{};

extern "C" void remove_pending_and_reraise(int sig, siginfo_t* info, void* /*context*/) {
  const int saved_errno = errno;
  for (int i = 0; i < MAX_PENDING; ++i) {
    if (g_pending_used[i].load()) ::unlink(g_pending_paths[i].data());
  }
  sigaction(sig, &g_previous[static_cast<std::size_t>(sig)], nullptr);
  // A fault raised by the kernel recurs when the instruction runs again on return; anything else is
  // sent again. It stays blocked until this handler returns, then the previous action takes it.
  if (!(is_fault(sig) && info != nullptr && info->si_code > 0)) ::raise(sig);
  errno = saved_errno;
}

class PendingTempFiles final : public tools::TempFileObserver {
 public:
  void temp_file_creating(const std::filesystem::path& temp) override { add(temp); }
  void temp_file_created(const std::filesystem::path& temp) override { add(temp); }
  void temp_file_finished(const std::filesystem::path& temp) override {
    const std::lock_guard lock(mutex_);
    for (int i = 0; i < MAX_PENDING; ++i) {
      if (g_pending_used[i].load() && temp.native() == g_pending_paths[i].data()) {
        g_pending_used[i].store(false);
        return;
      }
    }
  }

 private:
  // Once: the name is usually known from temp_file_creating already.
  void add(const std::filesystem::path& temp) {
    const std::string& text = temp.native();
    if (text.size() + 1 > MAX_PATH_BYTES) return;
    const std::lock_guard lock(mutex_);
    for (int i = 0; i < MAX_PENDING; ++i) {
      if (g_pending_used[i].load() && text == g_pending_paths[i].data()) return;
    }
    for (int i = 0; i < MAX_PENDING; ++i) {
      if (g_pending_used[i].load()) continue;
      std::memcpy(g_pending_paths[i].data(), text.c_str(), text.size() + 1);
      g_pending_used[i].store(true);
      return;
    }
  }

  std::mutex mutex_;
};

}  // namespace

void remove_temp_files_on_fatal_signals() {
  static PendingTempFiles pending;
  tools::set_temp_file_observer(&pending);
  // Past a file-size limit a write fails with EFBIG, which the writer reports, instead of the signal
  // killing the program silently.
  std::signal(SIGXFSZ, SIG_IGN);

  struct sigaction action {};
  action.sa_sigaction = remove_pending_and_reraise;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);  // one cleanup at a time: the others wait until the handler is done
  for (const int sig : TERMINATING_SIGNALS) sigaddset(&action.sa_mask, sig);
  const auto install = [&action](int sig) {
    struct sigaction& previous = g_previous[static_cast<std::size_t>(sig)];
    if (sigaction(sig, nullptr, &previous) != 0) return;
    // A signal ignored by whoever started us (nohup) stays ignored.
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) return;
    sigaction(sig, &action, nullptr);
  };
  for (const int sig : TERMINATING_SIGNALS) install(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX && sig < MAX_SIGNAL; ++sig) install(sig);
}

}  // namespace quillmarsh::cli
