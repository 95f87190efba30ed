// The preview and processing screens over their real models with fake services, in a window of
// phone size, the main queue on Qt's loop: what the screens show of the models' state, where
// their views go, and where each segue leads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTest>
#include <filesystem>

#include "flow/FlowTexts.h"
#include "flow/PreviewViewController.h"
#include "flow/ProcessingViewController.h"
#include "flow/SelectFaceViewController.h"
#include "flow/SelectQualityViewController.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/MainQueue.h"
#include "platform/ui/NavigationController.h"
#include "sharing/models/ShareViewModel.h"
#include "shell/Tabs.h"
#include "tests/flow/ScreenSupport.h"
#include "tests/planning/PlanningTestSupport.h"
#include "tests/support/FakeServices.h"
#include "tests/support/MovieFixtures.h"
#include "tests/support/StandardDefaults.h"
#include "tests/ui/ManualClock.h"
#include "ui/BottomSheet.h"
#include "ui/KitResources.h"

namespace {

using flow::PreviewViewController;
using flow::PreviewViewModel;
using flow::ProcessingViewController;
using flow::ProcessingViewModel;
using PreviewSegue = PreviewViewModel::SegueType;

// A rendering step that runs until it is cancelled.
class Held final : public foundation::ProgressOperation {
 public:
  Held() : foundation::ProgressOperation(1.0) {}
  // Returns without reporting the work as done, which leaves the operation unfinished until a test
  // or TearDown cancels it.
  void main() override {}
};

// The smallest plan a generation can run: the one operation it is given, with no follow-up action
// and no files written, so the generation lasts as long as that operation does.
class Step final : public planning::VEInstruction {
 public:
  explicit Step(std::shared_ptr<foundation::ProgressOperation> op) : op_(std::move(op)) {}
  planning::OperationWithAction operation() const override { return {{op_}, {}}; }
  compositing::RecordSettings outputSettings() const override {
    return compositing::RecordSettings::gif(0);
  }
  std::vector<std::filesystem::path> writtenFiles() const override { return {}; }

 private:
  std::shared_ptr<foundation::ProgressOperation> op_;
};

// The main tab bar at the bottom of the stack; it notes whether the generation was already
// cancelled when it comes back into view.
class TabBar : public shell::DefaultTabBarController {
 public:
  TabBar() : shell::DefaultTabBarController({}) {}
  std::function<bool()> cancelled;
  // Empty until the first appearance after cancelled is set, so a test can tell "not shown yet"
  // from "shown while still running".
  std::optional<bool> cancelledWhenShown;

 protected:
  void viewWillAppear(bool animated) override {
    shell::DefaultTabBarController::viewWillAppear(animated);
    // The bar also appears while the window is being set up, when no question has been set yet.
    // Later appearances leave the first answer alone, since that is the one that shows the order
    // of cancelling and popping.
    if (cancelled && !cancelledWhenShown) cancelledWhenShown = cancelled();
  }
};

// The screens are real and sit in a real window over a navigation stack with the tab bar at its
// bottom; the services under the models are fakes. Tests mostly set a model's published value, let
// the main queue settle, and then look at the views, so a change travels the same way as in the
// app.
class FlowScreens : public ::testing::Test {
 protected:
  // The standard user defaults, which the quality choice reads.
  testsupport::StandardDefaults standard;
  void SetUp() override {
    flow_test::ensureApplication();
    // The models deliver on the main queue. Running it on Qt's loop lets settle() handle their
    // updates together with layout and input events.
    uikit::runMainQueueOnQt();
    planningtest::cachesFolder();
    std::filesystem::remove(file);
    // Each generation started gets an operation of its own, and the newest is at the back of held.
    // None ends by itself, so a processing screen stays as it is while a test looks at it.
    generation.planner = [this](const planning::VideoGenerationInfo&) {
      held.push_back(std::make_shared<Held>());
      return planning::Plan{std::make_shared<Step>(held.back())};
    };
    pickerCalls.clear();
    // Stands in for the photo picker: it notes whether a duet was asked for and checks that the
    // delegate is still alive, but presents nothing.
    screens.presentImagePicker = [this](uikit::Screen*, const auto& configuration, auto delegate) {
      pickerCalls.push_back(configuration.isDuet);
      EXPECT_FALSE(delegate.expired());
    };
    tabs = new TabBar;
    navigation = new uikit::NavigationController(tabs);
    window.setRootScreen(navigation);
    // The expected numbers in the tests below are worked out for this size.
    window.resize(390, 844);
    window.show();
    flow_test::settle();
  }
  void TearDown() override {
    for (auto& model : generation.models) {
      // Cancelling has to come before waiting: the held operations do not end by themselves, and
      // the wait would never return.
      model->operationQueue().cancelAllOperations();
      model->operationQueue().waitUntilAllOperationsAreFinished();
    }
    // An empty root replaces the stack, so the flow's screens go while the models, fakes and
    // defaults they use still exist; the members are destroyed only after TearDown.
    window.setRootScreen(new uikit::Screen);
    flow_test::settle();
    std::filesystem::remove(file);
  }

  flow::ProcessingServices processingServices() {
    return {generation,
            settings,
            analytics,
            {},
            {},
            [] { return false; },
            [] { return 0.0; },
            [](const std::string& key) { return key; }};
  }
  // Access to the library is granted and there is no last item. The localize function returns the
  // key itself, so texts that come through it do not depend on a language.
  flow::PreviewServices previewServices() {
    flow::PreviewServices s{.analytics = analytics,
                            .favorites = catalogue,
                            .userDefaults = store,
                            .libraryManager = nullptr};
    s.isLibraryAccessGranted = [] { return true; };
    s.lastItem = [] { return std::nullopt; };
    // Finds no face in any picture and answers through the main queue, so the completion runs on a
    // later turn and never inside the call that asked.
    s.detectFaceLandmarks = [](const graphics::Image&, face::FaceRequestCompletion done) {
      dispatch::DispatchQueue::main().async([done] { done({}); });
    };
    s.isHighPerformanceDevice = [] { return false; };
    s.currentFPS = [] { return 10.0; };
    s.localize = [](const std::string& key) { return key; };
    s.qualityEnvironment = {[] { return false; }, [] { return false; }, s.localize};
    // A preview that goes on to processing gets a model over the same fakes, so its generation is
    // held and cancelled like the others.
    s.makeProcessingViewModel = [this](planning::ProcessingInfo info) {
      return ProcessingViewModel::make(std::move(info), processingServices());
    };
    return s;
  }
  flow::FacesViewModel::Environment facesEnvironment() {
    flow::FacesViewModel::Environment env;
    env.localize = [](const std::string& key) { return key; };
    env.isHighPerformanceDevice = [] { return false; };
    env.isNewUserFirstVideo = [](const planning::SelectQualityAction&) { return true; };
    env.currentFPS = [] { return 10.0; };
    env.logGenerateButtonClicked = [](const planning::SharingAnalytics&) {};
    env.defaults = &store;
    return env;
  }
  // Without a preview film the players have nothing to load (the screens' part is the wiring).
  static content::ParsedStickerModel item(bool withSound, std::filesystem::path preview = {}) {
    face::StickerModelInfo performer;
    performer.drivingFramesInfo.resize(30);
    content::ParsedStickerModel sticker;
    sticker.id = "happy_song";
    sticker.previewURL = preview;
    // Whether this optional is set, and not the path in it, is what tells a sticker with a song
    // from a silent one in these tests.
    std::optional<std::filesystem::path> sound;
    if (withSound) sound = "";
    sticker.films = {{face::StickerPerformanceType::single(performer), sound, {}, {}}};
    return sticker;
  }
  // Replaces previewModel and pushes a new screen over it without animation. The returned pointer
  // is good only while that screen is on the stack.
  PreviewViewController* showPreview(bool withSound = true, std::filesystem::path preview = {}) {
    previewModel = PreviewViewModel::make(item(withSound, preview), {}, previewServices());
    auto* screen = new PreviewViewController(previewModel, screens);
    navigation->push(screen, false);
    flow_test::settle();
    return screen;
  }

  planning::ProcessingInfo record(int faces, graphics::Image photo) {
    content::ImageCropInfo crops;
    // One crop for each face, every one marked as used. Three faces give origins at x = 0, 0.1 and
    // 0.2, and the processing card then counts to 3.
    for (int i = 0; i < faces; ++i) {
      crops.arrayOfShouldUsedIndexes.push_back(i);
      crops.arrayOfCropInfo.push_back({{0.5, 0.5}, 0, {{0.1 * i, 0.1}, {0.1, 0.1}}});
    }
    auto request = planning::VideoGenerationInfo::make(planning::ProcessOperationType::film({}),
                                                       std::move(photo), crops);
    auto info = planning::ProcessingInfo::make(request, 24, {});
    info.qualityAction = std::make_shared<planning::SelectQualityAction>(store);
    return info;
  }
  // Showing the screen is what starts the generation: no test here calls start(), and yet Stop
  // finds an operation to cancel.
  ProcessingViewController* showProcessing(int faces,
                                           graphics::Image photo = planningtest::photo(40, 20)) {
    processingModel =
        ProcessingViewModel::make(record(faces, std::move(photo)), processingServices());
    auto* screen = new ProcessingViewController(processingModel, screens);
    navigation->push(screen, false);
    flow_test::settle();
    return screen;
  }
  // Looks at the newest generation. False is also the answer when none has been started, so by
  // itself it does not prove that one is running.
  bool generationCancelled() const { return !held.empty() && held.back()->isCancelled(); }

  // The process number keeps test programs that run side by side apart. Tests in one process share
  // the name, which is why the file is removed around each of them.
  std::filesystem::path file = std::filesystem::temp_directory_path() /
                               ("flow-screens-" + std::to_string(::getpid()) + ".json");
  defaults::UserDefaults store{file};
  fakes::Generation generation;
  fakes::Settings settings;
  fakes::Analytics analytics;
  fakes::Catalogue catalogue;
  std::vector<std::shared_ptr<Held>> held;
  std::vector<bool> pickerCalls;
  uikit::Window window;
  TabBar* tabs = nullptr;
  uikit::NavigationController* navigation = nullptr;
  shell::AppScreens screens;
  std::shared_ptr<PreviewViewModel> previewModel;
  std::shared_ptr<ProcessingViewModel> processingModel;
};

QRect inView(QWidget* widget, QWidget* view) {
  // geometry() is relative to a widget's own parent. The subtitle is not a direct child of the
  // view, so it is mapped before it can be compared with the view's children.
  return QRect(widget->mapTo(view, QPoint(0, 0)), widget->size());
}

// --- the preview ---

TEST_F(FlowScreens, PreviewPlacesItsViewsAndItsMainButtonFollowsTheModel) {
  auto* screen = showPreview();
  QWidget* view = screen->view();
  const int width = view->width(), height = view->height();
  const QRect main = screen->mainButton()->geometry();
  const QRect pick = screen->pickImageButton()->geometry();
  // Both buttons are measured from the bottom: in a view 800 high, the main button's top is at 800
  // - 8 - 56 = 736 and the pick button's at 736 - 12 - 56 = 668.
  EXPECT_EQ(main, QRect(16, height - 8 - 56, width - 32, 56));
  EXPECT_EQ(pick, QRect(16, main.y() - 12 - 56, width - 32, 56));
  const QRect container = screen->videoContainerView()->geometry();
  const QRect subtitle = inView(screen->subtitleLabel(), view);
  EXPECT_EQ(container.y(), subtitle.y() + subtitle.height() + 16);
  // The container takes the space left over, from 16 below the subtitle to 40 above the pick
  // button, so it gives way when the buttons or the title grow.
  EXPECT_EQ(container.y() + container.height() + 40, pick.y());
  EXPECT_EQ(container.x(), 16);
  // The video: a square as wide as the container, on its centre; the heart 8 inside it.
  const QRect video = screen->videoVC()->view()->geometry();
  EXPECT_EQ(video.width(), container.width());
  EXPECT_EQ(video.height(), video.width());
  // QRect::center() rounds to whole pixels, so the centres of an odd and an even height may differ
  // by one.
  EXPECT_NEAR(video.center().y(), container.center().y(), 1);
  EXPECT_EQ(screen->soundView()->geometry(), video);
  EXPECT_EQ(screen->favoriteButton()->geometry().topLeft(), video.topLeft() + QPoint(8, 8));
  // box() is the square before it is turned; the turn is checked separately as an angle in
  // radians, 16 * pi / 180 = 0.27925, negative here.
  EXPECT_EQ(screen->selectedImageView()->box(), QRect(16, pick.y() - 12, 56, 56));
  EXPECT_EQ(screen->duetTag()->box().topLeft(), QPoint(16, pick.y() - 12));
  EXPECT_DOUBLE_EQ(screen->selectedImageView()->angle(), -0.2792526803190927);
  EXPECT_DOUBLE_EQ(screen->duetTag()->angle(), -0.2792526803190927);
  // Back to front: container, video, sound, pick, photo, tag, main, heart.
  std::vector<QWidget*> order;
  // Qt keeps child widgets in stacking order, the lowest first, so the list of children shows what
  // covers what. Children that are not widgets are left out.
  for (QObject* child : view->children())
    if (auto* widget = qobject_cast<QWidget*>(child)) order.push_back(widget);
  auto at = [&](QWidget* widget) { return std::find(order.begin(), order.end(), widget); };
  const std::vector<QWidget*> expected = {screen->videoContainerView(), screen->videoVC()->view(),
                                          screen->soundView(),          screen->pickImageButton(),
                                          screen->selectedImageView(),  screen->duetTag(),
                                          screen->mainButton(),         screen->favoriteButton()};
  // Only the order of neighbours in the list is checked, so other widgets may lie between them.
  for (size_t i = 1; i < expected.size(); ++i) EXPECT_LT(at(expected[i - 1]), at(expected[i]));

  EXPECT_FALSE(screen->mainButton()->isEnabled());
  // A click on the disabled button must not reach the model; the missing segue below shows that it
  // did not.
  screen->mainButton()->click();
  flow_test::settle();
  EXPECT_FALSE(previewModel->segueType.get().has_value());
  // The model's flag is set directly, without choosing a photo: what is tested is that the button
  // follows it in both directions.
  previewModel->isMainButtonEnable = true;
  flow_test::settle();
  EXPECT_TRUE(screen->mainButton()->isEnabled());
  previewModel->isMainButtonEnable = false;
  flow_test::settle();
  EXPECT_FALSE(screen->mainButton()->isEnabled());
}

// From a small phone to a large window the video stays between the title and the buttons (at
// 1200 x 950 a square as wide as the window covered the title and put the heart under it), its
// heart and sound control on it, everything inside the window.
TEST_F(FlowScreens, ThePreviewHoldsFromASmallPhoneToALargeWindow) {
  auto* screen = showPreview();
  for (QSize size : {QSize(320, 568), QSize(390, 844), QSize(1200, 950), QSize(1600, 1200)}) {
    SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()));
    window.resize(size);
    flow_test::settle();
    QWidget* view = screen->view();
    ASSERT_EQ(view->width(), size.width());  // below the navigation bar
    const QRect video = screen->videoVC()->view()->geometry();
    const QRect subtitle = inView(screen->subtitleLabel(), view);
    const QRect pick = screen->pickImageButton()->geometry();
    EXPECT_GT(video.width(), 0);
    EXPECT_EQ(video.width(), video.height());
    // QRect::bottom() is the last row inside, one less than top plus height, so the + 1 gives the
    // true edge. The same holds in the two checks that follow and for right() in later tests.
    EXPECT_GE(video.top(), subtitle.bottom() + 1) << "the video covers the title";
    EXPECT_LE(video.bottom() + 1, pick.top()) << "the video goes under the buttons";
    EXPECT_NEAR(video.center().x(), size.width() / 2, 1);
    EXPECT_TRUE(video.contains(screen->favoriteButton()->geometry()));
    EXPECT_EQ(screen->soundView()->geometry(), video);
    EXPECT_TRUE(view->rect().contains(screen->mainButton()->geometry()));
    // The snack bar, resting 50 above its host's bottom, stands just above the main button.
    EXPECT_EQ(screen->snack()->geometry().bottom() + 1 - 50,
              screen->mainButton()->geometry().top() - 8);
  }
  window.resize(390, 844);
  flow_test::settle();
}

// The video's wait: nothing at first, the spinner over the video from 300 ms on while no picture
// has come, and none once the first picture is there or the screen has gone.
TEST_F(FlowScreens, ThePreviewSpinsFrom300MillisecondsUntilItsVideoShows) {
  // Made before the screen, so that the spinner's delay is counted on this clock and passes only
  // when advance() is called.
  ui_test::ManualClock clock;
  auto* screen = showPreview();  // no film: no picture comes
  // Popping the screen may delete the indicator along with it. The QPointer turns null then, and
  // the wait below takes either a deleted or a stopped spinner as gone.
  QPointer<uikit::ActivityIndicator> spinner(screen->loadingIndicator());
  // The two steps lie on either side of the limit: 0.29 s is still too early, and 0.29 + 0.02 =
  // 0.31 s is past it.
  clock.advance(0.29);
  EXPECT_FALSE(spinner->isVisible());
  clock.advance(0.02);
  EXPECT_TRUE(spinner->isVisible());
  EXPECT_TRUE(spinner->isAnimating());
  EXPECT_EQ(spinner->geometry().center(), screen->videoVC()->view()->geometry().center());
  navigation->pop(false);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !spinner || !spinner->isAnimating(); }, 5000));

  // Counted from the push, not from the end of the slide: the square is black all through it.
  previewModel = PreviewViewModel::make(item(true, {}), {}, previewServices());
  auto* sliding = new PreviewViewController(previewModel, screens);
  // Animations are on for this one push and off again at once; the slide already begun goes on, as
  // the appearing state below confirms.
  uikit::Screen::setAnimationsEnabled(true);
  navigation->push(sliding, true);
  uikit::Screen::setAnimationsEnabled(false);
  EXPECT_EQ(sliding->appearance(), uikit::Screen::Appearance::appearing);
  // The manual clock passes the delay while the slide has yet to end in real time, so a count
  // begun at the end of the slide would show no spinner here.
  clock.advance(0.31);
  EXPECT_TRUE(sliding->loadingIndicator()->isVisible());
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return sliding->appearance() == uikit::Screen::Appearance::appeared; }, 5000));
  EXPECT_TRUE(sliding->loadingIndicator()->isAnimating());
  navigation->pop(false);
  flow_test::settle();

  const auto film = planningtest::cachesFolder().path() / "preview-spinner.mov";
  ASSERT_TRUE(testsupport::makeMovie(film, {.seconds = 2, .color = "testsrc"}));
  screen = showPreview(true, film);
  // The film loads in real time while the manual clock stands still, so the delay cannot run out
  // before the first picture is there. The player may not exist at first, hence the null check.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        auto* player = screen->videoVC()->mainPlayer();
        return player && !player->currentFrame().isNull();
      },
      20000));
  // Well past 0.3 s, yet the spinner stays hidden because the picture came before the delay had
  // passed.
  clock.advance(0.5);
  EXPECT_FALSE(screen->loadingIndicator()->isVisible());
  std::filesystem::remove(film);
}

TEST_F(FlowScreens, APhotoTapIsAPickTapButNotOutsideTheTurnedPhoto) {
  auto* screen = showPreview();
  previewModel->selectedImage = std::optional(planningtest::photo(30, 30));
  flow_test::settle();
  EXPECT_FALSE(screen->selectedImage().isNull());
  QWidget* view = screen->view();
  const QRect box = screen->selectedImageView()->box();
  // Sends the click where a real one would go: to the topmost child at that point, or to the view
  // itself where no child takes it. The point is mapped into the target's own coordinates.
  auto clickAt = [&](QPoint point) {
    QWidget* target = view->childAt(point);
    if (!target) target = view;
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(view, point));
    flow_test::settle();
  };
  clickAt(box.center());
  // One call, and false for a picture that is not a duet; comparing the whole vector checks the
  // count and the value together.
  EXPECT_EQ(pickerCalls, std::vector<bool>{false});
  // The box's top left corner is outside the photo turned by 16 degrees, and above the pick
  // button: nothing there takes the click.
  clickAt(box.topLeft() + QPoint(1, 1));
  // Still one: the corner lies inside box() but outside the turned photo, so the click there must
  // not open the picker.
  EXPECT_EQ(pickerCalls.size(), 1u);
  screen->pickImageButton()->click();
  flow_test::settle();
  EXPECT_EQ(pickerCalls.size(), 2u);
}

TEST_F(FlowScreens, TheSoundControlIsHiddenWithoutASongAndMuteReachesTheSongPlayer) {
  auto* silent = showPreview(false);
  EXPECT_FALSE(silent->soundView()->isVisible());
  navigation->pop(false);
  flow_test::settle();

  auto* screen = showPreview(true);
  ASSERT_TRUE(screen->soundView()->isVisible());
  // Both players are there although neither has anything to load, so muting can be checked without
  // a film or a song file.
  ASSERT_NE(screen->videoVC()->audioPlayer(), nullptr);
  ASSERT_NE(screen->videoVC()->mainPlayer(), nullptr);
  // A click on the video toggles the sound through the model.
  QTest::mouseClick(screen->soundView(), Qt::LeftButton, {}, screen->soundView()->rect().center());
  flow_test::settle();
  // The click changes the model first, and the new value comes back from it to the sound view, the
  // video controller and the song's player. The checks follow that path.
  EXPECT_TRUE(previewModel->isVideoMuted.get());
  EXPECT_TRUE(screen->soundView()->isVideoMuted);
  EXPECT_TRUE(screen->videoVC()->isAudioMuted);
  EXPECT_TRUE(screen->videoVC()->audioPlayer()->isMuted());
  // The same path without a click: a change made in the model alone must reach the views too.
  previewModel->isVideoMuted = false;
  flow_test::settle();
  EXPECT_FALSE(screen->soundView()->isVideoMuted);
  EXPECT_FALSE(screen->videoVC()->audioPlayer()->isMuted());
  // The video itself always plays silently; the song carries the sound.
  EXPECT_TRUE(screen->videoVC()->mainPlayer()->isMuted());
}

TEST_F(FlowScreens, EachPreviewSegueReachesTheNavigatorOrThePresenter) {
  auto* screen = showPreview();
  {
    // Each block sets a segue on the model by hand, so the screen's answer to it is tested without
    // a photo or face detection. The blocks share one preview and clear away what they opened
    // before the next begins.
    PreviewSegue segue;
    segue.kind = PreviewSegue::Kind::imagePicker;
    segue.imagePicker = intake::ImagePickerConfiguration::duet();
    previewModel->segueType = std::optional(segue);
    flow_test::settle();
    EXPECT_EQ(pickerCalls, std::vector<bool>{true});
  }
  {
    PreviewSegue segue;
    segue.kind = PreviewSegue::Kind::faceSelection;
    segue.faceSelection = std::make_shared<flow::FacesViewModel>(
        planning::SharingAnalytics{}, item(true), flow::FaceMode::custom(),
        planningtest::photo(8, 8), "id", facesEnvironment());
    previewModel->segueType = std::optional(segue);
    flow_test::settle();
    // The tab bar, the preview and the face selection.
    EXPECT_EQ(navigation->screens().size(), 3u);
    auto* faces = qobject_cast<flow::SelectFaceViewController*>(navigation->topScreen());
    ASSERT_NE(faces, nullptr);
    EXPECT_EQ(faces->viewModel(), segue.faceSelection);
    navigation->pop(false);
    flow_test::settle();
  }
  {
    // Not animated: the sheet is on screen at once (its panel slides in by itself).
    uikit::Screen::setAnimationsEnabled(true);
    PreviewSegue segue;
    segue.kind = PreviewSegue::Kind::selectQuality;
    segue.selectQuality = std::make_shared<flow::SelectQualityViewModel>(
        planning::ProcessingTimeCalculation{240, 5, true}, 1,
        flow::SelectQualityViewModel::Environment{[] { return false; }, [] { return false; },
                                                  [](const std::string& k) { return k; }});
    previewModel->segueType = std::optional(segue);
    // A single pass of the event loop instead of settle(): the sheet must be presented and count
    // as appeared by then, without waiting for its panel.
    QCoreApplication::processEvents();
    auto* sheet = qobject_cast<ui::BSViewController*>(screen->presentedScreen());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->appearance(), uikit::Screen::Appearance::appeared);
    auto* quality = qobject_cast<flow::SelectQualityViewController*>(sheet->childViewController());
    ASSERT_NE(quality, nullptr);
    // The delegate is held weakly, so it is locked for the comparison. The cast is needed because
    // the delegate part of the model may lie at another address than the model itself.
    EXPECT_EQ(quality->delegate.lock().get(),
              static_cast<flow::SelectQualityViewControllerDelegate*>(previewModel.get()));
    // Turned off before the tap so that the sheet's dismissal does not need a full animation; the
    // short settle is then enough for it to go.
    uikit::Screen::setAnimationsEnabled(false);
    sheet->topViewTap();
    flow_test::settle(200);
    EXPECT_EQ(screen->presentedScreen(), nullptr);
  }
  {
    PreviewSegue segue;
    segue.kind = PreviewSegue::Kind::processing;
    segue.processing =
        ProcessingViewModel::make(record(1, planningtest::photo(8, 8)), processingServices());
    previewModel->segueType = std::optional(segue);
    flow_test::settle();
    auto* processing = qobject_cast<ProcessingViewController*>(navigation->topScreen());
    ASSERT_NE(processing, nullptr);
    EXPECT_EQ(processing->viewModel(), segue.processing);
  }
}

// --- processing ---

// Centred in the view, but never above the close button's bottom: a photo as high as the space
// left would otherwise lie under the button.
TEST_F(FlowScreens, ThePictureAreaKeepsThePhotosRatioCentredInTheView) {
  // A photo and the frame it should get. The frame fits inside the 358 left between margins of 16
  // and the 784 below the button, whichever limit is met first.
  struct Case {
    QSizeF photo;
    QRectF expected;
  };
  // 390 x 844 under a close button ending at 60: A = 784.
  const Case cases[] = {
      {{400, 200}, {16, (844 - 179) / 2.0, 358, 179}},   // wide: the full width
      {{100, 1000}, {(390 - 78.4) / 2, 60, 78.4, 784}},  // tall: limited by A
      {{358, 784}, {16, 60, 358, 784}},                  // exactly both
  };
  for (const auto& c : cases) {
    const QRectF frame = ProcessingViewController::pictureFrame({390, 844}, 60, 0, c.photo);
    EXPECT_NEAR(frame.x(), c.expected.x(), 1e-6) << c.photo.width();
    EXPECT_NEAR(frame.y(), c.expected.y(), 1e-6) << c.photo.width();
    EXPECT_NEAR(frame.width(), c.expected.width(), 1e-6) << c.photo.width();
    EXPECT_NEAR(frame.height(), c.expected.height(), 1e-6) << c.photo.width();
  }
  // Now through the real screen: a photo ten times as high as it is wide fills the height left, so
  // its width has to be a tenth of that. The tolerance of 1 allows for whole pixels.
  auto* screen = showProcessing(1, planningtest::photo(40, 400));
  const QRect close = screen->closeButton()->geometry();
  EXPECT_EQ(close.topLeft(), QPoint(16, 16));
  const QRect container = screen->containerView()->geometry();
  const double available = 844 - (close.y() + close.height());
  EXPECT_NEAR(container.height(), available, 1);
  EXPECT_NEAR(container.width(), available / 10, 1);
  EXPECT_NEAR(container.center().x(), 195, 1);
  EXPECT_EQ(container.y(), close.y() + close.height());
  // The circle 64 x 64 at the bottom right, the card at the left.
  EXPECT_EQ(screen->progressView()->geometry(), QRect(390 - 16 - 64, 844 - 8 - 64, 64, 64));
  EXPECT_EQ(screen->generatingView()->geometry().x(), 16);
  EXPECT_LE(screen->generatingView()->geometry().right() + 1 + 8,
            screen->progressView()->geometry().x());
}

// The pill and the card are one line each: their texts, icons included, fit a phone-wide screen.
TEST_F(FlowScreens, ProcessingTextsFitTheirPlacesOnAPhoneWideScreen) {
  auto* screen = showProcessing(1);
  // The narrower width is where a long text would be cut first; the window is resized under the
  // same screen, so the layout has to follow as well.
  for (int width : {390, 320}) {
    SCOPED_TRACE(width);
    window.resize(width, 844);
    flow_test::settle();
    auto* pill = screen->warningView();
    auto* text = pill->titleLabel();
    // The text is measured with the label's own font, so a change of font or wording that no
    // longer fits is caught here.
    EXPECT_LE(QFontMetrics(text->font()).horizontalAdvance(text->text()), text->width());
    EXPECT_LE(pill->geometry().right(), width - 16);
    auto* card = screen->generatingView();
    // sizeHint() is the width the row would like, icons and spacing included; a hint wider than
    // the card means that something is squeezed or cut.
    EXPECT_LE(card->hStackView()->sizeHint().width(), card->width());
    EXPECT_LE(card->titleLabel()->sizeHint().width(), card->width());
  }
  window.resize(390, 844);
  flow_test::settle();
}

TEST_F(FlowScreens, ProcessingShowsTheTruncatedPercentageAndTheFaceCount) {
  auto* screen = showProcessing(3);
  const QString format = ui::localized("processingProgress");
  // The format takes the face being worked on and then the number of faces. The count starts at 1,
  // before any progress has been reported.
  EXPECT_EQ(screen->generatingView()->titleLabel()->text(), flow::formatted(format, {"1", "3"}));
  struct Case {
    double progress;
    const char* text;
  };
  // The percentage is cut and not rounded: 0.999 is 99.9 percent and shows as 99%, so 100% appears
  // only when the progress is really 1.
  for (const Case c : {Case{0.5, "50%"}, Case{0.999, "99%"}, Case{1.0, "100%"}}) {
    processingModel->currentProgress = c.progress;
    flow_test::settle();
    EXPECT_EQ(screen->progressView()->label()->text(), c.text);
  }
  // Only the first number moves; the second comes from the three crops in the record and stays.
  processingModel->currentGeneratingFaceCount = 2;
  flow_test::settle();
  EXPECT_EQ(screen->generatingView()->titleLabel()->text(), flow::formatted(format, {"2", "3"}));

  navigation->pop(false);
  flow_test::settle();
  auto* single = showProcessing(1);
  EXPECT_EQ(single->generatingView()->titleLabel()->text(), flow::formatted(format, {"1", "1"}));
}

TEST_F(FlowScreens, StopCancelsBeforeThePopAndContinueLeavesTheGenerationRunning) {
  // Continue goes first. The generation it leaves running does not disturb the second round,
  // because generationCancelled() looks at the newest one, and TearDown cancels the rest.
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop" : "continue");
    auto* screen = showProcessing(1);
    ASSERT_FALSE(generationCancelled());
    // Set on the model in place of a tap on the close button; the screen answers with the sheet.
    processingModel->segue = std::optional(ProcessingViewModel::SegueType::close);
    flow_test::settle();
    auto* sheet = qobject_cast<uikit::AlertController*>(screen->presentedScreen());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->preferredStyle(), uikit::AlertController::Style::actionSheet);
    EXPECT_FALSE(sheet->title().has_value());
    EXPECT_EQ(sheet->message(), ui::localized("processingAlertCloseTitle"));
    ASSERT_EQ(sheet->actions().size(), 2u);
    EXPECT_EQ(sheet->actions()[0].title, ui::localized("processingAlertCloseStopButtonTitle"));
    EXPECT_EQ(sheet->actions()[0].style, uikit::AlertController::Action::Style::destructive);
    // Set after the screen is up, and the old answer cleared, so what the tab bar records belongs
    // to this round. The pop at the end of the Continue round makes the bar appear too and leaves
    // an answer behind.
    tabs->cancelled = [this] { return generationCancelled(); };
    tabs->cancelledWhenShown.reset();
    // The actions were checked above: the first is the destructive Stop, the second leaves the
    // generation alone.
    sheet->trigger(stop ? 0 : 1);
    // The sheet goes, and with Stop the processing screen after it.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !screen->presentedScreen() && (!stop || navigation->topScreen() == tabs); },
        10000));
    EXPECT_EQ(screen->presentedScreen(), nullptr);
    if (stop) {
      EXPECT_TRUE(generationCancelled());
      EXPECT_EQ(navigation->topScreen(), tabs);
      // The bar asked the question as it came into view. True means that the generation was
      // cancelled before the pop; popping first would have recorded false.
      EXPECT_EQ(tabs->cancelledWhenShown, std::optional<bool>(true));
    } else {
      EXPECT_FALSE(generationCancelled());
      EXPECT_EQ(navigation->topScreen(), screen);
      // With Continue the processing screen is still on top, so it is taken off by hand to give
      // the next round the tab bar to start from.
      navigation->pop(false);
      flow_test::settle();
    }
  }
}

// The failure's word, and its OK back to where the photo was chosen: the preview, with its song
// and photo, past the face selection; without a preview, the screen below.
TEST_F(FlowScreens, AFailureSaysWhyAndGoesBackToThePreview) {
  for (bool fromPreview : {true, false}) {
    SCOPED_TRACE(fromPreview ? "from the preview" : "from the tab bar");
    PreviewViewController* preview = nullptr;
    if (fromPreview) {
      preview = showPreview();
      // A plain screen stands in for the face selection. With it between the two, going back one
      // step would end here and not at the preview, so the test can tell the difference.
      navigation->push(new uikit::Screen, false);  // the face selection
      flow_test::settle();
    }
    auto* screen = showProcessing(2);
    // The failure is set on the model directly; the generation under it is still held, so the
    // alert comes from this message and from nothing else.
    processingModel->failureMessage = std::optional<std::string>("No face was found");
    flow_test::settle();
    auto* alert = qobject_cast<uikit::AlertController*>(screen->presentedScreen());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->message(), QString("No face was found"));
    // One action only: after a failure there is nothing to choose, and triggering it is what leads
    // back.
    ASSERT_EQ(alert->actions().size(), 1u);
    alert->trigger(0);
    flow_test::settle(100);
    if (fromPreview)
      EXPECT_EQ(navigation->topScreen(), preview);
    else
      EXPECT_EQ(navigation->topScreen(), tabs);
    // Takes the preview and the plain screen off as well, so the second round has processing
    // directly above the tab bar.
    navigation->popToRoot(false);
    flow_test::settle();
  }
}

}  // namespace
