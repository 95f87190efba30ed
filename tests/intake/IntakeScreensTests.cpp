// The photo-access prompts, the album list and the permissions page on screen. With
// VIVI_SCREENSHOT_DIR set, each test also writes its window there (390 x 844) to be looked at.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <opencv2/imgcodecs.hpp>
#include <set>

#include "intake/AccessViews.h"
#include "intake/PickAlbumVC.h"
#include "intake/models/PickerInstances.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/NavigationController.h"
#include "shell/PermissionsViewController.h"
#include "shell/models/LibraryPictures.h"
#include "tests/support/FakeServices.h"
#include "ui/Alert.h"
#include "ui/BottomSheet.h"
#include "ui/KitResources.h"
#include "ui/NavigationBarAppearance.h"

namespace {

namespace fs = std::filesystem;
using desktop::AuthorizationStatus;
using desktop::PermissionKind;

// Runs both event loops in rounds of 10 milliseconds: 50 gives five rounds, and anything below 10
// gives none. It waits for the full time rather than for a condition, so the slower steps below
// use `runUntil` instead.
void settle(int milliseconds = 50) {
  for (int i = 0; i < milliseconds / 10; ++i) {
    QApplication::processEvents();
    dispatch::MainLoop::pump();
    ::usleep(10000);
  }
}

void keepScreenshot(QWidget& window, const std::string& name) {
  const char* folder = std::getenv("VIVI_SCREENSHOT_DIR");
  if (!folder || !*folder) return;
  // Gives the window time to lay itself out and paint before its picture is taken.
  settle(100);
  window.grab().save(QString::fromStdString(std::string(folder) + "/" + name + ".png"), "PNG");
}

class IntakeScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uikit::Screen::setAnimationsEnabled(false);
    folder = fs::temp_directory_path() /
             ("intake-screens-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left under the same name, so that the library starts with an empty Pictures
    // folder and the settings start without stored choices.
    fs::remove_all(folder);
    fs::create_directories(folder / "Pictures");
    settings = std::make_unique<defaults::UserDefaults>(folder / "defaults.json");
    permissions = std::make_unique<desktop::PermissionStore>(*settings);
    library = std::make_unique<photos::PhotoLibrary>(folder / "Pictures");
    // Made last because it is built from the permission store, the analytics and the library.
    checker = intake::AccessChecker::make(*permissions, analytics, *library);
    window.resize(390, 844);
    window.show();
  }
  void TearDown() override {
    // The opener is set for the whole program, and a test's version refers to that test's local
    // variables, so it must not stay in place for the next test.
    ui::setAppSettingsOpener(nullptr);
    settle();
    fs::remove_all(folder);
  }
  // The folder part of the path becomes the album: "Pets/c.png" puts a picture into Pets. The
  // folder is made first because OpenCV does not create missing folders when it writes. The colour
  // is in OpenCV's order: blue, green, red.
  void addPicture(const std::string& relative, cv::Scalar colour) {
    fs::create_directories((folder / "Pictures" / relative).parent_path());
    cv::imwrite((folder / "Pictures" / relative).string(), cv::Mat(300, 400, CV_8UC3, colour));
  }

  // The picker's configuration and orientation watcher its screens read.
  intake::PickerInstances picker;
  // Members are destroyed from last to first, so the window with its screens goes before the
  // checker, and the checker before the library, the permissions and the settings.
  fs::path folder;
  std::unique_ptr<defaults::UserDefaults> settings;
  std::unique_ptr<desktop::PermissionStore> permissions;
  std::unique_ptr<photos::PhotoLibrary> library;
  fakes::Analytics analytics;
  std::shared_ptr<intake::AccessChecker> checker;
  uikit::Window window;
};

struct CountingDelegate : intake::AccessLibraryViewDelegate {
  int taps = 0;
  void accessLibraryViewDidTapAccess() override { ++taps; }
};

TEST_F(IntakeScreensTest, TheLibraryPanelAsksOnlyWhileAccessIsMissing) {
  auto* root = new uikit::Screen;
  auto* panel = new intake::AccessLibraryView(checker, root->view());
  CountingDelegate delegate;
  panel->delegate = &delegate;
  window.setRootScreen(root);
  panel->setGeometry(0, 0, 390, 844);
  panel->show();
  // A tap is passed on when access was not yet asked for or was denied. Limited access counts as
  // access, so it gives none, just like full access.
  struct Row {
    AuthorizationStatus status;
    int taps;
  } rows[] = {{AuthorizationStatus::notDetermined, 1},
              {AuthorizationStatus::denied, 1},
              {AuthorizationStatus::limited, 0},
              {AuthorizationStatus::authorized, 0}};
  for (const auto& row : rows) {
    permissions->setStatus(PermissionKind::photoLibrary, row.status);
    // The new status has to reach the panel through the loops before the click; otherwise the
    // click would be judged by the row before.
    settle();
    delegate.taps = 0;
    panel->libraryAccessButton()->click();
    EXPECT_EQ(delegate.taps, row.taps) << desktop::statusName(row.status);
  }
  // The last row left the status at authorized, so this is the title the button has once access is
  // given.
  EXPECT_EQ(panel->libraryAccessButton()->title(), ui::localized("libraryAccessButton2"));
  keepScreenshot(window, "AccessLibraryView");
}

TEST_F(IntakeScreensTest, TheDeniedPopupCancelsOrOpensThePermissionsPage) {
  int opened = 0, cancelled = 0;
  ui::setAppSettingsOpener([&] { ++opened; });
  // The popup is not presented. Its actions are called directly, and the test deletes it itself at
  // the end because no screen has taken it over.
  auto* popup = intake::PickPermissionDeniedPopup::popup([&] { ++cancelled; });
  ASSERT_EQ(popup->actions().size(), 2u);
  EXPECT_EQ(popup->actions()[0].style, uikit::AlertController::Action::Style::cancel);
  EXPECT_EQ(*popup->title(), "Permission denied");
  popup->actions()[0].handler();
  EXPECT_EQ(cancelled, 1);
  // Both counters are checked after each action, so an action that did the other one's work as
  // well would be noticed.
  EXPECT_EQ(opened, 0);
  popup->actions()[1].handler();
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(cancelled, 1);
  delete popup;
}

struct ManualDelegate : intake::PhotoAccessManualViewControllerDelegate {
  int taps = 0;
  void photoAccessManualDidTapMain(intake::PhotoAccessManualViewController&) override { ++taps; }
};

TEST_F(IntakeScreensTest, TheManualSheetExplainsAndHandsOnItsButton) {
  auto* root = new uikit::Screen;
  window.setRootScreen(root);
  settle();
  auto* manual = new intake::PhotoAccessManualViewController;
  ManualDelegate delegate;
  manual->delegate = &delegate;
  // The sheet is built around the manual screen, and it is the sheet that gets presented.
  auto* sheet = new ui::BSViewController(manual);
  ASSERT_TRUE(root->present(sheet, false));
  settle();
  EXPECT_EQ(manual->titleLabel()->text(), ui::localized("photoAccessManualTitle"));
  manual->mainButton()->click();
  EXPECT_EQ(delegate.taps, 1);
  // With the delegate gone a tap must do nothing. `tapMain` is called directly to test that case
  // without going through the button.
  manual->delegate = nullptr;
  manual->tapMain();  // nothing without a delegate
  EXPECT_EQ(delegate.taps, 1);
  keepScreenshot(window, "PhotoAccessManualViewController");
}

TEST_F(IntakeScreensTest, TheAlbumListShowsTheWholeLibraryThenAlbumsAndReportsThePick) {
  addPicture("Holidays/a.png", cv::Scalar(200, 120, 40));
  addPicture("Holidays/b.png", cv::Scalar(20, 160, 240));
  addPicture("Pets/c.png", cv::Scalar(90, 200, 90));
  // A folder without pictures must not be listed, which is why the test expects three entries and
  // not four: the whole library, Holidays and Pets.
  fs::create_directories(folder / "Pictures" / "Empty");
  permissions->setStatus(PermissionKind::photoLibrary, AuthorizationStatus::authorized);
  auto albums = std::make_shared<intake::PickAlbumsManager>(*library, 2);
  auto* screen = new intake::PickAlbumVC(albums, checker);
  std::optional<std::string> picked;
  // Set before the list is used, so that the pick made further down is recorded by title.
  screen->didSelectAlbum = [&](const intake::PickAlbum& album) { picked = album.title; };
  auto* navigation = new uikit::NavigationController(screen);
  ui::applyAppearance(true, *navigation->navigationBar());
  window.setRootScreen(navigation);
  // The albums arrive some time after the screen is made. `runUntil` drives the dispatch loop, and
  // the Qt events are processed inside the condition so that both move forward.
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] {
    QApplication::processEvents();
    return screen->albums().size() == 3;
  }));
  settle();
  EXPECT_TRUE(screen->v()->tableView->isVisible());
  EXPECT_EQ(screen->albums()[0].title, "All photos");
  EXPECT_EQ(screen->albums()[0].numberOfItems, 3u);
  EXPECT_EQ(screen->albums()[1].title, "Holidays");
  EXPECT_EQ(screen->albums()[1].numberOfItems, 2u);
  // The pair is section and row. Row 0 is the whole library and row 1 is Holidays, so row 2 is
  // Pets.
  screen->didSelectRow(*screen->v()->tableView, {0, 2});
  EXPECT_EQ(picked, "Pets");
  keepScreenshot(window, "PickAlbumVC");
}

// The list is presented in a navigation stack of its own, as the picker shows it: its Cancel
// and the Escape key both close it, and nothing is picked.
TEST_F(IntakeScreensTest, TheAlbumListClosesOnCancelAndOnEscape) {
  addPicture("Holidays/a.png", cv::Scalar(200, 120, 40));
  permissions->setStatus(PermissionKind::photoLibrary, AuthorizationStatus::authorized);
  auto albums = std::make_shared<intake::PickAlbumsManager>(*library, 2);
  auto* root = new uikit::Screen;
  window.setRootScreen(root);
  // Qt sends key presses and shortcuts to the active window, so the Escape case depends on this
  // one being active.
  window.activateWindow();
  QApplication::setActiveWindow(&window);
  const struct {
    const char* way;
    std::function<void(intake::PickAlbumVC&)> close;
  } ways[] = {
      {"Cancel",
       [](intake::PickAlbumVC& screen) {
         auto items = screen.navigationItem().leftItems();
         // A failed assertion here leaves just this small function, not the test, and the checks
         // after closing still run.
         ASSERT_EQ(items.size(), 1u);
         auto* cancel = qobject_cast<QAbstractButton*>(items.front());
         ASSERT_TRUE(cancel);
         EXPECT_EQ(cancel->text(), "Cancel");
         // Clicks the button as a user would, so its connection to the closing code is covered
         // too.
         cancel->click();
       }},
      {"Escape", [this](intake::PickAlbumVC&) { QTest::keyClick(&window, Qt::Key_Escape); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.way);
    // Each way gets a new screen in a navigation stack of its own, since the one before has been
    // closed.
    auto* screen = new intake::PickAlbumVC(albums, checker);
    bool picked = false;
    screen->didSelectAlbum = [&](const intake::PickAlbum&) { picked = true; };
    ASSERT_TRUE(root->present(new uikit::NavigationController(screen), false));
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] {
      QApplication::processEvents();
      // Two entries are expected: the whole library and Holidays. Waiting for them means that the
      // list is closed after it has loaded, not in the middle.
      return screen->albums().size() == 2;
    }));
    way.close(*screen);
    settle();
    EXPECT_FALSE(root->presentedScreen());
    EXPECT_FALSE(picked);
  }
}

TEST_F(IntakeScreensTest, ThePermissionsPageKeepsEveryChoiceAndTheSelection) {
  addPicture("a.png", cv::Scalar(1, 2, 3));
  addPicture("Trip/b.png", cv::Scalar(4, 5, 6));
  // The page receives a function rather than a list, so it can ask for the library's pictures when
  // it needs them.
  auto* page = new shell::PermissionsViewController(
      *permissions, [this] { return shell::everyPictureIdentifier(*library); });
  window.setRootScreen(page);
  settle();
  auto* photos = page->choice(PermissionKind::photoLibrary);
  ASSERT_TRUE(photos);
  photos->setCurrentIndex(2);  // "Selected photos"
  // Changing the index from code does not send `activated`, which Qt keeps for choices made by the
  // user, so the test sends it itself.
  emit photos->activated(2);
  EXPECT_EQ(permissions->status(PermissionKind::photoLibrary), AuthorizationStatus::limited);
  ASSERT_EQ(page->selection()->count(), 2);
  // Ticking the box is enough to store the choice: the selection is compared right after it, with
  // no button pressed in between.
  page->selection()->item(0)->setCheckState(Qt::Checked);
  std::vector<std::string> expected{page->selection()->item(0)->text().toStdString()};
  EXPECT_EQ(permissions->limitedSelection(), expected);
  // The checker and the library both have to follow the store. Of the two pictures on disk, the
  // library should now give the one that was ticked.
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] {
    return checker->libraryAccessStatus.get() == AuthorizationStatus::limited &&
           library->fetchAssets().size() == 1;
  }));
  // The same index means different things in different rows: 2 is the limited choice for photos
  // but denied for the camera.
  page->choice(PermissionKind::camera)->setCurrentIndex(2);
  emit page->choice(PermissionKind::camera)->activated(2);
  EXPECT_EQ(permissions->status(PermissionKind::camera), AuthorizationStatus::denied);
  keepScreenshot(window, "PermissionsViewController");
}

// From the narrowest phone window to a desktop one, every choice stands wholly inside its row,
// right of its name, and all are as wide as each other.
TEST_F(IntakeScreensTest, ThePermissionsPageKeepsItsChoicesInTheirRows) {
  auto* page = new shell::PermissionsViewController(
      *permissions, [this] { return shell::everyPictureIdentifier(*library); });
  window.setRootScreen(page);
  for (int width : {320, 390, 1200}) {
    SCOPED_TRACE(width);
    window.resize(width, 844);
    settle();
    // Collects the distinct widths. Five choices of equal width leave one entry, so a size of 1
    // proves that they match.
    std::set<int> widths;
    for (auto kind :
         {PermissionKind::camera, PermissionKind::microphone, PermissionKind::photoLibrary,
          PermissionKind::notifications, PermissionKind::tracking}) {
      QComboBox* box = page->choice(kind);
      ASSERT_TRUE(box);
      QWidget* row = box->parentWidget();
      // A widget's geometry is given in its parent's coordinates, so the row is taken as a
      // rectangle starting at (0, 0).
      EXPECT_TRUE(QRect(QPoint(0, 0), row->size()).contains(box->geometry()))
          << "a choice from " << box->x() << " to " << box->geometry().right() << " in a row "
          << row->width() << " wide";
      // Uses the width the text needs, not the width the label was given. A label squeezed until
      // its text is cut off therefore fails, even though its own box would end before the choice.
      for (auto* label : row->findChildren<QLabel*>())
        EXPECT_LE(label->x() + label->sizeHint().width(), box->x()) << label->text().toStdString();
      widths.insert(box->width());
    }
    EXPECT_EQ(widths.size(), 1u);
    keepScreenshot(window, "PermissionsViewController_" + std::to_string(width));
  }
}

}  // namespace
