// The picker over a photo folder as people keep one: photos at the top, a subfolder, a text file
// named like a photo and an empty one. The library opens on all photos, titled so; the album
// list starts with all photos and closes on Cancel and on Escape; an album chosen stays chosen
// for the next picker of the run; the unreadable files show a broken-photo tile that says why
// when tapped, and nothing is handed on.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>

#include "flow/PreviewViewController.h"
#include "intake/ImagePickerTabBarController.h"
#include "intake/LibraryVC.h"
#include "intake/LibraryViewCells.h"
#include "intake/PickAlbumVC.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "tests/app/Journeys.h"
#include "tests/app/Steps.h"

namespace {

bool fillFolder(const apptest::JourneyProfile& profile) {
  QDir library(profile.library);
  if (!library.mkpath("Trip") ||
      !QFile::copy(library.filePath("one_face.jpg"), library.filePath("Trip/beach.jpg")))
    return false;
  QFile broken(library.filePath("broken.jpg")), empty(library.filePath("empty.jpg"));
  if (!broken.open(QIODevice::WriteOnly) || !empty.open(QIODevice::WriteOnly)) return false;
  broken.write("this is not a picture\n");
  return true;
}

QString albumTitle(intake::ImagePickerTabBarController& tabs) {
  auto* view = tabs.albumTitleView();
  auto* label = view ? view->findChild<QLabel*>() : nullptr;
  return label ? label->text() : QString();
}

// The album list, once its albums show.
intake::PickAlbumVC* openAlbums(apptest::Driver& driver,
                                intake::ImagePickerTabBarController& tabs) {
  auto* button =
      tabs.albumTitleView() ? tabs.albumTitleView()->findChild<uikit::Button*>() : nullptr;
  if (!button || !driver.click(button, "the album title")) return nullptr;
  auto* albums = driver.waitForScreen<intake::PickAlbumVC>("the album list");
  if (!albums) return nullptr;
  driver.waitFor([&] { return albums->albums().size() >= 2; }, "the albums in the list");
  return driver.failed() ? nullptr : albums;
}

bool closedAlbums(apptest::Driver& driver, intake::ImagePickerTabBarController& tabs,
                  const std::string& how) {
  driver.waitFor(
      [&] {
        return tabs.presentedScreen() == nullptr &&
               qobject_cast<intake::LibraryVC*>(driver.visibleScreen());
      },
      "the album list closed by " + how, 5000);
  return !driver.failed();
}

intake::ImagePickerTabBarController* openPicker(apptest::Driver& driver,
                                                flow::PreviewViewController& preview) {
  driver.click(preview.pickImageButton(), "the pick-a-photo button");
  if (!driver.waitForScreen<intake::LibraryVC>("the picker's library")) return nullptr;
  auto* tabs = driver.window().findChild<intake::ImagePickerTabBarController*>();
  if (!tabs) driver.fail("no picker tabs");
  return tabs;
}

void pickerAlbums(apptest::Driver& driver, const apptest::JourneyProfile&) {
  driver.answerPermissionQuestions(true);
  auto* preview = apptest::openSongBySearch(driver, "birth", "birthday");
  if (!preview) return;
  auto* tabs = openPicker(driver, *preview);
  if (!tabs) return;
  if (auto* open = driver.visibleButton("Open my photos")) driver.click(open, "Open my photos");
  // All photos, the subfolder's among them, under a title that says so.
  driver.waitFor(
      [&] {
        return albumTitle(*tabs) == "All photos" && apptest::libraryCell(driver, "beach.jpg") &&
               apptest::libraryCell(driver, "one_face.jpg");
      },
      "all photos, the subfolder's too, titled \"All photos\"", 30000);
  if (driver.failed()) return;
  driver.shot("library-all-photos");

  auto* albums = openAlbums(driver, *tabs);
  if (!albums) return;
  if (albums->albums().front().title != "All photos" || albums->albums()[1].title != "Trip")
    return driver.fail("the album list does not start with all photos, then the subfolder");
  driver.shot("albums");
  if (!driver.clickButton("Cancel") || !closedAlbums(driver, *tabs, "Cancel")) return;
  if (!(albums = openAlbums(driver, *tabs))) return;
  // The keys go to the window a person works in: the active one.
  driver.window().activateWindow();
  driver.waitFor([&] { return QApplication::activeWindow() == &driver.window(); },
                 "the window to be active", 5000);
  QTest::keyClick(&driver.window(), Qt::Key_Escape);
  if (!closedAlbums(driver, *tabs, "Escape")) return;

  // An album chosen: its photos, its title, and so again in the next picker of the run.
  if (!(albums = openAlbums(driver, *tabs))) return;
  albums->didSelectRow(*albums->v()->tableView, {0, 1});
  auto tripOnly = [&] {
    return albumTitle(*tabs) == "Trip" && apptest::libraryCell(driver, "beach.jpg") &&
           !apptest::libraryCell(driver, "one_face.jpg");
  };
  driver.waitFor(tripOnly, "the album's photos under its title", 30000);
  driver.shot("album-trip");
  tabs->closeButton()->click();
  driver.waitFor([&] { return driver.visibleScreen() == preview; }, "the picker to close");
  if (!(tabs = openPicker(driver, *preview))) return;
  driver.waitFor(tripOnly, "the chosen album in the next picker", 30000);
  if (!(albums = openAlbums(driver, *tabs))) return;
  albums->didSelectRow(*albums->v()->tableView, {0, 0});
  driver.waitFor([&] { return albumTitle(*tabs) == "All photos"; }, "all photos again");

  // Every photo, whatever its faces: the two files that are no picture show why they do nothing.
  if (auto* all = driver.visibleButton("Show all photos")) driver.click(all, "Show all photos");
  intake::PickLibraryViewCell* broken = nullptr;
  driver.waitFor(
      [&] {
        broken = apptest::libraryCell(driver, "broken.jpg");
        auto* empty = apptest::libraryCell(driver, "empty.jpg");
        return broken && empty && broken->showsUnreadablePhoto() && empty->showsUnreadablePhoto();
      },
      "the broken-photo tiles", 30000);
  if (driver.failed()) return;
  driver.shot("library-unreadable");
  driver.click(broken, "the broken photo");
  auto* alert = apptest::waitForAlert(driver, "the word that the photo cannot be read", 10000);
  if (!alert) return;
  if (alert->title() != std::optional<QString>("This photo cannot be read"))
    return driver.fail("the alert reads " + alert->title().value_or("").toStdString());
  driver.shot("unreadable-photo");
  driver.click(alert->button(0), "the word's OK");
  driver.waitFor([&] { return qobject_cast<intake::LibraryVC*>(driver.visibleScreen()); },
                 "the library again, nothing handed on");
  tabs->closeButton()->click();
  driver.waitFor([&] { return driver.visibleScreen() == preview; }, "the picker to close");
  if (!preview->selectedImage().isNull()) driver.fail("a photo reached the preview");
}

const apptest::JourneyRegistration kPickerAlbums{
    "picker_albums", {.returningUser = true, .walk = pickerAlbums, .prepare = fillFolder}};

}  // namespace
