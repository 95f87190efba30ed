/*
 * Supplies the real-time clock, reading the system time and handing delays to the target queue's
 * own timer.
 */
#include "songs/models/Clock.h"

namespace songs {
namespace {

class SystemClock final : public Clock {
 public:
  Date now() const override { return std::chrono::system_clock::now(); }
  void schedule(dispatch::Seconds delay, dispatch::DispatchQueue queue,
                dispatch::Work work) override {
    queue.asyncAfter(delay, std::move(work));
  }
};

}  // namespace

std::shared_ptr<Clock> Clock::system() {
  // Built once, even under concurrent first calls, then shared.
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace songs
