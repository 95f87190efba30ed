// The songs tab through the app's own start and tab bar, on a fresh profile past onboarding: the
// catalogue with its playing previews, a scroll through the whole list and back, the search, a
// favourite and a song tap. With VIVI_SCREENSHOT_DIR set, the steps are written there as PNG
// files (run under Xvfb with QT_QPA_PLATFORM=xcb to see them as a window shows them).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/App.h"
#include "flow/PreviewViewController.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/NavigationController.h"
#include "songs/SearchStateCells.h"
#include "songs/SearchTabBarController.h"
#include "songs/SongsViewController.h"
#include "ui/Palette.h"
#include "ui/SnackbarController.h"

namespace {

namespace fs = std::filesystem;
using songs::SongsViewController;
using songs::SongVideoCell;

bool waitUntil(const std::function<bool()>& done, int milliseconds = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > milliseconds) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

void settle(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void keepScreenshot(QWidget& window, const std::string& name, int settling = 300) {
  const char* folder = std::getenv("VIVI_SCREENSHOT_DIR");
  if (!folder || !*folder) return;
  settle(settling);
  window.grab().save(QString::fromStdString(std::string(folder) + "/" + name + ".png"), "PNG");
}

// The file the cell's own item previews, asked of its source: nothing while it is still being
// downloaded. A source answers a file it has at once, but one it still has to fetch answers
// later, on the main queue, long after this has returned: the answer is kept where that late
// completion can still write it (on this frame's stack it overwrote whatever the event loop
// had put there since).
std::optional<QUrl> previewOf(const content::StickerModel& item) {
  auto url = std::make_shared<std::optional<QUrl>>();
  item.previewOperation->fetchURL([url](compositing::URLResult result) {
    if (result) *url = QUrl::fromLocalFile(QString::fromStdString(result.value().string()));
  });
  return *url;
}

std::vector<SongVideoCell*> visibleSongCells(SongsViewController& screen) {
  std::vector<SongVideoCell*> cells;
  auto& collection = screen.collectionView();
  QRect port(QPoint(0, collection.verticalScrollBar()->value()), collection.viewport()->size());
  for (auto path : collection.indexPathsForVisibleItems()) {
    auto* cell = dynamic_cast<SongVideoCell*>(collection.cellForItem(path));
    if (!cell) continue;
    // On screen, not only near it: the cell's place in the collection's content.
    QPoint topLeft = cell->mapTo(collection.widget(), QPoint(0, 0));
    if (!port.intersects(QRect(topLeft, cell->size()))) continue;
    QPoint inWindow = cell->mapTo(collection.window(), QPoint(0, 0));
    if (inWindow.x() + cell->width() <= 0 || inWindow.x() >= collection.window()->width()) continue;
    cells.push_back(cell);
  }
  return cells;
}

// Every visible song cell plays its own item's preview.
::testing::AssertionResult playsOwnItems(SongsViewController& screen) {
  auto cells = visibleSongCells(screen);
  if (cells.empty()) return ::testing::AssertionFailure() << "no song cell is visible";
  for (auto* cell : cells) {
    if (!cell->item()) return ::testing::AssertionFailure() << "a visible cell shows no item";
    auto own = previewOf(*cell->item());
    std::string name = cell->item()->name;
    if (!own) return ::testing::AssertionFailure() << name << " has no preview file";
    if (cell->playStatus != SongVideoCell::PlayStatus::isStarted)
      return ::testing::AssertionFailure() << name << " is not playing";
    auto* player = cell->vc().mainPlayer();
    if (!player || !player->currentItem() || player->currentItem()->url() != *own ||
        cell->videoUrl != own)
      return ::testing::AssertionFailure() << name << " plays another item's preview";
    if (player->rate() != 1) return ::testing::AssertionFailure() << name << " is paused";
  }
  return ::testing::AssertionSuccess();
}

QImage videoPixels(SongVideoCell* cell) {
  QWidget* video = cell->vc().view();
  return video->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

double difference(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.isNull()) return 1e9;
  double total = 0;
  for (int y = 0; y < a.height(); y += 2)
    for (int x = 0; x < a.width(); x += 2) {
      QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
               std::abs(qBlue(p) - qBlue(q));
    }
  return total / (a.width() * a.height() / 4.0);
}

class SongsAppWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    profile = fs::temp_directory_path() / ("songs-app-walk-" + std::to_string(::getpid()));
    fs::remove_all(profile);
    for (const char* sub : {"data", "cache", "config/vivicanto", "runtime"})
      fs::create_directories(profile / sub);
    fs::permissions(profile / "runtime", fs::perms::owner_all);
    std::ofstream(profile / "config/vivicanto/defaults.json")
        << R"({"alreradyPastOnboarding": true, "trackingAuthorizationStatus": "denied"})";
    setenv("XDG_DATA_HOME", (profile / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (profile / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (profile / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (profile / "runtime").c_str(), 1);
    unsetenv("VIVICANTO_DEFAULTS_FILE");
  }
  void TearDown() override { fs::remove_all(profile); }
  fs::path profile;
};

TEST_F(SongsAppWalk, TheSongsTabPlaysSearchesFavouritesAndOpensASong) {
  bool walked = false;
  app::AppHooks hooks;
  hooks.started = [&walked](uikit::Window& window) {
    // Whatever fails below, the app ends.
    struct Quit {
      ~Quit() {
        QTimer::singleShot(0, [] { QApplication::quit(); });
      }
    } quit;
    uikit::NavigationController* navigation = nullptr;
    songs::SearchTabBarController* tabs = nullptr;
    SongsViewController* screen = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      navigation = dynamic_cast<uikit::NavigationController*>(window.topScreen());
      if (!navigation || navigation->screens().empty()) return false;
      tabs = dynamic_cast<songs::SearchTabBarController*>(navigation->screens().front());
      if (!tabs || tabs->screens().empty()) return false;
      screen = dynamic_cast<SongsViewController*>(tabs->screens().front());
      return screen && screen->appearance() == uikit::Screen::Appearance::appeared;
    })) << "the app did not open on the songs tab";
    ASSERT_TRUE(waitUntil([&] { return playsOwnItems(*screen); })) << playsOwnItems(*screen);
    // Every visible preview shows its picture.
    ASSERT_TRUE(waitUntil([&] {
      for (auto* cell : visibleSongCells(*screen)) {
        auto* player = cell->vc().mainPlayer();
        if (!player || player->currentFrame().isNull()) return false;
      }
      return true;
    })) << "a visible preview shows no picture";
    keepScreenshot(window, "songs-tab");
    // Between the cells the list shows its own "black", not what the window held before.
    {
      QImage shot = window.grab().toImage();
      auto& list = screen->collectionView();
      auto row = list.frameForItem({0, 0});
      ASSERT_TRUE(row);
      QPoint gap = list.widget()->mapTo(&window, QPoint(4, int(row->bottom()) + 4));
      EXPECT_EQ(QColor(shot.pixel(gap)).name(), ui::namedColor("black").name());
    }

    // The previews move, each its own picture.
    auto cells = visibleSongCells(*screen);
    ASSERT_GE(cells.size(), 2u);
    QImage first = videoPixels(cells[0]), neighbour = videoPixels(cells[1]);
    double moved = 0;
    for (int i = 0; i < 10 && moved <= 0.5; ++i) {
      settle(200);
      moved = std::max(moved, difference(first, videoPixels(cells[0])));
    }
    EXPECT_GT(moved, 0.5) << "the first preview stands still";
    EXPECT_GT(difference(first, neighbour), 1) << "two cells show the same picture";

    // Down the whole list and back, a screen at a time, and each sideways row to its end and
    // back.
    auto& collection = screen->collectionView();
    auto* bar = collection.verticalScrollBar();
    auto walk = [&](auto&& moveTo, int length, const char* what) {
      for (int x = 0;; x = std::min(length, x + 300)) {
        moveTo(x);
        EXPECT_TRUE(waitUntil([&] { return bool(playsOwnItems(*screen)); }, 8000))
            << what << " at " << x << ": " << playsOwnItems(*screen);
        if (x == length) break;
      }
      for (int x = length;; x = std::max(0, x - 300)) {
        moveTo(x);
        EXPECT_TRUE(waitUntil([&] { return bool(playsOwnItems(*screen)); }, 8000))
            << what << " back at " << x << ": " << playsOwnItems(*screen);
        if (x == 0) break;
      }
    };
    walk([&](int y) { bar->setValue(y); }, bar->maximum(), "down the list");
    for (int section = 0; section < collection.numberOfSections(); ++section) {
      if (!collection.scrollsSideways(section)) continue;
      int length = int(collection.sidewaysContentWidth(section)) - collection.viewport()->width();
      collection.scrollToItem({section, 0});
      walk([&](int x) { collection.setSidewaysOffset(section, x); }, std::max(0, length),
           "along a row");
      if (section == 1) {
        collection.setSidewaysOffset(section, length / 2);
        keepScreenshot(window, "songs-scrolled");
        collection.setSidewaysOffset(section, 0);
      }
    }
    bar->setValue(0);

    // The search: the start cell, a part of a title, a query without a match.
    tabs->tapSearchButton();
    ASSERT_TRUE(waitUntil([&] {
      auto* item = screen->dataSource().itemIdentifier({0, 0});
      return item && item->kind == songs::SongItem::Kind::bigStartSearchCell;
    }));
    keepScreenshot(window, "search-start");
    auto* field = tabs->searchBar()->textField();
    field->setFocus();
    QTest::keyClicks(field, "birth");
    ASSERT_TRUE(waitUntil([&] {
      auto& shown = screen->collections;
      return shown.size() == 1 &&
             shown[0].section.kind == songs::SongCollection::SectionType::Kind::songSection &&
             !shown[0].items.empty();
    }));
    EXPECT_TRUE(screen->viewModel().usesFlatLayout());
    ASSERT_TRUE(waitUntil([&] { return bool(playsOwnItems(*screen)); }));
    keepScreenshot(window, "search-result");
    field->clear();
    QTest::keyClicks(field, "zzqqxx");
    ASSERT_TRUE(waitUntil([&] {
      auto* item = screen->dataSource().itemIdentifier({0, 0});
      return item && item->kind == songs::SongItem::Kind::bigEmptySearchCell;
    }));
    keepScreenshot(window, "search-empty");
    tabs->searchBar()->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return screen->collections.size() > 1; }));

    // A heart: the snackbar.
    ASSERT_TRUE(waitUntil([&] { return bool(playsOwnItems(*screen)); }));
    SongVideoCell* server = nullptr;
    for (auto* cell : visibleSongCells(*screen))
      if (cell->favoriteButton()->isVisible()) server = cell;
    ASSERT_NE(server, nullptr) << "no visible song has a heart";
    std::string favourite = server->item()->name;
    QTest::mouseClick(server->favoriteButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return ui::SnackbarController::shared().snackbarContainer(); }));
    // The favourites section comes first once the list is published again.
    ASSERT_TRUE(waitUntil([&] {
      return !screen->collections.empty() && screen->collections[0].items.size() == 1 &&
             screen->collections[0].items[0].model &&
             screen->collections[0].items[0].model->name == favourite;
    }));
    EXPECT_TRUE(waitUntil(
        [] {
          auto* container = ui::SnackbarController::shared().snackbarContainer();
          return container && container->slideOffset() < 0.05;
        },
        2500))
        << "the snackbar did not slide in";
    keepScreenshot(window, "favourite-snackbar", 0);

    // A song: its preview.
    auto* song = visibleSongCells(*screen).front();
    QTest::mouseClick(song, Qt::LeftButton, {}, QPoint(song->width() / 2, song->width() / 2));
    ASSERT_TRUE(waitUntil([&] { return navigation->screens().size() == 2; }, 30000));
    ASSERT_TRUE(waitUntil([&] {
      return navigation->topScreen()->appearance() == uikit::Screen::Appearance::appeared;
    }));
    auto* preview = dynamic_cast<flow::PreviewViewController*>(navigation->topScreen());
    ASSERT_NE(preview, nullptr) << "a song tap pushed another screen";
    EXPECT_TRUE(waitUntil([&] {
      auto* player = preview->videoVC()->mainPlayer();
      return player && !player->currentFrame().isNull();
    })) << "the preview shows no picture";
    keepScreenshot(window, "preview");
    walked = true;
  };
  static char name[] = "vivicanto";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(app::runApp(1, argv, hooks), 0);
  EXPECT_TRUE(walked);
}

}  // namespace
