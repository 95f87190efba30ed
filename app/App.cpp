// The desktop app's composition root: one window of 390 x 844 points (resizable) showing the first
// screen, then onboarding or the main tab bar.
//   vivicanto [vivicanto://...]      opens the app (a link of the app's scheme is handed on)
//   vivicanto --version              prints the version and build
//   vivicanto --screenshot FILE.png  writes the window once the first screen has appeared, then
//                                    quits the normal way
#include "app/App.h"

#include <QApplication>
#include <QAudioDevice>
#include <QCameraDevice>
#include <QMediaDevices>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "content/LocalDatabase.h"
#include "content/TabsQuery.h"
#include "face/ModelWrapper.h"
#include "flow/PreviewViewController.h"
#include "flow/ProcessingViewController.h"
#include "flow/ScreenFactories.h"
#include "flow/models/FlowFactories.h"
#include "intake/AccessViews.h"
#include "intake/ImagePicker.h"
#include "intake/LibraryVC.h"
#include "intake/PickCameraVC.h"
#include "intake/PickerTabs.h"
#include "intake/models/AccessChecker.h"
#include "intake/models/LibraryManager.h"
#include "intake/models/PickAlbumsManager.h"
#include "live/LiveTab.h"
#include "live/QtCamera.h"
#include "live/models/LiveEngine.h"
#include "platform/base/Allocator.h"
#include "platform/dispatch/MainQueueDrain.h"
#include "platform/media/CaptureDevice.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/store/PersistentContainer.h"
#include "platform/system/ClipboardPasteboard.h"
#include "platform/system/PermissionStore.h"
#include "platform/ui/MainQueue.h"
#include "platform/ui/Player.h"
#include "services/Services.h"
#include "sharing/ShareViewController.h"
#include "shell/AppInstance.h"
#include "shell/AppWindow.h"
#include "shell/InitialVC.h"
#include "shell/OnboardingScreens.h"
#include "shell/PermissionsViewController.h"
#include "shell/SettingsViewController.h"
#include "shell/Tabs.h"
#include "shell/UserNotices.h"
#include "shell/models/ATTManager.h"
#include "shell/models/AppDelegate.h"
#include "shell/models/Bundle.h"
#include "shell/models/Onboarding.h"
#include "shell/models/RemoteNotification.h"
#include "shell/models/SceneLifecycle.h"
#include "shell/models/ServiceLocator.h"
#include "shell/models/ServicesAnalytics.h"
#include "shell/models/SoftBlockManager.h"
#include "shell/models/ViAnalytics.h"
#include "songs/SongsScreens.h"
#include "ui/Alert.h"

namespace {

const char kUsage[] = "Usage: vivicanto [--version] [--screenshot FILE.png] [vivicanto://link]\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int help() {
  std::fputs(kUsage, stdout);
  std::fputs(
      "\nBrings the face in a still photo to life: pick a song, a rap or a greeting of the\n"
      "catalogue and a photo, and the app makes a short film with sound in which the face sings\n"
      "or moves to it. In live mode the webcam's face drives a face photo.\n"
      "\n"
      "  --version              print the version and build, then quit\n"
      "  --screenshot FILE.png  write the window as a PNG picture once its first screen has\n"
      "                         appeared, then quit\n"
      "  vivicanto://...        open a link of the app's scheme\n"
      "  --help                 this text\n"
      "\nThe settings are kept in $XDG_CONFIG_HOME/vivicanto, the documents and the local\n"
      "database in $XDG_DATA_HOME/vivicanto, the caches in $XDG_CACHE_HOME/vivicanto.\n",
      stdout);
  return 0;
}

// The screens of the later folders register their tabs, slots and flows here.
void installScreenFolders(const shell::OutsideClients& clients) {
  shell::OnboardingLogic::install(shell::makeOnboardingLogic(clients.attribution));
  shell::InitialVC::setOnboardingFactory([] { return new shell::OnboardingVC; });
  shell::Tab::installScreenFactory("Settings", [] {
    return new shell::SettingsViewController(shell::SettingsViewController::standardGenerator());
  });
  shell::SettingsViewController::setDistinctIdSource(
      [analytics = clients.productAnalytics] { return analytics ? analytics->distinctId() : ""; });
  shell::ServiceLocator::shared().setFactory<shell::SoftBlockManager>(
      [](shell::ServiceLocator&) { return shell::SoftBlockManager::make(); });
  intake::Tab::installLibraryScreenFactory(
      [](intake::ImagePickerDelegate* delegate) { return new intake::LibraryVC(delegate); });
  intake::Tab::installCameraScreenFactory(
      [](intake::PickCameraVCDelegate* delegate) { return new intake::PickCameraVC(delegate); });
}

// Photo-library access as the flow asks it: authorised or limited.
bool libraryAccessGranted(shell::ServiceLocator& locator) {
  auto status = locator.service<intake::AccessChecker>()->libraryAccessStatus();
  return status == desktop::AuthorizationStatus::authorized ||
         status == desktop::AuthorizationStatus::limited;
}

// The screens of other folders the generation flow opens: the picker and the result, with
// processing for the result screen.
void installFlowScreens(flow::ProcessingViewModelFactory makeProcessingViewModel) {
  flow::ScreenFactories::imagePicker() = [](uikit::Screen* from, const auto& configuration,
                                            std::weak_ptr<intake::ImagePickerDelegate> delegate) {
    intake::ImagePicker::present(from, configuration, std::move(delegate));
  };
  flow::ScreenFactories::share() = [](std::shared_ptr<sharing::ShareViewModel> model) {
    auto* screen = new sharing::ShareViewController;
    screen->viewModel = std::move(model);
    return screen;
  };
  sharing::ResultScreenHooks hooks;
  hooks.makeProcessing =
      [makeProcessingViewModel](planning::ProcessingInfo info) -> uikit::Screen* {
    auto model = makeProcessingViewModel(std::move(info));
    return model ? new flow::ProcessingViewController(std::move(model)) : nullptr;
  };
  sharing::ResultScreenHooks::install(std::move(hooks));
}

// The photo-access sheet's taps, handed to the screen that opened it; it lives with the sheet.
class PhotoAccessTap : public QObject, public intake::PhotoAccessManualViewControllerDelegate {
 public:
  PhotoAccessTap(QObject* sheet, std::function<void()> tap)
      : QObject(sheet), tap_(std::move(tap)) {}
  void photoAccessManualDidTapMain(intake::PhotoAccessManualViewController&) override {
    if (tap_) tap_();
  }

 private:
  std::function<void()> tap_;
};

// The result screen's services and its photo-access sheet (its processing maker comes with the
// flow's screens).
void installSharing(services::Services& root, shell::ServiceLocator& locator) {
  auto& library = photos::PhotoLibrary::shared();
  static sharing::GalleryVideoSaver saver(library,
                                          [&locator] { return libraryAccessGranted(locator); });
  static desktop::ClipboardPasteboard pasteboard;
  static desktop::DesktopShortVideoSharing shortVideo;
  static desktop::DesktopSocialSharing social;
  static sharing::StandardSharers sharers(
      {desktop::URLOpener::shared(), pasteboard, shortVideo, social,
       [] { return std::make_shared<desktop::DesktopSnapSharing>(); }, library});
  sharing::ShareScreenServices::install(
      std::shared_ptr<sharing::ShareScreenServices>(new sharing::ShareScreenServices{
          root.analytics(), root.settings(), desktop::URLOpener::shared(), shortVideo, library,
          saver, sharers}));
  sharing::ResultScreenHooks hooks;
  hooks.makePhotoAccessSheet = [](std::function<void()> didTapMain) -> uikit::Screen* {
    auto* sheet = new intake::PhotoAccessManualViewController(
        intake::PhotoAccessManualViewController::Kind::plain);
    sheet->delegate = new PhotoAccessTap(sheet, std::move(didTapMain));
    return sheet;
  };
  sharing::ResultScreenHooks::install(std::move(hooks));
}

}  // namespace

int app::runApp(int argc, char** argv, const AppHooks& hooks) {
  base::limitAllocatorArenas();
  std::optional<std::string> screenshot;
  std::vector<std::string> links;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--version") {
      std::printf("%s\n", shell::Bundle::versionAndBuild().c_str());
      return 0;
    } else if (argument == "--screenshot" && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (argument == "--help" || argument == "-h") {
      return help();
    } else if (argument.rfind(std::string(shell::appURLScheme) + ":", 0) == 0) {
      links.push_back(argument);
    } else {
      return usage();
    }
  }

  // Every screen draws with raster widgets; so then does Qt Multimedia turn frames into pictures,
  // rather than in a software OpenGL context on the main thread (over a second to make under Xvfb,
  // while opening players gave up on their pictures, and a tenth of a second a frame).
  QApplication::setAttribute(Qt::AA_ForceRasterWidgets);
  QApplication application(argc, argv);
  QApplication::setApplicationName("Vivicanto");
  QApplication::setDesktopFileName(VIVI_APP_ID);
  // Before anything of the profile is read: a second start hands its links to the app that runs
  // already and ends here.
  auto instance = shell::AppInstance::claim(store::PersistentContainer::defaultDirectory(), links);
  if (instance.claim == shell::AppInstance::Claim::handedOver) {
    std::printf("Vivicanto already runs for this profile: the links went to it.\n");
    return 0;
  }
  if (instance.claim == shell::AppInstance::Claim::failed) {
    std::fprintf(stderr, "vivicanto: %s\n", instance.problem.c_str());
    return 1;
  }
  uikit::runMainQueueOnQt();
  // Made before the root and the window, so gone after them: the work they left on the worker
  // threads ends while the main queue still runs, before the program's statics go.
  struct WaitForWorkers {
    ~WaitForWorkers() {
      if (!dispatch::waitForIdleWorkers(std::chrono::seconds(5)))
        std::fprintf(stderr, "vivicanto: work still running at the end\n");
    }
  } waitForWorkers;
  auto clients = shell::OutsideClients::recording();
  services::Services::Options options;
  options.analytics = std::make_unique<shell::ServicesAnalytics>(clients.cloudAnalytics);
  options.realCamera = live::qtCameraLookup();
  services::Services root(std::move(options));

  shell::ViAnalytics::install(
      {clients.cloudAnalytics, clients.attribution, clients.productAnalytics, {}, {}});
  // The locator's model wrapper and tab query are the root's.
  shell::ServiceLocator::shared().setFactory<face::ModelWrapper>([&root](shell::ServiceLocator&) {
    return std::shared_ptr<face::ModelWrapper>(&root.modelWrapper(), [](face::ModelWrapper*) {});
  });
  shell::ServiceLocator::shared().setFactory<content::TabsQuery>(
      [&root](shell::ServiceLocator&) { return root.tabsQuery(); });
  auto& permissions = desktop::PermissionStore::shared();
  auto notification = std::make_shared<shell::RemoteNotification>(
      std::make_shared<shell::CloudMessagingService>(), permissions);
  shell::RemoteNotification::setShared(notification);
  shell::ATTManager::setShared(std::make_shared<shell::ATTManager>(permissions, clients.social));
  installScreenFolders(clients);
  // The locator's acccessChecker, libraryManager and albumsManager slots.
  auto& locator = shell::ServiceLocator::shared();
  // The flow's models over the app's objects, made on first use (the local database exists by
  // then).
  std::optional<flow::FlowFactories> flowFactories;
  auto flowModels = [&]() -> flow::FlowFactories& {
    if (!flowFactories)
      flowFactories.emplace(flow::makeFlowFactories(
          {.root = root,
           .libraryManager = locator.service<intake::LibraryManager>(),
           .isLibraryAccessGranted = [&locator] { return libraryAccessGranted(locator); },
           .recentPhotos = locator.coreDataPHAssetController(),
           .viewContext = content::viewContext(),
           .attribution = clients.attribution}));
    return *flowFactories;
  };
  installFlowScreens([&](planning::ProcessingInfo info) {
    return flowModels().makeProcessingViewModel(std::move(info));
  });
  live::installLiveTab(root, [&](planning::ProcessingInfo info) {
    return flowModels().makeProcessingViewModel(std::move(info));
  });
  songs::PreviewMakers preview;
  preview.makePreviewViewModel = [&](const content::ParsedStickerModel& item,
                                     const compositing::SharingAnalytics& analytics) {
    return flowModels().makePreviewViewModel(item, analytics);
  };
  preview.makePreviewScreen = [](std::shared_ptr<flow::PreviewViewModel> model,
                                 const std::optional<content::StickerModel>&) -> uikit::Screen* {
    if (!model) return nullptr;
    return new flow::PreviewViewController(std::move(model));
  };
  songs::installSongsScreens(songs::appSongsEnvironment(
      root, locator.coreDataFavoriteSongController(), std::move(preview)));
  locator.setFactory<intake::AccessChecker>([&root, &permissions](shell::ServiceLocator&) {
    return intake::AccessChecker::make(permissions, root.analytics(),
                                       photos::PhotoLibrary::shared());
  });
  locator.setFactory<intake::LibraryManager>([](shell::ServiceLocator&) {
    return std::make_shared<intake::LibraryManager>(photos::PhotoLibrary::shared());
  });
  locator.setFactory<intake::PickAlbumsManager>([](shell::ServiceLocator&) {
    return std::make_shared<intake::PickAlbumsManager>(photos::PhotoLibrary::shared());
  });
  installSharing(root, locator);
  // No device is said as such: its permission is not asked for. A film played as the camera
  // is both a camera and a microphone.
  bool cameraFile = media::chosenCameraFile(
                        root.userDefaults().stringForKey(live::kCameraFileSetting).value_or(""))
                        .has_value();
  permissions.setDeviceCheck(desktop::PermissionKind::camera, [cameraFile] {
    return cameraFile || !QMediaDevices::videoInputs().isEmpty();
  });
  permissions.setDeviceCheck(desktop::PermissionKind::microphone, [cameraFile] {
    return cameraFile || !QMediaDevices::audioInputs().isEmpty();
  });
  // The library honours a limited selection from the first fetch on.
  locator.service<intake::AccessChecker>();

  auto environment = shell::AppDelegate::standardEnvironment(clients);
  environment.defaults = &root.userDefaults();
  environment.configureTabBarAppearance = shell::configureTabBarAppearance;
  environment.databaseUnusable = [](const std::string& message) {
    QMessageBox::critical(nullptr, "Vivicanto", QString::fromStdString(message));
  };
  shell::AppDelegate delegate(std::move(environment));
  shell::AppDelegate::setCurrent(&delegate);
  notification->didRegisterWithDeviceToken = [&delegate](const std::string& token) {
    delegate.didRegisterForRemoteNotificationsWithDeviceToken(token);
  };
  delegate.didFinishLaunching(std::nullopt);
  if (!delegate.persistentContainer()) return 1;

  // The window's players leave their pipelines to go on later turns of the event loop; those
  // turns come here, once the window has gone (it is made after this, so it goes before), before
  // the application goes and with it every pipeline still there, torn down at once.
  struct SettleRetiredPlayers {
    ~SettleRetiredPlayers() {
      if (!uikit::Player::settleRetiredPipelines(std::chrono::seconds(5)))
        std::fprintf(stderr, "vivicanto: a player was still stopping at the end\n");
    }
  } settleRetiredPlayers;
  uikit::Window window;
  window.setWindowTitle("Vivicanto");
  window.resize(390, 844);
  shell::installPermissionDialog(permissions, window);
  ui::setAppSettingsOpener([&window, &permissions] {
    uikit::Screen* top = window.topScreen();
    if (!top) return;
    auto* page = new shell::PermissionsViewController(permissions, photos::PhotoLibrary::shared());
    if (!top->present(page, true)) delete page;
  });
  shell::SceneDelegate scene;
  shell::SceneLifecycle lifecycle(scene);
  new shell::SceneWindowEvents(window, lifecycle);

  auto* initial = new shell::InitialVC(root.userDefaults());
  // The face detector's model takes a moment to load (over ten seconds on a busy machine): it
  // loads once the first screen is up, for a returning user too, rather than with the library's
  // first face counts, each waited for only five seconds before the photo counts as one without
  // a face. Not earlier: the first screen waits for the face models, which load one at a time.
  QObject::connect(initial, &shell::InitialVC::routed, &window,
                   [] { shell::warmUpFaceDetection(); });
  // What the stores set aside is told once the first screen is up, over whatever shows then.
  QObject::connect(initial, &shell::InitialVC::routed, &window,
                   [&window] { new shell::UserNotices(window); });
  if (screenshot) {
    uikit::Screen::setAnimationsEnabled(false);
    QObject::connect(initial, &shell::InitialVC::routed, &window, [&window, screenshot] {
      // One more turn of the loop paints the screen that has just appeared.
      QTimer::singleShot(200, &window, [&window, screenshot] {
        if (!window.grab().save(QString::fromStdString(*screenshot), "PNG")) {
          std::fprintf(stderr, "cannot write %s\n", screenshot->c_str());
          QApplication::exit(1);
          return;
        }
        QApplication::quit();
      });
    });
  }
  window.setRootScreen(initial);
  window.show();
  if (hooks.started) hooks.started(window);
  auto openLinks = [&scene](const std::vector<std::string>& opened) {
    std::vector<shell::URLContext> contexts;
    for (const auto& link : opened)
      if (link.rfind(std::string(shell::appURLScheme) + ":", 0) == 0)
        contexts.push_back({link, std::nullopt, std::nullopt});
    if (!contexts.empty()) scene.openURLContexts(contexts);
  };
  if (!links.empty()) QTimer::singleShot(0, &window, [openLinks, links] { openLinks(links); });
  instance.instance->laterStart = [&window, openLinks](std::vector<std::string> opened) {
    window.showNormal();
    window.raise();
    window.activateWindow();
    openLinks(opened);
  };
  int status = application.exec();
  // The window goes before the instance, and events still run while the players settle.
  instance.instance->stopListening();
  shell::waitForFaceDetectionWarmUp();
  return status;
}
