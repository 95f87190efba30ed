// The result screen and its share sheet on fakes: the save outcomes, the targets and their
// outcomes, the timing of the closing sheet, the frame's place and the navigation.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>

#include "foundation/Print.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Player.h"
#include "platform/ui/Resources.h"
#include "sharing/ParticleViewController.h"
#include "sharing/ShareChildViewController.h"
#include "sharing/ShareSheet.h"
#include "sharing/ShareSheetItemCell.h"
#include "sharing/ShareViewController.h"
#include "sharing/models/PhotoLibrarySaving.h"
#include "sharing/models/Sharers.h"
#include "shell/Tabs.h"
#include "shell/models/SceneLifecycle.h"
#include "tests/sharing/SharingFakes.h"
#include "tests/support/MovieFixtures.h"
#include "tests/ui/ManualClock.h"
#include "ui/BottomSheet.h"
#include "ui/Palette.h"
#include "ui/ViewHelpers.h"

namespace fs = std::filesystem;
using namespace sharing;
using Name = ShareSheetViewModel::Name;

namespace {

// Returns whether the file was made, and callers assert on it. Films of different colours differ
// in content, which the gallery saver test needs to tell "another film" from "the same film
// again".
bool makeShortMovie(const fs::path& path, const std::string& color = "red") {
  testsupport::MovieRecipe recipe;
  recipe.seconds = 0.2;
  recipe.container = "mp4";
  recipe.color = color;
  return testsupport::makeMovie(path, recipe);
}

// One opaque black pixel: the film operation in makeModel needs an image to be built, and the
// tests do not look at what it shows.
graphics::Image pixel() {
  return graphics::Image(
      graphics::Bitmap::makeBGRA(cv::Mat(1, 1, CV_8UC4, cv::Scalar(0, 0, 0, 255)), false));
}

// A save whose end the test hands over (the screen asks from a worker thread).
class FakeSaver : public VideoSaving {
 public:
  // Keeps the completion and returns without calling it, so the save stays under way until finish.
  // The film, the name and the completion are stored under one lock, so whoever sees hasPending
  // return true also finds the film and the name recorded.
  void saveVideo(const fs::path& movie, const std::string& name,
                 std::function<void(LibrarySave)> completion) override {
    std::lock_guard lock(mutex_);
    movies.push_back(movie);
    names.push_back(name);
    pending_ = std::move(completion);
  }
  // Polled from the test's thread while the worker may be inside saveVideo, hence the lock even
  // for a plain read.
  bool hasPending() {
    std::lock_guard lock(mutex_);
    return bool(pending_);
  }
  // Call it only once hasPending is true: with nothing pending the empty std::function would throw
  // std::bad_function_call. The completion is taken out under the lock but called outside it,
  // because a completion that came back into this saver would otherwise wait for a mutex its own
  // thread holds.
  void finish(LibrarySave result) {
    std::function<void(LibrarySave)> completion;
    {
      std::lock_guard lock(mutex_);
      completion = std::exchange(pending_, nullptr);
    }
    completion(std::move(result));
  }
  // Read by the tests without the lock, which works because they first wait for hasPending; by
  // then the worker's write is complete. Entries add up over the cases of one test, so the tests
  // look at back().
  std::vector<fs::path> movies;
  std::vector<std::string> names;

 private:
  std::mutex mutex_;
  std::function<void(LibrarySave)> pending_;
};

// A sharer whose end the test decides.
class FakeSharer : public Shareable {
 public:
  // Holds the completion back, so a test can look at the sheet while the share is still under way.
  // A second call replaces the first completion, which is then never called.
  void share(ShareCompletion completion) override {
    ++calls;
    pending = std::move(completion);
  }
  // Takes the completion out before calling it, so a second finish, or one before any share, does
  // nothing. No failure (std::nullopt) means the share succeeded.
  void finish(std::optional<ShareFailure> failure) {
    if (auto completion = std::exchange(pending, nullptr)) completion(std::move(failure));
  }
  int calls = 0;
  ShareCompletion pending;
};

// Makes a new FakeSharer for each request, whatever the target, and records the target and the
// presenter. The test drives the newest one through `last`, which also keeps it alive when the
// sheet lets go of it.
class FakeSharers : public SharerMaking {
 public:
  std::shared_ptr<Shareable> makeSharer(Name target, const ShareSheetViewModel&,
                                        std::any presenter) override {
    made.push_back(target);
    // std::any_cast matches the exact type: a presenter stored as a pointer to a subclass would
    // throw std::bad_any_cast here instead of being recorded.
    presenters.push_back(std::any_cast<uikit::Screen*>(presenter));
    last = std::make_shared<FakeSharer>();
    return last;
  }
  std::vector<Name> made;
  std::vector<uikit::Screen*> presenters;
  std::shared_ptr<FakeSharer> last;
};

struct FakeReview : ReviewRequesting {
  void requestReview() override { ++requests; }
  int requests = 0;
};

// Every fake the two screens take, a phone-sized window and a clock moved by hand.
class ShareScreensTest : public ::testing::Test {
 protected:
  // If the film cannot be made, the fatal assertion ends SetUp before the library and the services
  // exist; GoogleTest then skips the test body but still runs TearDown, which therefore has to
  // cope with a half-built fixture.
  void SetUp() override {
    uikit::Screen::setAnimationsEnabled(false);
    // A random suffix gives each test a folder of its own, so test processes running side by side
    // do not meet in the same library, and TearDown can remove the whole tree.
    root =
        fs::temp_directory_path() / ("vivi-sharescreens-" + std::to_string(std::random_device()()));
    fs::create_directories(root / "library");
    film = root / "film.mp4";
    ASSERT_TRUE(makeShortMovie(film));
    library = std::make_unique<photos::PhotoLibrary>(root / "library");
    // The services are wired to the fixture's own fakes, so what the screens do can be read back
    // from these members. The text lookup runs anew for each key, which lets a test change `texts`
    // after SetUp; a key that is not in the map comes back as its own text, such as
    // "shareShareVideo" for the sheet's title.
    services = std::shared_ptr<ShareScreenServices>(new ShareScreenServices{
        analytics, settings, opener, shortVideo, *library, saver, sharers, notifications,
        [this](const std::string& key) {
          auto found = texts.find(key);
          return found == texts.end() ? key : found->second;
        },
        &review});
    foundation::setPrintSink([this](const std::string& line) { printed.push_back(line); });
    window.resize(390, 844);
  }
  // The order matters. The print sink captures this fixture and has to go before the fixture does;
  // the screens are dropped and the main loop emptied while the fakes they use still exist; the
  // animation switch is static, so it is turned back on for tests outside this fixture; the files
  // go last.
  void TearDown() override {
    foundation::setPrintSink({});
    window.setRootScreen(nullptr);
    dispatch::MainLoop::pump();
    uikit::Screen::setAnimationsEnabled(true);
    fs::remove_all(root);
  }

  // `size` is the film's full-body size; std::nullopt gives a film without one, which the screen
  // frames as a square. The main loop is pumped before returning, so work queued while the model
  // is made has run by the time a screen gets it.
  std::shared_ptr<ShareViewModel> makeModel(std::optional<graphics::Size> size = graphics::Size{
                                                720, 1280}) {
    planning::ProcessingInfo info{
        planning::VideoGenerationInfo::make(planning::ProcessOperationType::film({}), pixel(), {}),
        0,
        {},
        planning::ShareFromScreenType::gifs,
        nullptr,
        {{"song", std::string("happy_birthday")}}};
    // The title ends up in the name the film is saved under; the save test checks it there.
    info.title = "Happy birthday";
    // One face with one crop, and index 0 marked as used: with a single face, close() leaves
    // without asking a question first, which the closing test depends on.
    info.videoGenerationInfo.facesInfo.arrayOfCropInfo.resize(1);
    info.videoGenerationInfo.facesInfo.arrayOfShouldUsedIndexes = {0};
    std::vector<face::VideoModel> videos{
        face::VideoModel(face::VideoModel::ModelType::fullbody, size, film.string())};
    auto model = ShareViewModel::make(videos, info, ShareFromScreenType::gifs, {analytics, true});
    dispatch::MainLoop::pump();
    return model;
  }

  // The result screen on top of a navigation stack over `below`, shown in the window; `made` sees
  // the screen before it loads.
  ShareViewController* showResult(std::vector<uikit::Screen*> below = {},
                                  std::optional<graphics::Size> size = graphics::Size{720, 1280},
                                  const std::function<void(ShareViewController&)>& made = {}) {
    auto* screen = new ShareViewController(services, hooks);
    screen->viewModel = makeModel(size);
    if (made) made(*screen);
    navigation = new uikit::NavigationController;
    // `below` is the function's own copy, so the caller's list keeps its length. The result screen
    // goes in last and is therefore the top of the stack.
    below.push_back(screen);
    navigation->setScreens(below, false);
    window.setRootScreen(navigation);
    window.show();
    settle();
    return screen;
  }

  // A sheet for a saved film, presented over a plain screen in the window.
  ShareChildViewController* showSheet() {
    // A new plain screen becomes the window's root at each call, so a second sheet in the same
    // test starts without anything left presented from the first.
    host = new uikit::Screen;
    window.setRootScreen(host);
    window.show();
    auto* child = SheetWithTitlesChildViewController::make<ShareChildViewController>(
        photos::AssetPlaceholder{"film.mp4"}, film,
        SharingAnalytics{{"song", std::string("happy_birthday")}}, &snackModel, services);
    sheet = new ui::BSViewController(child);
    // EXPECT rather than ASSERT: a fatal assertion may only stand in a function returning void,
    // and this one returns the sheet's child.
    EXPECT_TRUE(host->present(sheet, false));
    settle();
    return child;
  }

  // Qt's events and the main loop are two queues, and work in one can post to the other, so they
  // take turns for four rounds. The number is fixed: a longer chain needs another settle() or
  // runUntil, as for work done on a worker thread. It does not move the manual clock either, so
  // delays need clock.advance.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      QCoreApplication::processEvents();
      dispatch::MainLoop::pump();
    }
  }

  // The names in the order they were sent, so that comparing the whole list catches missing, extra
  // and reordered events alike.
  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    for (const auto& [name, properties] : analytics.events) names.push_back(name);
    return names;
  }

  // Members are destroyed in reverse order: the window, declared after the fakes, the services and
  // the snack model, goes before them. Keep anything the screens use above the window.
  fs::path root, film;
  fakes::Analytics analytics;
  fakes::Settings settings;
  sharingfakes::URLOpener opener;
  sharingfakes::ShortVideoSharing shortVideo;
  std::unique_ptr<photos::PhotoLibrary> library;
  FakeSaver saver;
  FakeSharers sharers;
  FakeReview review;
  dispatch::NotificationCenter notifications;
  std::map<std::string, std::string> texts{{"shareError", "Something went wrong"},
                                           {"shareOurHashtag", "Tag us "},
                                           {"shareGrumpySnack", "Thanks, noted"},
                                           {"shareExclamSnack", "Thanks for telling us"}};
  std::shared_ptr<ShareScreenServices> services;
  shell::AppScreens hooks;
  std::vector<std::string> printed;
  ui_test::ManualClock clock;
  ui::SnackBarViewModel snackModel;
  uikit::Window window;
  // These three point at what showResult or showSheet built last. The next call overwrites them
  // and dropping the root screen does not reset them, so use them only after the matching show
  // call.
  uikit::NavigationController* navigation = nullptr;
  uikit::Screen* host = nullptr;
  ui::BSViewController* sheet = nullptr;
};

// A plain search for part of a line, so a test can look for the reason inside a message without
// fixing its full wording. No lines at all gives false.
bool printedLineContaining(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& line : lines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// --- the result screen ---

// The frame fills the width less 16 on each side, centred in the space above the bottom 122; a
// frame that would then reach under the command row (a tall film, a wide window) is made as high
// as fits above it and centred across, so the whole film stays in sight.
TEST(ShareViewControllerPlacement, FramesFitTheFreeSpaceCentred) {
  // The expected width and top are written as sums, to show where each number comes from. With no
  // full-body size the film counts as square.
  struct Case {
    const char* name;
    std::optional<graphics::Size> fullbodySize;
    double viewWidth, scrollHeight;
    double width, top;
  } cases[] = {
      // 358 x 201: centred in the space above the bottom 122.
      {"shorter", graphics::Size{1280, 720}, 390, 836, 358, (836 - 358 * 720.0 / 1280 - 122) / 2},
      // no full-body size: square.
      {"square", std::nullopt, 390, 836, 358, (836 - 358 - 122) / 2.0},
      // 358 wide it would be 636 high: 700 - 122 - 2 x 56 high instead, ending above the row.
      {"taller", graphics::Size{720, 1280}, 390, 700, (700 - 122 - 112) * 720.0 / 1280, 56},
      // A wide window: a square as high as fits, in the middle.
      {"square in a wide window", std::nullopt, 1200, 942, 942 - 122 - 112, 56},
  };
  for (const auto& c : cases) {
    face::VideoModel video(face::VideoModel::ModelType::simple, c.fullbodySize, "/tmp/a.mp4");
    double ratio = ShareViewController::ratio(video);
    // The width is settled first and the placement is computed from it. For "taller", 358 wide
    // would be about 636 high, more than the 700 - 122 = 578 free; so it becomes 700 - 122 - 112 =
    // 466 high and 262.125 wide, with top (578 - 466) / 2 = 56 and left (390 - 262.125) / 2, about
    // 63.9.
    const double width = ShareViewController::frameWidth(c.viewWidth, ratio, c.scrollHeight);
    EXPECT_NEAR(width, c.width, 1e-9) << c.name;
    auto placement =
        ShareViewController::contentPlacement(width, ratio, c.scrollHeight, 0, c.viewWidth);
    EXPECT_NEAR(placement.top, c.top, 1e-9) << c.name;
    EXPECT_NEAR(placement.left, (c.viewWidth - c.width) / 2, 1e-9) << c.name;
    EXPECT_NEAR(placement.right, placement.left, 1e-9) << c.name;
    EXPECT_EQ(placement.bottom, 122) << c.name;
    // The offset passed in is 0 and comes back as -16 for each shape of film.
    EXPECT_EQ(placement.offsetY, -16) << c.name;
  }
  // An offset scrolled further up than -16 is kept.
  EXPECT_EQ(ShareViewController::contentPlacement(358, 1, 836, -40, 390).offsetY, -40);
}

// From a small phone to a large window the whole film is in sight above the command row, and
// the buttons inside the window (at 1200 x 950 a square film as wide as the window went off its
// bottom).
TEST_F(ShareScreensTest, TheFilmStaysInSightFromASmallPhoneToALargeWindow) {
  auto* screen = showResult({}, std::nullopt);
  // One screen goes through all four sizes, so this covers laying out again after a resize and not
  // just the first layout.
  for (QSize size : {QSize(320, 568), QSize(390, 844), QSize(1200, 950), QSize(1600, 1200)}) {
    SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()));
    window.resize(size);
    settle();
    QWidget* page = screen->view();
    // The checks below compare with the page, so they would mean nothing if the resize had not
    // reached it.
    ASSERT_EQ(page->size(), size);
    // The film's view is mapped into the page's coordinates before it is compared with the command
    // row and the button.
    const QRect film(screen->contentView()->mapTo(page, QPoint(0, 0)),
                     screen->contentView()->size());
    const QRect row = screen->commandVC->view()->geometry();
    EXPECT_GT(film.width(), 0);
    EXPECT_GE(film.top(), 16);
    // QRect::bottom() is the last row inside the rectangle, one less than top + height; adding 1
    // gives the true lower edge, which may touch the row's top but not pass it.
    EXPECT_LE(film.bottom() + 1, row.top()) << "the film goes under the command row";
    // One pixel of tolerance, because the centre of a QRect is a whole number and gets rounded.
    EXPECT_NEAR(film.center().x(), size.width() / 2, 1);
    EXPECT_TRUE(page->rect().contains(screen->stackButton()->geometry()));
  }
}

// Fixes the layout at 390 x 844 from the bottom up: 8 free, the buttons, the command row of 122
// directly on top of them, and the film as a square of 358 above.
TEST_F(ShareScreensTest, TheScreenIsLaidOutOverThePhonesConstraints) {
  auto* screen = showResult({}, std::nullopt);
  QWidget* page = screen->view();
  ASSERT_EQ(page->size(), QSize(390, 844));
  EXPECT_EQ(screen->contentView()->width(), 390 - 32);
  EXPECT_EQ(screen->contentView()->height(), 390 - 32);  // square without a full-body size
  QRect row = screen->commandVC->view()->geometry();
  QRect buttons = screen->stackButton()->geometry();
  EXPECT_EQ(row.height(), 122);
  EXPECT_EQ(row.bottom() + 1, buttons.top());
  EXPECT_EQ(buttons.bottom() + 1, 844 - 8);
  EXPECT_EQ(buttons.left(), 16);
  EXPECT_EQ(buttons.width(), 390 - 32);
  EXPECT_EQ(screen->closeButton()->geometry().topLeft(), QPoint(16, 16));
  // The bar rests 50 above the host's bottom: just above the main button, not over it.
  EXPECT_EQ(screen->snack()->geometry(), QRect(0, buttons.top() - 8 + 50 - 250, 390, 250));
  // Pinching does nothing: both limits are the default scale once the screen has appeared.
  EXPECT_EQ(screen->minimumZoomScale(), screen->defaultScale);
  EXPECT_EQ(screen->maximumZoomScale(), screen->defaultScale);
  EXPECT_EQ(screen->videoVC->mainURL, QUrl::fromLocalFile(QString::fromStdString(film.string())));
  // The event may come in after the screen has settled, so the test waits for the first one before
  // reading front(), which must not be called on an empty list.
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return !analytics.events.empty(); }));
  EXPECT_EQ(eventNames().front(), "screen_viewed");
}

TEST_F(ShareScreensTest, EachSaveOutcomeEndsInItsOwnSheetOrSnack) {
  // With neither sheet expected, the outcome has to end in the snack. `printedPart` is set where
  // the outcome carries a reason, which must then reach the log.
  struct Case {
    const char* name;
    LibrarySave result;
    bool shareSheet, accessSheet;
    std::optional<std::string> printedPart;
  } cases[] = {
      {"saved",
       {LibrarySave::Outcome::saved, photos::AssetPlaceholder{"film.mp4"}, ""},
       true,
       false,
       std::nullopt},
      {"no access",
       {LibrarySave::Outcome::noAccess, std::nullopt, "read-only folder"},
       false,
       true,
       "read-only folder"},
      {"disk full",
       {LibrarySave::Outcome::failed, std::nullopt, "No space left on device"},
       false,
       false,
       "No space left on device"},
      {"no asset",
       {LibrarySave::Outcome::savedWithoutPlaceholder, std::nullopt, ""},
       false,
       false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Counts the access sheets by its length. The hook is set before showResult, because that is
    // where the hooks are handed to the screen.
    std::vector<int> sheetsMade;
    hooks.makePhotoAccessSheet = [&sheetsMade](std::function<void()>) {
      sheetsMade.push_back(1);
      return new ui::BSChildViewController;
    };
    printed.clear();
    // The fakes live for the whole test while the expected events are compared as a complete list,
    // so each case starts with an empty one.
    analytics.events.clear();
    auto* screen = showResult();
    screen->tapMain();
    settle();
    // The request comes from a worker thread, which settle() does not wait for.
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return saver.hasPending(); })) << c.name;
    EXPECT_EQ(saver.movies.back(), film) << c.name;
    // The expected name is built with savedFilmName itself; here it matters that the title and the
    // film's time are passed on, while the format is checked in the SavedFilmName test.
    EXPECT_EQ(saver.names.back(), savedFilmName("Happy birthday", filmMadeAt(film))) << c.name;
    EXPECT_NE(screen->spinner, nullptr) << c.name;
    saver.finish(c.result);
    settle();
    // The spinner counts as gone when the pointer is null and also when the object remains but no
    // longer has a parent screen.
    EXPECT_EQ(screen->spinner ? screen->spinner->parentScreen() : nullptr, nullptr) << c.name;
    // The access sheet also sits in a BSViewController, so that cast alone cannot tell the two
    // sheets apart; the type of the child inside decides. qobject_cast gives null for a null
    // pointer, so "nothing presented" needs no case of its own.
    auto* presented = qobject_cast<ui::BSViewController*>(screen->presentedScreen());
    bool isShareSheet =
        presented && qobject_cast<ShareChildViewController*>(presented->childViewController());
    EXPECT_EQ(isShareSheet, c.shareSheet) << c.name;
    EXPECT_EQ(!sheetsMade.empty(), c.accessSheet) << c.name;
    bool snack = !c.shareSheet && !c.accessSheet;
    EXPECT_EQ(screen->snackModel->model().isShown, snack) << c.name;
    if (snack) {
      EXPECT_EQ(screen->snackModel->model().text, "Something went wrong") << c.name;
    }
    if (c.printedPart) {
      EXPECT_TRUE(printedLineContaining(printed, *c.printedPart)) << c.name;
    }
    // The flag that brought up the access sheet is down again once it shows.
    EXPECT_FALSE(screen->snackModel->authModel().isAuthGalleryControllerShow) << c.name;
    // Each outcome sends the first two events, but only a save that brings up the share sheet adds
    // "tap_share" and "end_saving", in this order.
    std::vector<std::string> expected = {"screen_viewed", "tap_save"};
    if (c.shareSheet) expected = {"screen_viewed", "tap_save", "tap_share", "end_saving"};
    EXPECT_EQ(eventNames(), expected) << c.name;
    window.setRootScreen(nullptr);
    settle();
  }
}

// A shown text stays in sight for its two seconds (a show publishes its text, not shown yet,
// then the bar: the first fade-out took the host away after 0.6 s), above the main button; so
// does one handed to the screen before it appeared (the live screen's word that the camera
// stopped), from its appearance.
TEST_F(ShareScreensTest, ASnackStaysInSightForItsTwoSecondsAboveTheMainButton) {
  for (const bool beforeItAppeared : {false, true}) {
    SCOPED_TRACE(beforeItAppeared ? "handed over before the screen appeared" : "shown on it");
    const QString text = "Thanks! We will show you fewer videos like this";
    auto* screen = showResult({}, graphics::Size{720, 1280}, [&](ShareViewController& made) {
      // This runs before the screen is in the window, so the text has to wait on the screen until
      // it appears.
      if (beforeItAppeared) made.noticeWhenShown = text;
    });
    if (!beforeItAppeared) {
      clock.advance(1);  // the empty host's fade at load
      screen->snackModel->show(text);
    }
    EXPECT_EQ(screen->snackModel->model().text, text);
    // 1.5 s lies within the two seconds, so the bar must be shown and fully opaque. The further
    // 1.2 s below makes 2.7 s, which leaves 0.7 s after the two seconds for the fade-out to
    // finish.
    clock.advance(1.5);
    EXPECT_TRUE(screen->snackModel->model().isShown);
    EXPECT_DOUBLE_EQ(ui::alpha(screen->snack()), 1.0);
    const QRect bar(screen->snack()->bar()->mapTo(screen->view(), QPoint(0, 0)),
                    screen->snack()->bar()->size());
    EXPECT_LE(bar.bottom() + 1, screen->stackButton()->geometry().top());
    clock.advance(1.2);
    EXPECT_FALSE(screen->snackModel->model().isShown);
    EXPECT_DOUBLE_EQ(ui::alpha(screen->snack()), 0.0);
  }
}

// Covers the way from a failed hand-over to the user and the log: the snack, a single
// "end_sharing" event with status false, and a printed line.
TEST_F(ShareScreensTest, AFailedPostToThePhotoNetworkShowsTheErrorSnack) {
  auto* screen = showResult();
  // Nothing on this desktop takes the photo network's URL.
  screen->viewModel->shareToInstagram();
  // The condition also runs Qt's events at each check, so work queued there goes on while the test
  // waits.
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] {
    QCoreApplication::processEvents();
    return screen->snackModel->model().isShown;
  }));
  EXPECT_EQ(screen->snackModel->model().text, "Something went wrong");
  auto ends = sharingfakes::eventsNamed(analytics, "end_sharing");
  // Fatal, because ends[0] is read next.
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]["status"], false);
  EXPECT_TRUE(printedLineContaining(printed, "Posting to the photo network failed"));
}

// Makes route public and takes over the constructors, so the test can send the screen to a
// destination directly, without going through the model's questions.
class RoutingShareViewController : public ShareViewController {
 public:
  using ShareViewController::route;
  using ShareViewController::ShareViewController;
};

// The raised index has to be kept in the model: if only the copy handed on were raised, both
// generations would get 1. Here they get 1 and then 2, and the model ends at 2.
TEST_F(ShareScreensTest, ANewGenerationRaisesTheModelsOwnScreenIndexEachTime) {
  std::vector<planning::ProcessingInfo> handed;
  hooks.makeProcessingOf = [&handed](planning::ProcessingInfo info) {
    handed.push_back(info);
    return new uikit::Screen;
  };
  // Built by hand instead of with showResult, which makes a plain ShareViewController whose route
  // cannot be called from here.
  auto* screen = new RoutingShareViewController(services, hooks);
  screen->viewModel = makeModel();
  navigation = new uikit::NavigationController(screen);
  window.setRootScreen(navigation);
  window.show();
  settle();
  // Changed after the screen is up: the hand-over has to read the model's analytics properties at
  // that moment, not as they were when the screen loaded.
  screen->viewModel->sharingAnalytics["variant"] = std::string("second");
  screen->route(ShareViewModel::Destination::processingView);
  settle();
  screen->route(ShareViewModel::Destination::processingView);
  settle();
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0].screenIndex, 1);
  EXPECT_EQ(handed[1].screenIndex, 2);
  EXPECT_EQ(screen->viewModel->processingInfo.screenIndex, 2);
  EXPECT_EQ(sharingfakes::property<std::string>(handed[1].sharingAnalytics, "variant"), "second");
  // The result screen plus one new screen for each of the two routes.
  EXPECT_EQ(navigation->screens().size(), 3u);
}

TEST_F(ShareScreensTest, AnAskedSegueGoesOnOnlyOnThePositiveAction) {
  std::vector<planning::ProcessingInfo> handed;
  hooks.makeProcessingOf = [&handed](planning::ProcessingInfo info) {
    handed.push_back(info);
    return new uikit::Screen;
  };
  auto* screen = showResult({new shell::DefaultTabBarController({})});
  // The negative action goes first because it leaves the result screen on top, ready to be asked
  // again. The positive one pushes a new screen over it and so has to come last.
  for (int action : {1, 0}) {
    // Setting the segue is what brings up the question; the same value is set in both rounds, so
    // the second must ask again too.
    screen->viewModel->segue = ShareViewModel::SegueType::increase;
    settle();
    auto* alert = qobject_cast<uikit::AlertController*>(screen->presentedScreen());
    ASSERT_NE(alert, nullptr) << action;
    EXPECT_EQ(alert->preferredStyle(), uikit::AlertController::Style::actionSheet);
    ASSERT_EQ(alert->actions().size(), 2u);
    alert->trigger(action);
    settle();
    EXPECT_EQ(screen->presentedScreen(), nullptr) << action;
  }
  // Only the positive action started a new generation.
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].screenIndex, 1);
  // The tab bar, the result and the one new generation.
  EXPECT_EQ(navigation->screens().size(), 3u);
}

TEST(ShareScreenTexts, TheResultsQuestionsShowTextsNotKeys) {
  using S = ShareViewModel::SegueType;
  for (auto type : {S::increase, S::close}) {
    // Uses the real string resources instead of the fixture's `texts`, where a missing key would
    // come back as a text and go unnoticed.
    auto alert = *ShareViewModel::segueAlert(type).alert;
    std::vector<std::string> keys{alert.messageKey, alert.positive.titleKey};
    // A question may have no negative action, so its title is checked only when there is one.
    if (alert.negative) keys.push_back(alert.negative->titleKey);
    for (const auto& key : keys) EXPECT_TRUE(uikit::Resources::localizedString(key)) << key;
  }
}

TEST_F(ShareScreensTest, CloseReturnsToTheTabBarAndStaysWithoutOne) {
  // There is no tab bar in this stack, so close() has nowhere to return to, and the result must
  // stay on top rather than give way to the plain screen below it.
  auto* screen = showResult({new uikit::Screen});
  screen->viewModel->close();
  settle();
  EXPECT_EQ(navigation->topScreen(), screen);

  auto* tabBar = new shell::DefaultTabBarController({});
  auto* processing = new uikit::Screen;
  // A plain screen lies between the tab bar and the result: close() has to go past it to the tab
  // bar instead of just one step back.
  screen = showResult({tabBar, processing});
  screen->viewModel->close();  // one face, nothing asked
  settle();
  EXPECT_EQ(navigation->topScreen(), tabBar);
}

// The players a screen makes: each is its child. Those dropped by the time of asking count too.
class PlayersMade : public QObject {
 public:
  // The type is asked here and not when the child arrives: ChildAdded can be sent while the child
  // is still being constructed, when qobject_cast does not yet see its final class. A null entry
  // is a child that has since been destroyed; its type can no longer be asked, so it counts as a
  // player.
  int count() const {
    return int(std::count_if(children_.begin(), children_.end(), [](const QPointer<QObject>& c) {
      return !c || qobject_cast<uikit::Player*>(c.data());
    }));
  }

 protected:
  // Only listens: returning false lets the event go on to the watched object.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ChildAdded)
      children_.emplace_back(static_cast<QChildEvent*>(event)->child());
    return false;
  }

 private:
  // QPointer turns null when its object is destroyed, so the list keeps an entry for each child
  // ever added without holding a dangling pointer.
  std::vector<QPointer<QObject>> children_;
};

// The film opens one player as the screen comes up (the model's address and its selected item
// both announce the same film), and one more each time the screen comes back into view.
TEST_F(ShareScreensTest, TheFilmOpensOnePlayerEachTimeTheScreenComesUp) {
  PlayersMade players;
  // The filter goes on before the screen loads; installed after showResult it would miss the first
  // player.
  auto* screen = showResult({}, graphics::Size{720, 1280}, [&](ShareViewController& result) {
    result.videoVC->installEventFilter(&players);
  });
  EXPECT_EQ(players.count(), 1);
  ASSERT_TRUE(screen->videoVC->mainPlayer());
  EXPECT_EQ(screen->videoVC->mainPlayer()->rate(), 1);
  // Covers the film with another screen and comes back, so the screen appears a second time: one
  // more player, two in all, and again playing at rate 1.
  navigation->push(new uikit::Screen, false);
  settle();
  navigation->pop(false);
  settle();
  EXPECT_EQ(players.count(), 2);
  EXPECT_EQ(screen->videoVC->mainPlayer()->rate(), 1);
  // The screen lives on until TearDown, longer than the local `players`.
  screen->videoVC->removeEventFilter(&players);
}

TEST_F(ShareScreensTest, TheRatingIsCheckedOnceAcrossTwoAppearances) {
  // Set before the screen is shown, because the check runs as it appears and this count is what
  // makes it ask.
  settings.stored["numberOfRecordedVideo"] = 5;
  auto* screen = showResult();
  EXPECT_EQ(review.requests, 1);
  // Away and back again: the rating time is old enough again, but the check does not rerun.
  settings.stored.erase("keyLastTimeAskedRateAs");
  navigation->push(new uikit::Screen, false);
  settle();
  navigation->pop(false);
  settle();
  // Without this, an unchanged count could simply mean that the screen never came back into view.
  EXPECT_EQ(screen->appearance(), uikit::Screen::Appearance::appeared);
  EXPECT_EQ(review.requests, 1);
}

// The flag works as a one-time signal: raising it opens the sheet and the screen lowers it again
// by itself. Publishing false afterwards must not open another, so `made` stays at 1.
TEST_F(ShareScreensTest, ThePhotoAccessFlagOpensTheSheetOnceAndIsCleared) {
  int made = 0;
  std::function<void()> tap;
  hooks.makePhotoAccessSheet = [&](std::function<void()> didTapMain) {
    ++made;
    tap = didTapMain;
    return new ui::BSChildViewController;
  };
  auto* screen = showResult();
  screen->snackModel->authModel = ui::SnackBarViewModel::ShowAuthGalleryModel{true};
  settle();
  EXPECT_EQ(made, 1);
  EXPECT_NE(qobject_cast<ui::BSViewController*>(screen->presentedScreen()), nullptr);
  EXPECT_FALSE(screen->snackModel->authModel().isAuthGalleryControllerShow);
  screen->snackModel->authModel = ui::SnackBarViewModel::ShowAuthGalleryModel{false};
  settle();
  EXPECT_EQ(made, 1);
}

// --- the share sheet ---

TEST_F(ShareScreensTest, EveryTargetReachesItsSharerOrAction) {
  // `sharer` marks the targets that go through the sharer factory. A `snack` also means that the
  // sheet closes; for the targets without one it stays up.
  struct Case {
    Name target;
    bool sharer;
    std::optional<std::string> event;
    std::optional<QString> snack;
  } cases[] = {
      {Name::facebook, true, {}, {}},
      {Name::instagramPost, true, {}, {}},
      {Name::snapchat, true, {}, {}},
      {Name::instagramStory, true, {}, {}},
      {Name::tiktok, true, {}, {}},
      {Name::whatsapp, false, {}, {}},
      {Name::more, false, {}, {}},
      {Name::grumpy, false, "not_interesting", QString("Thanks, noted")},
      {Name::exclam, false, "gif_complaint", QString("Thanks for telling us")},
  };
  for (const auto& c : cases) {
    std::string name = ShareSheetViewModel::rawValue(c.target);
    sharers.made.clear();
    analytics.events.clear();
    // The snack model belongs to the fixture, so a bar shown by the case before would still count
    // as shown in this one.
    snackModel.model = ui::SnackBarViewModel::SnackBarModel{};
    auto* child = showSheet();
    // Sets the selection the grid publishes when a tile is tapped, so the whole way from selection
    // to action runs.
    child->viewModel()->lastSelected = ShareSheetViewModel::Item{c.target};
    settle();
    EXPECT_EQ(!sharers.made.empty(), c.sharer) << name;
    if (c.sharer) {
      EXPECT_EQ(sharers.made, std::vector<Name>{c.target}) << name;
      // The sheet's child is the presenter handed to the sharer, and the child keeps that sharer
      // while the share is under way, with the grid dimmed to 0.2.
      EXPECT_EQ(sharers.presenters.back(), child) << name;
      EXPECT_EQ(sharers.last->calls, 1) << name;
      EXPECT_EQ(child->sharer, sharers.last) << name;
      EXPECT_DOUBLE_EQ(ui::alpha(child->sheetContentVC()->view()), 0.2) << name;
    }
    // "Other" opens our share dialog over the sheet.
    EXPECT_EQ(qobject_cast<ShareSheetController*>(
                  child->presentedScreen() && child->presentedScreen()->presentedScreen()
                      ? child->presentedScreen()->presentedScreen()
                      : nullptr) != nullptr,
              c.target == Name::more)
        << name;
    std::vector<std::string> events = eventNames();
    // "tap_share" is expected for each target, including those that share nothing.
    // "not_interesting" and "gif_complaint" come after it.
    std::vector<std::string> expected{"tap_share"};
    if (c.event) expected.push_back(*c.event);
    EXPECT_EQ(events, expected) << name;
    // The sheet closes half a second after the choice, so its absence and the snack can be checked
    // only once the clock has moved.
    clock.advance(0.5);
    settle();
    EXPECT_EQ(host->presentedScreen() == nullptr, c.snack.has_value()) << name;
    EXPECT_EQ(snackModel.model().isShown, c.snack.has_value()) << name;
    if (c.snack) {
      EXPECT_EQ(snackModel.model().text, *c.snack) << name;
    }
    window.setRootScreen(nullptr);
    settle();
  }
}

TEST_F(ShareScreensTest, EachShareOutcomeRestoresTheGridOrClosesTheSheet) {
  // An empty `endStatus` means that no "end_sharing" event may be sent. Success and cancelling
  // keep the sheet and report true and false; the other failures close it, with either a snack or
  // the photo access flag.
  struct Case {
    const char* name;
    std::optional<ShareFailure> failure;
    bool sheetStays;
    std::optional<bool> endStatus;
    bool snack, accessFlag;
  } cases[] = {
      {"done", std::nullopt, true, true, false, false},
      {"canceled", ShareFailure{ShareError::canceled}, true, false, false, false},
      {"needAuth", ShareFailure{ShareError::needAuth}, false, std::nullopt, false, true},
      {"error", ShareFailure{ShareError::error}, false, std::nullopt, true, false},
      {"missing asset", ShareFailure{ShareError::assetDidntExist}, false, std::nullopt, true,
       false},
      {"another kind", ShareFailure{PassedOnError{std::make_error_code(std::errc::io_error), "io"}},
       false, std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    analytics.events.clear();
    snackModel.model = ui::SnackBarViewModel::SnackBarModel{};
    // The needAuth case leaves the flag raised, because no result screen is there to lower it;
    // without this reset the next case would find it still up.
    snackModel.authModel = ui::SnackBarViewModel::ShowAuthGalleryModel{};
    auto* child = showSheet();
    child->handleSelectedTarget(Name::snapchat);
    settle();
    ASSERT_NE(child->spinner, nullptr) << c.name;
    sharers.last->finish(c.failure);
    settle();
    auto ends = sharingfakes::eventsNamed(analytics, "end_sharing");
    ASSERT_EQ(ends.size(), c.endStatus ? 1u : 0u) << c.name;
    if (c.endStatus) {
      EXPECT_EQ(ends[0]["status"], *c.endStatus) << c.name;
      EXPECT_EQ(ends[0]["shareType"], "Snapchat") << c.name;
    }
    // Checked before the clock moves: when the sheet stays, the grid is back at full opacity
    // without the half second's delay.
    if (c.sheetStays) {
      EXPECT_DOUBLE_EQ(ui::alpha(child->sheetContentVC()->view()), 1) << c.name;
      EXPECT_EQ(child->spinner ? child->spinner->parentScreen() : nullptr, nullptr) << c.name;
    }
    clock.advance(0.5);
    settle();
    EXPECT_EQ(host->presentedScreen() != nullptr, c.sheetStays) << c.name;
    EXPECT_EQ(snackModel.model().isShown, c.snack) << c.name;
    if (c.snack) {
      EXPECT_EQ(snackModel.model().text, "Something went wrong") << c.name;
    }
    EXPECT_EQ(snackModel.authModel().isAuthGalleryControllerShow, c.accessFlag) << c.name;
    window.setRootScreen(nullptr);
    settle();
  }
}

// Both ways of closing the sheet, with a snack and with the photo access flag, must wait for the
// sheet to be gone, or their result would come up while it is still covering the screen.
TEST_F(ShareScreensTest, TheSnackComesHalfASecondLaterAndOnlyAfterTheSheetHasGone) {
  auto* child = showSheet();
  // One entry for each time a shown bar is published, telling whether the sheet was still up then.
  // Comparing with {false} therefore proves both that it was shown exactly once and that the sheet
  // had gone.
  std::vector<bool> sheetUpWhenShown;
  auto subscription = snackModel.model.publisher().sink([&](const auto& model) {
    if (model.isShown) sheetUpWhenShown.push_back(host->presentedScreen() != nullptr);
  });
  bool flagWithSheetUp = false;
  auto flag = snackModel.authModel.publisher().sink([&](const auto& model) {
    if (model.isAuthGalleryControllerShow) flagWithSheetUp = host->presentedScreen() != nullptr;
  });
  child->dismissWithSnack("Bye");
  // 0.49 s is just short of the half second, and the 0.02 s that follow take it to 0.51 s, just
  // past it.
  clock.advance(0.49);
  EXPECT_NE(host->presentedScreen(), nullptr);
  EXPECT_TRUE(sheetUpWhenShown.empty());
  clock.advance(0.02);
  settle();
  EXPECT_EQ(host->presentedScreen(), nullptr);
  EXPECT_EQ(sheetUpWhenShown, std::vector<bool>{false});

  child = showSheet();
  child->requestPhotoAccess();
  clock.advance(0.49);
  EXPECT_FALSE(snackModel.authModel().isAuthGalleryControllerShow);
  clock.advance(0.02);
  settle();
  // Proves that the flag was raised at all; otherwise the next check would also pass if nothing
  // had happened, since flagWithSheetUp starts as false.
  EXPECT_TRUE(snackModel.authModel().isAuthGalleryControllerShow);
  EXPECT_FALSE(flagWithSheetUp);
}

// The return to the foreground only gives the grid back; it does not end the share. The sharer
// keeps its completion, and a failure arriving later still closes the sheet and shows the snack.
TEST_F(ShareScreensTest, BackInTheForegroundTheGridReturnsAndTheLaterOutcomeIsStillHandled) {
  auto* child = showSheet();
  child->handleSelectedTarget(Name::snapchat);
  settle();
  ASSERT_DOUBLE_EQ(ui::alpha(child->sheetContentVC()->view()), 0.2);
  notifications.post(shell::willEnterForegroundNotification);
  settle();
  EXPECT_DOUBLE_EQ(ui::alpha(child->sheetContentVC()->view()), 1);
  EXPECT_EQ(child->spinner ? child->spinner->parentScreen() : nullptr, nullptr);
  sharers.last->finish(ShareFailure{ShareError::error});
  settle();
  clock.advance(0.5);
  settle();
  EXPECT_EQ(host->presentedScreen(), nullptr);
  EXPECT_EQ(snackModel.model().text, "Something went wrong");
}

TEST_F(ShareScreensTest, TheHashtagIsColouredEvenWithAnEmptyText) {
  // With this text empty, the coloured hashtag is all the subtitle has left; it must not vanish
  // along with the text.
  texts["shareOurHashtag"] = "";
  auto* child = showSheet();
  QString primary = ui::Palette::primary().name(QColor::HexRgb);
  EXPECT_TRUE(child->subtitleText().contains(
      QString("<span style=\"color:%1\">#vivicanto</span>").arg(primary)))
      << child->subtitleText().toStdString();
  EXPECT_EQ(child->subtitleLabel()->text(), child->subtitleText());
  EXPECT_EQ(child->titleLabel()->text(), "shareShareVideo");
  window.setRootScreen(nullptr);
  settle();
  // Markup in a translation stays text.
  texts["shareOurHashtag"] = "<b>Tag</b> ";
  child = showSheet();
  EXPECT_TRUE(child->subtitleText().contains("&lt;b&gt;Tag&lt;/b&gt; <span"));
}

TEST_F(ShareScreensTest, TheGridSitsBelowTheSubtitleWithTheFooterUnderTheTopRow) {
  // Nothing of the apps can be opened here: the top row holds only "Other".
  auto* child = showSheet();
  QWidget* grid = child->sheetContentVC()->view();
  // The grid is 260 high, starts 20 below the subtitle and reaches 20 past the bottom of the
  // sheet's view; the + 1 turns QRect's last row into the edge.
  EXPECT_EQ(grid->height(), 260);
  EXPECT_EQ(grid->y(), child->subtitleLabel()->geometry().bottom() + 1 + 20);
  EXPECT_EQ(grid->width(), child->view()->width());
  EXPECT_EQ(grid->geometry().bottom() + 1, child->view()->height() + 20);
  auto* collection = child->sheetContentVC()->collectionView();
  // Frames and cells are asked for right away, so the layout has to be brought up to date first.
  collection->layoutIfNeeded();
  ASSERT_EQ(collection->numberOfSections(), 2);
  // Section 0 is the row of apps, section 1 the row below it; only the first has a footer.
  EXPECT_EQ(collection->numberOfItems(0), 1);
  auto footer = collection->frameForSupplementary("ShareSheetSectionFooterView", {0, 0});
  ASSERT_TRUE(footer);
  EXPECT_EQ(footer->height(), 20);
  EXPECT_FALSE(collection->frameForSupplementary("ShareSheetSectionFooterView", {1, 0}));
  auto* cell = dynamic_cast<ShareSheetItemCell*>(collection->cellForItem({0, 0}));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->model, Name::more);
  EXPECT_EQ(cell->titleLabel()->text(), "Other");
  // A tap on the tile selects its target.
  std::vector<Name> picked;
  // The selection is optional and may be published while empty; only real choices are recorded.
  auto subscription = child->viewModel()->lastSelected.publisher().sink([&](const auto& item) {
    if (item) picked.push_back(item->type);
  });
  // Item 1 of the lower row is exclam. Item 7 does not exist there and must select nothing, so the
  // list ends with a single entry.
  child->sheetContentVC()->selectItem({1, 1});
  child->sheetContentVC()->selectItem({1, 7});
  EXPECT_EQ(picked, std::vector<Name>{Name::exclam});
}

TEST_F(ShareScreensTest, ATileDimsWhileTouchedAndComesBackInAQuarterSecond) {
  // SetUp turned animations off, but here the way back has to take time: without them the tile
  // would be at full opacity at once and the check for less than 1 would fail.
  uikit::Screen::setAnimationsEnabled(true);
  ShareSheetItemCell cell;
  cell.resize(84, 94);
  cell.show();
  struct Case {
    const char* name;
    std::function<void()> end;
  } cases[] = {
      {"release", [&] { QTest::mouseRelease(&cell, Qt::LeftButton, {}, QPoint(40, 40)); }},
      {"leave",
       [&] {
         // x = 200 lies well outside the 84 wide tile, with the left button still held: a finger
         // sliding off the tile without letting go.
         QMouseEvent move(QEvent::MouseMove, QPointF(200, 40), cell.mapToGlobal(QPointF(200, 40)),
                          Qt::NoButton, Qt::LeftButton, {});
         QCoreApplication::sendEvent(&cell, &move);
       }},
  };
  for (const auto& c : cases) {
    QTest::mousePress(&cell, Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_DOUBLE_EQ(ui::alpha(cell.imageView()), 0.5) << c.name;
    EXPECT_DOUBLE_EQ(ui::alpha(cell.titleLabel()), 0.5) << c.name;
    c.end();
    EXPECT_LT(ui::alpha(cell.imageView()), 1) << c.name;
    // Waits for up to two seconds, far longer than the animation needs, so a slow machine does not
    // fail the test.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ui::alpha(cell.imageView()) == 1; }, 2000)) << c.name;
    EXPECT_EQ(ui::alpha(cell.titleLabel()), 1) << c.name;
    // Ends the press in the "leave" case, where the button is still down, so the tile starts the
    // next round released.
    QTest::mouseRelease(&cell, Qt::LeftButton, {}, QPoint(40, 40));
  }
}

// A name that fits its tile keeps the sheet's size; one too wide shrinks only as far as it must,
// never below half. (Sizes were once set in points where the font counts pixels, so a short name
// grew by a third and a long one shrank far below its neighbours.)
TEST(ShareSheetItemCell, ANameFitsItsTileAtTheSheetsSizeOrTheLargestSmallerOne) {
  // "Not for me" comes at two widths, so the same text is tried with more and with less room.
  struct Case {
    const char* text;
    int width;
  } cases[] = {{"Report", 76},
               {"Other", 76},
               {"Not for me", 76},
               {"Not for me", 60},
               {"A name far too long for any tile", 76}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.width));
    ShareSheetItemCell cell;
    cell.titleLabel()->setText(c.text);
    cell.resize(c.width, 94);
    cell.show();
    const QFont font = cell.titleLabel()->font();
    // QFontInfo tells the size really in use, which can differ from the size the font was asked
    // for.
    const int size = QFontInfo(font).pixelSize();
    // Measures the text in the label's own font at another size, so the test does not depend on
    // which font the machine has.
    auto widthAt = [&](int pixels) {
      QFont other = font;
      other.setPixelSize(pixels);
      return QFontMetricsF(other).horizontalAdvance(c.text);
    };
    const int full = ShareSheetItemCell::kTitleSize;
    EXPECT_LE(size, full);
    // The lowest size is half, rounded up: a full size of 13 would give 7.
    EXPECT_GE(size, (full + 1) / 2);
    if (widthAt(full) <= c.width) {
      EXPECT_EQ(size, full);
    }
    // At the lowest size the text may still be too wide for the tile; above it, the chosen size
    // has to fit.
    if (size > (full + 1) / 2) {
      EXPECT_LE(widthAt(size), c.width);
    }
    // A shrunken name must not be smaller than needed: one pixel more would no longer fit.
    if (size < full) {
      EXPECT_GT(widthAt(size + 1), c.width);
    }
  }
}

TEST(ShareSheetSectionFooterView, TheLineOfATwentyPointFooterLiesAtNine) {
  ShareSheetSectionFooterView footer;
  footer.resize(390, 20);
  EXPECT_EQ(footer.deviderFrame(), QRectF(0, 9, 370, 1));
}

TEST(ParticleViewController, BurstsFireOnBlue) {
  ParticleViewController screen;
  screen.view()->resize(390, 844);
  screen.view()->show();
  EXPECT_EQ(screen.view()->palette().color(QPalette::Window), ui::Palette::blue());
  EXPECT_EQ(screen.particleView()->geometry(), screen.view()->rect());
  // One round of events after the view is shown has to be enough to fire the bursts, so none may
  // still be waiting afterwards.
  QCoreApplication::processEvents();
  EXPECT_FALSE(screen.particleView()->confettiLayer().hasWaitingBurst());
}

// --- the save behind the screen ---

TEST(GalleryVideoSaver, OnlyALibraryThatCannotBeWrittenCountsAsMissingAccess) {
  fs::path root =
      fs::temp_directory_path() / ("vivi-gallerysaver-" + std::to_string(std::random_device()()));
  fs::create_directories(root / "library");
  ASSERT_TRUE(makeShortMovie(root / "film.mp4"));
  ASSERT_TRUE(makeShortMovie(root / "other.mp4", "blue"));
  photos::PhotoLibrary library(root / "library");
  // The cases share one library and depend on their order: "saved again" and "another film" need
  // the copy made by the first. "no access" also names a film that is not there, which shows that
  // missing access is reported ahead of a missing film.
  struct Case {
    const char* name;
    fs::path movie;
    bool access;
    LibrarySave::Outcome outcome;
    const char* identifier;  // of a saved film
  } cases[] = {
      {"saved", root / "film.mp4", true, LibrarySave::Outcome::saved, "Song 2026-12-24 18.04.mp4"},
      // The same film again finds its copy; another film under the same name takes the next.
      {"saved again", root / "film.mp4", true, LibrarySave::Outcome::saved,
       "Song 2026-12-24 18.04.mp4"},
      {"another film", root / "other.mp4", true, LibrarySave::Outcome::saved,
       "Song 2026-12-24 18.04 2.mp4"},
      {"missing film", root / "gone.mp4", true, LibrarySave::Outcome::failed, ""},
      {"no access", root / "gone.mp4", false, LibrarySave::Outcome::noAccess, ""},
  };
  for (const auto& c : cases) {
    // A new saver for each case, so an earlier copy can be found only through the library and not
    // from anything a saver remembers. `access` stands in for the check whether the library can be
    // written.
    GalleryVideoSaver saver(library, [&c] { return c.access; });
    std::optional<LibrarySave> result;
    // `save` is kept in a local captured by reference, so the test must not leave this round
    // before the completion has run; the wait below sees to that.
    saver.saveVideo(c.movie, "Song 2026-12-24 18.04", [&](LibrarySave save) { result = save; });
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return result.has_value(); })) << c.name;
    EXPECT_EQ(result->outcome, c.outcome) << c.name;
    EXPECT_EQ(result->placeholder.has_value(), c.outcome == LibrarySave::Outcome::saved) << c.name;
    if (result->placeholder) {
      EXPECT_EQ(result->placeholder->localIdentifier, c.identifier);
    }
    // The reason has to name the film, so that the log line is of use.
    if (c.outcome == LibrarySave::Outcome::failed) {
      EXPECT_NE(result->reason.find("gone.mp4"), std::string::npos) << result->reason;
    }
  }
  // Three saves succeeded but only two files exist, because saving the same film again reused its
  // copy.
  EXPECT_EQ(library.fetchAssets().size(), 2u);
  // A folder that does not exist yet counts as writable when it could be made; a path below a
  // regular file never can.
  EXPECT_TRUE(isFolderWritable(root / "library" / "not yet"));
  EXPECT_FALSE(isFolderWritable(root / "film.mp4" / "below a file"));
  // Both forms are taken, a file URL and a bare path, and a space in the URL comes through
  // unchanged.
  EXPECT_EQ(filePathOfURL("file:///tmp/a b.mp4"), fs::path("/tmp/a b.mp4"));
  EXPECT_EQ(filePathOfURL("/tmp/c.mp4"), fs::path("/tmp/c.mp4"));
  fs::remove_all(root);
}

// A saved film is named after its item and the time it was made, as a person looks for it.
TEST(SavedFilmName, IsTheTitleMadeSafeThenTheDate) {
  const char* zone = std::getenv("TZ");
  // The value is copied because the pointer from getenv may no longer hold it once setenv has
  // changed the variable. No value is kept apart from an empty one, so the end can restore either
  // state for the tests that follow.
  const std::optional<std::string> saved = zone ? std::optional<std::string>(zone) : std::nullopt;
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  // 2026-12-24 18:04:30 UTC
  const auto madeAt = std::chrono::system_clock::time_point(std::chrono::seconds(1798135470));
  const struct {
    std::string title;
    std::string name;
  } cases[] = {
      {"Happy birthday", "Happy birthday 2026-12-24 18.04"},
      {"Wassup!", "Wassup! 2026-12-24 18.04"},
      {"AC/DC \\ tune", "AC DC tune 2026-12-24 18.04"},
      {"..hidden", "hidden 2026-12-24 18.04"},
      {"two\nlines\t", "two lines 2026-12-24 18.04"},
      {"", "Vivicanto 2026-12-24 18.04"},
      {"\u0939\u093F\u0902\u0926\u0940", "\u0939\u093F\u0902\u0926\u0940 2026-12-24 18.04"},
      {std::string(79, 'a') + "\u00E9", std::string(79, 'a') + " 2026-12-24 18.04"},
  };
  for (const auto& c : cases) EXPECT_EQ(sharing::savedFilmName(c.title, madeAt), c.name) << c.title;
  if (saved)
    ::setenv("TZ", saved->c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST(StandardSharers, EachAppTargetGetsItsOwnSharer) {
  sharingfakes::URLOpener opener;
  sharingfakes::Pasteboard pasteboard;
  sharingfakes::ShortVideoSharing shortVideo;
  sharingfakes::SocialSharing social;
  fakes::Analytics analytics;
  photos::PhotoLibrary library(fs::temp_directory_path());
  // The Snapchat side is passed as a factory, unlike the others, which are handed over as objects
  // the test keeps.
  StandardSharers sharers({opener, pasteboard, shortVideo, social,
                           [] { return std::make_shared<sharingfakes::SnapSharing>(); }, library});
  ShareSheetViewModel model(photos::AssetPlaceholder{"a.mp4"}, "/tmp/a.mp4", {},
                            {opener, shortVideo, analytics});
  // The presenter is an empty std::any: making a sharer must work without one.
  auto made = [&](Name name) { return sharers.makeSharer(name, model, std::any()); };
  EXPECT_TRUE(std::dynamic_pointer_cast<FacebookSharer>(made(Name::facebook)));
  EXPECT_TRUE(std::dynamic_pointer_cast<InstagramPostSharer>(made(Name::instagramPost)));
  EXPECT_TRUE(std::dynamic_pointer_cast<InstagramStorySharer>(made(Name::instagramStory)));
  EXPECT_TRUE(std::dynamic_pointer_cast<SnapchatSharer>(made(Name::snapchat)));
  // The order matters: the four sharers made so far must not have set the log receiver, and making
  // the TikTok one must.
  EXPECT_FALSE(shortVideo.logReceiver);
  EXPECT_TRUE(std::dynamic_pointer_cast<TikTokSharer>(made(Name::tiktok)));
  EXPECT_TRUE(shortVideo.logReceiver);
  // These targets are handled by the sheet itself, so the factory answers with a null pointer.
  for (Name name : {Name::more, Name::whatsapp, Name::grumpy, Name::exclam})
    EXPECT_FALSE(made(name)) << ShareSheetViewModel::rawValue(name);
}

}  // namespace
