#pragma once
// The shell's cross-promotion schedule as the songs model sees it.

#include <memory>

#include "shell/models/ZerbaAppear.h"
#include "songs/models/SongsServices.h"

namespace songs {

class ZerbaSchedule final : public CrossPromotionSchedule {
 public:
  explicit ZerbaSchedule(std::shared_ptr<shell::ZerbaAppearManager> manager)
      : manager_(std::move(manager)) {}
  reactive::Publisher<bool> shouldShow() override { return manager_->shouldShow.publisher(); }
  void recordAppearance() override { manager_->recordAppearance(); }
  // The songs screen calls this each time it is about to appear.
  void scheduleAppearTimer() { manager_->scheduleAppearTimer(); }
  // And when it is about to go: no promotion comes up over another screen.
  void invalidateTimer() { manager_->invalidateTimer(); }

 private:
  std::shared_ptr<shell::ZerbaAppearManager> manager_;
};

}  // namespace songs
