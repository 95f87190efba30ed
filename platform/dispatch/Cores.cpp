#include "platform/dispatch/Cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace dispatch {

int usableCores() {
  static const int cores = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
  }();
  return cores;
}

}  // namespace dispatch
