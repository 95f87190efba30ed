// A film that cannot be made: a landscape without anyone in it. The app says so, takes the person
// back to the tab bar with their photos untouched, and goes on working: the next song opens.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTest>
#include <map>

#include "flow/PreviewViewController.h"
#include "flow/ProcessingViewController.h"
#include "flow/SelectQualityViewController.h"
#include "intake/SelectFaceViewController.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/TabBarController.h"
#include "shell/Tabs.h"
#include "tests/app/Journeys.h"
#include "tests/app/Steps.h"

namespace {

// The library's files and what they hold.
std::map<QString, QByteArray> libraryContents(const QString& folder) {
  std::map<QString, QByteArray> contents;
  QDir library(folder);
  for (const auto& name : library.entryList(QDir::Files)) {
    QFile file(library.filePath(name));
    if (file.open(QIODevice::ReadOnly))
      contents[name] = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
  }
  return contents;
}

void noFace(apptest::Driver& driver, const apptest::JourneyProfile& profile) {
  driver.answerPermissionQuestions(true);
  auto* preview = apptest::openSongBySearch(driver, "birth", "birthday");
  if (!preview) return;
  if (!apptest::pickLibraryPhoto(driver, *preview, "no_face.jpg", true)) return;
  const auto before = libraryContents(profile.library);
  // Whatever the app asks on the way is answered as a person would: the face step's button (the
  // whole photo), the preview's main button, the quality; then the app's word.
  uikit::AlertController* alert = nullptr;
  bool pressedMain = false, confirmedFaces = false, sawProcessing = false;
  driver.waitFor(
      [&] {
        uikit::Screen* shown = driver.visibleScreen();
        if (auto* faces = qobject_cast<intake::SelectFaceViewController*>(shown);
            faces && !confirmedFaces && faces->mainButton()->isVisible() &&
            faces->mainButton()->isEnabled()) {
          driver.shot("face-step");
          QTest::mouseClick(faces->mainButton(), Qt::LeftButton);
          confirmedFaces = true;
        }
        if (shown == preview && !pressedMain && preview->mainButton()->isVisible() &&
            preview->mainButton()->isEnabled() && !preview->selectedImage().isNull()) {
          driver.shot("preview-with-photo");
          QTest::mouseClick(preview->mainButton(), Qt::LeftButton);
          pressedMain = true;
        }
        if (auto* sheet = qobject_cast<flow::SelectQualityViewController*>(shown);
            sheet && sheet->isViewLoaded() && sheet->highQualityView()->isVisible())
          QTest::mouseClick(sheet->highQualityView(), Qt::LeftButton);
        if (qobject_cast<flow::ProcessingViewController*>(shown)) sawProcessing = true;
        alert = qobject_cast<uikit::AlertController*>(driver.window().topScreen());
        return alert && alert->isViewLoaded() && alert->view()->isVisible() &&
               alert->appearance() == uikit::Screen::Appearance::appeared;
      },
      "the app's word that the film cannot be made", 120000);
  if (!alert) return;
  driver.shot("cannot-be-made");
  const QString message = alert->message().value_or(QString());
  std::printf("the app says: \"%s\"\n", message.toUtf8().constData());
  if (message != "The video could not be made")
    return driver.fail("the app says \"" + message.toStdString() + "\"");
  if (!sawProcessing) driver.fail("no processing screen showed before the word");
  if (alert->actions().size() != 1) return driver.fail("the word has other answers than OK");
  driver.click(alert->button(0), "the word's OK");
  auto* tabs = apptest::waitForTabBar(driver);
  if (!tabs) return;
  driver.waitFor(
      [&] {
        auto* screen = tabs->selectedScreen();
        return driver.visibleScreen() == screen &&
               screen->appearance() == uikit::Screen::Appearance::appeared;
      },
      "the tab bar on top after the word");
  driver.shot("back-to-tabs");
  if (libraryContents(profile.library) != before)
    driver.fail("the photo library changed after the failed film");
  // Still usable: the search closes, the tabs switch and another song opens.
  if (auto* cancel = driver.visibleButton("Cancel")) driver.click(cancel, "the search's Cancel");
  if (!apptest::selectTab(driver, tabs, 2, "Settings") ||
      !apptest::selectTab(driver, tabs, 0, "Catalog"))
    return;
  apptest::openSongBySearch(driver, "vibes", "vibes");
}

const apptest::JourneyRegistration kNoFace{"no_face", {true, noFace}};

}  // namespace
