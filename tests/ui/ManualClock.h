#pragma once
// A clock the test moves by hand: scheduled work runs when the time passes its due time. While it
// lives it is the kit's clock (KitClock::current()).

#include <QCoreApplication>
#include <map>

#include "tests/support/OwnKitClock.h"
#include "ui/KitClock.h"

namespace ui_test {

class ManualClock : public ui::KitClock {
 public:
  ManualClock() = default;

  struct Entry : ui::Cancellable {
    bool cancelled = false;
    void cancel() override { cancelled = true; }
  };

  std::shared_ptr<ui::Cancellable> schedule(double seconds, std::function<void()> work) override {
    auto entry = std::make_shared<Entry>();
    pending_.emplace(now_ + seconds, std::make_pair(entry, std::move(work)));
    return entry;
  }

  // Moves time on, running what falls due in order (and letting Qt deliver queued calls).
  void advance(double seconds) {
    double target = now_ + seconds;
    QCoreApplication::processEvents();
    while (!pending_.empty() && pending_.begin()->first <= target + 1e-9) {
      auto node = pending_.extract(pending_.begin());
      now_ = node.key();
      if (!node.mapped().first->cancelled && node.mapped().second) node.mapped().second();
      QCoreApplication::processEvents();
    }
    now_ = target;
    QCoreApplication::processEvents();
  }
  double now() const { return now_; }

 private:
  testsupport::OwnKitClock own_{*this};
  double now_ = 0;
  std::multimap<double, std::pair<std::shared_ptr<Entry>, std::function<void()>>> pending_;
};

}  // namespace ui_test
