#include "live/models/MainTimers.h"

#include "platform/dispatch/Timer.h"

namespace live {

namespace {

class DispatchMainTimers : public MainTimers {
 public:
  void after(dispatch::Seconds delay, dispatch::Work work) override {
    dispatch::DispatchQueue::main().asyncAfter(delay, std::move(work));
  }
  // The tolerance only lets a platform batch wake-ups; these timers fire on time.
  Cancel repeating(dispatch::Seconds interval, dispatch::Seconds, dispatch::Work work) override {
    auto timer = dispatch::Timer::scheduled(interval, true, dispatch::DispatchQueue::main(),
                                            std::move(work));
    return [timer] { timer->invalidate(); };
  }
};

}  // namespace

std::shared_ptr<MainTimers> dispatchMainTimers() {
  return std::make_shared<DispatchMainTimers>();
}

}  // namespace live
