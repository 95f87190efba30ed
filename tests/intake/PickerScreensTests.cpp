// The picker, its face screen, the face crop screen and the face step of a film, on screen with
// fake detectors and flows. With VIVI_SCREENSHOT_DIR set the tests also write their window there
// (390 x 844) to be looked at; under Xvfb the picker meets three real faces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <cmath>
#include <numbers>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "flow/SelectFaceViewController.h"
#include "flow/SelectQualityViewController.h"
#include "intake/ImageConversion.h"
#include "intake/ImagePicker.h"
#include "intake/LibrarySelectFaceViewController.h"
#include "intake/PickAlbumVC.h"
#include "intake/models/AccessChecker.h"
#include "intake/models/PickerInstances.h"
#include "platform/base/HeldInstance.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/system/PermissionStore.h"
#include "platform/vision/FaceLandmarks.h"
#include "shell/models/ServiceLocator.h"
#include "tests/support/FakeServices.h"
#include "tests/support/StandardDefaults.h"
#include "ui/BottomSheet.h"
#include "ui/KitResources.h"

namespace {

namespace fs = std::filesystem;
using flow::FaceMode;
using flow::FacesViewModel;
using intake::FaceCropResult;

// Qt events and the main dispatch queue are two separate queues, so each round drains both before
// sleeping 10 ms. The default 50 gives five rounds; a value under 10 gives none and returns at
// once.
void settle(int milliseconds = 50) {
  for (int i = 0; i < milliseconds / 10; ++i) {
    QApplication::processEvents();
    dispatch::MainLoop::pump();
    ::usleep(10000);
  }
}

// Waits like settle() but stops as soon as `done` holds, so a generous limit costs nothing when
// the answer comes quickly. The default 5000 allows up to 500 rounds. `done` runs after both
// queues were drained and may be called many times, so it has to bear repetition.
bool settleUntil(const std::function<bool()>& done, int milliseconds = 5000) {
  for (int waited = 0; waited < milliseconds; waited += 10) {
    QApplication::processEvents();
    dispatch::MainLoop::pump();
    if (done()) return true;
    ::usleep(10000);
  }
  // One last look after the final sleep; with a limit of zero or less it is the sole check.
  return done();
}

// Without the folder variable, or with it empty, this returns before settling. A test therefore
// cannot count on the extra 100 ms of turns here and has to settle on its own wherever its checks
// need it.
void keepScreenshot(QWidget& window, const std::string& name) {
  const char* folder = std::getenv("VIVI_SCREENSHOT_DIR");
  if (!folder || !*folder) return;
  settle(100);
  window.grab().save(QString::fromStdString(std::string(folder) + "/" + name + ".png"), "PNG");
}

// The drawings and files come as three-channel BGR, while makeBGRA is handed four channels; the
// conversion adds an opaque alpha.
graphics::Image picture(cv::Mat bgr) {
  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  return graphics::Image(graphics::Bitmap::makeBGRA(bgra, false));
}

// A portrait photo of W x H = 300 x 400 with coloured bands, so a crop shows where it came from.
graphics::Image portrait() {
  // cv::Mat takes rows before columns, so 400, 300 is a photo 300 wide and 400 high.
  cv::Mat photo(400, 300, CV_8UC3, cv::Scalar(60, 60, 60));
  cv::rectangle(photo, cv::Rect(0, 0, 300, 100), cv::Scalar(40, 40, 200), cv::FILLED);
  // The disc spans rows 120 to 280, clear of the band that ends at row 100, so the two marks stay
  // distinct in a crop.
  cv::circle(photo, cv::Point(150, 200), 80, cv::Scalar(60, 180, 230), cv::FILLED);
  return picture(photo);
}

// Three crops side by side across a 600 x 200 photo.
std::vector<foundation::CropInfo> threeCrops() {
  std::vector<foundation::CropInfo> crops;
  // The frames are fractions of the photo. On 600 x 200 they cover columns 30-174, 228-372 and
  // 426-570 and rows 20-180, so the boxes do not touch and a click on one centre can only mean
  // that face.
  for (double x : {0.05, 0.38, 0.71}) crops.push_back({{0.5, 0.5}, 0, {{x, 0.1}, {0.24, 0.8}}});
  return crops;
}
graphics::Image wide() {
  return picture(cv::Mat(200, 600, CV_8UC3, cv::Scalar(120, 90, 60)));
}

// Three real faces side by side: two Debian sample photos and a third.
std::optional<graphics::Image> threeFaces() {
  std::vector<cv::Mat> row;
  for (const char* name : {"/usr/share/doc/libdlib19.1/examples/faces/Tom_Cruise_avp_2014_4.jpg",
                           "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg",
                           "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"}) {
    // imread does not throw for a file it cannot read; it gives an empty Mat. That is how a
    // machine without these photos is noticed, and the group photo test then skips itself.
    cv::Mat photo = cv::imread(name);
    if (photo.empty()) return std::nullopt;
    // The astronaut's head and shoulders: the badges on her suit pass for a face.
    if (photo.cols == 512 && photo.rows == 512) photo = photo(cv::Rect(96, 0, 320, 320)).clone();
    // hconcat demands the same number of rows in each picture, hence the common height of 300.
    // Multiplying before dividing keeps the integer arithmetic from cutting the ratio: 320 * 300 /
    // 320 is 300, while 300 / 320 taken first would be 0.
    cv::resize(photo, photo, cv::Size(photo.cols * 300 / photo.rows, 300));
    row.push_back(photo);
  }
  cv::Mat group;
  cv::hconcat(row, group);
  return picture(group);
}

// The centre of face `index`'s box in the crop view's coordinates.
QPoint boxCentre(intake::FaceCropViewController& crop, int index) {
  // The box is stored in the coordinates of the photo before it is turned, zoomed or moved.
  // Sending its centre through photoTransform() gives the place where it is shown now.
  const auto& box = crop.facesView()->faces.at(index);
  return crop.facesView()
      ->photoTransform()
      .map(QPointF(box.origin.x + box.size.width / 2, box.origin.y + box.size.height / 2))
      .toPoint();
}

// The point is worked out from facesView() but the click goes to cropView(), which takes the
// input. This holds as long as the two views share the same origin.
void click(intake::FaceCropViewController& crop, int index) {
  QTest::mouseClick(crop.cropView(), Qt::LeftButton, {}, boxCentre(crop, index));
}

// Sends all steps as one event with the pointer at the widget's centre. Qt counts 120 units of
// angle for one notch, so 9 steps arrive as a single delta of 1080. sendEvent delivers directly,
// so the effect can be checked on the next line.
void wheel(QWidget* widget, int steps, Qt::KeyboardModifiers modifiers = {}) {
  const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
  QWheelEvent event(at, widget->mapToGlobal(at), {}, QPoint(0, 120 * steps), Qt::NoButton,
                    modifiers, Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget, &event);
}

// Presses at the centre, moves in four equal parts and releases at the end point. A drag of (900,
// -900) passes (225, -225), (450, -450) and (675, -675) on its way; the intermediate moves let the
// limits act during the drag and not just at its end.
void drag(QWidget* widget, QPoint by) {
  const QPoint from(widget->width() / 2, widget->height() / 2);
  QTest::mousePress(widget, Qt::LeftButton, {}, from);
  for (int step = 1; step <= 4; ++step) {
    // A move event names no button of its own; the held left button is passed in the separate set
    // of pressed buttons, which tells a drag from a hover.
    QMouseEvent move(QEvent::MouseMove, from + by * step / 4,
                     widget->mapToGlobal(from + by * step / 4), Qt::NoButton, Qt::LeftButton, {});
    // Sent straight to the widget, so moves that end far outside its bounds still reach it.
    QApplication::sendEvent(widget, &move);
  }
  QTest::mouseRelease(widget, Qt::LeftButton, {}, from + by);
}

// The square lies inside the shown photo: its corners map into the photo's own rectangle.
void expectSquareCovered(intake::FaceCropViewController& crop) {
  // Mapping the four corners is enough: the transform is affine and the photo a rectangle, so when
  // the corners lie inside it the whole square does.
  const QRectF square(crop.cropView()->cropArea()->geometry());
  bool invertible = false;
  const QTransform back = crop.facesView()->photoTransform().inverted(&invertible);
  // A failed ASSERT leaves this helper but not the test that called it; the calling test runs on
  // with the failure recorded.
  ASSERT_TRUE(invertible);
  const double restWidth = square.width();
  const auto size = crop.originalImage.size();
  // At rest the photo is as wide as the square and its height follows its own proportions. For a
  // square 300 wide and a 300 x 400 photo the rest rectangle is 300 x 400.
  const double restHeight = restWidth * size.height / size.width;
  for (QPointF corner :
       {square.topLeft(), square.topRight(), square.bottomLeft(), square.bottomRight()}) {
    const QPointF p = back.map(corner);
    // Half a unit of slack on each side absorbs the rounding of the square's whole-pixel geometry.
    EXPECT_GE(p.x(), -0.5);
    EXPECT_GE(p.y(), -0.5);
    EXPECT_LE(p.x(), restWidth + 0.5);
    EXPECT_LE(p.y(), restHeight + 0.5);
  }
}

// Keeps every answer and not just the last, so a test can prove that nothing was handed on, or
// that it happened exactly once.
struct FaceAnswer : intake::LibrarySelectFaceViewControllerDelegate {
  std::vector<FaceCropResult> results;
  void librarySelectFaceDidFinish(intake::LibrarySelectFaceViewController*,
                                  const FaceCropResult& result) override {
    results.push_back(result);
  }
};

// Collects the picked items in order; an empty list after closing shows that the picker went
// without an answer.
struct Client : intake::ImagePickerDelegate {
  std::vector<content::UniversalItemModel> items;
  void imagePickerDidSelect(const content::UniversalItemModel& item) override {
    items.push_back(item);
  }
};

// Each test gets its own folder, settings file, permissions and photo library, and the service
// locator's factories are pointed at them. Tests can then grant access or add pictures without
// touching the user's own.
class PickerScreensTest : public ::testing::Test {
 protected:
  // The standard user defaults, which the face step reads.
  testsupport::StandardDefaults standard;
  void SetUp() override {
    // With animations off, a screen that is presented, pushed or dismissed is in its final place
    // after a short settle().
    uikit::Screen::setAnimationsEnabled(false);
    // Process id and test name together keep tests that run side by side out of each other's
    // folders.
    folder = fs::temp_directory_path() /
             ("picker-screens-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left; a folder that does
    // not exist is no error.
    fs::remove_all(folder);
    // The library is built over Pictures, and its subfolder Holidays is what later appears as an
    // album of that name.
    fs::create_directories(folder / "Pictures" / "Holidays");
    // Has to come first: the storage and the permission store below are both built on *settings.
    settings = std::make_unique<defaults::UserDefaults>(folder / "defaults.json");
    storage = std::make_unique<content::UserDefaultsStorage>(*settings);
    permissions = std::make_unique<desktop::PermissionStore>(*settings);
    library = std::make_unique<photos::PhotoLibrary>(folder / "Pictures");
    // The fixture's members are constructed before SetUp runs, so the held locator is already in
    // place and takes these factories.
    auto& locator = shell::ServiceLocator::shared();
    // The factory captures the fixture and reads `library` when it is called, so it must not be
    // called after the fixture has gone.
    locator.setFactory<intake::PickAlbumsManager>([this](shell::ServiceLocator&) {
      return std::make_shared<intake::PickAlbumsManager>(*library);
    });
    // Built on the test's own permission store, so a status set there by a test is the one the
    // picker's access check works with.
    locator.setFactory<intake::AccessChecker>([this](shell::ServiceLocator&) {
      return intake::AccessChecker::make(*permissions, analytics, *library);
    });
    // The window is shown before any screen goes in, since isVisible() is false for a widget whose
    // window is not on screen and several tests check it.
    window.resize(390, 844);
    window.show();
  }
  void TearDown() override {
    // Blocks still queued on the main queue capture the fixture, so they are run here while its
    // members are alive and its folder exists.
    settle();
    fs::remove_all(folder);
  }

  // A face-step model; `fast` skips the quality sheet.
  std::shared_ptr<FacesViewModel> facesModel(FaceMode mode, graphics::Image image, bool fast) {
    // Starts from the app's environment and replaces the parts a test has to control or observe;
    // whatever is not assigned below stays as in the app.
    FacesViewModel::Environment env = FacesViewModel::Environment::app();
    env.isHighPerformanceDevice = [fast] { return fast; };
    env.isNewUserFirstVideo = [](const planning::SelectQualityAction&) { return false; };
    env.logGenerateButtonClicked = [](const planning::SharingAnalytics&) {};
    env.defaults = settings.get();
    // The face check answers as the test says, a turn later as the real one does.
    env.checkFace = [this](const graphics::Image&, const foundation::CropInfo&,
                           const face::StickerModelInfo&, std::function<void(bool)> answer) {
      // Counted when the check is asked for, while faceInSquare is read a turn later when the
      // answer is delivered. A test therefore sets the flag before it confirms.
      ++faceChecks;
      dispatch::DispatchQueue::main().async([this, answer] { answer(faceInSquare); });
    };
    env.makeProcessingViewModel = [this](planning::ProcessingInfo info) {
      // Has to be read before the next statement moves `info` away.
      handedOnQualities.push_back(info.qualityAction->selectedQuality);
      // emplace_back returns a reference to the new element, so one model is both kept for the
      // test and returned to the face step. The kept pointer also lets a test look at the model
      // after its screen has been popped.
      return processingModels.emplace_back(flow::ProcessingViewModel::make(
          std::move(info), {generation,
                            counters,
                            analytics,
                            {},
                            {},
                            [] { return false; },
                            [] { return 0.0; },
                            [](const std::string& key) { return key; }}));
    };
    face::StickerModelInfo performer;
    performer.drivingFramesInfo.resize(30);
    content::ParsedStickerModel sticker;
    sticker.id = "song";
    sticker.films = {{face::StickerPerformanceType::single(performer), std::nullopt, {}, {}}};
    return std::make_shared<FacesViewModel>(planning::SharingAnalytics{}, sticker, std::move(mode),
                                            std::move(image), "ID-1", env);
  }

  // A picker with the live add button's preset over a screen of the window, as that button will
  // present it; the client is `client`.
  intake::ImagePicker* presentPicker() {
    // The plain screen is settled in the window first, because the picker is presented on top of
    // it. When the picker closes, this is the screen the tests expect to find on top again.
    root = new uikit::Screen;
    window.setRootScreen(root);
    settle();
    auto* picker = intake::ImagePicker::present(
        root, intake::ImagePickerConfiguration::liveAddButton(), client);
    settle();
    return picker;
  }

  // The face step in a navigation controller in the window.
  flow::SelectFaceViewController* showFaceStep(std::shared_ptr<FacesViewModel> model) {
    auto* screen = new flow::SelectFaceViewController(std::move(model), {});
    // Set before the window takes the screen, so what the crop screen records there lands in the
    // test's own settings file.
    screen->faceCropViewController()->storage = storage.get();
    // The step needs a navigation controller because processing is pushed onto it: one screen
    // means still on the face step, two means processing has begun.
    navigation = new shell::DefaultNavigationController(screen);
    window.setRootScreen(navigation);
    settle();
    return screen;
  }

  fs::path folder;
  // Can be changed between two confirmations, as the test without a face does to let the second
  // one through.
  bool faceInSquare = true;
  int faceChecks = 0;
  // The processing models the face step has handed on.
  std::vector<std::shared_ptr<flow::ProcessingViewModel>> processingModels;
  // The quality choice each of them was handed (processing then sets its own on start).
  std::vector<std::optional<planning::SelectQualityAction::VideoQuality>> handedOnQualities;
  // Members are destroyed in reverse order, so the settings outlive the storage and the permission
  // store that refer to them. Keep this one declared above both.
  std::unique_ptr<defaults::UserDefaults> settings;
  std::unique_ptr<content::UserDefaultsStorage> storage;
  std::unique_ptr<desktop::PermissionStore> permissions;
  std::unique_ptr<photos::PhotoLibrary> library;
  fakes::Analytics analytics;
  fakes::Generation generation;
  fakes::Settings counters;
  // The shared instances the screens reach by name, over the test's library and permissions.
  intake::PickerInstances picker;
  base::HeldInstance<shell::ServiceLocator> sharedLocator{
      std::make_shared<shell::ServiceLocator>()};
  // Declared after the stores, fakes and locator, and so destroyed before them; screens still in
  // the window at the end do not outlive the objects they use. Moving it up would turn that round.
  uikit::Window window;
  uikit::NavigationController* navigation = nullptr;
  uikit::Screen* root = nullptr;
  std::shared_ptr<Client> client = std::make_shared<Client>();
};

// --- the picker's face screen ---

TEST_F(PickerScreensTest, LibraryFaceScreenHandsOnTheLastTappedFaceWithEveryCrop) {
  auto* faces = new intake::LibrarySelectFaceViewController(wide(), threeCrops());
  FaceAnswer answer;
  faces->delegate = &answer;
  window.setRootScreen(new uikit::NavigationController(faces));
  settle();
  auto& crop = *faces->faceCropViewController();
  EXPECT_TRUE(crop.cropView()->customMaskView()->isHidden());
  EXPECT_FALSE(crop.facesView()->isHidden());
  ASSERT_EQ(crop.facesView()->faces.size(), 3u);

  faces->saveButton()->click();  // nothing chosen yet: nothing handed on
  EXPECT_TRUE(answer.results.empty());
  // This screen holds one choice at a time: tapping face 0 after face 2 replaces it. The later tap
  // in the corner hits no box and leaves face 0 chosen.
  click(crop, 2);
  click(crop, 0);
  QTest::mouseClick(crop.cropView(), Qt::LeftButton, {}, QPoint(2, 2));  // outside every box
  EXPECT_EQ(faces->selectedIndexes(), std::vector<int>{0});
  faces->saveButton()->click();
  ASSERT_EQ(answer.results.size(), 1u);
  // The indexes say which face was chosen, while the crops of all three go along, including those
  // not chosen.
  EXPECT_EQ(answer.results[0], FaceCropResult::faces({0}, threeCrops()));

  const auto& badges = crop.facesView()->labelsDictionary;
  // A badge is made when its face is first chosen and kept hidden once the choice moves on. Face 1
  // was never tapped and may have no badge at all, hence the count check before at(1) below.
  ASSERT_TRUE(badges.count(0) && badges.count(2));
  EXPECT_TRUE(badges.at(0)->isVisible());
  // The badge shows the place in the order of choice, not the index: face 0 is the first chosen
  // and reads 1.
  EXPECT_EQ(badges.at(0)->text(), "1");
  EXPECT_FALSE(badges.at(2)->isVisible());  // hidden, kept
  EXPECT_FALSE(badges.count(1) && badges.at(1)->isVisible());
  EXPECT_EQ(faces->navigationItem().title(), "Choose a face");
  keepScreenshot(window, "LibrarySelectFaceViewController");
}

TEST_F(PickerScreensTest, LibraryFaceScreenWithoutFacesHandsOnTheFramedCropOrGoesBack) {
  // A local root that hides the fixture's member; the screen to go back to is this one.
  auto* root = new uikit::Screen;
  auto* nav = new uikit::NavigationController(root);
  window.setRootScreen(nav);
  auto* faces = new intake::LibrarySelectFaceViewController(portrait(), {});
  faces->faceCropViewController()->storage = storage.get();
  FaceAnswer answer;
  faces->delegate = &answer;
  nav->push(faces, false);
  settle();
  auto& crop = *faces->faceCropViewController();
  // An empty list of crops puts the screen in its framing mode: the mask with the square is shown
  // and the face boxes are hidden.
  EXPECT_FALSE(crop.cropView()->customMaskView()->isHidden());
  EXPECT_TRUE(crop.facesView()->isHidden());

  faces->saveButton()->click();
  ASSERT_EQ(answer.results.size(), 1u);
  const auto& result = answer.results[0];
  ASSERT_EQ(result.kind, FaceCropResult::Kind::custom);
  // Unmoved: the square is the photo's width, centred: (0, (H - W) / 2H, 1, W / H).
  const double W = 300, H = 400;
  EXPECT_NEAR(result.crop.rotatePoint.x, 0.5, 1e-9);
  EXPECT_NEAR(result.crop.degree, 0, 1e-9);
  EXPECT_NEAR(result.crop.frame.origin.x, 0, 0.01);
  // For 300 x 400 this is 100 / 800 = 0.125, and the height below is 300 / 400 = 0.75, leaving the
  // same 0.125 free under the square.
  EXPECT_NEAR(result.crop.frame.origin.y, (H - W) / (2 * H), 0.01);
  EXPECT_NEAR(result.crop.frame.size.width, 1, 0.01);
  EXPECT_NEAR(result.crop.frame.size.height, W / H, 0.01);
  EXPECT_TRUE(storage->isAlreadyTapAddCustomImage());

  faces->cancelButton()->click();
  settle();
  // Cancelling goes back one screen and hands nothing on; the single result counted next is still
  // the one from the save button.
  EXPECT_EQ(nav->topScreen(), root);
  EXPECT_EQ(answer.results.size(), 1u);
}

// --- the face crop screen's input ---

TEST_F(PickerScreensTest, CropInputTurnsZoomsAndMovesWithinTheLimits) {
  auto* faces = new intake::LibrarySelectFaceViewController(portrait(), {});
  faces->faceCropViewController()->storage = storage.get();
  FaceAnswer answer;
  faces->delegate = &answer;
  window.setRootScreen(new uikit::NavigationController(faces));
  settle();
  auto& crop = *faces->faceCropViewController();
  QWidget* surface = crop.cropView();

  // With Shift held the wheel turns the photo instead of zooming it: 9 x 5 = 45 degrees, an eighth
  // of a turn.
  wheel(surface, 9, Qt::ShiftModifier);  // 9 steps of 5 degrees
  EXPECT_NEAR(crop.radians, std::numbers::pi / 4, 1e-9);
  // Turned an eighth, the photo zooms in to keep covering the square.
  EXPECT_NEAR(crop.placement().scale, std::sqrt(2.0), 1e-6);
  // Where the root of 2 comes from: at 45 degrees the square reaches cos 45 + sin 45 = 1.414 of
  // its sides across the photo's width, and at zoom 1 the photo is just one side wide.
  expectSquareCovered(crop);
  wheel(surface, 9, Qt::ShiftModifier);
  EXPECT_NEAR(crop.radians, std::numbers::pi / 2, 1e-9);
  expectSquareCovered(crop);
  // A quarter turn: the photo's 4:3 height now spans the square's width; zoom 1 covers it.
  const double covering = 1;
  // At 90 degrees the same sum is 0 + 1 = 1, so the 1.414 that was needed at 45 degrees is no
  // longer the lower limit and the photo may shrink back to 1.
  wheel(surface, -10);  // zooming out stops at the covering zoom
  EXPECT_NEAR(crop.placement().scale, covering, 1e-9);
  wheel(surface, 60);  // zooming in stops at 8 times that
  EXPECT_NEAR(crop.placement().scale, 8 * covering, 1e-9);
  // Comes back from the upper limit but stays above the covering zoom, which leaves the photo room
  // to move in both directions for the drags below.
  wheel(surface, -15);
  EXPECT_GT(crop.placement().scale, covering);
  drag(surface, {900, -900});  // far beyond the photo's edge
  expectSquareCovered(crop);
  drag(surface, {-40, 25});
  expectSquareCovered(crop);

  faces->saveButton()->click();
  ASSERT_EQ(answer.results.size(), 1u);
  // The crop's degree has the opposite sign to the screen's radians: a turn of +pi/2 on screen is
  // handed on as -90.
  EXPECT_NEAR(answer.results[0].crop.degree, -90, 1e-9);
  // Turned a quarter, the frame lies in the turned photo's box: its fractions of W and H stay
  // within that box, H / W wide and W / H high.
  const auto& frame = answer.results[0].crop.frame;
  // In numbers, x may run from -0.167 to 1.167 and y from 0.125 to 0.875. A negative origin is
  // therefore valid for a turned photo, and code that clamps fractions to 0..1 would cut such a
  // crop.
  EXPECT_GE(frame.origin.x, (1 - 400.0 / 300.0) / 2 - 1e-3);
  EXPECT_LE(frame.origin.x + frame.size.width, (1 + 400.0 / 300.0) / 2 + 1e-3);
  EXPECT_GE(frame.origin.y, (1 - 300.0 / 400.0) / 2 - 1e-3);
  EXPECT_LE(frame.origin.y + frame.size.height, (1 + 300.0 / 400.0) / 2 + 1e-3);
  keepScreenshot(window, "FaceCropViewController-custom");
  if (const char* folder = std::getenv("VIVI_SCREENSHOT_DIR"); folder && *folder)
    intake::toQImage(answer.results[0].crop.cropImage(crop.originalImage).value())
        .save(QString::fromStdString(std::string(folder) + "/FaceCropViewController-cropped.png"));
}

// --- the face step of a film ---

TEST_F(PickerScreensTest, FaceStepTitleHidesWithoutTextAndShowsWhenOneArrives) {
  auto model = facesModel(FaceMode::custom(), portrait(), true);
  auto* screen = showFaceStep(model);
  EXPECT_EQ(screen->titleLabel()->text(), "Frame a face");
  EXPECT_TRUE(screen->mainButton()->isEnabled());  // custom: enabled at once
  // The labels follow the model: a text set here reaches the screen once the queues have turned,
  // hence the settle() before each check.
  model->titleText = std::nullopt;
  model->subtitleText = std::nullopt;
  settle();
  EXPECT_TRUE(screen->titleLabel()->isHidden());
  EXPECT_TRUE(screen->subtitleLabel()->isHidden());
  model->titleText = std::optional<std::string>("Another title");
  settle();
  EXPECT_FALSE(screen->titleLabel()->isHidden());
  EXPECT_EQ(screen->titleLabel()->text(), "Another title");
  // Title and subtitle hide independently; a new title does not bring back the subtitle.
  EXPECT_TRUE(screen->subtitleLabel()->isHidden());
}

TEST_F(PickerScreensTest, FaceStepConfirmsOnceUntilProcessingHasGone) {
  auto model = facesModel(FaceMode::custom(), portrait(), true);
  auto* screen = showFaceStep(model);
  // Both clicks come before any turn of the main queue, so the face check's answer to the first is
  // still waiting when the second arrives. One processing model shows that the second was ignored.
  screen->mainButton()->click();
  screen->mainButton()->click();  // a double tap
  settle();
  ASSERT_EQ(processingModels.size(), 1u);
  EXPECT_EQ(navigation->screens().size(), 2u);
  const auto& request = processingModels[0]->processingInfo.videoGenerationInfo;
  // A framed square counts as a single face: one crop, and index 0 pointing at it.
  EXPECT_EQ(request.facesInfo.arrayOfShouldUsedIndexes, std::vector<int>{0});
  ASSERT_EQ(request.facesInfo.arrayOfCropInfo.size(), 1u);
  EXPECT_NEAR(request.facesInfo.arrayOfCropInfo[0].frame.size.width, 1, 0.01);

  navigation->pop(false);  // back from processing: a new confirmation goes through
  settle();
  screen->mainButton()->click();
  settle();
  EXPECT_EQ(processingModels.size(), 2u);
}

// A square framed where there is no face: the screen says so and stays, the song and the photo
// with it; nothing is handed to processing.
TEST_F(PickerScreensTest, FaceStepWithoutAFaceInTheSquareSaysSoAndStays) {
  faceInSquare = false;
  auto model = facesModel(FaceMode::custom(), portrait(), true);
  auto* screen = showFaceStep(model);
  screen->mainButton()->click();
  // The refusal arrives through the main queue, so the alert is waited for and not expected right
  // after the click.
  ASSERT_TRUE(settleUntil([&] { return screen->presentedScreen() != nullptr; }));
  EXPECT_EQ(faceChecks, 1);
  auto* alert = qobject_cast<uikit::AlertController*>(screen->presentedScreen());
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), std::optional<QString>(QString::fromStdString(
                                intake::pickerLocalized("facesViewNoFaceInSquare"))));
  EXPECT_FALSE(screen->checkingIndicator()->isAnimating()) << "a quick check shows no spinner";
  keepScreenshot(window, "SelectFaceViewController-no-face");
  // Triggers the alert's first action, which closes it; the checks after it show the step as it
  // was before the confirmation, with the button enabled for another try.
  alert->trigger(0);
  settle();
  EXPECT_TRUE(processingModels.empty());
  EXPECT_EQ(navigation->screens().size(), 1u);
  EXPECT_TRUE(screen->mainButton()->isEnabled());

  // Same screen and same model: after a refusal a further confirmation runs a new check and can go
  // through.
  faceInSquare = true;
  screen->mainButton()->click();
  ASSERT_TRUE(settleUntil([&] { return processingModels.size() == 1; }));
}

TEST_F(PickerScreensTest, FaceStepOnASlowMachineAsksForTheQualityFirst) {
  // Two faces are required here, and `false` marks the machine as slow, which brings the quality
  // sheet between confirmation and processing.
  auto model = facesModel(FaceMode::selection(threeCrops(), FaceMode::NumberOfFace::number(2)),
                          wide(), false);
  auto* screen = showFaceStep(model);
  auto& crop = *screen->faceCropViewController();
  EXPECT_FALSE(screen->mainButton()->isEnabled());
  click(crop, 2);
  click(crop, 0);
  click(crop, 1);  // a third face is one too many
  settle();
  // The indexes keep the order of the taps, not the order in the photo: face 2 was tapped first
  // and so comes first. The third tap was dropped and displaced neither of them.
  EXPECT_EQ(model->selectedIndexes(), (std::vector<int>{2, 0}));
  EXPECT_TRUE(screen->mainButton()->isEnabled());
  const auto& badges = crop.facesView()->labelsDictionary;
  // The badges follow the same order, so face 2 reads 1 and face 0 reads 2.
  EXPECT_EQ(badges.at(2)->text(), "1");
  EXPECT_EQ(badges.at(0)->text(), "2");
  EXPECT_TRUE(badges.at(0)->isVisible() && badges.at(2)->isVisible());
  EXPECT_FALSE(badges.count(1) && badges.at(1)->isVisible());
  EXPECT_EQ(screen->titleLabel()->text(), "Choose two faces");
  keepScreenshot(window, "SelectFaceViewController-two-faces");

  screen->mainButton()->click();
  settle();
  auto* sheet = qobject_cast<ui::BSViewController*>(screen->presentedScreen());
  ASSERT_TRUE(sheet);
  keepScreenshot(window, "SelectFaceViewController-quality-sheet");
  // Dismissed without a choice: no processing, and the next confirmation asks again.
  sheet->topViewTap();
  settle(200);
  EXPECT_FALSE(screen->presentedScreen());
  EXPECT_EQ(navigation->screens().size(), 1u);
  screen->mainButton()->click();
  settle();
  // Looked up again, because the sheet from the first confirmation was dismissed and its pointer
  // must not be used any more.
  sheet = qobject_cast<ui::BSViewController*>(screen->presentedScreen());
  ASSERT_TRUE(sheet);
  auto* quality = qobject_cast<flow::SelectQualityViewController*>(sheet->childViewController());
  ASSERT_TRUE(quality);
  quality->highQualityView()->click();
  ASSERT_TRUE(settleUntil([&] { return navigation->screens().size() == 2; }));
  EXPECT_FALSE(screen->presentedScreen());
  // at() throws when the key is missing and any_cast when the value is not a std::string, so this
  // line also fixes the type stored under the key.
  EXPECT_EQ(std::any_cast<std::string>(model->sharingAnalytics.at("video_quality")), "hd_quality");
  ASSERT_EQ(handedOnQualities.size(), 1u);
  EXPECT_EQ(handedOnQualities[0], planning::SelectQualityAction::VideoQuality::hd);
}

// --- the picker ---

vision::FaceObservation faceAt(double left, cv::Size size) {
  vision::Landmarks68 points{};
  // Spreads the 68 points over ten columns 3 apart and seven rows 5 apart, the last row holding
  // eight. For left 20 and height 200 they cover x 25 to 52 and y 60 to 90, inside the box of x 20
  // to 60 and y 50 to 100. `i / 10` is an integer division and picks the row.
  for (int i = 0; i < 68; ++i)
    points[i] = {left + 5 + i % 10 * 3.0, size.height * 0.3 + i / 10 * 5.0};
  return vision::makeObservation(points, cv::Rect(int(left), int(size.height * 0.25), 40, 50),
                                 size);
}

// A detector that finds `count` faces across the photo.
intake::PickerFlow::Detector fakeDetector(int count) {
  // Calls the completion before it returns, on the caller's thread, so the picker gets its answer
  // while it is still asking.
  return [count](const graphics::Image& image, face::FaceRequestCompletion done) {
    const cv::Size size(int(image.size().width), int(image.size().height));
    face::FaceObservations faces;
    // Faces start a third of the width apart: at 20, 220 and 420 on a photo 600 wide. A fourth
    // would start at 620, outside it, so `count` should not exceed 3.
    for (int i = 0; i < count; ++i) faces.push_back(faceAt(20 + i * size.width / 3.0, size));
    done(faces);
  };
}

content::UniversalItemModel libraryItem(graphics::Image image) {
  auto photo = std::make_shared<content::MediaPhoto>(std::move(image));
  // The asset has to be given a value before its identifier can be set through the arrow on the
  // next line.
  photo->asset = photos::Asset{};
  photo->asset->localIdentifier = "Holidays/group.jpg";
  // Starts out as face 0, so a test that chooses another face can see that the list was replaced.
  photo->arrayOfShouldUsedIndexes = {0};
  return content::UniversalItemModel::initFromLibraryPhoto(photo);
}

TEST_F(PickerScreensTest, PickerOffersLibraryThenCameraAndClosesWithoutAnswer) {
  auto* picker = presentPicker();
  ASSERT_TRUE(picker);
  EXPECT_EQ(window.topScreen(), picker);
  auto* tabs = picker->picker();
  ASSERT_EQ(tabs->screens().size(), 2u);
  // The library tab is selected at the start although the camera is there too; the tab order is
  // the index used with tabBar()->button().
  EXPECT_EQ(tabs->selectedScreen(), tabs->libraryVC());
  EXPECT_EQ(tabs->libraryVC()->tabBarItem().title, "Library");
  EXPECT_EQ(tabs->cameraVC()->tabBarItem().title, "Camera");
  EXPECT_FALSE(tabs->libraryVC()->tabBarItem().image.isNull());
  ASSERT_TRUE(tabs->albumTitleView());
  auto* label = tabs->albumTitleView()->findChild<QLabel*>();
  ASSERT_TRUE(label);
  EXPECT_EQ(label->text(), "Library");
  keepScreenshot(window, "ImagePicker");

  // The camera tab: its title, no album title.
  tabs->tabBar()->button(1)->click();
  settle();
  EXPECT_EQ(tabs->selectedScreen(), tabs->cameraVC());
  EXPECT_FALSE(tabs->navigationItem().titleView());
  EXPECT_EQ(tabs->navigationItem().title(), "Camera");

  // Access is granted and a picture put into Holidays before the album list is opened, so the list
  // finds both when it loads.
  permissions->setStatus(desktop::PermissionKind::photoLibrary,
                         desktop::AuthorizationStatus::authorized);
  cv::imwrite((folder / "Pictures" / "Holidays" / "beach.png").string(),
              cv::Mat(120, 160, CV_8UC3, cv::Scalar(200, 150, 60)));
  // The title opens the album list; an album chosen there puts its title on the library tab and
  // in the title view, and the list goes.
  tabs->tabBar()->button(0)->click();
  settle();
  // Fetched anew, since the camera tab had no title view and the earlier pointers may no longer
  // hold.
  ASSERT_TRUE(tabs->albumTitleView());
  auto* titleButton = tabs->albumTitleView()->findChild<uikit::Button*>();
  ASSERT_TRUE(titleButton);
  titleButton->click();
  settle();
  auto* list = qobject_cast<uikit::NavigationController*>(tabs->presentedScreen());
  ASSERT_TRUE(list);
  auto* albums = qobject_cast<intake::PickAlbumVC*>(list->topScreen());
  ASSERT_TRUE(albums && albums->didSelectAlbum);
  // The whole library first, then the album.
  EXPECT_TRUE(settleUntil([&] { return albums->albums().size() == 2; }));
  keepScreenshot(window, "ImagePicker-albums");
  // Section 0, row 1: the entry after the whole library, which is Holidays. The call stands in for
  // a tap on that row.
  albums->didSelectRow(*albums->v()->tableView, {0, 1});
  settle();
  EXPECT_FALSE(tabs->presentedScreen());
  EXPECT_EQ(picker->flow()->albumTitle.get(), "Holidays");
  EXPECT_EQ(tabs->libraryVC()->navigationItem().title(), "Holidays");
  EXPECT_EQ(tabs->albumTitleView()->findChild<QLabel*>()->text(), "Holidays");

  tabs->closeButton()->click();
  settle();
  // Closing brings back the screen under the picker, and the client has heard nothing: browsing
  // albums alone is not an answer.
  EXPECT_EQ(window.topScreen(), root);
  EXPECT_TRUE(client->items.empty());
}

TEST_F(PickerScreensTest, DuetPickerRefusesAOneFacePhotoWithAnAlert) {
  root = new uikit::Screen;
  window.setRootScreen(root);
  settle();
  // Built directly and not through presentPicker(), because the constructor takes the detector;
  // the delegate then has to be set by hand before the picker is presented.
  auto* picker = new intake::ImagePicker(intake::ImagePickerConfiguration::duet(), fakeDetector(1));
  picker->setImagePickerDelegate(client);
  ASSERT_TRUE(root->present(picker, false));
  settle();
  // Enters where a chosen library photo arrives. One face is found, duet needs two, and the picker
  // answers with an alert in place of an item.
  picker->picker()->imagePickerDidSelect(libraryItem(wide()));
  ASSERT_TRUE(settleUntil([&] {
    return qobject_cast<uikit::AlertController*>(picker->picker()->presentedScreen()) != nullptr;
  }));
  auto* alert = qobject_cast<uikit::AlertController*>(picker->picker()->presentedScreen());
  EXPECT_EQ(alert->title(), std::optional<QString>(ui::localized("libraryNeedTwoFacesMsg")));
  // Passes both when the spinner no longer exists and when it exists but has been taken off its
  // parent.
  EXPECT_FALSE(picker->picker()->spinner && picker->picker()->spinner->parentScreen());
  keepScreenshot(window, "ImagePicker-duet-alert");
  alert->trigger(0);
  settle();
  EXPECT_TRUE(client->items.empty());
  // A refusal leaves the picker open for another photo; it is still the top screen and the client
  // has received no item.
  EXPECT_EQ(window.topScreen(), picker);

  // A camera shot with one face: the same alert, and the camera runs again.
  auto* camera = dynamic_cast<intake::PickerPlaceholderTab*>(picker->picker()->cameraVC());
  ASSERT_TRUE(camera);
  picker->picker()->cameraDidTakePhoto(nullptr, wide());
  ASSERT_TRUE(settleUntil([&] {
    return qobject_cast<uikit::AlertController*>(picker->picker()->presentedScreen()) != nullptr;
  }));
  EXPECT_EQ(camera->cameraStarts, 1);
  qobject_cast<uikit::AlertController*>(picker->picker()->presentedScreen())->trigger(0);
  settle();
  EXPECT_TRUE(client->items.empty());
}

TEST_F(PickerScreensTest, PickerCoversItselfWithTheSpinnerWhileItLooksForFaces) {
  // The detector below keeps the completion here without calling it, which holds the picker in its
  // search until the test answers. These locals are captured by reference, so they must outlive
  // every call of the detector.
  face::FaceRequestCompletion answer;
  cv::Size size;
  auto* picker =
      new intake::ImagePicker(intake::ImagePickerConfiguration::liveAddButton(),
                              [&](const graphics::Image& image, face::FaceRequestCompletion done) {
                                size = cv::Size(int(image.size().width), int(image.size().height));
                                answer = std::move(done);
                              });
  picker->setImagePickerDelegate(client);
  root = new uikit::Screen;
  window.setRootScreen(root);
  settle();
  ASSERT_TRUE(root->present(picker, false));
  settle();
  auto* tabs = picker->picker();
  tabs->imagePickerDidSelect(libraryItem(wide()));
  settle();
  // Set only once the detector has been asked; without this check an empty function would be
  // called below.
  ASSERT_TRUE(answer);
  ASSERT_TRUE(tabs->spinner);
  EXPECT_EQ(tabs->spinner->parentScreen(), tabs);
  EXPECT_TRUE(tabs->spinner->view()->isVisible());
  // One face at 250 on the 600 wide photo. The answer ends the search, takes the spinner away and
  // sends the item to the client.
  answer({faceAt(250, size)});  // from the detector's own thread in the app
  ASSERT_TRUE(settleUntil([&] { return !client->items.empty(); }));
  settle();
  EXPECT_FALSE(tabs->spinner && tabs->spinner->parentScreen());
  const auto* picked = std::get_if<content::UniversalItemModel::YPMediaPhoto>(
      &client->items[0].additionalInformation);
  ASSERT_TRUE(picked && picked->photo);
  // With one face there is nothing to choose: the item comes with index 0, one crop and the
  // cropped picture, without a stop at the face screen.
  EXPECT_EQ(picked->photo->cropInfoIndex, 0);
  EXPECT_EQ(picked->photo->arrayOfNormalizedCropInfo.size(), 1u);
  EXPECT_TRUE(picked->photo->modifiedImage.has_value());
  EXPECT_EQ(window.topScreen(), root);
}

// As the live screen's add button will: the picker over a screen, a photo with three faces from
// the library tab, the face screen, the third face chosen.
TEST_F(PickerScreensTest, PickerCropsTheChosenFaceOfAGroupPhotoAndAnswersOnce) {
  auto group = threeFaces();
  if (!group) GTEST_SKIP() << "the Debian face photos are not installed";
  auto* picker = presentPicker();
  ASSERT_TRUE(picker);
  picker->picker()->imagePickerDidSelect(libraryItem(*group));
  intake::LibrarySelectFaceViewController* faces = nullptr;
  // No detector is passed in this test, so real detection runs and gets 20 seconds. The condition
  // also fills `faces`, which stays null until the face screen is on top of the picker.
  ASSERT_TRUE(settleUntil(
      [&] {
        faces = qobject_cast<intake::LibrarySelectFaceViewController*>(picker->topScreen());
        return faces != nullptr;
      },
      20000));
  settle();
  auto& crop = *faces->faceCropViewController();
  keepScreenshot(window, "ImagePicker-face-screen");
  // Has to hold before the click on index 2, which looks that box up by its index.
  ASSERT_EQ(crop.observations.size(), 3u);
  click(crop, 2);
  keepScreenshot(window, "ImagePicker-face-chosen");
  faces->saveButton()->click();
  settle();
  ASSERT_EQ(client->items.size(), 1u);
  const auto* picked = std::get_if<content::UniversalItemModel::YPMediaPhoto>(
      &client->items[0].additionalInformation);
  ASSERT_TRUE(picked && picked->photo);
  // The index points into the full list of crops, so all three remain in the item and index 2 is
  // the third.
  EXPECT_EQ(picked->photo->cropInfoIndex, 2);
  EXPECT_EQ(picked->photo->arrayOfNormalizedCropInfo.size(), 3u);
  // Replaces the {0} that libraryItem() had put there.
  EXPECT_EQ(picked->photo->arrayOfShouldUsedIndexes, std::vector<int>{2});
  ASSERT_TRUE(picked->photo->modifiedImage);
  EXPECT_EQ(window.topScreen(), root);  // the picker has gone
  if (const char* folder = std::getenv("VIVI_SCREENSHOT_DIR"); folder && *folder)
    intake::toQImage(*picked->photo->modifiedImage)
        .save(QString::fromStdString(std::string(folder) + "/ImagePicker-picked-face.png"));
}

}  // namespace
