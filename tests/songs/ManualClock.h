#pragma once
// A clock the test moves by hand: scheduled work goes to its queue once the time has been
// advanced past its due time.

#include <algorithm>
#include <mutex>
#include <vector>

#include "songs/models/Clock.h"

namespace songstest {

class ManualClock final : public songs::Clock {
 public:
  explicit ManualClock(songs::Date start = songs::Date{} + std::chrono::hours(24 * 365 * 50))
      : start_(start) {}

  songs::Date now() const override {
    std::lock_guard lock(mutex_);
    auto shown = elapsed_ + readStep_ * static_cast<double>(reads_++);
    return start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(shown);
  }
  // Each later read of now() shows the time `step` further on (a clock caught mid-tick).
  void setReadStep(dispatch::Seconds step) {
    std::lock_guard lock(mutex_);
    readStep_ = step;
    reads_ = 0;
  }
  void schedule(dispatch::Seconds delay, dispatch::DispatchQueue queue,
                dispatch::Work work) override {
    std::lock_guard lock(mutex_);
    pending_.push_back({elapsed_ + delay, order_++, std::move(queue), std::move(work)});
  }
  void setNow(songs::Date date) {
    std::lock_guard lock(mutex_);
    start_ = date - std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
  }

  // Moves the time on and hands every item now due to its queue, earliest first.
  void advance(dispatch::Seconds by) {
    std::vector<Pending> due;
    {
      std::lock_guard lock(mutex_);
      elapsed_ += by;
      auto split = std::stable_partition(
          pending_.begin(), pending_.end(),
          [this](const Pending& p) { return p.due > elapsed_ + dispatch::Seconds(1e-9); });
      due.assign(std::make_move_iterator(split), std::make_move_iterator(pending_.end()));
      pending_.erase(split, pending_.end());
    }
    std::sort(due.begin(), due.end(), [](const Pending& a, const Pending& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    for (auto& item : due) item.queue.async(std::move(item.work));
  }

 private:
  struct Pending {
    dispatch::Seconds due;
    unsigned long order;
    dispatch::DispatchQueue queue;
    dispatch::Work work;
  };
  mutable std::mutex mutex_;
  songs::Date start_;
  dispatch::Seconds elapsed_{0};
  dispatch::Seconds readStep_{0};
  mutable unsigned long reads_ = 0;
  unsigned long order_ = 0;
  std::vector<Pending> pending_;
};

}  // namespace songstest
