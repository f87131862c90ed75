#include "quillmarsh/tools/available_cores.hpp"

#include <sched.h>

#include <thread>

namespace quillmarsh::tools {

unsigned available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // A mask larger than cpu_set_t (over 1024 processors) fails above; the system's count is then the
  // better guess.
  const unsigned reported = std::thread::hardware_concurrency();
  return reported > 0 ? reported : 1;
}

}  // namespace quillmarsh::tools
