#include "signals.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>

#include "quillmarsh/tools/atomic_file.hpp"

namespace quillmarsh::cli {

namespace {

// Temporary files still pending, as fixed buffers a signal handler may read and unlink.
constexpr int MAX_PENDING = 16;
constexpr std::size_t MAX_PATH_BYTES = 4096;
std::array<std::array<char, MAX_PATH_BYTES>, MAX_PENDING> g_pending_paths{};
std::array<std::atomic<bool>, MAX_PENDING> g_pending_used{};

extern "C" void remove_pending_and_reraise(int sig) {
  for (int i = 0; i < MAX_PENDING; ++i) {
    if (g_pending_used[i].load()) ::unlink(g_pending_paths[i].data());
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

class PendingTempFiles final : public tools::TempFileObserver {
 public:
  void temp_file_created(const std::filesystem::path& temp) override {
    const std::string& text = temp.native();
    if (text.size() + 1 > MAX_PATH_BYTES) return;
    const std::lock_guard lock(mutex_);
    for (int i = 0; i < MAX_PENDING; ++i) {
      if (g_pending_used[i].load()) continue;
      std::memcpy(g_pending_paths[i].data(), text.c_str(), text.size() + 1);
      g_pending_used[i].store(true);
      return;
    }
  }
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
  std::mutex mutex_;
};

}  // namespace

void remove_temp_files_on_fatal_signals() {
  static PendingTempFiles pending;
  tools::set_temp_file_observer(&pending);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    action.sa_handler = remove_pending_and_reraise;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
}

}  // namespace quillmarsh::cli
