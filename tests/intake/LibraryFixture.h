#pragma once
// A temporary photo library, settings file, permission store and database, and the library
// model's services over them, with a face detector that reads a photo's faces from its red
// channel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include "content/CoreDataPHAssetController.h"
#include "content/LocalDatabase.h"
#include "content/UserAvatarController.h"
#include "intake/models/LibraryViewModel.h"
#include "intake/models/PickerInstances.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/store/PersistentContainer.h"
#include "tests/support/FakeServices.h"

namespace librarytest {

namespace fs = std::filesystem;
using content::ItemModelType;
using content::UniversalItemModel;
using desktop::AuthorizationStatus;
using desktop::PermissionKind;
using dispatch::MainLoop;
using intake::ImagePickerConfiguration;
using intake::LibraryViewModel;

class LibraryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's own thread becomes the main one before the services are built, so work sent to
    // the main queue runs when a test pumps the loop.
    MainLoop::adoptCurrentThread();
    // The process id and test name keep tests that run in parallel apart. A folder left by an
    // earlier run under the same name is removed before the new one is made.
    folder = fs::temp_directory_path() /
             (std::string("library-") + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder / "Pictures");
    fs::create_directories(folder / "Documents");
    settings = std::make_unique<defaults::UserDefaults>(folder / "defaults.json");
    permissions = std::make_unique<desktop::PermissionStore>(*settings);
    library = std::make_unique<photos::PhotoLibrary>(folder / "Pictures");
    auto container = std::make_shared<store::PersistentContainer>(content::localDatabaseModel(),
                                                                  folder / "data");
    // A true result means the stores did not load; SetUp then returns before the container becomes
    // the shared one.
    ASSERT_FALSE(container->loadPersistentStores());
    content::setPersistentContainer(container);
  }
  void TearDown() override {
    model.reset();
    // Several rounds, since a block run by one pump may queue another; the database is still
    // attached while they run.
    for (int i = 0; i < 5; ++i) MainLoop::pump();
    content::setPersistentContainer(nullptr);
    std::error_code ignored;  // the database may still be closing its files
    fs::remove_all(folder, ignored);
  }

  // A JPEG `name` with `faces` faces (the fake detector reads them from the red channel), made
  // `ageHours` hours ago.
  void addPhoto(const std::string& name, int faces, int ageHours, int width = 41, int height = 31) {
    auto path = folder / "Pictures" / name;
    // OpenCV's order is blue, green, red, so the face count lands in red: 2 faces give 200. Red
    // stops at 255, which reads back as 3, so 3 is the largest count a photo can carry.
    cv::imwrite(path.string(), cv::Mat(height, width, CV_8UC3, cv::Scalar(30, 60, faces * 100)));
    // The file time sets the photo's age, on which the tests' newest-first order rests.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(ageHours));
  }
  void setStatus(AuthorizationStatus status) {
    permissions->setStatus(PermissionKind::photoLibrary, status);
  }

  LibraryViewModel::Environment environment() {
    LibraryViewModel::Environment env;
    env.accessChecker = intake::AccessChecker::make(*permissions, analytics, *library);
    env.libraryManager = std::make_shared<intake::LibraryManager>(*library);
    env.albumsManager = std::make_shared<intake::PickAlbumsManager>(*library);
    env.albumsManager->fetchAlbums(
        intake::PicklibraryMediaType::photo,
        "All photos");  // read now, so the activation's reload comes at once
    auto avatars = content::UserAvatarController::make(foundation::Filer(folder / "Documents"));
    env.coreDataPHAssetController = content::CoreDataPHAssetController::make(avatars);
    env.faceDetector = [this](const graphics::Image& image,
                              std::function<void(std::vector<vision::FaceObservation>)> done) {
      ++detections;
      // Index 2 is red in a BGRA pixel. Adding 50 rounds to the nearest hundred, so a small JPEG
      // loss does no harm: 97 gives 147 / 100 = 1.
      int faces = (image.cgImage()->pixels().at<cv::Vec4b>(0, 0)[2] + 50) / 100;
      std::vector<vision::FaceObservation> found(faces);
      for (auto& face : found) face.boundingBox = graphics::Rect(0.1, 0.1, 0.3, 0.4);
      // The answer comes through the main queue, not inside the call, so a test must pump the loop
      // to receive it. The faces are copied into the block, as this function has returned by then.
      dispatch::DispatchQueue::main().async([done, found] { done(found); });
    };
    // The face counts go where the model puts them by itself, as in the app.
    env.log = [this](shell::AmplitudeEvent event, const shell::AnalyticProperties& properties) {
      events.push_back({shell::rawValue(event), properties});
    };
    env.localize = intake::pickerLocalized;
    env.permissions = permissions.get();
    env.libraryChangeDebounce = dispatch::Seconds(0.05);
    return env;
  }
  void makeModel() { model = LibraryViewModel::make(environment()); }

  // The gallery's photo names (the add-photos item as "+").
  std::vector<std::string> gallery() const {
    std::vector<std::string> names;
    for (const auto& item : model->libraryItems.get()) {
      if (item.type == ItemModelType::button) {
        names.push_back("+");
        continue;
      }
      // galleryBecomes() calls this at every poll, so an item of another type fails the test even
      // if a later poll matches.
      EXPECT_EQ(item.type, ItemModelType::libraryAvatar);
      names.push_back(item.localIdentifier().value_or("?"));
    }
    return names;
  }
  bool galleryBecomes(const std::vector<std::string>& names) {
    // The names may already match while a batch is still loading, so the loader must have left
    // pending too. After 5 seconds without both, the result is false.
    return MainLoop::runUntil(
        [&] {
          return model->batchLoader->currentState.get() !=
                     LibraryViewModel::Loader::State::pending &&
                 gallery() == names;
        },
        dispatch::Seconds(5));
  }
  UniversalItemModel galleryItem(std::size_t index) const {
    // Returns a copy, which a later change of the list leaves alone; an index past the end throws.
    return model->libraryItems.get().at(index);
  }

  // The picker's configuration, the default preset at first.
  intake::PickerInstances picker;
  fs::path folder;
  // Fields are destroyed from last to first, so the permission store goes before the settings it
  // was built on.
  std::unique_ptr<defaults::UserDefaults> settings;
  std::unique_ptr<desktop::PermissionStore> permissions;
  std::unique_ptr<photos::PhotoLibrary> library;
  fakes::Analytics analytics;
  std::vector<std::pair<std::string, shell::AnalyticProperties>> events;
  int detections = 0;
  std::shared_ptr<LibraryViewModel> model;
};

}  // namespace librarytest
