#include "platform/dispatch/MainQueueDrain.h"

#include <mutex>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"

namespace dispatch {

namespace {
struct Drain {
  std::mutex mutex;
  std::function<void()> run;
};

Drain& drain() {
  static Drain* state = new Drain();
  return *state;
}
}  // namespace

void setMainExecutorDrain(std::function<void()> run) {
  auto& state = drain();
  std::lock_guard lock(state.mutex);
  state.run = std::move(run);
}

void runMainQueueItems() {
  if (!MainLoop::isMainThread()) return;
  MainLoop::pump();
  std::function<void()> run;
  {
    auto& state = drain();
    std::lock_guard lock(state.mutex);
    run = state.run;
  }
  // Outside the lock: the items may queue more main-queue work.
  if (run) run();
}

bool waitForIdleWorkers(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    runMainQueueItems();
    if (workersIdle()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace dispatch
