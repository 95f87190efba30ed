/*
 * Fills the service locator and the table of functions through which the app's screens open each
 * other. The constructor makes the sharing objects, sets the locator's factories, fills the table
 * and then builds the onboarding logic over it. The table's functions run later, when a screen is
 * asked for, and several capture the wiring itself, so the wiring has to stay in place for as long
 * as the table is used. Preview and processing models come from one set of flow factories made on
 * first use, and the flow and the video saver share a single test of photo-library access.
 */
#include "app/AppScreens.h"

#include "content/LocalDatabase.h"
#include "content/TabsQuery.h"
#include "face/ModelWrapper.h"
#include "flow/PreviewViewController.h"
#include "flow/ProcessingViewController.h"
#include "intake/AccessViews.h"
#include "intake/ImagePicker.h"
#include "intake/models/AccessChecker.h"
#include "intake/models/LibraryManager.h"
#include "intake/models/PickAlbumsManager.h"
#include "live/LiveTab.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/system/ClipboardPasteboard.h"
#include "platform/system/PermissionStore.h"
#include "services/Services.h"
#include "sharing/ShareViewController.h"
#include "shell/OnboardingScreens.h"
#include "shell/SettingsViewController.h"
#include "shell/models/Onboarding.h"
#include "shell/models/RemoteNotification.h"
#include "shell/models/ServiceLocator.h"
#include "shell/models/SoftBlockManager.h"
#include "songs/SearchTabBarController.h"
#include "songs/SongsScreens.h"

namespace app {

namespace {

// The photo-access sheet's taps, handed to the screen that opened it; it lives with the sheet.
class PhotoAccessTap : public QObject, public intake::PhotoAccessManualViewControllerDelegate {
 public:
  // The sheet becomes the Qt parent, so destroying the sheet also deletes this object and nothing
  // else has to.
  PhotoAccessTap(QObject* sheet, std::function<void()> tap)
      : QObject(sheet), tap_(std::move(tap)) {}
  void photoAccessManualDidTapMain(intake::PhotoAccessManualViewController&) override {
    // Calling an empty std::function would throw, so a sheet opened without an action ignores the
    // tap.
    if (tap_) tap_();
  }

 private:
  std::function<void()> tap_;
};

}  // namespace

// What the result screen and its share sheet use: the library saver and the sharing targets.
struct AppWiring::Sharing {
  // Reads the shared URL opener straight away, so runApp makes KitAndOpener before the wiring.
  Sharing(services::Services& root, std::function<bool()> hasLibraryAccess)
      : saver(root.photoLibrary(), std::move(hasLibraryAccess)),
        sharers({desktop::URLOpener::shared(), pasteboard, shortVideo, social,
                 [] { return std::make_shared<desktop::DesktopSnapSharing>(); },
                 root.photoLibrary()}),
        services(new sharing::ShareScreenServices{
            root.analytics(), root.settings(), desktop::URLOpener::shared(), shortVideo,
            root.photoLibrary(), saver, sharers, root.notifications()}) {}

  // Members are built in the order declared here, whatever the initialiser list says. The sharers
  // take the pasteboard and the two sharing objects above them, and the services take the saver
  // and the sharers, so moving a member up past one it uses would hand over an object not yet
  // constructed.
  sharing::GalleryVideoSaver saver;
  desktop::ClipboardPasteboard pasteboard;
  desktop::DesktopShortVideoSharing shortVideo;
  desktop::DesktopSocialSharing social;
  sharing::StandardSharers sharers;
  std::shared_ptr<sharing::ShareScreenServices> services;
};

AppWiring::AppWiring(services::Services& root, desktop::PermissionStore& permissions,
                     const shell::OutsideClients& clients)
    : root_(root),
      permissions_(permissions),
      clients_(clients),
      sharing_(std::make_unique<Sharing>(root, [this] { return isLibraryAccessGranted(); })) {
  // The locator is filled first because fillScreens() already takes the favourite-song controller
  // from it, and the access checker resolved at the end of this constructor needs its factory.
  fillLocator();
  fillScreens();
  // Comes after fillScreens() so that the logic is given a filled table. The table's onboarding
  // entry was set while this pointer was still null, which works because it dereferences the
  // pointer only when called.
  onboarding_ = shell::makeOnboardingLogic(clients_.attribution, screens_);
  // The library honours a limited selection from the first fetch on.
  locator_.service<intake::AccessChecker>();
}

// Defined here because the header only forward-declares Sharing and OnboardingLogic, and
// unique_ptr needs the complete types to delete them.
AppWiring::~AppWiring() = default;

flow::FlowFactories& AppWiring::flowModels() {
  // runApp makes the wiring before the delegate finishes launching, so asking for the view context
  // in the constructor would come before that step. Once set, the optional is not replaced, so the
  // returned reference holds while the wiring lives.
  if (!flowFactories_)
    flowFactories_.emplace(flow::makeFlowFactories(
        {.root = root_,
         .libraryManager = locator_.service<intake::LibraryManager>(),
         .isLibraryAccessGranted = [this] { return isLibraryAccessGranted(); },
         .recentPhotos = locator_.coreDataPHAssetController(),
         .viewContext = content::viewContext(),
         .notification = shell::RemoteNotification::shared,
         .attribution = clients_.attribution}));
  return *flowFactories_;
}

// Photo-library access as the flow asks it: authorised or limited.
bool AppWiring::isLibraryAccessGranted() {
  // Asked again at each call, so the wiring keeps no answer of its own that could go stale. Every
  // status other than the two below counts as no access.
  auto status = locator_.service<intake::AccessChecker>()->libraryAccessStatus();
  return status == desktop::AuthorizationStatus::authorized ||
         status == desktop::AuthorizationStatus::limited;
}

void AppWiring::fillLocator() {
  // The locator's model wrapper and tab query are the root's.
  locator_.setFactory<face::ModelWrapper>([this](shell::ServiceLocator&) {
    // The deleter does nothing because the root owns the wrapper. Holding this pointer does not
    // keep the wrapper alive, so it must not be used after the root has gone.
    return std::shared_ptr<face::ModelWrapper>(&root_.modelWrapper(), [](face::ModelWrapper*) {});
  });
  locator_.setFactory<content::TabsQuery>(
      [this](shell::ServiceLocator&) { return root_.tabsQuery(); });
  locator_.setFactory<shell::SoftBlockManager>([this](shell::ServiceLocator&) {
    return shell::SoftBlockManager::make(shell::FollowUsAddresses::fromConfiguration(),
                                         root_.userDefaults(), desktop::URLOpener::shared(),
                                         root_.notifications());
  });
  // The acccessChecker, libraryManager and albumsManager slots.
  locator_.setFactory<intake::AccessChecker>([this](shell::ServiceLocator&) {
    return intake::AccessChecker::make(permissions_, root_.analytics(), root_.photoLibrary());
  });
  locator_.setFactory<intake::LibraryManager>([this](shell::ServiceLocator&) {
    return std::make_shared<intake::LibraryManager>(root_.photoLibrary());
  });
  locator_.setFactory<intake::PickAlbumsManager>([this](shell::ServiceLocator&) {
    return std::make_shared<intake::PickAlbumsManager>(root_.photoLibrary());
  });
}

void AppWiring::fillScreens() {
  // Copied into both the live tab and makeProcessingOf, so the two routes into processing use the
  // same factories. Capturing only the wiring puts off making those factories until the first
  // call.
  auto makeProcessingViewModel = [this](planning::ProcessingInfo info) {
    return flowModels().makeProcessingViewModel(std::move(info));
  };
  songs::PreviewMakers preview;
  preview.makePreviewViewModel = [this](const content::ParsedStickerModel& item,
                                        const compositing::SharingAnalytics& analytics) {
    return flowModels().makePreviewViewModel(item, analytics);
  };
  preview.makePreviewScreen = [this](
                                  std::shared_ptr<flow::PreviewViewModel> model,
                                  const std::optional<content::StickerModel>&) -> uikit::Screen* {
    // No model gives no screen, so the caller has to handle a null result.
    if (!model) return nullptr;
    return new flow::PreviewViewController(std::move(model), screens_);
  };
  const auto& songs = songs::appSongsEnvironment(root_, locator_.coreDataFavoriteSongController(),
                                                 std::move(preview));

  auto& screens = screens_;
  screens.makeMainTabBar = [this,
                            clock = songs.screens->clock]() -> shell::DefaultTabBarController* {
    return new songs::SearchTabBarController(screens_, clock);
  };
  screens.makeSongTab = [&songs] { return songs::makeSongTab(songs); };
  screens.makeLiveTab = [this, makeProcessingViewModel] {
    return live::makeLiveTab(root_, screens_, makeProcessingViewModel);
  };
  // The defaults are captured by reference and belong to the root. The analytics identifier is
  // fetched each time the screen asks for it, and is an empty string when there is no analytics
  // client.
  screens.makeSettingsTab = [analytics = clients_.productAnalytics,
                             &defaults = root_.userDefaults()]() -> uikit::Screen* {
    return new shell::SettingsViewController(
        shell::SettingsViewController::standardGenerator(defaults), defaults,
        [analytics] { return analytics ? analytics->distinctId() : std::string(); });
  };
  screens.makeOnboarding = [this]() -> uikit::Screen* {
    return new shell::OnboardingVC(*onboarding_);
  };
  screens.selectSong = songs::selectSongOnFirstSongsScreen;
  screens.presentImagePicker = [this](uikit::Screen* from,
                                      const intake::ImagePickerConfiguration& configuration,
                                      std::weak_ptr<intake::ImagePickerDelegate> delegate) {
    // The tab screens are made anew for each presentation. The delegate stays a weak pointer, so
    // this function does not keep the screen that asked alive.
    intake::ImagePicker::present(from, configuration, std::move(delegate),
                                 intake::PickerTabScreens::make(permissions_));
  };
  screens.makePhotoAccessSheet = [](std::function<void()> didTapMain) -> uikit::Screen* {
    auto* sheet = new intake::PhotoAccessManualViewController(
        intake::PhotoAccessManualViewController::Kind::plain);
    sheet->delegate = new PhotoAccessTap(sheet, std::move(didTapMain));
    return sheet;
  };
  screens.makeProcessing =
      [this](std::shared_ptr<flow::ProcessingViewModel> model) -> uikit::Screen* {
    return new flow::ProcessingViewController(std::move(model), screens_);
  };
  screens.makeProcessingOf =
      [this, makeProcessingViewModel](planning::ProcessingInfo info) -> uikit::Screen* {
    auto model = makeProcessingViewModel(std::move(info));
    // A null model is passed on as a null screen rather than given to the controller.
    return model ? new flow::ProcessingViewController(std::move(model), screens_) : nullptr;
  };
  screens.makeShare = [this](std::shared_ptr<sharing::ShareViewModel> model) -> uikit::Screen* {
    // Each call makes a new screen, but all of them use the one services object held by Sharing.
    // The model is set after construction, before the caller receives the screen.
    auto* screen = new sharing::ShareViewController(sharing_->services, screens_);
    screen->viewModel = std::move(model);
    return screen;
  };
}

}  // namespace app
