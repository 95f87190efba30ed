#pragma once
// Delayed and repeating work on the main queue, behind an interface so that a test can move the
// clock by hand. The program's timers are platform/dispatch's.

#include <functional>
#include <memory>

#include "platform/dispatch/DispatchQueue.h"

namespace live {

class MainTimers {
 public:
  using Cancel = std::function<void()>;
  virtual ~MainTimers() = default;
  // Runs work on the main queue once the delay has passed.
  virtual void after(dispatch::Seconds delay, dispatch::Work work) = 0;
  // Runs work on the main queue every interval until the returned function is called.
  virtual Cancel repeating(dispatch::Seconds interval, dispatch::Seconds tolerance,
                           dispatch::Work work) = 0;
};

// platform/dispatch's timers on the main queue.
std::shared_ptr<MainTimers> dispatchMainTimers();

}  // namespace live
