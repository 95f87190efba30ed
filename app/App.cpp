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
#include <optional>
#include <string>
#include <vector>

#include "app/AppScreens.h"
#include "live/QtCamera.h"
#include "live/models/LiveEngine.h"
#include "platform/base/Allocator.h"
#include "platform/base/HeldInstance.h"
#include "platform/dispatch/MainQueueDrain.h"
#include "platform/media/CaptureDevice.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/store/PersistentContainer.h"
#include "platform/system/PermissionStore.h"
#include "platform/system/URLOpener.h"
#include "platform/ui/MainQueue.h"
#include "platform/ui/Player.h"
#include "services/Services.h"
#include "shell/AppInstance.h"
#include "shell/AppWindow.h"
#include "shell/InitialVC.h"
#include "shell/OnboardingScreens.h"
#include "shell/PermissionsViewController.h"
#include "shell/Tabs.h"
#include "shell/UserNotices.h"
#include "shell/models/ATTManager.h"
#include "shell/models/AppDelegate.h"
#include "shell/models/Bundle.h"
#include "shell/models/LibraryPictures.h"
#include "shell/models/RemoteNotification.h"
#include "shell/models/SceneLifecycle.h"
#include "shell/models/ServicesAnalytics.h"
#include "shell/models/ViAnalytics.h"
#include "ui/Alert.h"
#include "ui/KitClock.h"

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

struct Arguments {
  std::optional<std::string> screenshot;
  std::vector<std::string> links;
};

// The program's arguments; a status to end with at once for --version, --help and unknown ones.
std::optional<int> parseArguments(int argc, char** argv, Arguments& arguments) {
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--version") {
      std::printf("%s\n", shell::Bundle::versionAndBuild().c_str());
      return 0;
    } else if (argument == "--screenshot" && i + 1 < argc) {
      arguments.screenshot = argv[++i];
    } else if (argument == "--help" || argument == "-h") {
      return help();
    } else if (argument.rfind(std::string(shell::appURLScheme) + ":", 0) == 0) {
      arguments.links.push_back(argument);
    } else {
      return usage();
    }
  }
  return std::nullopt;
}

// Made before the root and the window, so gone after them: the work they left on the worker
// threads ends while the main queue still runs, before the program's statics go.
struct WaitForWorkers {
  std::chrono::seconds bound{5};
  ~WaitForWorkers() {
    if (!dispatch::waitForIdleWorkers(bound))
      std::fprintf(stderr, "vivicanto: work still running at the end\n");
  }
};

// The window's players leave their pipelines to go on later turns of the event loop; those
// turns come here, once the window has gone (it is made after this, so it goes before), before
// the application goes and with it every pipeline still there, torn down at once.
struct SettleRetiredPlayers {
  ~SettleRetiredPlayers() {
    if (!uikit::Player::settleRetiredPipelines(std::chrono::seconds(5)))
      std::fprintf(stderr, "vivicanto: a player was still stopping at the end\n");
  }
};

// The end of a start that does not run the app: its links went to the running one, or the
// profile cannot be claimed.
int endOfLaterStart(const shell::AppInstance::Outcome& instance) {
  if (instance.claim == shell::AppInstance::Claim::handedOver) {
    std::printf("Vivicanto already runs for this profile: the links went to it.\n");
    return 0;
  }
  std::fprintf(stderr, "vivicanto: %s\n", instance.problem.c_str());
  return 1;
}

services::Services::Options rootOptions(const shell::OutsideClients& clients) {
  services::Services::Options options;
  options.analytics = std::make_unique<shell::ServicesAnalytics>(clients.cloudAnalytics);
  options.realCamera = live::qtCameraLookup();
  return options;
}

// The kit's clock on Qt's timers and the shared application's URL opener: KitClock::current() and
// URLOpener::shared() while this lives.
struct KitAndOpener {
  base::HeldInstance<ui::KitClock> clock{ui::KitClock::qtTimers()};
  base::HeldInstance<desktop::URLOpener> opener{std::make_shared<desktop::URLOpener>()};
};

// The push messages and the tracking question over the outside clients: the process's
// RemoteNotification.shared and ATTManager.shared while this lives.
struct PushAndTracking {
  PushAndTracking(const shell::OutsideClients& clients, desktop::PermissionStore& permissions)
      : notification(std::make_shared<shell::RemoteNotification>(
            std::make_shared<shell::CloudMessagingService>(), permissions)),
        tracking(std::make_shared<shell::ATTManager>(permissions, clients.social)) {}

  std::shared_ptr<shell::RemoteNotification> notification;
  std::shared_ptr<shell::ATTManager> tracking;
  base::HeldInstance<shell::RemoteNotification> heldNotification{notification};
  base::HeldInstance<shell::ATTManager> heldTracking{tracking};
};

// No device is said as such: its permission is not asked for. A film played as the camera
// is both a camera and a microphone.
void askOnlyForPresentDevices(services::Services& root, desktop::PermissionStore& permissions) {
  bool cameraFile = media::chosenCameraFile(
                        root.userDefaults().stringForKey(live::kCameraFileSetting).value_or(""))
                        .has_value();
  permissions.setDeviceCheck(desktop::PermissionKind::camera, [cameraFile] {
    return cameraFile || !QMediaDevices::videoInputs().isEmpty();
  });
  permissions.setDeviceCheck(desktop::PermissionKind::microphone, [cameraFile] {
    return cameraFile || !QMediaDevices::audioInputs().isEmpty();
  });
}

shell::AppDelegate::Environment delegateEnvironment(services::Services& root,
                                                    const shell::OutsideClients& clients) {
  auto environment = shell::AppDelegate::standardEnvironment(clients);
  environment.defaults = &root.userDefaults();
  environment.configureTabBarAppearance = shell::configureTabBarAppearance;
  environment.databaseUnusable = [](const std::string& message) {
    QMessageBox::critical(nullptr, "Vivicanto", QString::fromStdString(message));
  };
  return environment;
}

// The scene over the program's delegate and its push messages and tracking question.
shell::SceneDelegate sceneOf(shell::AppDelegate& delegate) {
  auto program = [&delegate] { return &delegate; };
  return shell::SceneDelegate(
      std::make_shared<shell::SceneUniversal>(program, nullptr, shell::RemoteNotification::shared,
                                              shell::ATTManager::shared),
      program);
}

// The window's size and title, the permission questions over it and the app's own permissions
// page; the scene's life follows the window's.
void setUpWindow(uikit::Window& window, photos::PhotoLibrary& library,
                 desktop::PermissionStore& permissions, shell::SceneLifecycle& lifecycle) {
  window.setWindowTitle("Vivicanto");
  window.resize(390, 844);
  shell::askPermissionsOver(permissions, window);
  ui::setAppSettingsOpener([&window, &library, &permissions] {
    uikit::Screen* top = window.topScreen();
    if (!top) return;
    auto* page = new shell::PermissionsViewController(
        permissions, [&library] { return shell::everyPictureIdentifier(library); });
    if (!top->present(page, true)) delete page;
  });
  new shell::SceneWindowEvents(window, lifecycle);
}

// The first screen, and what follows once it has routed: the face detector's warm-up, the
// notices of the stores, and the screenshot asked for.
void showFirstScreen(uikit::Window& window, const shell::AppScreens& screens,
                     services::Services& root, const std::optional<std::string>& screenshot) {
  auto* initial = new shell::InitialVC(screens, root.userDefaults());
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
}

// The links of this start, opened once the loop runs, and those a later start hands over, which
// also bring the window to the front.
void openLinks(uikit::Window& window, shell::SceneDelegate& scene, shell::AppInstance& instance,
               const std::vector<std::string>& links) {
  auto open = [&scene](const std::vector<std::string>& opened) {
    std::vector<shell::URLContext> contexts;
    for (const auto& link : opened)
      if (link.rfind(std::string(shell::appURLScheme) + ":", 0) == 0)
        contexts.push_back({link, std::nullopt, std::nullopt});
    if (!contexts.empty()) scene.openURLContexts(contexts);
  };
  if (!links.empty()) QTimer::singleShot(0, &window, [open, links] { open(links); });
  instance.laterStart = [&window, open](std::vector<std::string> opened) {
    window.showNormal();
    window.raise();
    window.activateWindow();
    open(opened);
  };
}

}  // namespace

int app::runApp(int argc, char** argv, const AppHooks& hooks) {
  base::limitAllocatorArenas();
  Arguments arguments;
  if (auto status = parseArguments(argc, argv, arguments)) return *status;
  // Every screen draws with raster widgets; so then does Qt Multimedia turn frames into pictures,
  // rather than in a software OpenGL context on the main thread (over a second to make under Xvfb,
  // while opening players gave up on their pictures, and a tenth of a second a frame).
  QApplication::setAttribute(Qt::AA_ForceRasterWidgets);
  QApplication application(argc, argv);
  QApplication::setApplicationName("Vivicanto");
  QApplication::setDesktopFileName(VIVI_APP_ID);
  // Before anything of the profile is read: a second start hands its links to the app that runs
  // already and ends here.
  auto instance =
      shell::AppInstance::claim(store::PersistentContainer::defaultDirectory(), arguments.links);
  if (instance.claim != shell::AppInstance::Claim::first) return endOfLaterStart(instance);
  uikit::runMainQueueOnQt();
  WaitForWorkers waitForWorkers;
  KitAndOpener kitAndOpener;
  auto clients = shell::OutsideClients::recording();
  services::Services root(rootOptions(clients));
  desktop::PermissionStore permissions(root.userDefaults());
  // Made after the root, so gone before it: a step of a generation the window left behind may
  // still reach the root's model set on a worker, and ends while the root stands. Cancelled
  // steps end at their next frame, which on a busy machine can take many seconds; the window is
  // gone by then, so the wait is long rather than the root pulled from under a step.
  WaitForWorkers waitForWorkersBeforeTheRoot{std::chrono::seconds(60)};
  shell::ViAnalytics::install(
      {clients.cloudAnalytics, clients.attribution, clients.productAnalytics, {}, {}});
  PushAndTracking pushAndTracking(clients, permissions);
  askOnlyForPresentDevices(root, permissions);
  AppWiring wiring(root, permissions, clients);

  shell::AppDelegate delegate(delegateEnvironment(root, clients));
  pushAndTracking.notification->didRegisterWithDeviceToken = [&delegate](const std::string& token) {
    delegate.didRegisterForRemoteNotificationsWithDeviceToken(token);
  };
  delegate.didFinishLaunching(std::nullopt);
  if (!delegate.persistentContainer()) return 1;

  SettleRetiredPlayers settleRetiredPlayers;
  uikit::Window window;
  shell::SceneDelegate scene = sceneOf(delegate);
  shell::SceneLifecycle lifecycle(scene);
  setUpWindow(window, root.photoLibrary(), permissions, lifecycle);
  showFirstScreen(window, wiring.screens(), root, arguments.screenshot);
  if (hooks.started) hooks.started(window);
  openLinks(window, scene, *instance.instance, arguments.links);
  int status = application.exec();
  // The window goes before the instance, and events still run while the players settle.
  instance.instance->stopListening();
  shell::waitForFaceDetectionWarmUp();
  return status;
}
