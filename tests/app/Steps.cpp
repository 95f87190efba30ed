#include "tests/app/Steps.h"

#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <variant>
#include <vector>

#include "flow/PreviewViewController.h"
#include "flow/ProcessingViewController.h"
#include "flow/SelectQualityViewController.h"
#include "intake/LibraryVC.h"
#include "intake/LibraryViewCells.h"
#include "platform/ui/TabBarController.h"
#include "sharing/ShareViewController.h"
#include "shell/Tabs.h"
#include "songs/SearchTabBarController.h"
#include "songs/SongVideoCell.h"
#include "songs/SongsViewController.h"

namespace apptest {

shell::DefaultTabBarController* waitForTabBar(Driver& driver) {
  shell::DefaultTabBarController* tabs = nullptr;
  driver.waitFor(
      [&] {
        tabs = nullptr;
        for (auto* candidate : driver.window().findChildren<shell::DefaultTabBarController*>())
          if (candidate->isViewLoaded() && candidate->view()->isVisible()) tabs = candidate;
        return tabs != nullptr;
      },
      "the main tab bar", 60000);
  return tabs;
}

bool selectTab(Driver& driver, shell::DefaultTabBarController* tabs, int index,
               const std::string& name) {
  if (driver.failed()) return false;
  if (!driver.click(tabs->tabBar()->button(index), "the " + name + " tab")) return false;
  return driver.waitFor(
      [&] {
        auto* screen = tabs->selectedScreen();
        return tabs->selectedIndex() == index && screen && screen->isViewLoaded() &&
               screen->view()->isVisible();
      },
      "the " + name + " tab's screen");
}

void checkSongsPlay(Driver& driver, songs::SongsViewController& screen) {
  driver.waitFor([&] { return screen.dataSource().snapshot().numberOfSections() >= 2; },
                 "the songs screen's sections", 30000);
  auto visibleCells = [&] {
    std::vector<songs::SongVideoCell*> cells;
    for (auto* cell : screen.view()->findChildren<songs::SongVideoCell*>())
      if (cell->isVisible() && cell->item() && !cell->visibleRegion().isEmpty())
        cells.push_back(cell);
    return cells;
  };
  driver.waitFor([&] { return visibleCells().size() >= 2; }, "two song covers on the screen",
                 30000);
  driver.waitFor(
      [&] {
        int playing = 0;
        for (auto* cell : visibleCells()) {
          auto* player = cell->vc().mainPlayer();
          if (player && !player->currentFrame().isNull()) ++playing;
        }
        return playing >= 2;
      },
      "two song previews playing", 60000);
}

flow::PreviewViewController* openSongBySearch(Driver& driver, const QString& typed,
                                              const QString& title) {
  auto* tabs = waitForTabBar(driver);
  if (!tabs) return nullptr;
  auto* search = qobject_cast<songs::SearchTabBarController*>(tabs);
  if (!search) {
    driver.fail("the main tab bar has no search");
    return nullptr;
  }
  driver.click(search->searchButtonView(), "the search button");
  QLineEdit* field = nullptr;
  driver.waitFor(
      [&] {
        field = search->searchBar() ? search->searchBar()->textField() : nullptr;
        return field && field->isVisible();
      },
      "the search field");
  if (driver.failed()) return nullptr;
  field->setFocus();
  QTest::keyClicks(field, typed);
  songs::SongVideoCell* found = nullptr;
  driver.waitFor(
      [&] {
        found = nullptr;
        for (auto* cell : driver.window().findChildren<songs::SongVideoCell*>())
          if (cell->isVisible() && cell->item() && !cell->visibleRegion().isEmpty() &&
              QString::fromStdString(cell->item()->titleLabel).contains(title, Qt::CaseInsensitive))
            found = cell;
        return found != nullptr;
      },
      "a song whose title holds \"" + title.toStdString() + "\"");
  driver.shot("search");
  if (!driver.click(found, "the song")) return nullptr;
  auto* preview = driver.waitForScreen<flow::PreviewViewController>("the song's preview");
  if (preview) driver.shot("preview");
  return preview;
}

intake::PickLibraryViewCell* libraryCell(Driver& driver, const std::string& name) {
  for (auto* cell : driver.window().findChildren<intake::PickLibraryViewCell*>()) {
    if (!cell->isVisible() || !cell->item) continue;
    auto* asset =
        std::get_if<content::UniversalItemModel::PHAsset>(&cell->item->additionalInformation);
    if (asset && asset->asset.url.filename() == name) return cell;
  }
  return nullptr;
}

bool pickLibraryPhoto(Driver& driver, flow::PreviewViewController& preview,
                      const std::string& name) {
  if (driver.failed()) return false;
  driver.click(preview.pickImageButton(), "the pick-a-photo button");
  driver.waitForScreen<intake::LibraryVC>("the picker's library");
  intake::PickLibraryViewCell* cell = nullptr;
  // A first pick asks for the library: the person opens their photos and allows it.
  bool askedForAccess = false;
  driver.waitFor(
      [&] {
        if (!askedForAccess) {
          if (auto* open = driver.visibleButton("Open my photos")) {
            driver.shot("library-access");
            QTest::mouseClick(open, Qt::LeftButton);
            askedForAccess = true;
          }
        }
        return (cell = libraryCell(driver, name)) != nullptr;
      },
      "the photo " + name + " in the library", 30000);
  driver.shot("library");
  return driver.click(cell, "the photo " + name);
}

sharing::ShareViewController* waitForResult(Driver& driver, flow::PreviewViewController& preview) {
  // The app may come back to the preview (its main button goes on), ask the quality, and shows
  // the processing until the film is made; a person answers whatever comes.
  bool pressedMain = false, sawProcessing = false;
  sharing::ShareViewController* result = nullptr;
  driver.waitFor(
      [&] {
        uikit::Screen* shown = driver.visibleScreen();
        if (shown == &preview && !pressedMain && !preview.selectedImage().isNull() &&
            preview.mainButton()->isVisible() && preview.mainButton()->isEnabled()) {
          driver.shot("preview-with-photo");
          QTest::mouseClick(preview.mainButton(), Qt::LeftButton);
          pressedMain = true;
        }
        if (auto* sheet = qobject_cast<flow::SelectQualityViewController*>(shown)) {
          if (sheet->isViewLoaded() && sheet->highQualityView()->isVisible()) {
            driver.shot("quality");
            QTest::mouseClick(sheet->highQualityView(), Qt::LeftButton);
          }
        }
        auto* processing = qobject_cast<flow::ProcessingViewController*>(shown);
        if (processing && !sawProcessing && processing->view()->isVisible()) {
          driver.shot("processing");
          sawProcessing = true;
        }
        result = qobject_cast<sharing::ShareViewController*>(shown);
        return result && result->view()->isVisible();
      },
      "the result screen after the processing", 240000);
  if (result && !sawProcessing) driver.fail("no processing screen showed on the way to the result");
  return result;
}

std::pair<QString, double> probeFilm(const QString& file) {
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name:format=duration",
                          "-of", "csv=p=0", file});
  if (!probe.waitForFinished(30000)) return {"", 0};
  QStringList lines =
      QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  QStringList codecs;
  double duration = 0;
  for (const auto& line : lines) {
    bool isNumber = false;
    double value = line.trimmed().toDouble(&isNumber);
    if (isNumber)
      duration = value;
    else
      codecs << line.trimmed();
  }
  return {codecs.join(","), duration};
}

}  // namespace apptest
