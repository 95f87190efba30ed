// The camera tab on screen with a scripted capture (focus and zoom before the first start, the
// flash button, a shot turned upright, an unreadable shot) and with the file camera.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "intake/PickCameraVC.h"
#include "intake/models/PickerInstances.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/AlertController.h"
#include "tests/support/MovieFixtures.h"

namespace {

using dispatch::MainLoop;
using intake::PickCameraVC;
using intake::PickFlashMode;

// Runs both the Qt events and the dispatch main loop, since the screens depend on work from each.
// The condition is checked once more after the deadline, so a result that came in the last round
// still counts. A condition that stays false turns the call into a plain wait of the given length.
bool processUntil(const std::function<bool()>& done, double seconds = 5) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    QApplication::processEvents();
    MainLoop::pump();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

void keepScreenshot(QWidget& window, const std::string& name) {
  const char* folder = std::getenv("VIVI_SCREENSHOT_DIR");
  // Without a folder in the environment there is nothing to write, and the test does not spend the
  // extra 0.3 seconds.
  if (!folder || !*folder) return;
  processUntil([] { return false; }, 0.3);
  window.grab().save(QString::fromStdString(std::string(folder) + "/" + name + ".png"), "PNG");
}

// A capture that starts when told to and hands out the shot it is given.
struct ScriptedCapture : intake::PickPhotoCapture {
  // Holds the completion given to `start`. The screen counts as started once a test calls it,
  // which lets a test act in the time before that.
  std::function<void()> pendingStart;
  bool flash = false;
  std::vector<std::pair<double, double>> focused;
  std::vector<std::pair<bool, double>> zooms;
  // The bytes handed out by the next shot; with no value set, the block receives an empty
  // optional.
  std::optional<std::vector<std::uint8_t>> shot;
  int starts = 0, stops = 0;
  void start(uikit::ImageView*, std::function<void()> completion) override {
    ++starts;
    pendingStart = std::move(completion);
  }
  void stopCamera() override { ++stops; }
  bool hasDeviceInput() const override { return true; }
  bool hasFlash() const override { return flash; }
  void focus(double x, double y) override { focused.emplace_back(x, y); }
  void zoom(bool began, double scale) override { zooms.emplace_back(began, scale); }
  void flipCamera(std::function<void()> completion) override { completion(); }
  // The answer comes from another thread, so the screen has to bring it back to the main one and
  // tests have to wait with `processUntil`. The thread copies the block and the bytes, so changing
  // `shot` later does not affect a shot already under way.
  void shoot(intake::VideoOrientation, PhotoData block) override {
    std::thread([block, data = shot] { block(data); }).detach();
  }
  bool isFrontCamera() const override { return true; }
};

struct Shots : intake::PickCameraVCDelegate {
  std::vector<graphics::Image> images;
  void cameraDidTakePhoto(PickCameraVC*, const graphics::Image& image) override {
    images.push_back(image);
  }
};

class CameraScreenTest : public ::testing::Test {
 protected:
  // Animations are switched off so that tests need not wait for them. The folder's name holds the
  // process number and the test's name, which keeps tests running side by side out of each other's
  // settings.
  void SetUp() override {
    uikit::Screen::setAnimationsEnabled(false);
    folder = std::filesystem::temp_directory_path() /
             ("camera-screen-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    settings = std::make_unique<defaults::UserDefaults>(folder / "defaults.json");
    permissions = std::make_unique<desktop::PermissionStore>(*settings);
    // Access is granted before any camera screen exists, so the screen can start its capture as
    // soon as it is shown.
    permissions->setStatus(desktop::PermissionKind::camera,
                           desktop::AuthorizationStatus::authorized);
    orientation = std::make_unique<intake::PickDeviceOrientationHelper>(
        std::make_shared<desktop::FixedPortraitAccelerometer>());
    window.resize(390, 844);
    window.show();
  }
  // The screen leaves the window first, and the loops run briefly so that work it has posted can
  // finish while the fixture's members and folder still exist.
  void TearDown() override {
    window.setRootScreen(nullptr);
    processUntil([] { return false; }, 0.05);
    std::filesystem::remove_all(folder);
  }
  // The screen takes over the capture, so a test that wants to steer it keeps a raw pointer from
  // before the move. Both pointers are good while the screen stays in the window.
  PickCameraVC* show(std::unique_ptr<intake::PickPhotoCapture> capture) {
    auto* camera = new PickCameraVC(&shots, std::move(capture), *permissions, *orientation);
    window.setRootScreen(camera);
    processUntil([] { return false; }, 0.05);
    return camera;
  }

  // The picker's configuration its camera screen reads.
  intake::PickerInstances picker;
  std::filesystem::path folder;
  // The order of the members matters: they are destroyed from last to first, so the window goes
  // before the orientation helper and the permission store that its screen refers to, and the
  // store goes before the settings it was built on.
  std::unique_ptr<defaults::UserDefaults> settings;
  std::unique_ptr<desktop::PermissionStore> permissions;
  std::unique_ptr<intake::PickDeviceOrientationHelper> orientation;
  uikit::Window window;
  Shots shots;
};

TEST_F(CameraScreenTest, FocusAndZoomWaitForTheFirstStart) {
  auto capture = std::make_unique<ScriptedCapture>();
  auto* script = capture.get();
  auto* camera = show(std::move(capture));
  ASSERT_EQ(script->starts, 1);
  EXPECT_EQ(orientation->users(), 1);
  // The capture has been asked to start but has not reported back, so a tap and a pinch made now
  // must not reach it.
  camera->focusTapped({10, 10});
  camera->pinch(true, 1);
  camera->pinch(false, 3);
  EXPECT_TRUE(script->focused.empty());
  EXPECT_TRUE(script->zooms.empty());

  script->pendingStart();
  EXPECT_TRUE(camera->isInited);
  auto* preview = camera->v()->previewViewContainer;
  // The capture gets the point as a fraction of the preview. A preview of 400 x 200 would be
  // tapped at (200, 50), which gives 0.5 and 0.25.
  camera->focusTapped({preview->width() / 2.0, preview->height() / 4.0});
  ASSERT_EQ(script->focused.size(), 1u);
  EXPECT_DOUBLE_EQ(script->focused[0].first, 0.5);
  EXPECT_DOUBLE_EQ(script->focused[0].second, 0.25);
  EXPECT_TRUE(camera->v()->focusView->isVisible());
  camera->pinch(true, 1);
  camera->pinch(false, 1.5);
  // The two entries are the pinches made after the start. Had the earlier ones been stored and
  // replayed, there would be four.
  EXPECT_EQ(script->zooms, (std::vector<std::pair<bool, double>>{{true, 1}, {false, 1.5}}));

  window.setRootScreen(nullptr);  // the screen goes: the orientation watcher's user with it
  // The screen may be deleted through Qt's deferred deletion, which needs its event delivered.
  // Sending these events now makes the count of users below fair to check.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(orientation->users(), 0);
}

TEST_F(CameraScreenTest, TheFlashButtonShowsOnlyWithAFlashAndCyclesItsIcon) {
  for (bool flash : {false, true}) {
    SCOPED_TRACE(flash);
    auto capture = std::make_unique<ScriptedCapture>();
    capture->flash = flash;
    auto* script = capture.get();
    auto* camera = show(std::move(capture));
    EXPECT_FALSE(camera->v()->flashButton->isVisible()) << "hidden until the camera runs";
    script->pendingStart();
    EXPECT_EQ(camera->v()->flashButton->isVisible(), flash);
    std::vector<PickFlashMode> modes;
    // Three clicks go through the whole cycle and come back to off. The cycle is the same in the
    // pass without a flash, where the button is hidden but still takes a click from code.
    for (int i = 0; i < 3; ++i) {
      camera->v()->flashButton->click();
      modes.push_back(camera->photoCapture().currentFlashMode);
    }
    EXPECT_EQ(modes,
              (std::vector{PickFlashMode::autoFlash, PickFlashMode::on, PickFlashMode::off}));
  }
}

TEST_F(CameraScreenTest, AShotArrivesUprightAndAnUnreadableOneSaysSo) {
  // A 40 x 30 JPEG stored turned a quarter (EXIF 6): upright it is 30 x 40.
  cv::Mat pixels(30, 40, CV_8UC3, cv::Scalar(20, 120, 220));
  std::vector<std::uint8_t> jpeg;
  cv::imencode(".jpg", pixels, jpeg);
  // An APP1 "Exif" segment with orientation 6, right after the start marker.
  const std::vector<std::uint8_t> exif = {
      0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 0x2A, 0, 0, 0, 8,
      0,    1,    0x01, 0x12, 0,   3,   0,   0,   0, 1, 0,   6,   0, 0,    0, 0, 0, 0};
  // A JPEG's start marker takes two bytes, so the segment goes in at offset 2.
  jpeg.insert(jpeg.begin() + 2, exif.begin(), exif.end());

  auto capture = std::make_unique<ScriptedCapture>();
  auto* script = capture.get();
  // Set before the click, because `shoot` copies the bytes at the moment it is called.
  script->shot = jpeg;
  auto* camera = show(std::move(capture));
  script->pendingStart();
  camera->v()->shotButton->click();
  // The button is disabled within the click itself, so a second tap cannot ask for another shot
  // while the first is on its way.
  EXPECT_FALSE(camera->v()->shotButton->isEnabled());
  ASSERT_TRUE(processUntil([&] { return shots.images.size() == 1; }));
  EXPECT_EQ(shots.images[0].imageOrientation(), graphics::ImageOrientation::up);
  // The stored pixels are 40 wide and 30 high. The swapped size shows that the pixels were turned,
  // which the orientation of up alone would not prove.
  EXPECT_EQ(shots.images[0].size(), (graphics::Size{30, 40}));
  EXPECT_EQ(script->stops, 1) << "the session stops after a shot";
  EXPECT_FALSE(camera->v()->shotButton->isEnabled());

  // Three bytes that no image decoder can read. The button is still disabled after the good shot,
  // and a disabled button ignores a click, so the test enables it by hand first.
  script->shot = std::vector<std::uint8_t>{1, 2, 3};
  camera->v()->shotButton->setEnabled(true);
  camera->v()->shotButton->click();
  ASSERT_TRUE(processUntil([&] { return camera->presentedScreen() != nullptr; }));
  EXPECT_TRUE(qobject_cast<uikit::AlertController*>(camera->presentedScreen()));
  // After a failed shot the button works again so the user can retry, unlike after a good one. The
  // delegate is not called, which leaves the count at 1.
  EXPECT_TRUE(camera->v()->shotButton->isEnabled());
  EXPECT_EQ(shots.images.size(), 1u);
}

TEST_F(CameraScreenTest, TheFileCameraShotIsItsCurrentFrameUpright) {
  auto movie = folder / "camera.mov";
  testsupport::runProgram({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i",
                           "testsrc=size=320x240:rate=30", "-t", "3", "-c:v", "libx264", "-preset",
                           "ultrafast", "-pix_fmt", "yuv420p", movie.string()});
  ASSERT_TRUE(std::filesystem::exists(movie));
  ::setenv("VIVICANTO_CAMERA_FILE", movie.c_str(), 1);
  // The variable is set just around this call, so the movie's path has to be read while the
  // capture is being made, not when the screen starts it later.
  auto capture = intake::makePostiOS10PhotoCapture();
  ::unsetenv("VIVICANTO_CAMERA_FILE");
  auto* camera = show(std::move(capture));
  // Being started is not enough here: the shot is taken from the current frame, so the test also
  // waits until the preview has an image.
  ASSERT_TRUE(processUntil(
      [&] { return camera->isInited && !camera->v()->previewViewContainer->image().isNull(); }));
  EXPECT_FALSE(camera->v()->flashButton->isVisible());
  keepScreenshot(window, "camera-file");
  camera->v()->shotButton->click();
  ASSERT_TRUE(processUntil([&] { return shots.images.size() == 1; }));
  EXPECT_EQ(shots.images[0].imageOrientation(), graphics::ImageOrientation::up);
  // The movie is 320 x 240 and lies on its side, while the shot comes out as a portrait picture of
  // 480 x 640.
  EXPECT_EQ(shots.images[0].size(), (graphics::Size{480, 640}));
}

}  // namespace
