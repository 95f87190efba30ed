// The library tab on screen over a temporary library: the sections before and after access, the
// loading footer, limited access and its manual sheet, selection, deleting a recent photo, and
// the grid cells. With VIVI_SCREENSHOT_DIR set, the window (390 x 844) is written there.
#include <QApplication>
#include <QScrollBar>
#include <fstream>
#include <map>

#include "intake/LibraryVC.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TabBarController.h"
#include "tests/intake/LibraryFixture.h"
#include "ui/Alert.h"
#include "ui/BottomSheet.h"
#include "ui/Palette.h"
#include "ui/Registration.h"

namespace {

using namespace librarytest;
using intake::LibrarySectionLayoutKind;
using intake::LibraryVC;
using intake::PickLibraryViewCell;
using uikit::IndexPath;

// Section numbers of the grid, used to build the index paths below; they must agree with the order
// in which LibraryVC serves its sections.
constexpr int kDemo = 0, kRecent = 1, kGallery = 2, kAccess = 3;

// Runs Qt's events and the app's main loop in turn, because work on one often waits for the other.
// It serves where there is no condition to wait for, such as checking that nothing more arrives.
void processFor(double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    QApplication::processEvents();
    MainLoop::pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Pumps both loops before each check, so work already queued gets a turn before the first one. The
// check after the deadline catches a condition met during the last sleep; false means it did not
// hold in time.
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

// The index becomes a single character: 6 gives p6.jpg. The wide-window test goes on to 10 and 11,
// which give the two characters after '9', so its twelve names still differ.
std::string photoName(int index) {
  std::string name = "p";
  name += char('0' + index);
  return name.append(".jpg");
}

// Keeps each call in order, so the size of chosen tells how often the delegate was told and not
// just what it was told last.
struct Picker : intake::ImagePickerDelegate {
  std::vector<UniversalItemModel> chosen;
  void imagePickerDidSelect(const UniversalItemModel& item) override { chosen.push_back(item); }
};

class LibraryScreenTest : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    // Without animations, frames and visibility can be checked after a short wait.
    uikit::Screen::setAnimationsEnabled(false);
    window.resize(390, 844);
    window.show();
  }
  void TearDown() override {
    // The opener is global and may refer to a local variable of the test that has just ended, so
    // it is cleared before anything else runs.
    ui::setAppSettingsOpener(nullptr);
    // The screen leaves the window while the model and stores still exist, and the wait lets the
    // work queued by its removal run. The base TearDown comes last because it takes those stores
    // away.
    window.setRootScreen(nullptr);
    vc = nullptr;
    processFor(0.05);
    LibraryFixture::TearDown();
  }
  // Takes the fixture's model from the screen instead of calling makeModel(), so gallery() reads
  // the same list the grid shows. A test that needs a changed service alters environment() first
  // and passes it in.
  void show(LibraryViewModel::Environment env) {
    vc = new LibraryVC(&picker, std::move(env));
    model = vc->viewModel;
    window.setRootScreen(vc);
    processFor(0.1);
  }
  void show() { show(environment()); }
  // This is the grid's count, not the model's, so waiting on it also waits for the list to reach
  // the screen.
  int count(int section) { return vc->collectionView()->numberOfItems(section); }
  void keepScreenshot(const std::string& name) {
    // Without the variable, or with an empty one, nothing is written and the extra wait is
    // skipped. The folder must exist already, since Qt's save does not create it.
    const char* folder = std::getenv("VIVI_SCREENSHOT_DIR");
    if (!folder || !*folder) return;
    processFor(0.3);
    window.grab().save(QString::fromStdString(std::string(folder) + "/" + name + ".png"), "PNG");
  }
  // Lays the grid out first, so that the cells match the current list and scroll position. The
  // result is null when the grid has no cell there or the cell is of another class, such as the
  // access prompt.
  PickLibraryViewCell* cell(int section, int item) {
    vc->collectionView()->layoutIfNeeded();
    return qobject_cast<PickLibraryViewCell*>(vc->collectionView()->cellForItem({section, item}));
  }

  uikit::Window window;
  // Hides the fixture's field of the same name: in these tests, picker is the delegate that
  // records the choices.
  Picker picker;
  LibraryVC* vc = nullptr;
};

TEST_F(LibraryScreenTest, BeforeAccessTheDemoRowAndThePrompt) {
  // No status is set, yet a photo with a face is on disk, so the empty gallery below comes from
  // the missing access and not from an empty folder.
  addPhoto("a.jpg", 1, 2);
  show();
  ASSERT_TRUE(processUntil([&] { return count(kDemo) == 3 && count(kAccess) == 1; }));
  EXPECT_EQ(count(kRecent), 0);
  EXPECT_EQ(count(kGallery), 0);
  vc->collectionView()->layoutIfNeeded();
  EXPECT_TRUE(qobject_cast<intake::AccessLibraryViewCell*>(
      vc->collectionView()->cellForItem({kAccess, 0})));
  EXPECT_FALSE(vc->stackView()->isVisible());
  EXPECT_FALSE(vc->gradientView()->isVisible());
  // The demo row is a third of the width, the prompt square and full width.
  auto demo = vc->collectionView()->frameForItem({kDemo, 0});
  auto access = vc->collectionView()->frameForItem({kAccess, 0});
  ASSERT_TRUE(demo && access);
  EXPECT_NEAR(access->width(), 390, 1);
  EXPECT_NEAR(access->height(), access->width(), 1);
  // 390 * 0.3 is 117, so a demo picture must be clearly narrower than an even third of the width,
  // 130.
  EXPECT_LT(demo->width(), 390 * 0.3);
  keepScreenshot("library-before-access");
}

// From a phone to a large desktop window the prompt's button shows under the demo row without
// scrolling (a prompt as tall as a wide window is wide left it far below), and the grid and the
// prompt are the named "black" all through (no pure black box round the prompt's content).
TEST_F(LibraryScreenTest, ThePromptStaysInViewOnTheGridsBlackAtEverySize) {
  addPhoto("a.jpg", 1, 2);
  show();
  ASSERT_TRUE(processUntil([&] { return count(kDemo) == 3 && count(kAccess) == 1; }));
  // The picker's navigation and tab bars take this much of its window.
  const int bars = uikit::NavigationBar::height + uikit::TabBar::height;
  const QColor black = ui::namedColor("black");
  const struct { int width, height; } sizes[] = {{320, 568}, {390, 844}, {1200, 950}, {1600, 1200}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    // The test window holds the library screen alone, so the height of the bars is taken off to
    // leave the room it has inside the picker.
    window.resize(size.width, size.height - bars);
    processFor(0.05);
    vc->collectionView()->layoutIfNeeded();
    auto* prompt = qobject_cast<intake::AccessLibraryViewCell*>(
        vc->collectionView()->cellForItem({kAccess, 0}));
    ASSERT_TRUE(prompt);
    EXPECT_NEAR(prompt->width(), size.width, 1);
    QWidget* button = prompt->accessLibrarView->libraryAccessButton();
    // The button sits deep inside the prompt, so its rectangle is mapped to the window before it
    // is compared with the window's own.
    const QRect shown(button->mapTo(&window, QPoint(0, 0)), button->size());
    EXPECT_TRUE(button->isVisible() && window.rect().contains(shown))
        << "the button at " << shown.y() << " to " << shown.bottom() << " of " << window.height();
    const QImage picture = window.grab().toImage();
    const int middle = prompt->mapTo(&window, QPoint(0, prompt->height() / 2)).y();
    // The points lie round the prompt's content: near the left edge, just above the button, just
    // left of it and at the bottom of the window. A box of another black round the content would
    // show at one of them.
    for (const QPoint& point :
         {QPoint(8, middle), QPoint(size.width / 2, shown.y() - 12),
          QPoint(shown.x() - 8, shown.center().y()), QPoint(size.width / 2, window.height() - 2)}) {
      // In a low window the prompt's middle can fall below the edge, where the picture has no
      // pixel to compare.
      if (!window.rect().contains(point)) continue;
      EXPECT_EQ(picture.pixelColor(point).rgb(), black.rgb())
          << "at " << point.x() << ", " << point.y();
    }
  }
}

// Scrolled to its end, the grid's last row stands wholly above the bottom buttons laid over it.
TEST_F(LibraryScreenTest, TheLastRowScrollsUpAboveTheBottomButtons) {
  constexpr int kPhotos = 20;
  // photo0 is 30 hours old and photo19 is 11, so with the newest first photo0 is the last item,
  // number 19.
  for (int i = 0; i < kPhotos; ++i) addPhoto("photo" + std::to_string(i) + ".jpg", 1, 30 - i);
  setStatus(AuthorizationStatus::authorized);
  show();
  ASSERT_TRUE(processUntil([&] { return count(kGallery) == kPhotos; }));
  ASSERT_TRUE(processUntil([&] { return vc->stackView()->isVisible(); }));
  auto* bar = vc->collectionView()->verticalScrollBar();
  // The content must be taller than the window, or the check below would pass without any
  // scrolling.
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(bar->maximum());
  processFor(0.05);
  const QRect buttons(vc->stackView()->mapTo(&window, QPoint(0, 0)), vc->stackView()->size());
  // At three a row, 20 photos fill six rows with 18, so items 18 and 19 make up the last row.
  for (int item : {kPhotos - 2, kPhotos - 1}) {
    auto* last = cell(kGallery, item);
    ASSERT_TRUE(last) << item;
    const QRect shown(last->mapTo(&window, QPoint(0, 0)), last->size());
    // QRect's bottom() is the last row of pixels inside it, so a cell ending at 699 may touch
    // buttons that start at 700.
    EXPECT_LT(shown.bottom(), buttons.top()) << "photo " << item;
  }
}

TEST_F(LibraryScreenTest, AfterAccessThreePhotosARowNewestFirst) {
  // p0 is 10 hours old and p6 is 4, so p6 comes first. The pictures are 60 by 45, so the square
  // frames checked below do not come from the pictures' own shape.
  for (int i = 0; i < 7; ++i) addPhoto(photoName(i), 1, 10 - i, 60, 45);
  setStatus(AuthorizationStatus::authorized);
  show();
  ASSERT_TRUE(processUntil([&] { return count(kGallery) == 7; }));
  EXPECT_EQ(count(kAccess), 0);
  EXPECT_EQ(gallery().front(), "p6.jpg");
  // The frame is optional and read without a check, so this may be called only for items the count
  // above has shown to exist.
  auto frame = [&](int item) { return *vc->collectionView()->frameForItem({kGallery, item}); };
  // Items 0 and 2 share a row and item 3 starts the next at the same left edge, which together
  // means exactly three a row.
  EXPECT_EQ(frame(0).top(), frame(2).top());
  EXPECT_GT(frame(3).top(), frame(2).top());
  EXPECT_EQ(frame(3).left(), frame(0).left());
  EXPECT_NEAR(frame(0).width(), frame(0).height(), 1);
  EXPECT_TRUE(vc->stackView()->isVisible());
  EXPECT_FALSE(vc->allowAccessManualButton()->isVisible());
  keepScreenshot("library-granted");
}

// A wider window shows more photos a row, each about as large as on a phone, and the demo row's
// pictures no larger: the photos stay in sight under the rows above them.
TEST_F(LibraryScreenTest, AWideWindowShowsMorePhotosARowAtAPhonesSize) {
  for (int i = 0; i < 12; ++i) addPhoto(photoName(i), 1, 20 - i);
  setStatus(AuthorizationStatus::authorized);
  show();
  ASSERT_TRUE(processUntil([&] { return count(kGallery) == 12 && count(kDemo) == 3; }));
  auto frame = [&](int section, int item) {
    return *vc->collectionView()->frameForItem({section, item});
  };
  // The photo's width stays nearly the same: 320 / 3 is about 107, 390 / 3 is 130, and 1200 / 9
  // and 1600 / 12 are about 133, all under the limit of 140 checked below.
  const struct { int width, perRow; } cases[] = {{320, 3}, {390, 3}, {1200, 9}, {1600, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    window.resize(c.width, 800);
    processFor(0.05);
    vc->collectionView()->layoutIfNeeded();
    // Counts the items level with the first one. The bound of 12 matters at 1600, where all photos
    // fit in one row and there is no item 12 to ask for.
    int perRow = 0;
    while (perRow < 12 && frame(kGallery, perRow).top() == frame(kGallery, 0).top()) ++perRow;
    EXPECT_EQ(perRow, c.perRow);
    EXPECT_LE(frame(kGallery, 0).width(), 140);
    // The extra 1 allows for rounding to whole pixels.
    EXPECT_LE(frame(kDemo, 0).width(), frame(kGallery, 0).width() + 1);
    EXPECT_LT(frame(kGallery, 0).top(), 800 / 2);
  }
}

TEST_F(LibraryScreenTest, TheFooterSpinsAt44OnlyWhileLoading) {
  for (int i = 0; i < 3; ++i) addPhoto(photoName(i), 1, 10 - i);
  setStatus(AuthorizationStatus::authorized);
  auto env = environment();
  // Face detection answers only when released.
  auto held = std::make_shared<std::vector<std::function<void()>>>();
  // The fixture's detector is kept and called on release, so the faces still come from the photos;
  // just the moment of the answer changes. The held list is shared because the model's copy of the
  // closure may outlive this scope.
  auto detector = env.faceDetector;
  env.faceDetector = [held, detector](
                         const graphics::Image& image,
                         std::function<void(std::vector<vision::FaceObservation>)> done) {
    held->push_back([detector, image, done] { detector(image, done); });
  };
  show(env);
  // A held call proves that loading has reached face detection, and it cannot finish while the
  // answer is kept back.
  ASSERT_TRUE(processUntil([&] { return !held->empty(); }));
  ASSERT_TRUE(model->isLoadingItemsNow.get());
  // Looked up anew at each use, as the grid may drop or replace the footer between two checks;
  // null means there is none on screen.
  auto footer = [&] {
    vc->collectionView()->layoutIfNeeded();
    return qobject_cast<ui::LoaderSuplementaryView*>(vc->collectionView()->visibleSupplementaryView(
        ui::reuseIdentifier<ui::LoaderSuplementaryView>(), kGallery));
  };
  ASSERT_TRUE(processUntil([&] { return footer() != nullptr; }));
  EXPECT_TRUE(footer()->activityIndicatorView->isAnimating());
  // The first check is on the height the footer asks for, the second on the one the layout gave
  // it.
  EXPECT_EQ(footer()->heightViewConstraint, 44);
  EXPECT_NEAR(footer()->height(), 44, 1);
  // One answer may lead the loader to ask about the next photo, so they are released one at a
  // time, with up to 2 seconds for another to come. The loop ends when loading stops or no more
  // calls arrive.
  while (model->isLoadingItemsNow.get() && processUntil([&] { return !held->empty(); }, 2)) {
    // Taken off the list before it runs, so calls that arrive because of it find the list in
    // order.
    auto next = held->front();
    held->erase(held->begin());
    next();
    processFor(0.02);
  }
  ASSERT_TRUE(processUntil([&] { return count(kGallery) == 3; }));
  // Once loading is over, the footer may be gone or may stay at height 0; both count as hidden.
  ASSERT_TRUE(processUntil([&] { return !footer() || footer()->heightViewConstraint == 0; }));
  if (auto* view = footer()) {
    EXPECT_FALSE(view->activityIndicatorView->isAnimating());
    EXPECT_NEAR(view->height(), 0, 1);
  }
}

TEST_F(LibraryScreenTest, LimitedAccessShowsTheManualButtonWhoseSheetOpensTheSettings) {
  addPhoto("a.jpg", 1, 2);
  addPhoto("b.jpg", 1, 1);
  // b.jpg is on disk but outside the selection, so it must not show until it is chosen below.
  permissions->setLimitedSelection({"a.jpg"});
  setStatus(AuthorizationStatus::limited);
  int settingsOpened = 0;
  ui::setAppSettingsOpener([&] { ++settingsOpened; });
  show();
  ASSERT_TRUE(processUntil([&] { return count(kGallery) == 2; }));  // a.jpg and the add item
  EXPECT_TRUE(vc->allowAccessManualButton()->isVisible());
  keepScreenshot("library-limited");

  vc->allowAccessManualButton()->click();
  // The manual comes wrapped: the presented screen is the bottom sheet, and the manual's
  // controller is its child.
  auto* sheet = qobject_cast<ui::BSViewController*>(vc->presentedScreen());
  ASSERT_TRUE(sheet);
  processFor(0.1);
  auto* manual =
      qobject_cast<intake::PhotoAccessManualViewController*>(sheet->childViewController());
  ASSERT_TRUE(manual);
  EXPECT_EQ(manual->delegate, vc);
  manual->tapMain();
  // Time for the sheet to close and for the settings to be opened, which need not happen within
  // the tap.
  processFor(0.3);
  EXPECT_EQ(settingsOpened, 1);
  ASSERT_FALSE(events.empty());
  // The tap's event is the last one logged, after those of loading, and it carries no properties.
  EXPECT_EQ(events.back().first, "open_ios_settings");
  EXPECT_TRUE(events.back().second.empty());

  // The add-photos item asks for more pictures: the chosen one joins the selection.
  LibraryVC::setLimitedLibraryPicker([&](QWidget*, fs::path root) {
    return std::vector<fs::path>{root / "b.jpg", "/etc/passwd"};
  });
  // With a.jpg alone selected, item 0 is the photo and item 1 the add-photos item.
  vc->didSelectItem(*vc->collectionView(), {kGallery, 1});
  ASSERT_TRUE(processUntil([&] { return count(kGallery) == 3; }));
  EXPECT_EQ(gallery(), (std::vector<std::string>{"b.jpg", "a.jpg", "+"}));
  // The chooser returned a second path from outside the photo folder, and the selection has gained
  // b.jpg alone. The selection lists a.jpg first, while the gallery above puts the newer b.jpg
  // first.
  EXPECT_EQ(permissions->limitedSelection(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  // The add-photos item opens a chooser and is not itself a choice, so the delegate hears nothing.
  EXPECT_TRUE(picker.chosen.empty());
  // The chooser is set for the whole class, so it would otherwise stay in place for the next test
  // in this process.
  LibraryVC::setLimitedLibraryPicker(nullptr);
}

TEST_F(LibraryScreenTest, SelectingMovesTheMarkAndTellsTheDelegateOnce) {
  addPhoto("a.jpg", 1, 2);
  addPhoto("b.jpg", 1, 1);
  setStatus(AuthorizationStatus::authorized);
  show();
  ASSERT_TRUE(processUntil([&] { return count(kGallery) == 2; }));
  // b.jpg is an hour newer than a.jpg, so it is item 0.
  vc->didSelectItem(*vc->collectionView(), {kGallery, 0});
  ASSERT_TRUE(processUntil([&] { return picker.chosen.size() == 1; }));
  EXPECT_EQ(picker.chosen[0].localIdentifier(), "b.jpg");
  ASSERT_TRUE(cell(kGallery, 0));
  EXPECT_TRUE(cell(kGallery, 0)->isSelected());
  EXPECT_DOUBLE_EQ(cell(kGallery, 0)->selectionOverlayAlpha(), 0.6);

  vc->didSelectItem(*vc->collectionView(), {kGallery, 1});
  ASSERT_TRUE(processUntil([&] { return picker.chosen.size() == 2; }));
  // Extra time after the second call, in which a repeated call to the delegate would show up as a
  // third entry.
  processFor(0.1);
  EXPECT_EQ(picker.chosen.size(), 2u);
  EXPECT_FALSE(cell(kGallery, 0)->isSelected());
  EXPECT_TRUE(cell(kGallery, 1)->isSelected());
}

// A text file named like a photo and an empty one, in the gallery without the face filter: each
// shows the broken-photo mark, and a tap on one says why nothing is handed on.
TEST_F(LibraryScreenTest, AnUnreadablePhotoShowsItsMarkAndATapSaysSo) {
  addPhoto("good.jpg", 1, 3);
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // on disk before the screen loads.
  std::ofstream(folder / "Pictures" / "broken.jpg") << "this is not a picture";
  std::ofstream(folder / "Pictures" / "empty.jpg");
  setStatus(AuthorizationStatus::authorized);
  show();
  // These two files hold no picture in which a face could be found, so the filter is switched off
  // to let them into the gallery.
  model->toggleFaceFilter();
  ASSERT_TRUE(processUntil([&] { return count(kGallery) == 3; }));
  // An unreadable photo settles too, since its mark is an image in the same view; waiting for one
  // avoids reading the flag before the load has ended.
  auto settled = [&](int item) {
    auto* shown = cell(kGallery, item);
    return shown && !shown->imageView()->image().isNull();
  };
  ASSERT_TRUE(processUntil([&] { return settled(0) && settled(1) && settled(2); }));
  // broken.jpg and empty.jpg are written moments apart, so their order in the grid is not relied
  // on: the marks are kept by file name.
  std::map<std::string, bool> marked;
  for (int item = 0; item < 3; ++item)
    marked[cell(kGallery, item)->item->localIdentifier().value_or("?")] =
        cell(kGallery, item)->showsUnreadablePhoto();
  EXPECT_EQ(marked, (std::map<std::string, bool>{
                        {"good.jpg", false}, {"broken.jpg", true}, {"empty.jpg", true}}));
  keepScreenshot("library-unreadable");

  for (int item = 0; item < 3; ++item) {
    // The good photo is passed over, as a tap on it would tell the delegate and break the last
    // check.
    if (!cell(kGallery, item)->showsUnreadablePhoto()) continue;
    vc->didSelectItem(*vc->collectionView(), {kGallery, item});
    ASSERT_TRUE(processUntil([&] { return vc->presentedScreen() != nullptr; }));
    auto* alert = qobject_cast<uikit::AlertController*>(vc->presentedScreen());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), std::optional<QString>("This photo cannot be read"));
    alert->trigger(0);
    // The alert must be gone before the next tap, or the wait above would find the old one at
    // once.
    ASSERT_TRUE(processUntil([&] { return vc->presentedScreen() == nullptr; }));
  }
  EXPECT_TRUE(picker.chosen.empty());
}

TEST_F(LibraryScreenTest, DeletingARecentPhotoTakesItFromTheRecentRowOnly) {
  addPhoto("a.jpg", 1, 2);
  addPhoto("b.jpg", 1, 1);
  setStatus(AuthorizationStatus::authorized);
  // Made before the screen, because the recent photos are saved through the same controller that
  // the screen then reads them from.
  auto env = environment();
  for (const char* name : {"a.jpg", "b.jpg"}) {
    content::MediaPhoto photo(graphics::Image(
        graphics::Bitmap::makeBGRA(cv::Mat(2, 2, CV_8UC4, cv::Scalar(0, 0, 0, 255)), false)));
    // Ties the small black picture to the photo in the library, by whose name the recent item is
    // known; at(0) throws if the library does not have it.
    photo.asset = library->fetchAssets(std::vector<std::string>{name}).at(0);
    env.coreDataPHAssetController->saveRecentAsset(photo);
    // A pause between the saves, so that b.jpg is clearly saved later and heads the recent row.
    processFor(0.02);
  }
  show(env);
  ASSERT_TRUE(processUntil([&] { return count(kRecent) == 2 && count(kGallery) == 2; }));
  // Item 0 is b.jpg, the last one saved; a.jpg is what remains after the click.
  auto* recent = cell(kRecent, 0);
  ASSERT_TRUE(recent);
  EXPECT_TRUE(recent->deleteButton()->isVisible());
  recent->deleteButton()->click();
  ASSERT_TRUE(processUntil([&] { return count(kRecent) == 1; }));
  EXPECT_EQ(model->userAvatars.get().at(0).localIdentifier(), "a.jpg");
  // Both photos stay in the gallery and the file stays on disk: the delete touches the record of
  // recent photos and not the library.
  EXPECT_EQ(count(kGallery), 2);
  EXPECT_TRUE(fs::exists(folder / "Pictures" / "b.jpg"));
  EXPECT_FALSE(cell(kGallery, 0)->deleteButton()->isVisible());
}

// A picture source that answers when told to.
struct HeldSource : content::ImageOperationProtocol {
  // Mutable because loadImage is const. It keeps one completion, so a second load on the same
  // source would replace the first; the tests use a new source for each item.
  mutable content::ImageCompletion completion;
  void loadImage(content::ImageCompletion done) const override { completion = std::move(done); }
};

// A null source is allowed, for cells whose badge or overlay matters and whose picture does not.
UniversalItemModel pictureItem(std::string identifier, ItemModelType type,
                               std::shared_ptr<const content::ImageOperationProtocol> source) {
  UniversalItemModel item;
  item.identifier = std::move(identifier);
  item.type = type;
  item.imageDataOperation = std::move(source);
  return item;
}

// The pixel order is blue, green, red, alpha, so the argument alone sets the colour, and qBlue()
// on the shown image tells which picture arrived.
graphics::Image solid(int blue) {
  return graphics::Image(
      graphics::Bitmap::makeBGRA(cv::Mat(4, 4, CV_8UC4, cv::Scalar(blue, 0, 0, 255)), false));
}

// Counts the cells the grid asks for, per item.
struct CountingLibraryVC : LibraryVC {
  using LibraryVC::LibraryVC;
  std::map<IndexPath, int> asked;
  uikit::CollectionViewCell* cellForItem(uikit::CollectionView& collection,
                                         IndexPath indexPath) override {
    // A path not yet in the map starts at 0, so the first request makes it 1; the real cell still
    // comes from the base class.
    ++asked[indexPath];
    return LibraryVC::cellForItem(collection, indexPath);
  }
};

TEST_F(LibraryScreenTest, AGrowingGalleryKeepsItsCellsAndAReloadShowsTheNewList) {
  for (int i = 0; i < 45; ++i) {
    // Starting at 100 keeps the names the same length. 144.jpg is 56 hours old and the newest,
    // 100.jpg is 100 hours old.
    std::string name = std::to_string(100 + i);
    addPhoto(name.append(".jpg"), 1, 100 - i, 8, 8);
  }
  setStatus(AuthorizationStatus::authorized);
  // show() would build a plain LibraryVC, so its steps are repeated here; vc and model must be set
  // as well, since cell(), count() and TearDown use them.
  auto* counting = new CountingLibraryVC(&picker, environment());
  vc = counting;
  model = vc->viewModel;
  window.setRootScreen(vc);
  // The first batch brings 40 of the 45 photos, leaving 5 for the next. Waiting for the loading to
  // end keeps its last updates out of the count taken below.
  ASSERT_TRUE(
      processUntil([&] { return count(kGallery) == 40 && !model->isLoadingItemsNow.get(); }));
  auto shown = [&](int item) {
    auto* picture = cell(kGallery, item);
    return picture && picture->item ? picture->item->localIdentifier().value_or("") : "";
  };
  ASSERT_EQ(shown(0), "144.jpg");
  IndexPath first{kGallery, 0};
  // The number itself does not matter, just that it is the same after the next batch.
  int askedFirst = counting->asked[first];
  // The next batch only adds cells: the ones on screen are not asked for (nor their pictures)
  // again, also while the list is republished during the batch.
  model->loadMoreIfNeeded({1000, 501, 299});
  ASSERT_TRUE(
      processUntil([&] { return count(kGallery) == 45 && !model->isLoadingItemsNow.get(); }));
  // Longer than the half-second republish, so one that comes late is also covered by the count.
  processFor(0.6);
  EXPECT_EQ(counting->asked[first], askedFirst);
  EXPECT_EQ(shown(0), "144.jpg");

  // A newer photo and a reload: a list that did not only grow is shown anew.
  addPhoto("999.jpg", 1, 1, 8, 8);
  // 999.jpg is an hour old and goes in front, which moves the others down one place. The new list
  // is thus not the old one with items added at its end.
  model->reloadLibrary();
  // (The half-second republish may show the list while the batch still runs.)
  ASSERT_TRUE(processUntil([&] {
    return shown(0) == "999.jpg" && !model->isLoadingItemsNow.get() &&
           model->libraryItems.get().size() >= 40;
  }));
  EXPECT_EQ(shown(1), "144.jpg");
  // There are 46 photos now, but a reload starts again with one batch, so the count falls from 45
  // to 40.
  EXPECT_EQ(count(kGallery), 40);
}

TEST_F(LibraryScreenTest, CellsShowOnlyTheirOwnPictureAndTheirBadges) {
  PickLibraryViewCell cell;
  cell.resize(100, 100);
  auto late = std::make_shared<HeldSource>();
  auto quick = std::make_shared<HeldSource>();
  // The first source is still unanswered when the cell is configured for the second item, as
  // happens when a cell is reused during scrolling.
  cell.configure(pictureItem("old", ItemModelType::libraryAvatar, late), false, nullptr);
  cell.configure(pictureItem("new", ItemModelType::libraryAvatar, quick), false, nullptr);
  quick->completion(solid(200));
  late->completion(solid(10));  // the reused cell's old picture arrives last
  processFor(0.05);
  ASSERT_FALSE(cell.imageView()->image().isNull());
  // The late picture has blue 10, so 200 shows that it was dropped.
  EXPECT_EQ(qBlue(cell.imageView()->image().pixel(0, 0)), 200);

  auto failing = std::make_shared<HeldSource>();
  cell.configure(pictureItem("broken", ItemModelType::libraryAvatar, failing), false, nullptr);
  failing->completion(foundation::Error("cannot read"));
  processFor(0.05);
  // The cell showed the blue 200 picture before, so a null image also proves that the earlier
  // item's picture does not linger.
  EXPECT_TRUE(cell.imageView()->image().isNull()) << "the background shows";

  // What the cell should show for each type when selected: the delete badge belongs to recent
  // photos alone, and the add-photos button takes no selection overlay.
  const struct {
    ItemModelType type;
    bool badge;
    double selectedAlpha;
  } rows[] = {{ItemModelType::recentAvatar, true, 0.6},
              {ItemModelType::libraryAvatar, false, 0.6},
              {ItemModelType::offlineModels, false, 0.6},
              {ItemModelType::button, false, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(content::rawValue(row.type));
    int deletes = 0;
    cell.configure(pictureItem("x", row.type, nullptr), true,
                   [&](const UniversalItemModel&) { ++deletes; });
    // The cell is not shown in a window, so isVisible() would be false for any child;
    // isVisibleTo() asks whether the button would show if the cell did.
    EXPECT_EQ(cell.deleteButton()->isVisibleTo(&cell), row.badge);
    EXPECT_DOUBLE_EQ(cell.selectionOverlayAlpha(), row.selectedAlpha);
    cell.tapDelete();
    cell.deleteButtonAlpha = 0.5;  // fading out: no delete
    cell.tapDelete();
    // Back to full for the next row, whose first tap must count.
    cell.deleteButtonAlpha = 1;
    // Of the two taps just the one at full alpha counts. That holds for rows without a badge too,
    // since tapDelete() is called directly and not through the button.
    EXPECT_EQ(deletes, 1);
  }
  cell.configure(pictureItem("y", ItemModelType::libraryAvatar, nullptr), false, nullptr);
  EXPECT_DOUBLE_EQ(cell.selectionOverlayAlpha(), 0);
  // Highlighting alone brings the overlay up, on a cell that is not selected.
  cell.setHighlighted(true);
  EXPECT_DOUBLE_EQ(cell.selectionOverlayAlpha(), 0.6);
}

// A built-in picture source that notes the thread it is asked on.
struct NotedLiteral : content::ImageOperationLiteral {
  using content::ImageOperationLiteral::ImageOperationLiteral;
  // Starts as true, so the check fails if the source is not asked at all. It is atomic because
  // loadImage may write it on another thread than the test that reads it.
  mutable std::atomic<bool> askedOnMain{true};
  void loadImage(content::ImageCompletion done) const override {
    askedOnMain = MainLoop::isMainThread();
    content::ImageOperationLiteral::loadImage(std::move(done));
  }
};

TEST_F(LibraryScreenTest, ABuiltInPictureIsDecodedOffTheMainThreadAndOnlyLandsOnItsOwnCell) {
  PickLibraryViewCell cell;
  cell.resize(100, 100);
  auto demo = std::make_shared<NotedLiteral>("picAdd");
  cell.configure(pictureItem("demo", ItemModelType::offlineModels, demo), false, nullptr);
  // The image can arrive only after the source was asked, so the flag is settled when it is read
  // below.
  ASSERT_TRUE(processUntil([&] { return !cell.imageView()->image().isNull(); }));
  EXPECT_FALSE(demo->askedOnMain);

  // Reused before the built-in picture is read: the newer item's picture stays.
  auto quick = std::make_shared<HeldSource>();
  cell.configure(pictureItem("demo again", ItemModelType::offlineModels,
                             std::make_shared<NotedLiteral>("picAdd")),
                 false, nullptr);
  cell.configure(pictureItem("photo", ItemModelType::libraryAvatar, quick), false, nullptr);
  // The newer picture arrives at once, while the built-in one may still be decoding.
  quick->completion(solid(200));
  // Time for the built-in picture to finish and try to land; without it the check could pass
  // before the old picture had its chance.
  processFor(0.3);
  ASSERT_FALSE(cell.imageView()->image().isNull());
  EXPECT_EQ(qBlue(cell.imageView()->image().pixel(0, 0)), 200);
}

}  // namespace
