#pragma once
// The shell's cross-promotion schedule as the songs model sees it.

#include <functional>
#include <memory>

#include "shell/models/ZerbaAppear.h"
#include "songs/models/SongsServices.h"

namespace songs {

class ZerbaSchedule final : public CrossPromotionSchedule {
 public:
  using ManagerSource = std::function<std::shared_ptr<shell::ZerbaAppearManager>()>;
  explicit ZerbaSchedule(std::shared_ptr<shell::ZerbaAppearManager> manager)
      : manager_(std::move(manager)) {}
  // The manager comes from `source` when the schedule is first used: the app composes its
  // screens before the remote configuration has its defaults, and a manager made then would
  // read no promotion at all.
  explicit ZerbaSchedule(ManagerSource source) : source_(std::move(source)) {}
  reactive::Publisher<bool> shouldShow() override { return manager().shouldShow.publisher(); }
  void recordAppearance() override { manager().recordAppearance(); }
  // The songs screen calls this each time it is about to appear.
  void scheduleAppearTimer() { manager().scheduleAppearTimer(); }
  // And when it is about to go: no promotion comes up over another screen.
  void invalidateTimer() { manager().invalidateTimer(); }

 private:
  shell::ZerbaAppearManager& manager() {
    if (!manager_) manager_ = source_();
    return *manager_;
  }

  ManagerSource source_;
  std::shared_ptr<shell::ZerbaAppearManager> manager_;
};

}  // namespace songs
