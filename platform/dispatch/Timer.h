#pragma once
// Repeating or one-shot timers. They fire on the queue given to them, whatever thread scheduled
// them: no run loop of the caller is needed.

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/dispatch/DispatchQueue.h"

namespace dispatch {

using TimerClock = std::chrono::steady_clock;

// When a repeating timer planned for `planned` fires at `firedAt`, its next tick: one interval
// after the planned time, so late firings do not push the schedule back. A firing so late that it
// passed further planned ticks stands for all of them; the next tick is the first planned one
// still ahead.
TimerClock::time_point nextTick(TimerClock::time_point planned, Seconds interval,
                                TimerClock::time_point firedAt);

class Timer {
 public:
  // Ensures: `work` runs on `queue` every `interval` (once when !repeats) until invalidated or
  // the handle is destroyed. Repeating ticks keep to the planned times (see nextTick).
  static std::shared_ptr<Timer> scheduled(Seconds interval, bool repeats, DispatchQueue queue,
                                          Work work);
  ~Timer();
  void invalidate();
  bool isValid() const { return !cancelled_->load(); }

 private:
  Timer() = default;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace dispatch
