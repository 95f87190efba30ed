#pragma once
// The time the songs models read and the delays they wait, behind one interface so that tests
// drive both by hand.

#include <chrono>
#include <memory>

#include "platform/dispatch/DispatchQueue.h"

namespace songs {

using Date = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Date now() const = 0;
  // Runs `work` on `queue` once `delay` has passed on this clock.
  virtual void schedule(dispatch::Seconds delay, dispatch::DispatchQueue queue,
                        dispatch::Work work) = 0;

  // The wall clock, with the queues' own delayed work.
  static std::shared_ptr<Clock> system();
};

}  // namespace songs
