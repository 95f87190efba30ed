// The picker's services: its presets, the access checker, the library's face filter and
// manager, the album list and the saving of camera shots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <utility>

#include "content/LocalDatabase.h"
#include "face/FaceDetection.h"
#include "intake/models/AccessChecker.h"
#include "intake/models/ImagePickerConfiguration.h"
#include "intake/models/LibraryManager.h"
#include "intake/models/PickAlbumsManager.h"
#include "intake/models/PickerInstances.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/store/PersistentContainer.h"
#include "tests/support/FakeServices.h"

namespace {

namespace fs = std::filesystem;
using desktop::AuthorizationStatus;
using desktop::PermissionKind;
using intake::ImagePickerConfiguration;

// The rows carry only the four settings in which the presets differ, and the loop checks
// everything else against one shared expectation. A preset that changes its album name, zoom limit
// or screens therefore fails here until the common part is split up. The second half covers the
// shared configuration, where the latest call to setShared decides.
TEST(PickerPresets, HoldTheirValuesAndTheLastPickerWins) {
  struct Row {
    const char* name;
    const ImagePickerConfiguration& preset;
    bool cropping, recents;
    std::int64_t faces;
    bool duet;
  };
  const Row rows[] = {
      {"default", ImagePickerConfiguration::defaultPreset(), true, true, 1, false},
      {"liveAddButton", ImagePickerConfiguration::liveAddButton(), true, false, 1, false},
      {"solo", ImagePickerConfiguration::solo(), false, true, 1, false},
      {"duet", ImagePickerConfiguration::duet(), false, true, 2, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.preset.enableCropping, row.cropping);
    EXPECT_EQ(row.preset.enableRecents, row.recents);
    EXPECT_EQ(row.preset.minNumberOfFace, row.faces);
    EXPECT_EQ(row.preset.isDuet, row.duet);
    EXPECT_EQ(row.preset.albumName, "VivicantoAlbum");
    EXPECT_EQ(row.preset.maxCameraZoomFactor, 2.0);
    EXPECT_EQ(row.preset.targetImageSize, intake::PickImageSize::original());
    EXPECT_TRUE(row.preset.shouldSaveNewPicturesToAlbum);
    EXPECT_EQ(row.preset.library.mediaType, intake::PicklibraryMediaType::photo);
    EXPECT_EQ(row.preset.library.numberOfItemsInRow, 4);
    EXPECT_EQ(row.preset.screens,
              (std::vector{intake::PickerScreen::library, intake::PickerScreen::photo}));
  }
  // The addresses are compared, not the contents: two calls must hand out the same object, so
  // callers may keep a reference to a preset.
  EXPECT_EQ(&ImagePickerConfiguration::duet(), &ImagePickerConfiguration::duet());

  intake::PickerInstances picker;
  EXPECT_EQ(ImagePickerConfiguration::shared().minNumberOfFace, 1) << "the default preset first";
  // Two presets are set in a row so that leftovers of the first would show. This one has cropping
  // on and a minimum of one face, the duet preset has cropping off and a minimum of two, and the
  // checks below expect only the duet values.
  ImagePickerConfiguration::setShared(ImagePickerConfiguration::liveAddButton());
  ImagePickerConfiguration::setShared(ImagePickerConfiguration::duet());
  const auto& shared = ImagePickerConfiguration::shared();
  EXPECT_EQ(shared.minNumberOfFace, 2);
  EXPECT_TRUE(shared.isDuet);
  EXPECT_FALSE(shared.enableCropping);
  EXPECT_EQ(shared.wordings.albumsTitle, "Albums");
  EXPECT_EQ(shared.wordings.libraryTitle, "Library");
  EXPECT_EQ(shared.maxCameraZoomFactor, 2.0);
}

// Both lookups have a fallback that does not fail loudly: an unknown text comes back as its own
// key, so it is visible on screen, and an unknown icon comes back empty, so callers have to test
// it before use.
TEST(PickerPresets, AMissingTextIsItsKeyAndAMissingIconIsEmpty) {
  EXPECT_EQ(intake::pickerLocalized("PhotoPickerCancel"), "Cancel");
  EXPECT_EQ(intake::pickerLocalized("noSuchPickerText"), "noSuchPickerText");
  EXPECT_FALSE(intake::pickerIcon("noSuchPickerIcon"));
  const auto& icons = ImagePickerConfiguration::defaultPreset().icons;
  ASSERT_TRUE(icons.capturePhotoImage);
  EXPECT_GT(icons.capturePhotoImage->size().width, 0);
  EXPECT_TRUE(icons.hideBackButtonTitle);
}

// A temporary library folder, settings file, permission store and database.
class PickerServicesTest : public ::testing::Test {
 protected:
  // The folder name joins the process id and the test name, so test processes running side by side
  // do not share files. The order matters: the folders must exist before the stores are opened on
  // them, and the permission store is built on the settings.
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("picker-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a run that was cut short may have left a folder of the same name.
    // Its old settings would otherwise bring decided permissions into this test.
    fs::remove_all(folder);
    fs::create_directories(folder / "Pictures");
    settings = std::make_unique<defaults::UserDefaults>(folder / "defaults.json");
    permissions = std::make_unique<desktop::PermissionStore>(*settings);
    library = std::make_unique<photos::PhotoLibrary>(folder / "Pictures");
    container = std::make_unique<store::PersistentContainer>(content::localDatabaseModel(),
                                                             folder / "data");
    // A true result stands for an error here. Failing fatally in SetUp makes the test framework
    // skip the test body, so no test runs on a database that did not open.
    ASSERT_FALSE(container->loadPersistentStores());
  }
  // Runs before the fixture's members are destroyed, so work still queued on the main loop finds
  // the stores and the library alive. The files go last, once that work has had its turn.
  void TearDown() override {
    face::setFaceDetectorBackend(nullptr);
    // Work run by one pump may queue more, hence several rounds. The fixed number keeps the
    // teardown from hanging on work that requeues itself.
    for (int i = 0; i < 5; ++i) dispatch::MainLoop::pump();
    fs::remove_all(folder);
  }

  // A picture of `width` x `height` at `relative` in the library.
  void addPicture(const std::string& relative, int width = 40, int height = 30,
                  cv::Scalar colour = cv::Scalar(40, 90, 200)) {
    // Creates the album folder along with the picture: "Trip/b.png" makes the folder Trip, and a
    // plain "a.png" only needs the library folder itself.
    fs::create_directories((folder / "Pictures" / relative).parent_path());
    // The matrix takes rows before columns, so the height comes first. The file format follows
    // from the extension in `relative`.
    cv::imwrite((folder / "Pictures" / relative).string(), cv::Mat(height, width, CV_8UC3, colour));
  }

  // The answer is given inside the prompt call itself, with no dialog and no delay. Anything a
  // test then has to wait for comes from the code under test, not from the prompter.
  void answerEveryPrompt(bool granted) {
    permissions->setPrompter(
        [granted](PermissionKind, std::function<void(bool)> answer) { answer(granted); });
  }

  fs::path folder;
  // Members are destroyed in reverse order, so the settings outlive the permission store built on
  // them. They are pointers because SetUp can only build them once the folder is known, and one
  // test replaces the permission store midway.
  std::unique_ptr<defaults::UserDefaults> settings;
  std::unique_ptr<desktop::PermissionStore> permissions;
  std::unique_ptr<photos::PhotoLibrary> library;
  std::unique_ptr<store::PersistentContainer> container;
  fakes::Analytics analytics;
};

// Keeps the order of the events and drops their properties. Tests compare the whole list, so an
// extra or repeated event fails as surely as a missing one.
std::vector<std::string> eventNames(const fakes::Analytics& analytics) {
  std::vector<std::string> names;
  for (const auto& [name, properties] : analytics.events) names.push_back(name);
  return names;
}

// The first request starts undecided and goes through the prompter, which gives an ask event
// followed by an answer event. The later rounds start from a decided status, where only the answer
// event may appear.
TEST_F(PickerServicesTest, LibraryRequestsLogTheirAskAndEveryAnswer) {
  auto checker = intake::AccessChecker::make(*permissions, analytics, *library);
  answerEveryPrompt(true);
  // Empty means that no answer has come yet, which keeps a missing answer apart from a refusal.
  std::optional<AuthorizationStatus> answered;
  checker->requestLibraryAccess([&](AuthorizationStatus status) {
    EXPECT_TRUE(dispatch::MainLoop::isMainThread());
    answered = status;
  });
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return answered.has_value(); }));
  EXPECT_EQ(*answered, AuthorizationStatus::authorized);
  EXPECT_EQ(eventNames(analytics),
            (std::vector<std::string>{"request_images_access", "access_granted"}));
  EXPECT_EQ(analytics.events.back().second["photo_access_status"], "authorized");

  // Decided: no ask event, but a request and an answer each time, refusals and limits too.
  for (auto [status, name] : {std::pair{AuthorizationStatus::denied, "denied"},
                              std::pair{AuthorizationStatus::limited, "limited"}}) {
    // Sets the decision directly in the store, as if it had been made earlier, so the prompter has
    // no part in these rounds.
    permissions->setStatus(PermissionKind::photoLibrary, status);
    analytics.events.clear();
    // Without this the wait below would end at once on the previous round's answer, and the event
    // checks could run too early.
    answered.reset();
    checker->requestLibraryAccess([&](AuthorizationStatus s) { answered = s; });
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return answered.has_value(); }));
    // The event name is "access_granted" even when the status is denied. The outcome is carried by
    // the photo_access_status property alone, so anything that counts grants must read that
    // property.
    EXPECT_EQ(eventNames(analytics), (std::vector<std::string>{"access_granted"})) << name;
    EXPECT_EQ(analytics.events.back().second["photo_access_status"], name);
    EXPECT_EQ(checker->libraryAccessStatus.get(), status);
  }
}

// Capture requests take no completion, so the test follows the published status instead. Unlike
// library requests they log the ask only, with no answer event, even though the prompt here is
// refused.
TEST_F(PickerServicesTest, CaptureRequestsLogOnlyWhileUndecided) {
  auto checker = intake::AccessChecker::make(*permissions, analytics, *library);
  answerEveryPrompt(false);
  checker->requestAccess(intake::CaptureMediaType::video);
  ASSERT_TRUE(dispatch::MainLoop::runUntil(
      [&] { return checker->videoAccessStatus.get() == AuthorizationStatus::denied; }));
  EXPECT_EQ(eventNames(analytics), (std::vector<std::string>{"request_video_access"}));

  analytics.events.clear();
  checker->requestAccess(intake::CaptureMediaType::video);  // determined now
  checker->requestAccess(intake::CaptureMediaType::text);   // neither kind: nothing logged
  // The absence of an event cannot be waited for, so the loop runs for 50 ms to give a late one
  // the chance to appear before the list is checked.
  dispatch::MainLoop::runFor(dispatch::Seconds(0.05));
  EXPECT_TRUE(analytics.events.empty());
  EXPECT_EQ(checker->videoAccessStatus.get(), AuthorizationStatus::denied);
}

TEST_F(PickerServicesTest, ACaptureRequestThatAskedNoOneLeavesTheStatusUndecided) {
  // No camera: nothing is asked though a dialog is there. No dialog: nothing can be asked.
  struct Case {
    const char* name;
    intake::CaptureMediaType mediaType;
    bool withDialog;
  };
  for (auto row : {Case{"no camera", intake::CaptureMediaType::video, true},
                   Case{"no dialog", intake::CaptureMediaType::audio, false}}) {
    // A fresh store for each row drops the previous row's prompter, so the "no dialog" row really
    // has none. The previous checker was local to the loop body and is already gone when its store
    // is replaced.
    permissions = std::make_unique<desktop::PermissionStore>(*settings);
    permissions->setDeviceCheck(PermissionKind::camera, [] { return false; });
    if (row.withDialog) answerEveryPrompt(true);
    auto checker = intake::AccessChecker::make(*permissions, analytics, *library);
    // Bound by reference, since the test must subscribe to the checker's own published value and
    // read it again later.
    auto& published = row.mediaType == intake::CaptureMediaType::video ? checker->videoAccessStatus
                                                                       : checker->audioAccessStatus;
    // Subscribing calls the sink at once, which brings the count from -1 to 0. Only a further
    // publication makes it 1 and ends the wait, so the request must publish again even though the
    // status stays notDetermined.
    int answers = -1;  // the first publication is the current value
    auto subscription = published.sink([&](AuthorizationStatus) { ++answers; });
    checker->requestAccess(row.mediaType);
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return answers > 0; })) << row.name;
    EXPECT_EQ(published.get(), AuthorizationStatus::notDetermined) << row.name;
    EXPECT_EQ(permissions->status(PermissionKind::camera), AuthorizationStatus::notDetermined);
    EXPECT_EQ(permissions->status(PermissionKind::microphone), AuthorizationStatus::notDetermined);
  }
}

// No request is made in this test: the status is changed in the permission store, and both the
// checker's published value and the library's visible assets have to follow.
TEST_F(PickerServicesTest, StatusesFollowThePermissionsPageAndLimitTheLibrary) {
  addPicture("a.png");
  addPicture("Trip/b.png");
  auto checker = intake::AccessChecker::make(*permissions, analytics, *library);
  std::vector<AuthorizationStatus> seen;
  auto subscription = checker->libraryAccessStatus.sink(
      [&](AuthorizationStatus status) { seen.push_back(status); });

  // The selection is set before the status turns limited, so the limit already has its picture
  // when it takes effect.
  permissions->setLimitedSelection({"Trip/b.png"});
  permissions->setStatus(PermissionKind::photoLibrary, AuthorizationStatus::limited);
  ASSERT_TRUE(dispatch::MainLoop::runUntil(
      [&] { return checker->libraryAccessStatus.get() == AuthorizationStatus::limited; }));
  auto visible = library->fetchAssets();
  ASSERT_EQ(visible.size(), 1u);
  EXPECT_EQ(visible.front().localIdentifier, "Trip/b.png");
  // Asking by identifier must not get round the limit: "a.png" exists on disk but is outside the
  // selection, so the result is empty.
  EXPECT_TRUE(library->fetchAssets(std::vector<std::string>{"a.png"}).empty());

  permissions->setStatus(PermissionKind::photoLibrary, AuthorizationStatus::authorized);
  ASSERT_TRUE(dispatch::MainLoop::runUntil(
      [&] { return checker->libraryAccessStatus.get() == AuthorizationStatus::authorized; }));
  // Full access lifts the limit again, and the earlier selection must not linger: both pictures
  // are back.
  EXPECT_EQ(library->fetchAssets().size(), 2u);
  EXPECT_EQ(seen.back(), AuthorizationStatus::authorized);
}

// A detector that answers the boxes it is given and counts its calls.
struct ScriptedDetector {
  std::vector<graphics::Rect> boxes;
  // Shared, so that every closure produced by make() and the test itself look at one counter, even
  // when several filters are built from the same detector.
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  // The closure copies the boxes and the counter pointer instead of capturing `this`, so a filter
  // may keep it longer than the ScriptedDetector exists.
  intake::FaceRectanglesDetector make() const {
    return [boxes = boxes, calls = calls](
               const graphics::Image&,
               std::function<void(std::vector<vision::FaceObservation>)> done) {
      ++*calls;
      std::vector<vision::FaceObservation> faces;
      for (const auto& box : boxes) {
        vision::FaceObservation face;
        face.boundingBox = box;
        faces.push_back(face);
      }
      // The answer is queued on the main loop and not given inside the call, so a filter has to
      // cope with faces that arrive after the detector has returned.
      dispatch::DispatchQueue::main().async([done, faces] { done(faces); });
    };
  }
};

// The result has two layers. The outer optional tells whether the filter answered at all, the
// inner one whether the asset passed. A filter that stays silent gives an empty outer value, which
// equals neither passed() nor refused(), so the comparison fails.
std::optional<std::optional<photos::Asset>> runFilter(intake::FilterProtocol& filter,
                                                      const photos::Asset& asset) {
  // The answer is kept where a late one (a real detector on a loaded machine) can still land
  // after the wait has given up.
  auto answer = std::make_shared<std::optional<std::optional<photos::Asset>>>();
  filter.filter(asset, [answer](std::optional<photos::Asset> passed) {
    EXPECT_TRUE(dispatch::MainLoop::isMainThread());
    *answer = passed;
  });
  // Returns as soon as the answer is there; the two minutes are only the upper limit for a slow
  // real detector.
  dispatch::MainLoop::runUntil([&] { return answer->has_value(); }, dispatch::Seconds(120));
  return *answer;
}

using FilterAnswer = std::optional<std::optional<photos::Asset>>;
FilterAnswer passed(const photos::Asset& asset) {
  return FilterAnswer(std::in_place, asset);
}
// Built in place on purpose: passing std::nullopt alone would empty the outer optional, which
// means "no answer" and not "answered with a refusal".
FilterAnswer refused() {
  return FilterAnswer(std::in_place, std::nullopt);
}

// Loads the real file and calls `done` before returning, on whatever thread the filter calls it
// from.
intake::PHAssetsFaceFilter::Operation pictureOf() {
  return [](const photos::Asset& asset, std::function<void(std::optional<graphics::Image>)> done) {
    done(photos::CachingImageManager::loadImage(asset.url, {300, 300},
                                                photos::ContentMode::aspectFill));
  };
}

// Two filters with different minimums share one database context. The cache therefore has to hold
// the number of faces and not a verdict: a stored "passed" from the first filter would be wrong
// for the second.
TEST_F(PickerServicesTest, FaceFilterCountsBoxesOverTheirSizeAndCachesTheCount) {
  addPicture("one.png");
  auto asset = library->fetchAssets().front();
  auto context = container->viewContext();

  // The first box is 0.3 wide and 0.4 high and counts. The second is 0.5 high but only 0.02 wide,
  // so being large in one direction is not enough. The count is 1, which meets a minimum of one
  // and misses a minimum of two.
  ScriptedDetector detector{{{{0.1, 0.1}, {0.3, 0.4}}, {{0.6, 0.6}, {0.02, 0.5}}}};
  auto atLeastOne = intake::PHAssetsFaceFilter::make(1, pictureOf(), detector.make(), context);
  auto atLeastTwo = intake::PHAssetsFaceFilter::make(2, pictureOf(), detector.make(), context);
  EXPECT_EQ(runFilter(*atLeastOne, asset), passed(asset));
  EXPECT_EQ(*detector.calls, 1);
  // The second filter answers from the cached count: one face (the 0.02-wide box counts none).
  EXPECT_EQ(runFilter(*atLeastTwo, asset), refused());
  // Still one call after two filters ran, which proves that the second answer came from the stored
  // count.
  EXPECT_EQ(*detector.calls, 1);
  std::optional<content::CoreDataPHAssetsFaceCount> record;
  context->performAndWait([&] { record = content::fetchFaceCountRecord("one.png", *context); });
  ASSERT_TRUE(record);
  EXPECT_EQ(record->count, 1);
}

// Callers wait for an answer, so each way of losing the picture or the filter must end in a
// refusal and never in silence. The detector would report a good face if it were reached, so a
// refusal can only come from the lost step.
TEST_F(PickerServicesTest, FaceFilterAlwaysAnswers) {
  addPicture("x.png");
  auto asset = library->fetchAssets().front();
  auto context = container->viewContext();
  ScriptedDetector detector{{{{0.1, 0.1}, {0.3, 0.4}}}};

  // No picture comes, or the picture source drops its completion: the photo does not pass.
  auto noPicture = intake::PHAssetsFaceFilter::make(
      1, [](const photos::Asset&, auto done) { done(std::nullopt); }, detector.make(), context);
  EXPECT_EQ(runFilter(*noPicture, asset), refused());
  auto dropped = intake::PHAssetsFaceFilter::make(
      1, [](const photos::Asset&, auto) {}, detector.make(), context);
  EXPECT_EQ(runFilter(*dropped, asset), refused());

  // Released before its request starts: an earlier request holds the filter's queue (its
  // picture source waits) until the filter has been let go of; a later picture would be real.
  auto letGo = std::make_shared<std::promise<void>>();
  // Held through a shared pointer so that the closure can empty the future for later calls, even
  // if the closure itself has been copied.
  auto holdFirst = std::make_shared<std::shared_future<void>>(letGo->get_future().share());
  auto released = intake::PHAssetsFaceFilter::make(
      1,
      [holdFirst, picture = pictureOf()](const photos::Asset& photo, auto done) {
        // The future is valid only on the first call, which swaps in an empty one and then blocks.
        // The second call finds it invalid and would load the real picture, so it would pass if
        // the released filter still did its work.
        if (holdFirst->valid()) {
          auto first = std::exchange(*holdFirst, {});
          first.wait();
          return done(std::nullopt);
        }
        picture(photo, done);
      },
      detector.make(), context);
  std::optional<std::optional<photos::Asset>> held;
  std::optional<std::optional<photos::Asset>> answer;
  // Both callbacks write to locals of this test, which is why the wait below asks for both answers
  // before the test can end.
  released->filter(asset, [&](std::optional<photos::Asset> passed) { held = passed; });
  released->filter(asset, [&](std::optional<photos::Asset> passed) { answer = passed; });
  // The order is essential: both requests are pending, the filter is released, and only then is
  // the first request let go. Setting the promise earlier would let the second request start while
  // the filter still exists.
  released.reset();
  letGo->set_value();
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return held && answer; }));
  EXPECT_EQ(answer, refused());
  // The counter is shared by all three filters above, so zero means that none of them reached the
  // detector.
  EXPECT_EQ(*detector.calls, 0);
}

// Runs the real detector on a picture put together from three portraits. The sample photos come
// from installed system packages, and a missing one fails the test with its path.
TEST_F(PickerServicesTest, FaceFilterCountsThreeRealFacesSideBySide) {
  std::vector<cv::Mat> row;
  for (const char* name : {"/usr/share/doc/libdlib19.1/examples/faces/Tom_Cruise_avp_2014_4.jpg",
                           "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg",
                           "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"}) {
    cv::Mat photo = cv::imread(name);
    ASSERT_FALSE(photo.empty()) << name;
    // Joining pictures side by side needs equal heights, so each is scaled to 300 rows with its
    // proportions kept: a photo of 600 x 400 would become 450 x 300.
    cv::resize(photo, photo, cv::Size(photo.cols * 300 / photo.rows, 300));
    row.push_back(photo);
  }
  cv::Mat group;
  cv::hconcat(row, group);
  cv::imwrite((folder / "Pictures" / "group.jpg").string(), group);
  auto asset = library->fetchAssets().front();
  auto detect = [](const graphics::Image& image,
                   std::function<void(std::vector<vision::FaceObservation>)> done) {
    face::detectFaceRectangles(image, done);
  };
  auto context = container->viewContext();
  // The first filter has to detect and store the count. The second can answer from the stored
  // count, and three faces satisfy both minimums.
  for (int minimum : {1, 2}) {
    auto filter = intake::PHAssetsFaceFilter::make(minimum, pictureOf(), detect, context);
    EXPECT_EQ(runFilter(*filter, asset), passed(asset)) << minimum;
  }
  std::optional<content::CoreDataPHAssetsFaceCount> record;
  context->performAndWait([&] { record = content::fetchFaceCountRecord("group.jpg", *context); });
  ASSERT_TRUE(record);
  EXPECT_EQ(record->count, 3);
}

// An unset collection stands for the whole library, here three pictures; setting it to Trip
// narrows the next fetch to two. The collection takes effect when fetchAssets is called again.
TEST_F(PickerServicesTest, LibraryManagerFetchesAnAlbumOrTheWholeLibrary) {
  addPicture("a.png");
  addPicture("Trip/b.png");
  addPicture("Trip/c.png");
  intake::LibraryManager manager(*library);
  manager.fetchAssets();
  EXPECT_EQ(manager.fetchResult->size(), 3u);
  manager.collection = photos::AssetCollection{"Trip", "Trip"};
  manager.fetchAssets();
  EXPECT_EQ(manager.fetchResult->size(), 2u);
  // The lookup ignores the chosen album: "a.png" is found although the collection is still Trip.
  // Unknown identifiers are left out without an error, so three identifiers give two assets and
  // callers must not match the results by position.
  auto found = manager.assetsWithLocalIdentifiers({"Trip/c.png", "gone.png", "a.png"});
  ASSERT_EQ(found.size(), 2u);

  // The picture source of a library photo: nothing without an image manager, then 150 x 150.
  addPicture("wide.png", 600, 300);
  auto wide = manager.assetsWithLocalIdentifiers({"wide.png"}).front();
  // A new manager, which has no image manager yet, so the failing case can be seen before
  // makeImageManagerIfMissing is called.
  auto manager2 = std::make_shared<intake::LibraryManager>(*library);
  content::ImageOperationLibrary source(manager2, wide);
  std::optional<content::ImageResult> result;
  source.loadImage([&](content::ImageResult r) { result = std::move(r); });
  ASSERT_TRUE(result);  // at once
  EXPECT_FALSE(*result);
  EXPECT_EQ(result->error().description(), "ImageOperationLibrary: Cant load image ");
  manager2->makeImageManagerIfMissing();
  // Clears the earlier failure, which would otherwise satisfy the wait below before the picture
  // has loaded.
  result.reset();
  source.loadImage([&](content::ImageResult r) { result = std::move(r); });
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return result.has_value(); }));
  ASSERT_TRUE(*result);
  // Covering 150 x 150 takes the larger of the two scales, 150/600 = 0.25 and 150/300 = 0.5. Half
  // of 600 x 300 is 300 x 150, and the surplus width is not cut off.
  EXPECT_EQ(result->value().size(), (graphics::Size{300, 150}));  // covers 150 x 150
  // An asset whose file does not exist: with an image manager in place the failure arrives through
  // the completion as well, so a caller is not left waiting.
  content::ImageOperationLibrary missing(
      manager2, photos::Asset{"gone.png", photos::MediaType::image, {}, {}, {}});
  result.reset();
  missing.loadImage([&](content::ImageResult r) { result = std::move(r); });
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return result.has_value(); }));
  EXPECT_FALSE(*result);
}

TEST_F(PickerServicesTest, ALibraryPhotoShownInAViewCompletesBeforeItsPictureArrives) {
  // Keeps one entry for each call to setImage, with nullopt for a view that was emptied. The test
  // can thus tell "never touched" from "set to nothing".
  struct RecordingView : graphics::ImageShowing {
    std::vector<std::optional<graphics::Size>> shown;
    void setImage(const std::optional<graphics::Image>& image) override {
      shown.push_back(image ? std::optional(image->size()) : std::nullopt);
    }
  };
  addPicture("wide.png", 600, 300);
  auto manager = std::make_shared<intake::LibraryManager>(*library);
  auto wide = manager->assetsWithLocalIdentifiers({"wide.png"}).front();
  auto view = std::make_shared<RecordingView>();
  int completions = 0;
  // No image manager yet: nothing is asked for and nothing shown, but the completion comes.
  content::ImageOperationLibrary(manager, wide).showImage(view, std::nullopt, [&] {
    ++completions;
  });
  EXPECT_EQ(completions, 1);
  manager->makeImageManagerIfMissing();
  // The operation is a temporary that is gone after this statement, yet its picture still has to
  // reach the view, so loading must not depend on the operation staying alive.
  content::ImageOperationLibrary(manager, wide).showImage(view, std::nullopt, [&] {
    ++completions;
    EXPECT_TRUE(view->shown.empty());  // called at once, the picture comes later
  });
  EXPECT_EQ(completions, 2);
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return !view->shown.empty(); }));
  EXPECT_EQ(view->shown.back(), (std::optional<graphics::Size>{{300, 150}}));
  // A photo that cannot be read empties the view.
  content::ImageOperationLibrary(manager,
                                 photos::Asset{"gone.png", photos::MediaType::image, {}, {}, {}})
      .showImage(view);
  // Exactly two entries are expected over the whole test: the picture of 300 x 150, then the
  // emptied view. The call made without an image manager added none.
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return view->shown.size() == 2; }));
  EXPECT_EQ(view->shown.back(), std::nullopt);
}

// The first entry is the whole library, followed by the albums that hold pictures. Empty has no
// files and Clips only a video, so with photos asked for both are left out and three entries
// remain: all photos, Pets and Trip.
TEST_F(PickerServicesTest, AlbumsListTheWholeLibraryThenAlbumsWithPicturesOnceARun) {
  addPicture("top.png");
  addPicture("Trip/a.png");
  addPicture("Trip/b.png");
  addPicture("Pets/c.png");
  fs::create_directories(folder / "Pictures" / "Empty");
  fs::create_directories(folder / "Pictures" / "Clips");
  std::ofstream(folder / "Pictures" / "Clips" / "v.mp4") << "not read";
  // The newest picture cannot be read: the thumbnail is the newest one that can.
  std::ofstream(folder / "Pictures" / "broken.png") << "not a picture";
  intake::PickAlbumsManager manager(*library, 2);
  auto albums = manager.fetchAlbums(intake::PicklibraryMediaType::photo, "All photos");
  ASSERT_EQ(albums.size(), 3u);
  EXPECT_EQ(albums[0].title, "All photos");
  // An entry without a collection stands for the whole library, the same convention LibraryManager
  // uses.
  EXPECT_FALSE(albums[0].collection);
  // One picture at the top, two in Trip, one in Pets and the broken file make five. A file that
  // cannot be decoded still counts as an item, it just cannot be the thumbnail.
  EXPECT_EQ(albums[0].numberOfItems, 5u);
  EXPECT_TRUE(albums[0].thumbnail);
  EXPECT_EQ(albums[1].title, "Pets");
  EXPECT_EQ(albums[1].numberOfItems, 1u);
  ASSERT_TRUE(albums[1].collection);
  EXPECT_EQ(albums[2].numberOfItems, 2u);
  ASSERT_TRUE(albums[2].thumbnail);
  EXPECT_EQ(albums[2].thumbnail->size().height, 30);  // never scaled up past the photo

  // A fourth entry would appear if the list were read again, so the unchanged size shows that the
  // manager answers from its first result.
  addPicture("Later/d.png");
  EXPECT_EQ(manager.fetchAlbums(intake::PicklibraryMediaType::photo, "All photos").size(),
            3u);  // cached

  // An empty library still offers the whole library to go back to.
  fs::remove_all(folder / "Pictures");
  fs::create_directories(folder / "Pictures");
  // The cached list belongs to a manager, so a new one is needed to see the emptied library.
  intake::PickAlbumsManager empty(*library, 2);
  auto none = empty.fetchAlbums(intake::PicklibraryMediaType::photo, "All photos");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].numberOfItems, 0u);
  EXPECT_FALSE(none[0].thumbnail);
}

// Turns the saver's callback into a return value and checks that it is called exactly once, on
// failure as well as on success.
std::optional<std::string> save(const graphics::Image& image, const std::string& title,
                                photos::PhotoLibrary& library,
                                desktop::PermissionStore& permissions) {
  // Atomic, with a mutex beside it for the identifier, so the helper does not rely on the callback
  // coming on the thread that waits.
  std::atomic<int> calls = 0;
  std::optional<std::string> identifier;
  std::mutex mutex;
  intake::PickPhotoSaver::trySaveImage(
      image, title,
      [&](std::optional<std::string> id) {
        std::lock_guard lock(mutex);
        identifier = id;
        // Raised only after the identifier is stored, since the waiting loop takes a count above
        // zero as the sign that the result is ready.
        ++calls;
      },
      library, permissions);
  dispatch::MainLoop::runUntil([&] { return calls.load() > 0; });
  // Runs on for 20 ms after the first call, so that a second one would be counted before the check
  // below.
  dispatch::MainLoop::runFor(dispatch::Seconds(0.02));
  EXPECT_EQ(calls.load(), 1) << title;
  return identifier;
}

TEST_F(PickerServicesTest, ShotsAreSavedIntoTheAlbumOnlyWhenTheyCanBe) {
  graphics::Image shot(
      graphics::Bitmap::makeBGRA(cv::Mat(20, 30, CV_8UC4, cv::Scalar(1, 2, 3, 255)), false));
  // No access yet: nothing is asked for and nothing saved.
  int prompts = 0;
  // This prompter would grant access, so a saver that asked would go on to save. Both the empty
  // result and the count of zero show that saving never raises a prompt of its own.
  permissions->setPrompter([&](PermissionKind, std::function<void(bool)> answer) {
    ++prompts;
    answer(true);
  });
  EXPECT_FALSE(save(shot, "VivicantoAlbum", *library, *permissions));
  EXPECT_EQ(prompts, 0);

  permissions->setStatus(PermissionKind::photoLibrary, AuthorizationStatus::authorized);
  auto first = save(shot, "VivicantoAlbum", *library, *permissions);
  ASSERT_TRUE(first);
  // The identifier is a path relative to the library folder, which is why it can be joined to
  // Pictures here and taken apart below.
  EXPECT_TRUE(fs::is_regular_file(folder / "Pictures" / *first));
  EXPECT_EQ(fs::path(*first).parent_path(), "VivicantoAlbum");
  EXPECT_EQ(fs::path(*first).extension(), ".jpg");
  auto second = save(shot, "VivicantoAlbum", *library, *permissions);
  ASSERT_TRUE(second);
  // Saving the same shot twice must give two files in one album: the second save neither
  // overwrites the first nor creates another album of the same title.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(library->fetchAlbums().size(), 1u);

  // A title becomes a folder name directly under the library, so titles that contain a separator,
  // start with a dot or are empty are refused outright and not corrected.
  for (const char* hostile : {"../Outside", "a/b", "a\\b", ".hidden", ""}) {
    EXPECT_FALSE(save(shot, hostile, *library, *permissions)) << hostile;
  }
  // Joined to the Pictures folder, "../Outside" would land exactly here, one level above the
  // library.
  EXPECT_FALSE(fs::exists(folder / "Outside"));

  // A library that cannot be written (here a file stands where its folder should be).
  std::ofstream(folder / "NotAFolder") << "x";
  // Access is still authorized at this point, so the refusal comes from the failed write and has
  // to be reported through the same empty identifier.
  photos::PhotoLibrary unwritable(folder / "NotAFolder");
  EXPECT_FALSE(save(shot, "VivicantoAlbum", unwritable, *permissions));
}

}  // namespace
