// The live model's recording and hand-off, its avatars and the capture permissions, over the
// fakes of the live fixture: recordings that keep their frames (with a settable secondsPast), a
// picker photo, a temporary documents folder and database, and a fake permission store.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "compositing/RecordSettings.h"
#include "content/FastShelf.h"
#include "content/LocalDatabase.h"
#include "content/UserDefaultsStorage.h"
#include "intake/models/AccessChecker.h"
#include "platform/system/PermissionStore.h"
#include "tests/live/LiveTestSupport.h"
#include "tests/support/FakeServices.h"

namespace {

namespace fs = std::filesystem;
using content::ItemModelType;
using content::UniversalItemModel;
using desktop::AuthorizationStatus;
using desktop::PermissionKind;
using livetest::ViewKind;

// The blue value is the picture's mark: green and red stay at 10, and blueOf() reads the mark back
// to tell which picture was loaded.
graphics::Image solidImage(int blue) {
  cv::Mat pixels(16, 16, CV_8UC4, cv::Scalar(blue, 10, 10, 255));
  return graphics::Image(graphics::Bitmap::makeBGRA(pixels, false));
}

// Returns -1 when there is no picture, a value no colour byte can have, so a missing image cannot
// pass for a black one.
int blueOf(const std::optional<graphics::Image>& image) {
  if (!image || !image->cgImage()) return -1;
  return image->cgImage()->pixels().at<cv::Vec4b>(0, 0)[0];
}

// The name serves as storing key, identifier and avatar_name alike, so a test can find the avatar
// both in the list and in logged events.
UniversalItemModel builtIn(const std::string& name, int blue) {
  UniversalItemModel item;
  item.keyForStoring = {content::RetrievingKey::Kind::imageName, name};
  item.type = ItemModelType::offlineModels;
  item.identifier = name;
  item.imageDataOperation = std::make_shared<content::ImageOperationSimple>(solidImage(blue));
  item.analyticProperties = {{"avatar_name", name}, {"avatar_type", "offlineModels"}};
  return item;
}

// A library that finds every asset asked for but has no image manager.
struct LibraryWithoutManager : content::LibraryImageManaging {
  std::shared_ptr<photos::CachingImageManager> cachingImageManager() const override {
    return nullptr;
  }
  // Counts the request and still gives nothing, so a test can see that the manager was asked for
  // and that the model copes without one.
  std::shared_ptr<photos::CachingImageManager> makeImageManagerIfMissing() override {
    ++made;
    return nullptr;
  }
  std::vector<photos::Asset> assetsWithLocalIdentifiers(
      const std::vector<std::string>& ids) const override {
    std::vector<photos::Asset> assets;
    for (const auto& id : ids) {
      photos::Asset asset;
      asset.localIdentifier = id;
      assets.push_back(asset);
    }
    return assets;
  }
  int made = 0;
};

// Gives each test its own folder, settings, database, permissions and photo library, and a model
// built on them by makeSession(). Tests act on the model, call settleAll() to let queued work
// finish, then check the model, the two recordings, the logged events and handedOn.
class LiveSessionTest : public livetest::LiveFixture {
 protected:
  void SetUp() override {
    LiveFixture::SetUp();
    // Process id and test name together keep test programs running side by side out of each
    // other's files.
    folder = fs::temp_directory_path() /
             ("live-session-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder / "Documents");
    // Kept before it is overwritten, so TearDown can put it back.
    if (const char* caches = std::getenv("XDG_CACHE_HOME")) previousCaches = caches;
    setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
    // Made before the permission store, which is built on these settings.
    settings = std::make_unique<defaults::UserDefaults>(folder / "defaults.json");
    content::DocumentSubfolder::setDocumentsFolder(folder / "Documents");
    container = std::make_shared<store::PersistentContainer>(content::localDatabaseModel(),
                                                             folder / "data");
    // A returned error counts as true, so the assertion holds when the stores loaded. If it fails,
    // SetUp ends here and the checker is not made.
    ASSERT_FALSE(container->loadPersistentStores());
    content::setPersistentContainer(container);
    permissions = std::make_unique<desktop::PermissionStore>(*settings);
    library = std::make_unique<photos::PhotoLibrary>(folder / "Pictures");
    // Comes last because it is built from the permissions, analytics and library.
    checker = intake::AccessChecker::make(*permissions, analytics, *library);
  }
  void TearDown() override {
    LiveFixture::TearDown();
    // Lets queued work run out while the database, documents folder and files are still there;
    // they are taken away only after this.
    settleAll();
    content::setPersistentContainer(nullptr);
    content::DocumentSubfolder::setDocumentsFolder(std::nullopt);
    fs::remove_all(folder);
    // The next test's fixture is built before its SetUp: it must not make its caches in this
    // test's removed folder.
    if (previousCaches)
      setenv("XDG_CACHE_HOME", previousCaches->c_str(), 1);
    else
      unsetenv("XDG_CACHE_HOME");
  }

  // Starts from the base fixture's dependencies and swaps in the parts these tests watch or steer:
  // avatars, analytics, settings, frame-rate clock, hand-off, access checker and camera lookup.
  live::LiveViewModel::Dependencies sessionDependencies() {
    auto d = dependencies();
    d.builtInAvatars = builtIns;
    d.analytics = &analytics;
    d.defaults = settings.get();
    // A fixed rate, which the hand-off test expects to find as currentFPS.
    d.generationFPS = [] { return 15.0; };
    d.fpsClock = [this] { return fpsClock; };
    d.makeProcessingViewModel = [this](planning::ProcessingInfo info) {
      // A copy is kept before the info is moved on, so tests can inspect exactly what was handed
      // over.
      handedOn.push_back(info);
      return processing.processingModel(std::move(info));
    };
    d.avatarQueue = avatarQueue;
    d.accessChecker = checker;
    // The lambda below gets its own copies of these pointers instead of going through `this`, so
    // it does not depend on the fixture's members when it is called.
    auto lookups = this->lookups;
    auto camera = this->camera;
    d.cameras = [lookups, camera](media::CameraPosition) {
      ++*lookups;
      return camera;
    };
    return d;
  }
  // Replaces `live` with a new model. Without the avatar controller the session has no store for
  // user avatars; with it, avatars are kept under the test's Documents folder.
  void makeSession(bool withAvatarController = false) {
    auto d = sessionDependencies();
    if (withAvatarController)
      d.userAvatarController =
          content::UserAvatarController::make(foundation::Filer(folder / "Documents"));
    live = live::LiveViewModel::make(std::move(d));
    live->source()->setSilenceSeconds(0);  // the fake camera delivers only when told
  }
  // Runs work to rest across threads: the avatar queue, the base fixture's settle() and the main
  // loop, in turn. One pass is not enough, since work finished on one queue can post more to
  // another, so a round is made four times.
  void settleAll() {
    auto rounds = [this] {
      for (int round = 0; round < 4; ++round) {
        // An empty synchronous block returns once the blocks queued ahead of it have run.
        avatarQueue.sync([] {});
        if (live) settle();
        dispatch::MainLoop::pump();
      }
    };
    rounds();
    // A stop waits a little for the streams' sound before the movies end. The movies end on
    // the recorder's queue and the answer comes to the main queue after that, so the rounds run
    // once more when the wait is over.
    bool waited = false;
    // Waits only when a movie is still open although neither the record flag nor the stop button's
    // look is set, which means a stop is under way. A recording in progress is not waited for. The
    // limit is 200 waits of 10 ms, about two seconds, after which the test's own checks fail
    // rather than hang.
    for (int wait = 0; wait < 200 && (original->started || modified->started) && live &&
                       !live->isTapRecord.get() && !live->showSquarePlay.get();
         ++wait) {
      waited = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (live) settle();
      dispatch::MainLoop::pump();
    }
    if (waited) rounds();
  }
  // The first built-in avatar loaded, then calibrated and animating.
  void startAnimating() {
    // A failed assertion in this helper leaves only the helper, and the calling test goes on. The
    // 40 is the blue of "dog", the first built-in, and shows that its photo had loaded before
    // animation begins.
    makeSession();
    live->startSession();
    settleAll();
    ASSERT_EQ(blueOf(live->fullImage()), 40);
    animate(square());
    settleAll();
  }
  // Camera frames while animating, each also animated (the fake model is ready).
  void feedFrames(std::int64_t fromMs, int count, std::int64_t stepMs = 40) {
    // Stamps run from fromMs in steps: feedFrames(2000, 5) sends 2000, 2040, 2080, 2120 and 2160
    // ms. Settling after each one lets its detection and generation end before the next arrives.
    for (int i = 0; i < count; ++i) {
      live->handleVideoFrame(cameraFrame(fromMs + stepMs * i));
      settleAll();
    }
  }
  bool logged(const std::string& event) const {
    for (const auto& [name, properties] : analytics.events)
      if (name == event) return true;
    return false;
  }
  // Gives the properties of the first event of that name, or null if there is none, so tests
  // assert logged() before they dereference it.
  const nlohmann::json* event(const std::string& name) const {
    for (const auto& [logged, properties] : analytics.events)
      if (logged == name) return &properties;
    return nullptr;
  }
  // The paths come from the same settings the hand-off test compares with, original first and
  // modified second.
  std::vector<fs::path> recordingFiles() const {
    return {compositing::RecordSettings::original().makeOutputURL(),
            compositing::RecordSettings::modified().makeOutputURL()};
  }
  // The fake recordings write no movie, so a test that checks deletion first has to put files at
  // these paths.
  void writeRecordingFiles() {
    for (const auto& file : recordingFiles()) {
      fs::create_directories(file.parent_path());
      std::ofstream(file) << "movie";
    }
  }
  bool hasSegue() const { return live->segueType.get().has_value(); }
  void recordUntilStopped(bool byLeaving);

  fs::path folder;
  // Empty when the variable was not set at all; TearDown then unsets it instead of restoring a
  // value.
  std::optional<std::string> previousCaches;
  std::unique_ptr<defaults::UserDefaults> settings;
  std::shared_ptr<store::PersistentContainer> container;
  std::unique_ptr<desktop::PermissionStore> permissions;
  std::unique_ptr<photos::PhotoLibrary> library;
  fakes::Analytics analytics;
  std::shared_ptr<intake::AccessChecker> checker;
  // The blues 40, 80 and 120 differ so that a loaded picture names its avatar. The first in the
  // list is the one a new session selects.
  std::vector<UniversalItemModel> builtIns = {builtIn("dog", 40), builtIn("baby", 80),
                                              builtIn("mona", 120)};
  // One entry for each time the model asked for a processing screen, so its size tells whether,
  // and how often, a recording was handed on.
  std::vector<planning::ProcessingInfo> handedOn;
  livetest::ProcessingFakes processing;
  dispatch::DispatchQueue avatarQueue{"avatars-test"};
  // Seconds, moved by hand; frame rates come from this and not from real time.
  double fpsClock = 0;
  std::shared_ptr<std::atomic<int>> lookups = std::make_shared<std::atomic<int>>(0);
};

// --- recording ---

TEST(LiveRecordingLength, RoundsTenthsHalfAwayFromZero) {
  // Worked in tenths: 0.04 s is 0.4 of a tenth and goes to 0, 0.05 s is exactly half and goes up
  // to 0.1, 2.34 s is 23.4 tenths and gives 2.3, and 59.96 s is 599.6 tenths and gives 60.
  struct Case {
    double seconds, length;
  } cases[] = {{0, 0}, {0.04, 0}, {0.05, 0.1}, {0.15, 0.2}, {2.34, 2.3}, {59.96, 60}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(live::LiveViewModel::recordingLength(c.seconds), c.length) << c.seconds;
}

// The first tap meets a model just made, the second one that is syncing. Neither may set the
// record flag, change the button, open a movie or log the tap.
TEST_F(LiveSessionTest, ATapWhileCalibratingOrSyncingStartsNothing) {
  makeSession();
  live->recordTapped();
  live->enterSyncStateIfIdle(true, square());
  ASSERT_EQ(live->state().kind, ViewKind::sync);
  live->recordTapped();
  settleAll();
  EXPECT_FALSE(live->isTapRecord.get());
  EXPECT_FALSE(live->showSquarePlay.get());
  EXPECT_FALSE(original->started);
  EXPECT_FALSE(logged("tap_record"));
}

TEST_F(LiveSessionTest, EnteringAnimationPassesOneFalseThatOnlyShowsTheAddButton) {
  makeSession();
  live->startSession();
  settleAll();
  // Forced to false so that the change to true made on entering animation can be seen.
  live->isShowImagePicker = false;
  live->showSquarePlay = true;  // whatever the look was, the first false leaves it
  int picker = 0;
  // A new subscriber is given the current value at once, which is the first of the two counted
  // below. The subscription has to stay in a variable to go on counting.
  auto counting = live->isShowImagePicker.publisher().sink([&](const bool&) { ++picker; });
  animate(square());
  settleAll();
  EXPECT_TRUE(live->isShowImagePicker.get());
  EXPECT_EQ(picker, 2);  // the current value, then the one false
  EXPECT_TRUE(live->showSquarePlay.get());
  // The false that arrives on entering animation must not be taken for the end of a recording: no
  // stop is logged and no screen opened.
  EXPECT_FALSE(logged("stop_record"));
  EXPECT_FALSE(hasSegue());
}

// Follows one recording from tap to hand-off: the buttons change, five frames arrive, a second tap
// stops it, and the record passed on is checked field by field.
TEST_F(LiveSessionTest, ATapRecordsAndASecondTapHandsTheRecordingOn) {
  startAnimating();
  live->recordTapped();
  settleAll();
  EXPECT_TRUE(original->started);
  EXPECT_TRUE(modified->started);
  EXPECT_TRUE(live->showSquarePlay.get());
  EXPECT_FALSE(live->showCollectionView.get());
  EXPECT_FALSE(live->isShowImagePicker.get());
  ASSERT_TRUE(logged("record_started"));
  EXPECT_EQ((*event("record_started"))["avatar_name"], "dog");

  feedFrames(2000, 5);
  // Stands for the recorder's own seconds count, which drives the progress ring's value without
  // any real time passing.
  original->secondsPast = 2.34;
  settleAll();
  // The rate is the share of the 60-second limit: 2.34 / 60 = 0.039.
  EXPECT_NEAR(live->videoRate.get(), 2.34 / 60, 1e-12);
  live->recordTapped();
  settleAll();

  ASSERT_TRUE(logged("stop_record"));
  // The logged length is rounded to tenths, so 2.34 becomes 2.3; the same figure is expected in
  // the sharing analytics.
  EXPECT_DOUBLE_EQ((*event("stop_record"))["recordSecondsPast"].get<double>(), 2.3);
  EXPECT_FALSE(original->started);
  EXPECT_FALSE(live->showSquarePlay.get());
  ASSERT_EQ(handedOn.size(), 1u);
  ASSERT_TRUE(hasSegue());
  EXPECT_EQ(live->segueType.get()->kind, live::LiveViewModel::SegueType::Kind::processing);
  // Handing on leaves the animating state and stops the camera, as another screen takes over.
  // Recordings that are not handed on keep it running.
  EXPECT_EQ(live->state().kind, ViewKind::defaultState);
  EXPECT_FALSE(live->source()->running());

  // The record: live, screen 0, the device's rate, the frames of the original movie.
  const planning::ProcessingInfo& info = handedOn.front();
  const auto& request = info.videoGenerationInfo;
  ASSERT_EQ(request.processOperationType.kind, planning::ProcessOperationType::Case::live);
  const auto& post = *request.processOperationType.info;
  int frames = original->numberOfFrames;
  EXPECT_EQ(frames, 5);
  EXPECT_EQ(info.screenIndex, 0);
  EXPECT_EQ(info.fromScreenType, planning::ShareFromScreenType::live);
  EXPECT_EQ(info.timeCalculation.numberOfFrames, frames);
  EXPECT_DOUBLE_EQ(info.timeCalculation.currentFPS, 15.0);
  EXPECT_FALSE(info.timeCalculation.isGif);
  ASSERT_TRUE(info.qualityAction);
  EXPECT_EQ(info.qualityAction->processedVideoCount, 0);
  EXPECT_FALSE(info.qualityAction->selectedQuality.has_value());
  EXPECT_FALSE(info.qualityAction->isAnimateOneMore);
  EXPECT_FALSE(request.hdQualitySelected);
  EXPECT_FALSE(request.coverInfo.has_value());
  EXPECT_EQ(request.facesInfo, planning::wholeImage());
  EXPECT_EQ(blueOf(request.fullImage), 40);
  // Each frame is an equal share of the progress: with five frames, 1 / 5 = 0.2.
  EXPECT_DOUBLE_EQ(post.progressRate, 1.0 / frames);
  EXPECT_EQ(post.outputURL.filename(), "vivicanto.mp4");
  // The two movies must not be swapped: realtimeURL is the camera's original, while modelSettings
  // names the animated one.
  EXPECT_EQ(post.realtimeURL, compositing::RecordSettings::original().makeOutputURL());
  EXPECT_EQ(post.modelSettings.videoFilename,
            compositing::RecordSettings::modified().videoFilename);
  EXPECT_EQ(post.origStartTimeMinusModStartTime, recorder->origStartTimeMinusModStartTime());
  // The offset between the movies is counted in 1/600 s, so an offset of 60 would be a delay of
  // 0.1 s. An empty offset gives no delay.
  EXPECT_DOUBLE_EQ(request.delayInSeconds, post.origStartTimeMinusModStartTime.value_or(0) / 600.0);
  // The values are held as std::any, so the cast throws unless the model stored exactly a double
  // here and a std::string below.
  EXPECT_DOUBLE_EQ(std::any_cast<double>(info.sharingAnalytics.at("recordSecondsPast")), 2.3);
  EXPECT_EQ(std::any_cast<std::string>(info.sharingAnalytics.at("screen_name")), "live_screen");

  // The next tap starts nothing until the model animates again.
  live->recordTapped();
  settleAll();
  EXPECT_FALSE(original->started);
}

// A running recording ends by the 60-second limit, or by leaving the screen, and is handed on.
void LiveSessionTest::recordUntilStopped(bool byLeaving) {
  // Shared by the two tests that follow; only what ends the recording differs, and the outcome
  // checked afterwards is the same.
  startAnimating();
  live->recordTapped();
  settleAll();
  feedFrames(3000, 3);
  if (byLeaving) {
    // Well below the limit, and settled first so the model has seen it; what ends this recording
    // is then stopSession() alone.
    original->secondsPast = 12.0;
    settleAll();
    live->stopSession();
  } else {
    // Reaches the limit exactly. No tap follows, so the settling below must be enough for the
    // model to stop by itself.
    original->secondsPast = 60.0;
  }
  settleAll();
  EXPECT_FALSE(live->isTapRecord.get());
  EXPECT_FALSE(original->started);
  // Once and not twice, although several signals may report the end of the same recording.
  EXPECT_EQ(handedOn.size(), 1u);
  EXPECT_TRUE(hasSegue());
  EXPECT_EQ(live->state().kind, ViewKind::defaultState);
}

// Ends the recording through the seconds count, without a second tap.
TEST_F(LiveSessionTest, TheRecordingStopsItselfAtSixtySeconds) {
  recordUntilStopped(false);
}

// The session is stopped while the record flag is still set, and the film must survive that.
TEST_F(LiveSessionTest, LeavingTheScreenWhileRecordingStillHandsOn) {
  recordUntilStopped(true);
}

TEST_F(LiveSessionTest, AStopTooShortToKeepEndsTheRecordersAndDropsTheFiles) {
  startAnimating();
  live->recordTapped();
  settleAll();
  // Written once the recording runs, so that their absence at the end shows the stop removed them.
  writeRecordingFiles();
  // 0.04 s rounds to a length of 0, which is what makes this recording too short to keep.
  original->secondsPast = 0.04;
  settleAll();
  live->recordTapped();
  settleAll();
  EXPECT_FALSE(original->started);
  EXPECT_FALSE(modified->started);
  EXPECT_FALSE(live->showSquarePlay.get());
  // The add button is back and no screen opens, so the user stays where the recording began.
  EXPECT_TRUE(live->isShowImagePicker.get());
  EXPECT_FALSE(logged("stop_record"));
  EXPECT_FALSE(hasSegue());
  for (const auto& file : recordingFiles()) EXPECT_FALSE(fs::exists(file)) << file;
  // Still animating: the next tap records again.
  live->recordTapped();
  settleAll();
  EXPECT_TRUE(original->started);
}

TEST_F(LiveSessionTest, TheCameraStoppingMidRecordingHandsOnWhatCameBeforeAndSaysSo) {
  startAnimating();
  // Gives the source its camera; without it there would be no capture to fail when the camera
  // ends.
  live->source()->configureSession(media::CameraPosition::front);  // as access was granted
  live->recordTapped();
  settleAll();
  // Pictures for 3 s (2.0 to 5.0 s by their time stamps) while the seconds timer, held back by a
  // busy machine, has counted only 2.5: the message names the film handed on.
  feedFrames(2000, 4, 750);
  original->secondsPast = 2.5;
  settleAll();
  // The stop comes from the camera, not from a tap, and must still go through the normal hand-off.
  camera->end();  // a movie at its end, a camera unplugged
  settleAll();
  EXPECT_EQ(live->source()->captureFailure.get(), media::CaptureFailure::cameraStopped);
  EXPECT_FALSE(live->isTapRecord.get());
  EXPECT_FALSE(original->started);
  ASSERT_EQ(handedOn.size(), 1u) << "the three seconds are handed on";
  EXPECT_EQ(handedOn.front().timeCalculation.numberOfFrames, 4);
  EXPECT_TRUE(hasSegue());
  // Four frames 750 ms apart are stamped 2.0, 2.75, 3.5 and 4.25 s. Counting the last one's own
  // 0.75 s, the film is 3.0 s long, and the notice gives that and not the timer's 2.5.
  EXPECT_EQ(live->recordingNotice.get(),
            (live::LiveViewModel::RecordingNotice{
                live::LiveViewModel::RecordingNotice::Kind::cameraStopped, 3.0}));
  // Back on the screen, the camera starts again and the failure goes.
  const int starts = camera->starts;
  live->startSession();
  settleAll();
  // Compared with the count taken just before, since earlier starts in the same test are included
  // in it.
  EXPECT_EQ(camera->starts, starts + 1);
  EXPECT_FALSE(live->source()->captureFailure.get());
}

TEST_F(LiveSessionTest, ACameraThatStopsWhileNotRecordingCanBeTriedAgain) {
  startAnimating();
  live->source()->configureSession(media::CameraPosition::front);
  camera->end();
  settleAll();
  EXPECT_EQ(live->source()->captureFailure.get(), media::CaptureFailure::cameraStopped);
  EXPECT_FALSE(live->recordingNotice.get()) << "no recording, nothing to tell of it";
  EXPECT_TRUE(handedOn.empty());
  // Both counts are taken after the failure, so the checks below see only what the retry does: one
  // stop to let go of the ended camera, then one start.
  const int starts = camera->starts, stops = camera->stops;
  live->retryCamera();
  settleAll();
  EXPECT_EQ(camera->stops, stops + 1);
  EXPECT_EQ(camera->starts, starts + 1);
  // A retry that succeeds also has to take the failure away, or the user would go on seeing it.
  EXPECT_FALSE(live->source()->captureFailure.get());
  EXPECT_EQ(live->state().kind, ViewKind::defaultState) << "calibrating anew";
}

// No frame is fed between the two taps, so the recording has a length but an empty original movie.
TEST_F(LiveSessionTest, ARecordingWithoutCameraFramesTellsTheUser) {
  startAnimating();
  live->recordTapped();
  settleAll();
  // Long enough to pass the too-short check, so the stop gets as far as looking for frames.
  original->secondsPast = 1.0;  // a second, and not one picture from the camera
  settleAll();
  live->recordTapped();
  settleAll();
  EXPECT_TRUE(handedOn.empty());
  EXPECT_TRUE(printed("the recording has no camera frames"));
  // The user is told the reason; the seconds are 0 because there is no film to measure.
  EXPECT_EQ(live->recordingNotice.get(),
            (live::LiveViewModel::RecordingNotice{
                live::LiveViewModel::RecordingNotice::Kind::noCameraFrames, 0}));
}

TEST_F(LiveSessionTest, ARecordingWithoutAnimatedFramesIsNotHandedOn) {
  startAnimating();
  // With this flag cleared the fake model generates nothing, while the camera's frames still
  // arrive. The original movie therefore fills and the animated one stays empty.
  fakeModel->sourceReady = false;  // the photo is not set up: no animated frame comes
  live->recordTapped();
  settleAll();
  feedFrames(4000, 4);
  // Put in place to show that a recording which is not handed on leaves no files behind.
  writeRecordingFiles();
  original->secondsPast = 1.0;
  settleAll();
  live->recordTapped();
  settleAll();
  EXPECT_TRUE(handedOn.empty());
  EXPECT_FALSE(hasSegue());
  EXPECT_TRUE(printed("the recording has no animated frames"));
  // A different notice from the one for missing camera frames: here the camera worked and the
  // animation did not.
  EXPECT_EQ(live->recordingNotice.get(),
            (live::LiveViewModel::RecordingNotice{
                live::LiveViewModel::RecordingNotice::Kind::noAnimatedFrames, 0}));
  for (const auto& file : recordingFiles()) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_EQ(live->state().kind, ViewKind::defaultState);
  EXPECT_TRUE(live->source()->running());  // nothing to navigate to: capture goes on
}

TEST_F(LiveSessionTest, StoppingASessionAddsItsFrameRatesToTheTotals) {
  // Totals left by earlier sessions: one second of capture at 10 frames a second, to which this
  // session must add rather than replace.
  settings->set(content::DefaultsKey::userTotalFPS, 10.0);
  settings->set(content::DefaultsKey::userSecondsInCapturing, 1);
  makeSession();
  // Windows closing at 20, 22 and 24 frames a second: n frames, the last after the first second.
  struct Window {
    // The rate is frames divided by seconds: 25 / 1.25 = 20, 33 / 1.5 = 22 and 36 / 1.5 = 24.
    int frames;
    double seconds;
  } windows[] = {{25, 1.25}, {33, 1.5}, {36, 1.5}};
  for (const auto& window : windows) {
    double start = fpsClock;
    // All frames but the last fall inside the first second. For 25 frames, 24 are done at 0.04 to
    // 0.96 s and the window stays open.
    for (int k = 1; k < window.frames; ++k) {
      fpsClock = start + double(k) / window.frames;
      live->fpsMeasuring().frameDone();
    }
    // The last frame comes after a full second has gone by, which closes the window. The next one
    // starts from this time.
    fpsClock = start + window.seconds;
    live->fpsMeasuring().frameDone();
  }
  ASSERT_EQ(live->fpsMeasuring().arrayOfFPSForEachSecond().size(), 3u);
  live->stopSession();
  // The three rates add up to 20 + 22 + 24 = 66 on top of the 10 saved before.
  EXPECT_DOUBLE_EQ(settings->doubleForKey(content::DefaultsKey::userTotalFPS), 10.0 + 66);
  EXPECT_EQ(settings->integerForKey(content::DefaultsKey::userSecondsInCapturing), 1 + 3);
  // Emptied once added, so another stop cannot count the same seconds twice.
  EXPECT_TRUE(live->fpsMeasuring().arrayOfFPSForEachSecond().empty());
  // The average is the total divided by the seconds: 76 / 4 = 19.
  EXPECT_EQ(analytics.userProperties["average_fps"], "19");
  EXPECT_EQ(analytics.userProperties["total_seconds_in_capturing"], "4");
}

// Only a change from captured to not captured counts. Both the false before any start and the
// repeated one at the end must log nothing.
TEST_F(LiveSessionTest, AScreenRecordingIsLoggedOnceWhenItEnds) {
  makeSession();
  live->screenCaptureChanged(false);  // never started: nothing
  live->screenCaptureChanged(true);
  live->screenCaptureChanged(false);
  live->screenCaptureChanged(false);  // a repeated "not captured"
  int count = 0;
  for (const auto& [name, properties] : analytics.events)
    if (name == "live_mode_screen_captured") {
      ++count;
      // Checked for presence only, as the length depends on real time.
      EXPECT_TRUE(properties.contains("screen_captured_seconds"));
      EXPECT_EQ(properties["screen_name"], "live_screen");
    }
  EXPECT_EQ(count, 1);
}

// --- avatars ---

TEST_F(LiveSessionTest, WithoutUserAvatarsTheBuiltInsShowAndTheFirstIsSelected) {
  // The avatar controller is there but its folder is empty, so the list has to come from the
  // built-ins alone.
  makeSession(true);
  settleAll();
  live->startSession();
  settleAll();
  const auto& avatars = live->avatars.get();
  ASSERT_EQ(avatars.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(avatars[i].identifier, builtIns[i].identifier);
  ASSERT_TRUE(live->selectedAvatar.get());
  EXPECT_EQ(live->selectedAvatar.get()->identifier, "dog");
  EXPECT_EQ(blueOf(live->currentDrivingImage.get()), 40);
  // Making the model and starting the session both lead to the first avatar, yet its photo must be
  // set up just once.
  EXPECT_EQ(fakeModel->count("setupSourceImage"), 1u);
  EXPECT_TRUE(logged("select_avatar"));
}

TEST_F(LiveSessionTest, APickedPhotoBecomesTheFirstAvatarAndCanBeRemoved) {
  makeSession(true);
  live->startSession();
  settleAll();
  // Blue 200 belongs to none of the built-ins, so the driving picture can only come from this
  // photo.
  auto photo = std::make_shared<content::MediaPhoto>(solidImage(200));
  photo->fromCameraLocalIdentifier = content::MediaPhoto::CameraLocalIdentifier{
      content::MediaPhoto::CameraLocalIdentifier::Kind::localId, "camera-shot-1"};
  photo->arrayOfNormalizedCropInfo = {foundation::CropInfo{{0.5, 0.5}, 0, {0.2, 0.2, 0.6, 0.6}}};
  auto picked = UniversalItemModel::initFromLibraryPhoto(photo);
  live->imagePickerDidSelect(picked);
  settleAll();
  const auto& avatars = live->avatars.get();
  // The new avatar goes in front of the three built-ins, which keep their order: "mona" moves from
  // index 2 to 3.
  ASSERT_EQ(avatars.size(), 4u);
  EXPECT_EQ(avatars[0].type, ItemModelType::recentAvatar);
  EXPECT_EQ(avatars[0].identifier, picked.identifier);
  EXPECT_EQ(avatars[3].identifier, "mona");
  EXPECT_EQ(live->selectedAvatar.get()->identifier, picked.identifier);
  EXPECT_EQ(blueOf(live->currentDrivingImage.get()), 200);

  // Removing the selected avatar: it stays selected but leaves the list.
  live->removeAvatar(avatars[0]);
  settleAll();
  EXPECT_EQ(live->avatars.get().size(), 3u);
  EXPECT_EQ(live->selectedAvatar.get()->identifier, picked.identifier);
}

// A face near the photo's corner, turned upright, leaves the crop's corner outside the photo.
// Live mode shows the avatar on its own: that corner is filled from the photo, not black.
TEST_F(LiveSessionTest, APickedFaceAtThePhotosCornerShowsNoBlackCorner) {
  makeSession(true);
  live->startSession();
  settleAll();
  auto photo = std::make_shared<content::MediaPhoto>(solidImage(200));
  // The box starts at -0.1 on both axes, so part of it lies outside the photo, and the turn of -12
  // moves its corners further.
  const foundation::CropInfo crop{{0.3, 0.3}, -12, {-0.1, -0.1, 0.6, 0.6}};
  photo->arrayOfNormalizedCropInfo = {crop};
  photo->modifiedImage = crop.cropImage(photo->originalImage);
  // Confirms the setup: the plain crop is black (0) at the corner where the photo itself is 200.
  // If it were not, the check below would prove nothing.
  ASSERT_EQ(blueOf(photo->modifiedImage), 0) << "the case is a crop reaching out of its photo";
  live->imagePickerDidSelect(UniversalItemModel::initFromLibraryPhoto(photo));
  settleAll();
  EXPECT_EQ(blueOf(live->currentDrivingImage.get()), 200);
  // One setup for the built-in selected at the start and one for the picked photo.
  EXPECT_EQ(fakeModel->count("setupSourceImage"), 2u);
}

TEST_F(LiveSessionTest, ReselectingDoesNotReloadAndWhileAnimatingRecords) {
  startAnimating();
  // Taken after the start-up load, so the comparison shows only what selecting again does.
  auto setups = fakeModel->count("setupSourceImage");
  // Selecting the avatar already shown, while it animates, acts as a tap on record.
  live->selectAvatar(builtIns[0]);
  settleAll();
  EXPECT_EQ(fakeModel->count("setupSourceImage"), setups);
  EXPECT_EQ(live->state().kind, ViewKind::startCapturing);
  EXPECT_TRUE(live->isTapRecord.get());
  EXPECT_TRUE(live->showSquarePlay.get());
  EXPECT_TRUE(original->started);
  // The list is locked during the recording, so the avatar cannot be changed under it.
  EXPECT_FALSE(live->enableCollectionViewUserInteraction.get());

  // Another avatar returns to calibration and loads its photo.
  live->isTapRecord = false;
  // Lets the recording end before another avatar is chosen.
  settleAll();
  live->selectAvatar(builtIns[1]);
  settleAll();
  EXPECT_EQ(live->state().kind, ViewKind::defaultState);
  EXPECT_EQ(blueOf(live->currentDrivingImage.get()), 80);
}

TEST_F(LiveSessionTest, AStaleSelectionPublishesNothingAndFullImagesNeverCarryOver) {
  // Finds assets but offers no image manager, the case in which a library photo's full picture
  // cannot be fetched.
  auto library = std::make_shared<LibraryWithoutManager>();
  auto d = sessionDependencies();
  d.libraryManager = library;
  live = live::LiveViewModel::make(std::move(d));
  EXPECT_EQ(library->made, 1);  // the image manager is asked for at creation
  // Both are set with no settling between them, so the first is already out of date when its load
  // would publish.
  live->selectedAvatar = builtIns[0];
  live->selectedAvatar = builtIns[1];  // before the first one has loaded
  settleAll();
  // One setup and not two: the result for "dog" was dropped, and both pictures below are the 80 of
  // "baby".
  EXPECT_EQ(fakeModel->count("setupSourceImage"), 1u);
  EXPECT_EQ(blueOf(live->currentDrivingImage.get()), 80);
  EXPECT_EQ(blueOf(live->fullImage()), 80);

  // A library photo whose full picture cannot be asked for: its own picture, never the last one.
  UniversalItemModel fromLibrary = builtIn("library", 160);
  // The library type and the asset together send the model looking for a full picture, where the
  // missing manager stops it.
  fromLibrary.type = ItemModelType::libraryAvatar;
  photos::Asset asset;
  asset.localIdentifier = "asset-1";
  fromLibrary.additionalInformation = UniversalItemModel::PHAsset{asset};
  live->selectAvatar(fromLibrary);
  settleAll();
  EXPECT_EQ(blueOf(live->currentDrivingImage.get()), 160);
  // Must be 160 from the avatar's own picture; an 80 here would mean the previous avatar's full
  // picture had been kept.
  EXPECT_EQ(blueOf(live->fullImage()), 160);
}

TEST_F(LiveSessionTest, CaptureIsConfiguredOnceBothAreGrantedAndDenialOpensTheSettings) {
  // Set before the model is made, so it meets one refused and one granted permission from the
  // beginning.
  permissions->setStatus(PermissionKind::camera, AuthorizationStatus::denied);
  permissions->setStatus(PermissionKind::microphone, AuthorizationStatus::authorized);
  settleAll();
  makeSession();
  settleAll();
  EXPECT_FALSE(live->isCameraAlreadyActivated.get());
  EXPECT_TRUE(live->isAudioAlreadyActivated.get());
  EXPECT_FALSE(live->accessViewIsHidden.get());
  EXPECT_FALSE(live->isSetuped());
  live->startSession();  // the screen shows before access is granted
  settleAll();
  // The session has been started but has no camera yet, so nothing is switched on.
  EXPECT_EQ(camera->starts, 0);
  live->didTapCameraAccess(nullptr);
  // A refused permission cannot be asked for again from here, so the tap leads to the settings.
  EXPECT_TRUE(live->openSettings.get());

  permissions->setStatus(PermissionKind::camera, AuthorizationStatus::authorized);
  settleAll();
  EXPECT_TRUE(live->accessViewIsHidden.get());
  EXPECT_TRUE(live->isSetuped());
  EXPECT_TRUE(live->source()->isConfigured());
  EXPECT_EQ(camera->starts, 1);  // the running session delivers once it has its camera
  // Taking the microphone away brings the access view back but must not undo the capture setup;
  // granting it again must not repeat that setup.
  permissions->setStatus(PermissionKind::microphone, AuthorizationStatus::denied);
  settleAll();
  EXPECT_FALSE(live->accessViewIsHidden.get());
  permissions->setStatus(PermissionKind::microphone, AuthorizationStatus::authorized);
  settleAll();
  EXPECT_TRUE(live->accessViewIsHidden.get());
  // Counts camera lookups over all the permission changes above.
  EXPECT_EQ(lookups->load(), 1);  // configured once

  // An undecided permission is asked for instead.
  permissions->setStatus(PermissionKind::microphone, AuthorizationStatus::notDetermined);
  settleAll();
  int asked = 0;
  // Answers yes at once and counts the question, so the test sees both that the user was asked and
  // that the grant went through.
  permissions->setPrompter([&](PermissionKind, std::function<void(bool)> answer) {
    ++asked;
    answer(true);
  });
  // Reset because the tap on the refused camera left it true; the last check needs to see this tap
  // alone.
  live->openSettings = false;
  live->didTapAudioAccess(nullptr);
  settleAll();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(live->openSettings.get());
}

}  // namespace
