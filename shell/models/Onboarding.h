#pragma once
// The first-run walk-through: three pages (a looping film, a title, page dots and one button
// each), then the main screen. The logic sequences the pages; each page's model decides when the
// page shows, when it asks for the tracking pre-prompt, when its film plays and when it reports
// that it was seen. The screens are in shell/ (OnboardingVC, DefaultOnboardingVC).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "content/Presets.h"
#include "content/StickerModel.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/reactive/Reactive.h"
#include "shell/models/OutsideClients.h"

namespace shell {

class ServiceLocator;

using Localizer = std::function<std::string(const std::string& key)>;

struct DefaultOnboardingInfo {
  std::string title;
  std::string buttonTitle;
  std::filesystem::path videoURL;
  int index = 0;
  int count = 3;
  std::string screenName;
  bool showAudioButton = false;
};

// The pages of the flow in order; a page film missing from the resources ends the program.
std::vector<DefaultOnboardingInfo> onboardingPages(const Localizer& localized);

// The song page's demo song: "demo_song_intro" with its motion and preview among the resources
// (ends the program without them).
content::PresetSticker demoSongPreset();

class OnboardingLogic;

// An onboarding page as the logic sees it (the screen's NextViewController).
class NextViewController {
 public:
  virtual ~NextViewController() = default;
  // Presents `next` over this page with a cross-dissolve.
  virtual void presentNext(NextViewController& next) = 0;
  // Shows the main screen over this page.
  virtual void showMain() = 0;
  OnboardingLogic* delegate = nullptr;  // not owned
};

class OnboardingLogic {
 public:
  // Makes one page from its content and whether it shows the tracking pre-prompt first. The
  // logic keeps the pages for the life of the flow.
  using PageFactory =
      std::function<std::shared_ptr<NextViewController>(const DefaultOnboardingInfo&, bool)>;

  OnboardingLogic(PageFactory makePage, Localizer localized, defaults::UserDefaults& defaults,
                  std::shared_ptr<AttributionClient> attribution);

  // Builds the three pages (replacing earlier ones) and starts again at the first.
  void setUp();
  // The page on screen asked for the next one: presents it, or after the last page stores
  // "alreradyPastOnboarding", sends "af_onboarding_completed" and shows the main screen, once.
  void next();
  // The same, asked by `from`: ignored unless `from` is the page on screen (a second tap on a
  // page that has already moved on).
  void next(const NextViewController& from);

  int currentIndex() const { return currentIndex_; }
  const std::vector<std::shared_ptr<NextViewController>>& vcs() const { return vcs_; }
  std::function<void()> completion;  // left empty by the flow

 private:
  PageFactory makePage_;
  Localizer localized_;
  defaults::UserDefaults& defaults_;
  std::shared_ptr<AttributionClient> attribution_;
  int currentIndex_ = 0;
  bool hasEnded_ = false;
  std::vector<std::shared_ptr<NextViewController>> vcs_;
};

// Runs one face detection on the bundled photo "orin_vale_5" on a worker so the detector is up
// early; its result is not used. Once a process (a second call does nothing); nothing without
// the photo.
void warmUpFaceDetection();
// Waits for a warm-up still running (the program does before it ends, so the detector never
// runs while the process tears down).
void waitForFaceDetectionWarmUp();

// Whether the tracking status is still undetermined (asked each time).
using TrackingUndetermined = std::function<bool()>;

class DefaultOnboardingViewModel {
 public:
  DefaultOnboardingViewModel(const DefaultOnboardingInfo& info, bool withAtt,
                             ServiceLocator& locator, TrackingUndetermined isUndetermined);

  const std::string title;
  const std::string buttonTitle;
  const int index;
  const int count;
  const std::filesystem::path videoURL;
  const std::string screenName;
  const bool showAudioButton;

  reactive::Published<std::optional<bool>> startPlayback{std::nullopt};
  reactive::Published<bool> goNext{false};
  reactive::Published<bool> isOnboardingVideoMuted;
  reactive::Published<bool> showAtt{false};
  reactive::Published<bool> sendAppearEvent{false};
  reactive::Published<bool> isViewControllerHidden;
  const bool withAtt;
  bool viewAlreadyAppeared() const { return viewAlreadyAppeared_; }

  // Every time the page is about to appear.
  void onViewWillAppear();
  // The sound toggle: flips the shared flag and takes its new value.
  void toggleSound();

 private:
  ServiceLocator& locator_;
  TrackingUndetermined isUndetermined_;
  bool viewAlreadyAppeared_ = false;
};

}  // namespace shell
