#pragma once
// The promotion screen's model: its texts and film, the sound flag of its own (it starts with
// sound), and the "Get it" open. Only an https address opens; the completion stored by the
// last open runs once, when the app next returns to the foreground, or at once when the open
// failed.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/reactive/Reactive.h"
#include "platform/system/URLOpener.h"
#include "shell/models/ZerbaAppear.h"

namespace shell {

class ZerbaViewModel : public std::enable_shared_from_this<ZerbaViewModel> {
 public:
  // `videoURL` is the film "vivicanto_ad_converted.mp4"; `make` ends the program without it.
  ZerbaViewModel(std::optional<ZerbaAppearConfig> config, std::filesystem::path videoURL,
                 desktop::URLOpener& opener, dispatch::NotificationCenter& center);
  ~ZerbaViewModel();
  // Over the remote configuration and the bundled film.
  static std::shared_ptr<ZerbaViewModel> make(desktop::URLOpener& opener,
                                              dispatch::NotificationCenter& center);

  const std::optional<ZerbaAppearConfig> config;
  const std::string title = "Try our new\nText-to-AI editor";
  const std::filesystem::path videoURL;
  const std::string screenName = "zerba_screen";
  const std::string buttonName = "Get it";
  reactive::Published<std::optional<bool>> startPlayback{std::nullopt};
  reactive::Published<bool> isOnboardingVideoMuted{false};

  // Stores `completion` (replacing an earlier one) and opens the configured address when it is
  // an https URL; nothing opens otherwise.
  void openPromotedApp(std::function<void()> completion);
  bool hasCompletion() const { return static_cast<bool>(completion_); }

 private:
  void subscribe();
  desktop::URLOpener& opener_;
  dispatch::NotificationCenter& center_;
  int observer_ = 0;
  std::function<void()> completion_;
};

}  // namespace shell
