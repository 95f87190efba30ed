#pragma once

#include <mutex>
#include <utility>
#include <vector>

namespace compositing {

// The things of one kind (mergers, sets of them) that no frame being composed is using, when
// several frames are composed at once: a frame takes one (nothing when all are busy, and it
// makes its own) and gives it back when done.
template <class Pointer>
class IdleSet {
 public:
  Pointer take() {
    std::lock_guard lock(mutex_);
    if (idle_.empty()) return {};
    Pointer item = std::move(idle_.back());
    idle_.pop_back();
    return item;
  }
  void giveBack(Pointer item) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(item));
  }

 private:
  std::mutex mutex_;
  std::vector<Pointer> idle_;
};

}  // namespace compositing
