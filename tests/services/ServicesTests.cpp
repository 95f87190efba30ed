// The services root over temporary folders: its interfaces work on the objects the system's
// shared names reach, the engine's hooks reach its analytics, and only one root lives at a time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "content/CloudServices.h"
#include "content/ExperimentManager.h"
#include "content/FavoritesStorage.h"
#include "content/UserDefaultsStorage.h"
#include "face/ModelWrapper.h"
#include "planning/GenerationAnalytics.h"
#include "planning/VideoGenerationModel.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/Operation.h"
#include "platform/photos/PhotoLibrary.h"
#include "services/EngineServices.h"
#include "services/Services.h"
#include "tests/support/FakeServices.h"
#include "tests/support/TestFolder.h"

namespace {

namespace fs = std::filesystem;

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = testsupport::makeTestFolder("services-test", "-" + testsupport::currentTestName());
    fs::create_directories(folder / "Pictures");
    fs::create_directories(folder / "Documents");
    dispatch::MainLoop::adoptCurrentThread();
  }
  void TearDown() override {
    dispatch::MainLoop::pump();
    fs::remove_all(folder);
  }
  services::Services::Options options(std::unique_ptr<services::Analytics> analytics = nullptr) {
    services::Services::Options result;
    result.defaultsFile = folder / "defaults.json";
    result.photoLibrary = folder / "Pictures";
    result.documentsFolder = folder / "Documents";
    result.analytics = std::move(analytics);
    return result;
  }
  fs::path folder;
};

TEST_F(ServicesTest, SharedNamesAreTheRootsObjects) {
  {
    services::Services root(options());
    EXPECT_EQ(content::sharedFirestore(), root.cloud().firestore);
    EXPECT_EQ(content::sharedRemoteConfig(), root.cloud().remoteConfig);
    EXPECT_EQ(content::sharedAuth(), root.cloud().auth);
    EXPECT_EQ(content::FavoritesStorage::shared().get(), &root.favorites());
    auto flags = content::UserDefaultsStorage::shared();
    ASSERT_TRUE(flags);
    EXPECT_EQ(&flags->defaults, &root.userDefaults());
    EXPECT_TRUE(content::AB::ExperimentManager::shared());
    EXPECT_EQ(&defaults::UserDefaults::standard(), &root.userDefaults());
    EXPECT_EQ(dispatch::NotificationCenter::defaultCenter().get(), &root.notifications());
    EXPECT_EQ(&photos::PhotoLibrary::shared(), &root.photoLibrary());
    EXPECT_EQ(root.tabsQuery()->tabsListener, &content::AnimationTabsLocationListener::shared());
  }
  // Gone with the root: nothing reaches a root's object by these names once it has ended.
  EXPECT_FALSE(content::sharedFirestore());
  EXPECT_FALSE(content::sharedRemoteConfig());
  EXPECT_FALSE(content::sharedAuth());
  EXPECT_FALSE(content::FavoritesStorage::shared());
  EXPECT_FALSE(content::UserDefaultsStorage::shared());
  EXPECT_FALSE(content::AB::ExperimentManager::shared());
  EXPECT_FALSE(dispatch::NotificationCenter::defaultCenter());
  EXPECT_DEATH(defaults::UserDefaults::standard(),
               "no program root holds the standard user defaults");
  EXPECT_DEATH(photos::PhotoLibrary::shared(), "no root holds");
  EXPECT_DEATH(content::AnimationTabsLocationListener::shared(), "no root holds");

  services::Services root(options());
  EXPECT_EQ(&root.userDefaults(), &defaults::UserDefaults::standard());
  EXPECT_EQ(&root.photoLibrary(), &photos::PhotoLibrary::shared());
  EXPECT_EQ(&root.modelWrapper(), &face::ModelWrapper::shared());
  EXPECT_EQ(root.userDefaults().file(), folder / "defaults.json");
  EXPECT_EQ(root.photoLibrary().root(), folder / "Pictures");

  root.settings().set(services::Setting::enableCustomQuality, true);
  root.settings().set(services::Setting::launchCount, std::int64_t{3});
  EXPECT_TRUE(defaults::UserDefaults::standard().boolForKey("enableCustomQuality"));
  EXPECT_EQ(defaults::UserDefaults::standard().integerForKey("launchCount"), 3);
  defaults::UserDefaults::standard().set("numberOfRecordedVideo", 1.0);
  EXPECT_EQ(root.settings().value(services::Setting::numberOfRecordedVideo), 1);
}

TEST_F(ServicesTest, GenerationEventsReachTheRootsAnalyticsWhileItLives) {
  auto analytics = std::make_unique<fakes::Analytics>();
  auto* events = analytics.get();
  {
    services::Services root(options(std::move(analytics)));
    EXPECT_EQ(&root.analytics(), events);
    planning::logAnalyticsEvent("processing_finished",
                                {{"song", std::string("wassup")}, {"faces", 2}, {"hd", true}});
    ASSERT_EQ(events->events.size(), 1u);
    EXPECT_EQ(events->events[0].first, "processing_finished");
    EXPECT_EQ(events->events[0].second,
              (nlohmann::json{{"song", "wassup"}, {"faces", 2}, {"hd", true}}));
  }
  // Without a root the event goes nowhere (and touches nothing that is gone).
  planning::logAnalyticsEvent("processing_finished", {});
}

TEST_F(ServicesTest, PhotoSourceAndSharingWorkOnTheLibraryFolder) {
  services::Services root(options());
  fs::create_directories(folder / "Pictures" / "Trip");
  std::ofstream(folder / "Pictures" / "Trip" / "a.png") << "png";
  ASSERT_EQ(root.photoSource().albums().size(), 1u);
  EXPECT_EQ(root.photoSource().libraryAssets({}).size(), 1u);

  // The library looks at the first box of a movie: an "ftyp" box is enough for it.
  const char movieHead[] = {0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0};
  std::ofstream(folder / "film.mp4", std::ios::binary).write(movieHead, sizeof movieHead);
  std::optional<std::string> saved;
  std::string error = "not called";
  root.sharing().saveVideo(folder / "film.mp4", std::string("Vivicanto"),
                           [&](std::optional<std::string> identifier, std::string text) {
                             saved = identifier;
                             error = text;
                           });
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return error != "not called"; }));
  ASSERT_TRUE(saved) << error;
  EXPECT_TRUE(fs::exists(folder / "Pictures" / *saved));
  EXPECT_EQ(root.photoSource().albums().size(), 2u);
}

TEST_F(ServicesTest, FaceCropsOfAnUnreadablePhotoAreRefused) {
  services::Services root(options());
  std::ofstream(folder / "broken.jpg") << "not a picture";
  auto result = root.photoSource().faceCrops(folder / "broken.jpg");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, face::PhotoFacesError::Kind::unreadablePhoto);
  EXPECT_EQ(result.error().message, face::unreadablePhotoMessage((folder / "broken.jpg").string()));
}

// A generation step that goes on until it is cancelled, as a film's frames do, and takes a
// moment more to end: it sleeps, or hands its last word to the main queue and waits for it.
class StepUntilCancelled : public dispatch::Operation {
 public:
  explicit StepUntilCancelled(bool endsThroughTheMainQueue)
      : endsThroughTheMainQueue_(endsThroughTheMainQueue) {}
  std::atomic<bool> running{false}, ended{false};
  void main() override {
    running = true;
    while (!isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (endsThroughTheMainQueue_)
      dispatch::DispatchQueue::main().sync([] {});
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ended = true;
  }

 private:
  bool endsThroughTheMainQueue_;
};

// At quit the screens let go of their generations before the root goes: a step still running
// then read the engine's objects and tables while the program destroyed them. The root waits on
// the main thread, whose loop has ended: a step that needs the main queue to end held the quit
// for the whole wait and then ran on past the root.
TEST_F(ServicesTest, TheRootGoesOnlyOnceTheRunningGenerationStepsHaveEnded) {
  for (bool throughTheMainQueue : {false, true}) {
    SCOPED_TRACE(throughTheMainQueue ? "the step ends through the main queue" : "the step sleeps");
    auto step = std::make_shared<StepUntilCancelled>(throughTheMainQueue);
    {
      services::Services root(options());
      graphics::Image photo(
          graphics::Bitmap::makeBGRA(cv::Mat(8, 8, CV_8UC4, cv::Scalar::all(255)), false));
      auto generation = root.generation().start(
          planning::VideoGenerationInfo::make(planning::ProcessOperationType::film({}), photo, {}),
          false);
      generation->operationQueue().addOperation(step);
      ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return step->running.load(); }));
      generation.reset();
    }
    EXPECT_TRUE(step->ended) << "the root went while a generation's step still ran";
    step->cancel();
    dispatch::MainLoop::runUntil([&] { return step->isFinished(); });
    step->waitUntilFinished();
  }
}

TEST_F(ServicesTest, ASecondRootWhileOneLivesEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  services::Services root(options());
  EXPECT_DEATH(services::Services second(options()), "a second services root");
}

TEST_F(ServicesTest, RootsOneAfterAnotherAreFine) {
  { services::Services first(options()); }
  services::Services second(options());
  EXPECT_EQ(second.userDefaults().file(), folder / "defaults.json");
}

}  // namespace
