/*
 * Builds the onboarding pages, walks the user through them and prepares face detection meanwhile.
 * setUp() has to run before next(): it makes the screens from a fixed table and becomes their
 * delegate, and next() then moves an index along them until the last page stores the finished flag
 * and opens the main screen. Each page's view model turns appearances into published values and
 * shares one mute flag with the other pages through the locator. The warm-up runs on a global
 * queue and is tracked by one future for the process.
 */
#include "shell/models/Onboarding.h"

#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <opencv2/imgproc.hpp>

#include "content/AppResources.h"
#include "content/UserDefaultsStorage.h"
#include "face/ModelParts.h"
#include "foundation/Fatal.h"
#include "foundation/TimeChecker.h"
#include "foundation/UUID.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/graphics/Image.h"
#include "platform/vision/FaceLandmarks.h"
#include "shell/models/ServiceLocator.h"

namespace shell {

std::vector<DefaultOnboardingInfo> onboardingPages(const Localizer& localized) {
  struct Row {
    const char* titleKey;
    const char* video;
    const char* screenName;
    bool showAudioButton;
  };
  static const Row rows[] = {
      {"onboardingBringYouPhotosToLife", "0_polaroid_onboarding_v2", "polaroid_screen", true},
      {"onboardingTryLiveMode", "1_live_onboarding_v2", "live_onboarding_screen", false},
      {"onboardingHappyBirthdayYourFriend", "2_hb_onboarding_v2", "happy_birthday_v2_screen", true},
  };
  std::vector<DefaultOnboardingInfo> pages;
  int index = 0;
  for (const auto& row : rows) {
    auto video = content::resourceURL(row.video, "mp4");
    if (!video) foundation::fatal(std::string("Missing resource ") + row.video + ".mp4");
    // The index runs 0, 1, 2 in table order. The literal 3 is the page count, so it has to change
    // together with the number of rows.
    pages.push_back({localized(row.titleKey), localized("onboardingNextButton"), *video, index++, 3,
                     row.screenName, row.showAudioButton});
  }
  return pages;
}

content::PresetSticker demoSongPreset() {
  auto motion = content::resourceURL("kp_demo_song_intro", "msgpack");
  auto preview = content::resourceURL("preview_demo_song_intro", "mp4");
  if (!motion || !preview) foundation::fatal("Missing resource of the demo song demo_song_intro");
  return {"demo_song_intro", "Sing along", foundation::makeUUIDString(),
          *motion,           *preview,     content::PerformanceType::solo};
}

OnboardingLogic::OnboardingLogic(PageFactory makePage, Localizer localized,
                                 defaults::UserDefaults& defaults,
                                 std::shared_ptr<AttributionClient> attribution)
    : makePage_(std::move(makePage)),
      localized_(std::move(localized)),
      defaults_(defaults),
      attribution_(std::move(attribution)) {}

void OnboardingLogic::setUp() {
  std::vector<std::shared_ptr<NextViewController>> pages;
  for (const auto& info : onboardingPages(localized_))
    pages.push_back(makePage_(info, info.index == 0));
  vcs_ = std::move(pages);
  for (auto& page : vcs_) page->delegate = this;
  currentIndex_ = 0;
  hasEnded_ = false;
}

void OnboardingLogic::next(const NextViewController& from) {
  // After page 0 has moved on, the index is 1, so a second tap on page 0 does not match vcs_[1]
  // and is dropped. Past the last page there is nothing to compare with, and next() itself ignores
  // the call.
  if (currentIndex_ < static_cast<int>(vcs_.size()) && vcs_[currentIndex_].get() != &from) return;
  next();
}

void OnboardingLogic::next() {
  if (hasEnded_ || currentIndex_ >= static_cast<int>(vcs_.size())) return;
  // This shared copy keeps the page alive through the calls below, even if setUp() replaces the
  // pages meanwhile.
  auto current = vcs_[currentIndex_];
  ++currentIndex_;
  if (currentIndex_ < static_cast<int>(vcs_.size())) {
    current->presentNext(*vcs_[currentIndex_]);
    return;
  }
  // From the last page the index goes from 2 to 3 and lands here. The flag is set before calling
  // out, so a nested next() cannot finish the flow twice.
  hasEnded_ = true;
  defaults_.set(content::DefaultsKey::alreradyPastOnboarding, true);
  if (attribution_) attribution_->logEvent("af_onboarding_completed", nlohmann::json::object());
  current->showMain();
}

namespace {
std::mutex warmUpMutex;
std::shared_future<void> warmUp;
}  // namespace

void warmUpFaceDetection() {
  auto photo = content::resourceURL("orin_vale_5", "jpg");
  // Leaving before warmUp is set means a later call may still try again.
  if (!photo) return;
  auto done = std::make_shared<std::promise<void>>();
  {
    // Once a process: the detector's model, once loaded, stays.
    std::lock_guard lock(warmUpMutex);
    if (warmUp.valid()) return;
    // The future is stored before the work is queued, so a waiter arriving in between still waits
    // for the worker.
    warmUp = done->get_future().share();
  }
  foundation::TimeChecker::check("start onboarding vision", "");
  dispatch::DispatchQueue::global(dispatch::QualityOfService::userInitiated)
      .async([file = *photo, done] {
        std::ifstream in(file, std::ios::binary);
        auto picture = graphics::Image::fromData(std::vector<std::uint8_t>(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
        cv::Mat gray;
        if (auto bitmap = picture ? picture->uprightBitmap() : nullptr) {
          if (bitmap->colorSpace() == graphics::ColorSpace::deviceGray)
            gray = bitmap->pixels();
          else
            cv::cvtColor(bitmap->pixels(), gray, cv::COLOR_BGRA2GRAY);
        }
        auto detector = vision::FaceLandmarkDetector::create(face::landmarkModelPath());
        if (detector && !gray.empty()) (void)detector->detectFaceRectangles(gray);
        foundation::TimeChecker::check("stop onboarding vision", "");
        // Also reached when the photo did not decode or no detector was made, so waiters are
        // released in those cases too.
        done->set_value();
      });
}

void waitForFaceDetectionWarmUp() {
  std::shared_future<void> pending;
  {
    std::lock_guard lock(warmUpMutex);
    // Copied under the lock but waited on outside it, so a long detection does not hold the mutex.
    // Without a started warm-up the copy is invalid and the wait is skipped.
    pending = warmUp;
  }
  if (pending.valid()) pending.wait();
}

DefaultOnboardingViewModel::DefaultOnboardingViewModel(const DefaultOnboardingInfo& info,
                                                       bool withAtt, ServiceLocator& locator,
                                                       TrackingUndetermined isUndetermined)
    : title(info.title),
      buttonTitle(info.buttonTitle),
      index(info.index),
      count(info.count),
      videoURL(info.videoURL),
      screenName(info.screenName),
      showAudioButton(info.showAudioButton),
      isOnboardingVideoMuted(locator.isOnboardingVideoMuted()),
      isViewControllerHidden(withAtt),
      withAtt(withAtt),
      locator_(locator),
      isUndetermined_(std::move(isUndetermined)) {}

void DefaultOnboardingViewModel::onViewWillAppear() {
  isOnboardingVideoMuted = locator_.isOnboardingVideoMuted();
  startPlayback = std::optional<bool>(true);
  // The pre-prompt needs a first appearance, a page made with withAtt and a status still
  // undetermined. In that case the page stays hidden and no appear event is raised; the next
  // appearance takes this branch and does both.
  if (viewAlreadyAppeared_ || !withAtt || !isUndetermined_ || !isUndetermined_()) {
    isViewControllerHidden = false;
    sendAppearEvent = true;
  } else {
    showAtt = true;
  }
  viewAlreadyAppeared_ = true;
}

void DefaultOnboardingViewModel::toggleSound() {
  bool muted = !locator_.isOnboardingVideoMuted();
  locator_.setIsOnboardingVideoMuted(muted);
  isOnboardingVideoMuted = muted;
}

}  // namespace shell
