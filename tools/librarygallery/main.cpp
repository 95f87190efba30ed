// librarygallery: the image picker's library and camera tabs at phone size over a folder of
// photos, with the photo access given, limited or not yet asked, for looking at them without
// the rest of the app.
//
//   librarygallery --library DIR [--access none|all|limited] [--camera] [--screenshot out.png]
//
// "limited" selects every other photo. --camera opens the camera tab (VIVICANTO_CAMERA_FILE
// plays a movie as the camera). The data (database, settings) goes to a temporary folder.

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "content/LocalDatabase.h"
#include "intake/ImagePicker.h"
#include "intake/ImagePickerTabBarController.h"
#include "intake/LibraryVC.h"
#include "intake/PickCameraVC.h"
#include "intake/models/AccessChecker.h"
#include "intake/models/PickerInstances.h"
#include "platform/base/HeldInstance.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/store/PersistentContainer.h"
#include "platform/system/PermissionStore.h"
#include "platform/ui/MainQueue.h"
#include "shell/Navigation.h"
#include "shell/models/ServiceLocator.h"
#include "ui/KitClock.h"
#include "ui/KitInstances.h"
#include "ui/Palette.h"

namespace {

struct Analytics : services::Analytics {
  void logEvent(const std::string&, const nlohmann::json&) override {}
  void setUserProperty(const std::string&, const std::optional<std::string>&) override {}
};

class Page : public uikit::Screen, public intake::ImagePickerDelegate {
 public:
  void imagePickerDidSelect(const content::UniversalItemModel& item) override {
    std::printf("picked %s\n", item.identifier.c_str());
  }
  std::shared_ptr<Page> client{this, [](Page*) {}};

 protected:
  void loadView() override {
    auto* page = new uikit::View;
    page->setBackgroundColor(ui::Palette::black());
    setView(page);
  }
};

int usage() {
  std::fprintf(stderr,
               "usage: librarygallery --library DIR [--access none|all|limited] [--camera] "
               "[--screenshot out.png]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ui::KitInstances kit;
  intake::PickerInstances picker;
  // The kit's delays run on Qt's timers, as in the app.
  base::HeldInstance<ui::KitClock> kitClock{ui::KitClock::qtTimers()};
  uikit::runMainQueueOnQt();
  std::string library, access = "all";
  QString screenshot;
  bool camera = false;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--library" && i + 1 < argc) {
      library = argv[++i];
    } else if (argument == "--access" && i + 1 < argc) {
      access = argv[++i];
    } else if (argument == "--screenshot" && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (argument == "--camera") {
      camera = true;
    } else {
      return usage();
    }
  }
  if (library.empty() || (access != "none" && access != "all" && access != "limited"))
    return usage();

  auto data = std::filesystem::temp_directory_path() /
              ("librarygallery-" + std::to_string(QCoreApplication::applicationPid()));
  std::filesystem::create_directories(data);
  // The locator's services outlive main: what they hold lives as long.
  new base::HeldInstance<photos::PhotoLibrary>(std::make_shared<photos::PhotoLibrary>(library));
  auto& settings = *new defaults::UserDefaults(data / "defaults.json");
  auto& permissions = *new desktop::PermissionStore(settings);
  permissions.setPrompter(
      [](desktop::PermissionKind, std::function<void(bool)> answer) { answer(true); });
  permissions.setDeviceCheck(desktop::PermissionKind::camera, [] { return true; });
  permissions.setStatus(desktop::PermissionKind::camera, desktop::AuthorizationStatus::authorized);
  auto& photoLibrary = photos::PhotoLibrary::shared();
  if (access == "all")
    permissions.setStatus(desktop::PermissionKind::photoLibrary,
                          desktop::AuthorizationStatus::authorized);
  if (access == "limited") {
    std::vector<std::string> every;
    int index = 0;
    for (const auto& asset : photoLibrary.fetchAssets())
      if (index++ % 2 == 0) every.push_back(asset.localIdentifier);
    permissions.setLimitedSelection(every);
    permissions.setStatus(desktop::PermissionKind::photoLibrary,
                          desktop::AuthorizationStatus::limited);
  }
  auto container =
      std::make_shared<store::PersistentContainer>(content::localDatabaseModel(), data / "store");
  if (auto error = container->loadPersistentStores()) {
    std::fprintf(stderr, "librarygallery: %s\n", error->message.c_str());
    return 1;
  }
  content::setPersistentContainer(container);
  auto& analytics = *new Analytics;
  base::HeldInstance<shell::ServiceLocator> sharedLocator(
      std::make_shared<shell::ServiceLocator>());
  auto& locator = shell::ServiceLocator::shared();
  locator.setFactory<intake::AccessChecker>([&](shell::ServiceLocator&) {
    return intake::AccessChecker::make(permissions, analytics, photoLibrary);
  });
  locator.setFactory<intake::LibraryManager>([&](shell::ServiceLocator&) {
    return std::make_shared<intake::LibraryManager>(photoLibrary);
  });
  locator.setFactory<intake::PickAlbumsManager>([&](shell::ServiceLocator&) {
    return std::make_shared<intake::PickAlbumsManager>(photoLibrary);
  });
  intake::PickerTabScreens tabs;
  tabs.makeLibrary = [&](intake::ImagePickerDelegate* delegate) {
    auto environment = intake::LibraryViewModel::Environment::app();
    environment.permissions = &permissions;
    return new intake::LibraryVC(delegate, environment);
  };
  tabs.makeCamera = [&](intake::PickCameraVCDelegate* delegate) {
    return new intake::PickCameraVC(delegate, intake::makePostiOS10PhotoCapture(), permissions);
  };

  uikit::Window window;
  auto* page = new Page;
  window.setRootScreen(new shell::DefaultNavigationController(page));
  window.resize(390, 844);
  window.show();
  QTimer::singleShot(200, [&] {
    auto* picker = intake::ImagePicker::present(
        page->navigationController(), intake::ImagePickerConfiguration::solo(), page->client, tabs);
    if (!picker || !camera) return;

    // As the user does, once the picker is in: a click on the camera tab's button.
    QTimer::singleShot(1000, [&window] {
      for (auto* button : window.findChildren<QAbstractButton*>())
        if (button->text() == "Camera" && button->isVisible()) return button->click();
    });
  });
  if (!screenshot.isEmpty()) {
    QTimer::singleShot(camera ? 3000 : 5000, [&] {
      window.grab().save(screenshot);
      app.quit();
    });
  }
  int status = app.exec();
  std::error_code ignored;
  std::filesystem::remove_all(data, ignored);
  // The locator's services and the screens' queues outlive main; leave without tearing them down.
  std::fflush(stdout);
  std::_Exit(status);
}
