// The live screen offscreen over a live model of fakes: its bindings, fades, the record button's
// touches, the long press on the carousel, the scene's foreground and background, its segues and
// a capture failure.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <thread>

#include "live/LiveViewController.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/NavigationController.h"
#include "shell/models/SceneLifecycle.h"
#include "tests/live/LiveScreenTesting.h"
#include "tests/live/LiveTestSupport.h"
#include "tests/support/DefaultCenter.h"
#include "tests/support/StandardDefaults.h"
#include "ui/KitResources.h"

namespace {

using live::LiveViewController;
using live::LongPressGesture;

using livetest::pumpFor;

// Each test puts a real view controller in a real window over a live model built from fakes, then
// steers it from outside: by setting the model's observable values, calling the screen's handlers,
// sending mouse events or posting notifications. pumpFor then gives Qt's events and the main queue
// their turn, and the test reads the widgets or the model back. What the screen would open
// elsewhere ends in recording callbacks, so navigation shows up as entries in vectors. The model
// belongs to the base fixture and the widget tree to the window, so the window has to go before
// the model.
class LiveScreenTest : public livetest::LiveFixture {
 protected:
  // The standard user defaults, which the live recording's quality choice reads.
  testsupport::StandardDefaults standard;
  // The base comes first because it makes the test's thread the main loop's, which pumping relies
  // on.
  void SetUp() override {
    LiveFixture::SetUp();
    uikit::Screen::setAnimationsEnabled(false);
    // The picker is recorded instead of opened. Its delegate is kept weakly, so the fixture does
    // not prolong the life of the model behind it.
    screens.presentImagePicker = [this](uikit::Screen*,
                                        const intake::ImagePickerConfiguration& configuration,
                                        std::weak_ptr<intake::ImagePickerDelegate> delegate) {
      pickerConfigurations.push_back(configuration);
      pickerDelegate = delegate;
    };
    // An empty screen stands in for the processing screen, enough for the navigation to push,
    // while the model is kept so that a test can compare its identity.
    screens.makeProcessing =
        [this](std::shared_ptr<flow::ProcessingViewModel> model) -> uikit::Screen* {
      processingModels.push_back(model);
      return new uikit::Screen;
    };
  }
  void TearDown() override {
    // Destroys the screens while the model still exists, then pumps so that work they left queued
    // runs before the base class lets the model go.
    window.reset();
    pumpFor(20);
    LiveFixture::TearDown();
  }
  // The program's screen draws the mask for a phone's picture of 390 points across.
  void show(QSize size = {390, 844}, std::optional<double> maskPictureWidth = std::nullopt) {
    // Goes round make() because the dependencies are altered first. A second call replaces the
    // model and both screen pointers, so the tests that loop over sizes reset the window before
    // calling again.
    auto d = dependencies();
    d.maskPictureWidth = maskPictureWidth;
    live = live::LiveViewModel::make(d);
    // The fake camera sends no frames by itself, so its silence must not count as a stopped
    // camera.
    live->source()->setSilenceSeconds(0);
    screen = new LiveViewController(live, screens);
    navigation = new uikit::NavigationController(screen);
    window = std::make_unique<uikit::Window>();
    // Sized before it is shown, so that the layout tests measure the requested size and not a
    // default one.
    window->resize(size);
    window->setRootScreen(navigation);
    window->show();
    pumpFor(50);
  }
  QPoint buttonCentreInWindow() const {
    return screen->playButton()->mapTo(window.get(), screen->playButton()->rect().center());
  }

  // First, so that the processing models made over them go before them.
  livetest::ProcessingFakes processing;
  // Read by the quality action of the segue test. Members are destroyed in reverse order, so
  // standing above processingModels it outlives the models that use it.
  defaults::UserDefaults processingDefaults{std::filesystem::temp_directory_path() /
                                            "live-screen-processing-defaults.json"};
  // The scene's notifications, which the screen observes while it shows.
  testsupport::DefaultCenter notifications;
  // Owns the whole widget tree: resetting it deletes the navigation controller and the live
  // screen.
  std::unique_ptr<uikit::Window> window;
  // This pointer and the next are borrowed from the window's tree and dangle once the window is
  // reset, until show() sets them again.
  uikit::NavigationController* navigation = nullptr;
  LiveViewController* screen = nullptr;
  shell::AppScreens screens;
  std::vector<intake::ImagePickerConfiguration> pickerConfigurations;
  std::weak_ptr<intake::ImagePickerDelegate> pickerDelegate;
  std::vector<std::shared_ptr<flow::ProcessingViewModel>> processingModels;
};

TEST_F(LiveScreenTest, TheHintFollowsTheDistanceVerdict) {
  show();
  struct Case {
    face::FaceDistance distance;
    const char* key;
  } cases[] = {{face::FaceDistance::toFar, "comeCloserTitle"},
               {face::FaceDistance::toClose, "toCloseTitle"},
               {face::FaceDistance::good, "fitTheMaskHint"}};
  // Checks the label on screen and the key function behind it separately, so a failure tells a
  // broken binding from a wrong key.
  for (const auto& c : cases) {
    live->faceDistance = c.distance;
    pumpFor(5);
    EXPECT_EQ(screen->maskHintLabel()->text(), ui::localized(c.key)) << c.key;
    EXPECT_STREQ(live::hintKey(c.distance), c.key);
  }
}

TEST_F(LiveScreenTest, TheMaskDrawnIsTheCalibratorsAtEveryWindowSize) {
  struct Case {
    QSize window;
    // Whether the mask scales with the picture: at 390 points across it keeps its base size of 260
    // x 340, in the wide window it grows.
    bool grows;
  } cases[] = {{{390, 844}, false}, {{1200, 950}, true}};
  for (const auto& c : cases) {
    show(c.window, 390);
    live->source()->configureSession(media::CameraPosition::front);  // a 640 x 480 camera
    // The bounds arrive some time after the session is configured, so the loop pumps until the
    // width is set, for at most five seconds.
    QElapsedTimer waited;
    waited.start();
    while (live->faceCalibrator().videoFrame.size.width == 0 && waited.elapsed() < 5000) pumpFor(5);
    ASSERT_GT(live->faceCalibrator().videoFrame.size.width, 0)
        << "no bounds at " << c.window.width();
    pumpFor(5);
    // A copy, so that the mask and the video frame compared below come from one and the same
    // state.
    const auto calibrator = live->faceCalibrator();
    const graphics::Size mask = calibrator.calibratorSize;
    if (c.grows) {
      // The mask takes 260/390, two thirds, of the picture's width and keeps its own proportions:
      // a picture 780 wide gives a mask of 520 x 680.
      EXPECT_NEAR(mask.width, calibrator.videoFrame.size.width * 260 / 390, 1e-9);
      EXPECT_NEAR(mask.height, mask.width * 340 / 260, 1e-9);
    } else {
      EXPECT_EQ(mask, (graphics::Size{260, 340}));
    }
    const QRect drawn = screen->faceMask()->geometry();
    // Widget geometry is in whole pixels, so the calibrator's fractional size is rounded before
    // comparing.
    EXPECT_EQ(drawn.size(), QSize(int(std::lround(mask.width)), int(std::lround(mask.height))))
        << c.window.width();
    const QRect root = screen->view()->rect();
    // QRect::center() rounds down, hence the tolerance of 2: a mask 260 wide at x = 65 in a root
    // of 390 has its centre at 194, and 2 * 194 - 390 is -2.
    EXPECT_LE(std::abs(drawn.center().x() * 2 - root.width()), 2) << "centred as the calibrator's";
    EXPECT_LE(std::abs(drawn.center().y() * 2 - root.height()), 2);
    window.reset();
    pumpFor(20);
  }
}

TEST_F(LiveScreenTest, RepeatedValuesStartNoAnimation) {
  show();
  // Showing the screen may already have started animations, so the counts are compared with this
  // reading and not with zero.
  auto before = screen->animations();
  live->hidePlayButtonInnerCircle = true;
  live->previewIsVisible = false;
  live->showCollectionView = true;
  pumpFor(5);
  auto changed = screen->animations();
  EXPECT_EQ(changed.innerCircle, before.innerCircle + 1);
  EXPECT_EQ(changed.preview, before.preview + 1);
  EXPECT_EQ(changed.collection, before.collection + 1);
  // Assigns the values already held, three times over; the counters must stay where the first
  // change left them.
  for (int i = 0; i < 3; ++i) {
    live->hidePlayButtonInnerCircle = true;
    live->previewIsVisible = false;
    live->showCollectionView = true;
  }
  pumpFor(5);
  EXPECT_EQ(screen->animations().innerCircle, changed.innerCircle);
  EXPECT_EQ(screen->animations().preview, changed.preview);
  EXPECT_EQ(screen->animations().collection, changed.collection);
  // The fade runs to its end: the preview group hidden.
  pumpFor(600);
  EXPECT_DOUBLE_EQ(screen->previewOpacity(), 0.0);
}

TEST_F(LiveScreenTest, ALongPressRecordsOnlyWhenItBeginsOnTheRecordButton) {
  show();
  auto* button = screen->playButton();
  // The point at (width, height) lies just past the last pixel, on the outer edge of the button's
  // rectangle; the next point is one further to the right.
  QPointF corner = button->mapToGlobal(QPointF(button->width(), button->height()));
  QPointF outside = button->mapToGlobal(QPointF(button->width() + 1, button->height() / 2.0));
  // Starts as true so that the check below proves that a press beginning outside clears the flag,
  // not merely that it leaves it alone.
  live->isTapRecord = true;
  screen->handleLongPress(LongPressGesture::State::began, outside);
  EXPECT_FALSE(live->isTapRecord.get());
  screen->handleLongPress(LongPressGesture::State::began, corner);  // the edge counts
  EXPECT_TRUE(live->isTapRecord.get());
  // Once recording has begun, sliding off the button does not end it: the place matters at the
  // beginning alone.
  screen->handleLongPress(LongPressGesture::State::changed, outside);
  EXPECT_TRUE(live->isTapRecord.get());
  screen->handleLongPress(LongPressGesture::State::ended, corner);
  EXPECT_FALSE(live->isTapRecord.get());

  // Held on the carousel under the button (shown, so the button lets touches through): begins
  // after 0.3 s, ends on release.
  live->showCollectionView = true;
  pumpFor(5);
  QWidget* strip = screen->avatarsViewController()->collectionView();
  // Strip and button have separate coordinate systems, so the button's centre goes through global
  // coordinates to land on the same spot of the strip.
  QPoint centre = strip->mapFromGlobal(button->mapToGlobal(button->rect().center()));
  QTest::mousePress(strip, Qt::LeftButton, {}, centre);
  // Half of the 0.3 s hold, so nothing may have begun; the next 300 ms bring the total to about
  // 450 ms, well past it.
  pumpFor(150);
  EXPECT_FALSE(live->isTapRecord.get());
  pumpFor(300);
  EXPECT_EQ(screen->longPress()->state(), LongPressGesture::State::began);
  EXPECT_TRUE(live->isTapRecord.get());
  QTest::mouseRelease(strip, Qt::LeftButton, {}, centre);
  pumpFor(5);
  EXPECT_FALSE(live->isTapRecord.get());
}

TEST_F(LiveScreenTest, TheRecordButtonTakesTapsOnlyWhileTheCarouselIsHidden) {
  show();
  live->showCollectionView = true;
  pumpFor(5);
  EXPECT_FALSE(screen->isRecordButtonTakingTouches());
  // Asks Qt which widget a click at this point would reach, so the real hit testing is checked
  // along with the screen's own answer.
  EXPECT_NE(window->childAt(buttonCentreInWindow()), screen->playButton());
  live->showCollectionView = false;
  pumpFor(5);
  EXPECT_TRUE(screen->isRecordButtonTakingTouches());
  EXPECT_EQ(window->childAt(buttonCentreInWindow()), screen->playButton());
  // While animating a tap on it records.
  animate(square());
  pumpFor(5);
  QTest::mouseClick(screen->playButton(), Qt::LeftButton);
  EXPECT_TRUE(live->isTapRecord.get());
}

TEST_F(LiveScreenTest, TheSceneStopsAndRestartsTheSession) {
  show();
  EXPECT_TRUE(live->source()->running());
  auto& center = notifications.center();
  // Posted to the centre the screen observes while it shows, so show() has to come first.
  center.post(shell::didEnterBackgroundNotification);
  pumpFor(5);
  EXPECT_FALSE(live->source()->running());
  center.post(shell::willEnterForegroundNotification);
  pumpFor(5);
  EXPECT_TRUE(live->source()->running());
  EXPECT_TRUE(live->videoBounds.get().has_value());
  EXPECT_FALSE(screen->yourFacePreview()->isStopped());
}

TEST_F(LiveScreenTest, TheScreenGoesOnlyOnceTheModelsRunningWorkHasEnded) {
  // At quit the services this work reads go right after the screens: a calibration still
  // running then would read them gone.
  std::atomic<int> checks{0};
  std::atomic<bool> release{false}, returned{false};
  auto d = dependencies();
  // Blocks the calibration from its first check until released, and sets `returned` as the last
  // step before answering, so that the test can tell whether the work had ended.
  d.faceLandmarks =
      [&](const graphics::PixelBuffer&) -> std::optional<std::vector<vision::FaceObservation>> {
    ++checks;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    returned = true;
    return std::vector<vision::FaceObservation>{};
  };
  live = livetest::LiveViewModel::make(d);
  // A QPointer becomes null by itself when the widget is deleted, which makes the deletion visible
  // after the reset.
  QPointer<LiveViewController> shown(new LiveViewController(live, screens));
  window = std::make_unique<uikit::Window>();
  window->setRootScreen(new uikit::NavigationController(shown));
  window->show();
  pumpFor(20);
  live->handleVideoFrame(cameraFrame(0));
  // Waits up to about two seconds for the calibration to enter the check, so that the window is
  // closed in the middle of running work.
  for (int i = 0; i < 2000 && checks == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Stands before the thread is created: leaving the test with an unjoined std::thread would end
  // the process.
  ASSERT_EQ(checks, 1);
  // The release must come from another thread, because window.reset() holds this one until the
  // calibration has ended.
  std::thread answer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release = true;
  });
  window.reset();
  EXPECT_TRUE(shown.isNull());
  EXPECT_TRUE(returned) << "the screen went while its model's calibration still ran";
  answer.join();
  // Later frames start nothing.
  live->handleVideoFrame(cameraFrame(40));
  // An empty block on the serial queue returns after any work queued before it, so an unchanged
  // count really means that the frame started nothing.
  calibrationQueue.sync([] {});
  EXPECT_EQ(checks, 1);
}

// The animated photo is a square as wide as a phone, and in a wide window the largest one that
// stays whole in it and above the record button.
TEST_F(LiveScreenTest, TheAnimatedPhotoStaysWholeAboveTheRecordButtonAtEveryWindowSize) {
  for (const QSize size : {QSize(320, 568), QSize(390, 844), QSize(1200, 950), QSize(1600, 1200)}) {
    SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()));
    show(size);
    const QRect root = screen->view()->rect();
    const QRect square = screen->videoView()->geometry();
    EXPECT_EQ(screen->backgroundImageView()->geometry(), square);
    EXPECT_EQ(square.width(), square.height());
    EXPECT_TRUE(root.contains(square));
    EXPECT_LE(std::abs(square.center().x() * 2 - root.width()), 2);
    // The two upright sizes take the whole width; in the two wide ones the controls below limit
    // the square.
    if (size.width() < size.height()) {
      EXPECT_EQ(square.width(), root.width()) << "a phone's width";
    } else {
      EXPECT_LE(square.bottom(), screen->playButton()->geometry().top());
      EXPECT_LE(square.bottom(), screen->collectionContainerView()->geometry().top());
      // A lower bound, without which a tiny square would pass too: a root 1200 high asks for a
      // side of at least 900.
      EXPECT_GE(square.width(), root.height() * 3 / 4);
    }
    window.reset();
    pumpFor(20);
  }
}

TEST_F(LiveScreenTest, SeguesOpenThePickerAndPushProcessing) {
  show();
  screen->tapAddButton();
  pumpFor(5);
  ASSERT_EQ(pickerConfigurations.size(), 1u);
  const auto& preset = intake::ImagePickerConfiguration::liveAddButton();
  EXPECT_EQ(pickerConfigurations[0].screens, preset.screens);
  EXPECT_EQ(pickerConfigurations[0].onlyFilteredFaces, preset.onlyFilteredFaces);
  EXPECT_EQ(pickerConfigurations[0].enableCropping, preset.enableCropping);
  // Both sides are compared as pointers to the delegate base, since a base's address may differ
  // from the whole object's.
  EXPECT_EQ(pickerDelegate.lock().get(), static_cast<intake::ImagePickerDelegate*>(live.get()));

  live::LiveViewModel::SegueType segue;
  segue.kind = live::LiveViewModel::SegueType::Kind::processing;
  // A 4 x 4 white picture and empty lists are enough, as the test checks which model arrives and
  // not what it generates.
  segue.processing = processing.processingModel(planning::ProcessingInfo{
      planning::VideoGenerationInfo::make(planning::ProcessOperationType::live({}),
                                          graphics::Image(graphics::Bitmap::makeBGRA(
                                              cv::Mat(4, 4, CV_8UC4, cv::Scalar::all(255)), false)),
                                          planning::wholeImage()),
      0,
      {},
      planning::ShareFromScreenType::live,
      std::make_shared<planning::SelectQualityAction>(processingDefaults),
      {}});
  live->segueType = std::nullopt;  // an empty value navigates nowhere
  // Both assignments are made before one pump, so the single model counted below shows that the
  // empty value opened nothing.
  live->segueType = segue;
  pumpFor(5);
  ASSERT_EQ(processingModels.size(), 1u);
  EXPECT_EQ(processingModels[0], segue.processing);
  EXPECT_EQ(navigation->topScreen() != screen, true);
}

TEST_F(LiveScreenTest, ACaptureFailureIsSaidInsteadOfABlackScreen) {
  // Cleared before show(), because dependencies() copies this pointer into the camera callback and
  // a later change would not reach the model.
  camera = nullptr;  // no camera at the front
  show();
  // isVisible() also needs every parent to be shown, so this hidden state means something only
  // because the window is already up.
  EXPECT_FALSE(screen->captureFailureLabel()->isVisible());
  live->source()->configureSession(media::CameraPosition::front);
  pumpFor(5);
  EXPECT_TRUE(screen->captureFailureLabel()->isVisible());
  EXPECT_EQ(screen->captureFailureLabel()->text(), ui::localized("liveNoCamera"));
}

}  // namespace
