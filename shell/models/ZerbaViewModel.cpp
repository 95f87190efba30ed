/*
 * Opens the promoted address and keeps the caller's completion until the app is about to enter the
 * foreground again. openPromotedApp() stores the completion before it opens anything, and the
 * notification observer later takes it out and runs it on the main queue.
 */
#include "shell/models/ZerbaViewModel.h"

#include "content/AppResources.h"
#include "content/CloudServices.h"
#include "foundation/Fatal.h"
#include "platform/dispatch/DispatchQueue.h"
#include "shell/models/SceneLifecycle.h"

namespace shell {

ZerbaViewModel::ZerbaViewModel(std::optional<ZerbaAppearConfig> config,
                               std::filesystem::path videoURL, desktop::URLOpener& opener,
                               dispatch::NotificationCenter& center)
    : config(std::move(config)), videoURL(std::move(videoURL)), opener_(opener), center_(center) {}

std::shared_ptr<ZerbaViewModel> ZerbaViewModel::make(desktop::URLOpener& opener,
                                                     dispatch::NotificationCenter& center) {
  auto video = content::resourceURL("vivicanto_ad_converted", "mp4");
  if (!video) foundation::fatal("Missing resource vivicanto_ad_converted.mp4");
  auto model = std::make_shared<ZerbaViewModel>(zerbaAppearConfig(content::remoteConfig()), *video,
                                                opener, center);
  // Subscribing waits until the shared_ptr exists, because weak_from_this() is still empty inside
  // the constructor.
  model->subscribe();
  return model;
}

ZerbaViewModel::~ZerbaViewModel() {
  if (observer_) center_.removeObserver(observer_);
}

void ZerbaViewModel::subscribe() {
  // Zero means not subscribed; the check keeps repeated calls down to one observer.
  if (observer_) return;
  std::weak_ptr<ZerbaViewModel> weak = weak_from_this();
  observer_ = center_.addObserver(willEnterForegroundNotification, [weak](const auto&) {
    dispatch::DispatchQueue::main().async([weak] {
      auto self = weak.lock();
      if (!self || !self->completion_) return;
      // Emptied before the call, so the completion may itself store a new one through
      // openPromotedApp() without losing it.
      auto completion = std::exchange(self->completion_, {});
      completion();
    });
  });
}

void ZerbaViewModel::openPromotedApp(std::function<void()> completion) {
  subscribe();
  completion_ = std::move(completion);
  if (!config || desktop::urlScheme(config->openUrlString) != "https") return;
  std::weak_ptr<ZerbaViewModel> weak = weak_from_this();
  opener_.open(config->openUrlString, [weak](bool success) {
    if (success) return;
    if (auto self = weak.lock())
      if (self->completion_) self->completion_();
  });
}

}  // namespace shell
