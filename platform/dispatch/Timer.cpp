#include "platform/dispatch/Timer.h"

#include <algorithm>

namespace dispatch {

TimerClock::time_point nextTick(TimerClock::time_point planned, Seconds interval,
                                TimerClock::time_point firedAt) {
  auto step = clockDelay(interval);
  if (step <= TimerClock::duration::zero()) return firedAt;
  auto next = planned + step;
  if (next > firedAt) return next;
  auto missed = (firedAt - next) / step + 1;
  return next + missed * step;
}

namespace {
void arm(std::shared_ptr<std::atomic<bool>> cancelled, TimerClock::time_point planned,
         Seconds interval, bool repeats, DispatchQueue queue, std::shared_ptr<Work> work) {
  // The delayed hop lands on a private serial queue that only re-arms and forwards, so a busy
  // target queue never delays the next tick.
  static DispatchQueue* ticker = new DispatchQueue("dispatch.timer");
  auto delay = std::max(Seconds(planned - TimerClock::now()), Seconds(0));
  ticker->asyncAfter(delay, [cancelled, planned, interval, repeats, queue, work] {
    if (cancelled->load()) return;
    queue.async([cancelled, work] {
      if (!cancelled->load()) (*work)();
    });
    if (repeats) {
      arm(cancelled, nextTick(planned, interval, TimerClock::now()), interval, repeats, queue,
          work);
    }
  });
}
}  // namespace

std::shared_ptr<Timer> Timer::scheduled(Seconds interval, bool repeats, DispatchQueue queue,
                                        Work work) {
  // A zero or negative interval would spin the ticker; the platform's floor is a tenth of a
  // millisecond (also for an interval that is not a number).
  if (!(interval >= Seconds(0.0001))) interval = Seconds(0.0001);
  std::shared_ptr<Timer> timer(new Timer());
  auto first = TimerClock::now() + clockDelay(interval);
  arm(timer->cancelled_, first, interval, repeats, std::move(queue),
      std::make_shared<Work>(std::move(work)));
  return timer;
}

Timer::~Timer() {
  invalidate();
}

void Timer::invalidate() {
  cancelled_->store(true);
}

}  // namespace dispatch
