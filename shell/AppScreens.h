#pragma once
// The screens one folder opens of another. The program makes one AppScreens (app/AppScreens.cpp)
// and hands it to the screens it makes; each screen passes it on to the screens it opens. The
// value outlives every screen. A maker left empty opens nothing (or the placeholder a screen
// says it shows).
#include <functional>
#include <memory>

namespace uikit {
class Screen;
}
namespace content {
struct StickerModel;
}
namespace intake {
struct ImagePickerConfiguration;
class ImagePickerDelegate;
}  // namespace intake
namespace planning {
struct ProcessingInfo;
}
namespace flow {
class ProcessingViewModel;
}
namespace sharing {
class ShareViewModel;
}

namespace shell {

class DefaultTabBarController;

struct AppScreens {
  // The main screen: its tab bar (the songs folder's, with the search) and the three tabs' screens.
  std::function<DefaultTabBarController*()> makeMainTabBar;
  std::function<uikit::Screen*()> makeSongTab;
  std::function<uikit::Screen*()> makeLiveTab;
  std::function<uikit::Screen*()> makeSettingsTab;
  // The onboarding flow's first screen.
  std::function<uikit::Screen*()> makeOnboarding;
  // The first songs screen among the tab bar's screens picks `song` at `row`; false without one.
  std::function<bool(DefaultTabBarController* tabBar, const content::StickerModel& song, int row)>
      selectSong;

  // Presents the picker for the configuration over `from`, reporting the choice to the delegate
  // (held weakly).
  std::function<void(uikit::Screen* from, const intake::ImagePickerConfiguration&,
                     std::weak_ptr<intake::ImagePickerDelegate>)>
      presentImagePicker;
  // The photo-access explanation (its "plain" title look); `didTapMain` runs on its main button.
  std::function<uikit::Screen*(std::function<void()> didTapMain)> makePhotoAccessSheet;

  // The processing screen over its model, and over a new model of a record (nothing when the
  // record cannot be made into one).
  std::function<uikit::Screen*(std::shared_ptr<flow::ProcessingViewModel>)> makeProcessing;
  std::function<uikit::Screen*(planning::ProcessingInfo)> makeProcessingOf;
  // The result screen over its model.
  std::function<uikit::Screen*(std::shared_ptr<sharing::ShareViewModel>)> makeShare;
};

}  // namespace shell
