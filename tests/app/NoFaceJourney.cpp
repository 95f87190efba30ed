// Films that cannot be made: a landscape without anyone in it, and a song whose sound came in
// damaged. For the landscape the face step says there is no face in the square framed and stays,
// with the song and the photo, until one is framed; for the damaged sound the app says the film
// cannot be made, takes the person back to the song's preview with their photo still chosen and
// their photos untouched, and goes on working: the next song opens. (A sound cut short does not
// read and is fetched again; the damage here is one that reads: every sample of the sound lies
// after the film's end.)
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <filesystem>
#include <map>

#include "flow/PreviewViewController.h"
#include "flow/ProcessingViewController.h"
#include "flow/SelectFaceViewController.h"
#include "flow/SelectQualityViewController.h"
#include "platform/cloud/Storage.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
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

// From a chosen photo: whatever the app asks on the way is answered as a person would (the face
// step's button, the whole photo; the quality; the preview goes on by itself), then the app's word
// why the film cannot be made, its OK, the preview with the song and the photo, the library
// untouched, and the app going on: back to the tab bar, the search closes, the tabs switch and
// another song opens.
void checkFilmRefused(apptest::Driver& driver, flow::PreviewViewController& preview,
                      const QString& libraryFolder, const QString& why) {
  const auto before = libraryContents(libraryFolder);
  uikit::AlertController* alert = nullptr;
  bool shotPreview = false, confirmedFaces = false, sawProcessing = false;
  driver.waitFor(
      [&] {
        uikit::Screen* shown = driver.visibleScreen();
        if (auto* faces = qobject_cast<flow::SelectFaceViewController*>(shown);
            faces && !confirmedFaces && faces->mainButton()->isVisible() &&
            faces->mainButton()->isEnabled()) {
          driver.shot("face-step");
          QTest::mouseClick(faces->mainButton(), Qt::LeftButton);
          confirmedFaces = true;
        }
        if (shown == &preview && !shotPreview && !preview.selectedImage().isNull()) {
          driver.shot("preview-with-photo");
          shotPreview = true;
        }
        if (auto* sheet = qobject_cast<flow::SelectQualityViewController*>(shown);
            sheet && sheet->isViewLoaded() && sheet->highQualityView()->isVisible())
          QTest::mouseClick(sheet->highQualityView(), Qt::LeftButton);
        if (qobject_cast<flow::ProcessingViewController*>(shown)) sawProcessing = true;
        alert = qobject_cast<uikit::AlertController*>(driver.window().topScreen());
        if (!alert) return false;
        // A quick failure can put the word over the processing screen before a look saw it.
        uikit::Screen* under = alert->presentingScreen();
        if (auto* navigation = qobject_cast<uikit::NavigationController*>(under))
          under = navigation->topScreen();
        if (qobject_cast<flow::ProcessingViewController*>(under)) sawProcessing = true;
        return alert->isViewLoaded() && alert->view()->isVisible() &&
               alert->appearance() == uikit::Screen::Appearance::appeared;
      },
      "the app's word that the film cannot be made", 120000);
  if (!alert) return;
  driver.shot("cannot-be-made");
  const QString message = alert->message().value_or(QString());
  std::printf("the app says: \"%s\"\n", message.toUtf8().constData());
  if (message != why) return driver.fail("the app says \"" + message.toStdString() + "\"");
  if (!sawProcessing) driver.fail("no processing screen showed before the word");
  if (alert->actions().size() != 1) return driver.fail("the word has other answers than OK");
  const QImage photo = preview.selectedImage();
  const std::string song = preview.viewModel->stickerModel.id;
  driver.click(alert->button(0), "the word's OK");
  if (!driver.waitForScreen<flow::PreviewViewController>("the song's preview after the word"))
    return;
  if (driver.visibleScreen() != &preview) return driver.fail("another preview came after the word");
  if (preview.selectedImage().isNull() || preview.selectedImage() != photo ||
      preview.viewModel->stickerModel.id != song || !preview.mainButton()->isEnabled())
    return driver.fail("the preview lost its song or its photo");
  driver.shot("back-to-preview");
  if (libraryContents(libraryFolder) != before)
    driver.fail("the photo library changed after the failed film");
  // Back from the preview, the app goes on.
  driver.clickButton(QString::fromUtf8("\u2039 Back"));
  auto* tabs = apptest::waitForTabBar(driver);
  if (!tabs) return;
  driver.waitFor(
      [&] {
        auto* screen = tabs->selectedScreen();
        return driver.visibleScreen() == screen &&
               screen->appearance() == uikit::Screen::Appearance::appeared;
      },
      "the tab bar on top after the preview");
  if (auto* cancel = driver.visibleButton("Cancel")) driver.click(cancel, "the search's Cancel");
  if (!apptest::selectTab(driver, tabs, 2, "Settings") ||
      !apptest::selectTab(driver, tabs, 0, "Catalog"))
    return;
  apptest::openSongBySearch(driver, "vibes", "vibes");
}

// The face step over a photo without a face: its button frames the whole photo, which the step
// checks and refuses with its word, and the person stays on it, the song and photo kept.
void noFace(apptest::Driver& driver, const apptest::JourneyProfile&) {
  driver.answerPermissionQuestions(true);
  auto* preview = apptest::openSongBySearch(driver, "birth", "birthday");
  if (!preview || !apptest::pickLibraryPhoto(driver, *preview, "no_face.jpg", true)) return;
  auto* faces = driver.waitForScreen<flow::SelectFaceViewController>("the face step");
  if (!faces) return;
  driver.waitFor([&] { return faces->mainButton()->isEnabled(); }, "the face step's button");
  driver.shot("face-step");
  driver.click(faces->mainButton(), "the face step's button");
  auto* alert =
      apptest::waitForAlert(driver, "the face step's word that the square shows no face", 60000);
  if (!alert) return;
  driver.shot("no-face-in-square");
  const QString title = alert->title().value_or(QString());
  if (!title.startsWith("There is no face in the square"))
    return driver.fail("the face step says \"" + title.toStdString() + "\"");
  if (driver.window().findChild<flow::ProcessingViewController*>())
    return driver.fail("a processing screen started for a square without a face");
  driver.click(alert->button(0), "the word's OK");
  driver.waitFor([&] { return driver.visibleScreen() == faces; }, "the face step again");
  // The way back leads to the preview, the song and the photo still there.
  auto* navigation = faces->navigationController();
  if (!navigation) return driver.fail("the face step is in no navigation stack");
  navigation->pop(true);
  driver.waitFor(
      [&] {
        return driver.visibleScreen() == preview &&
               preview->appearance() == uikit::Screen::Appearance::appeared &&
               !preview->selectedImage().isNull();
      },
      "the preview with the photo after the face step");
  driver.shot("preview-kept");
}

// Where the app keeps "Happy birthday"'s sound once fetched from the catalogue's storage.
QString cachedSongSound(const QString& profileRoot) {
  return profileRoot + "/cache/vivicanto/sound_song_happy_birthday_v1.mp4";
}

// The song's sound came in damaged; the photo is fine.
void damagedSound(apptest::Driver& driver, const apptest::JourneyProfile& profile) {
  driver.answerPermissionQuestions(true);
  auto* preview = apptest::openSongBySearch(driver, "birth", "birthday");
  if (!preview || !apptest::pickLibraryPhoto(driver, *preview, "one_face.jpg")) return;
  if (apptest::songSoundFile(*preview) != cachedSongSound(profile.root))
    return driver.fail("the song's sound is not the damaged one: " +
                       apptest::songSoundFile(*preview).toStdString());
  checkFilmRefused(driver, *preview, profile.library, "The video could not be made");
}

// The song's sound as a damaged server could send it: a whole file that reads, every sample of it
// ten minutes after the film's end, kept where the app keeps it.
bool damageTheSongsSound(const apptest::JourneyProfile& profile) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path whole;
  for (const auto& entry : fs::recursive_directory_iterator(cloud::Storage::bundledFolder(), error))
    if (entry.path().filename() == "song_happy_birthday.mp4" &&
        entry.path().parent_path().filename() == "sound")
      whole = entry.path();
  const QString late = cachedSongSound(profile.root);
  if (whole.empty() || !QDir().mkpath(QFileInfo(late).path())) return false;
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-i", QString::fromStdString(whole.string()), "-map",
                          "0:a", "-c", "copy", "-output_ts_offset", "600", "-f", "mp4", late});
  return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
         ffmpeg.exitCode() == 0 && QFileInfo(late).size() > 0;
}

const apptest::JourneyRegistration kNoFace{"no_face", {true, noFace}};
const apptest::JourneyRegistration kDamagedSound{
    "damaged_sound", {.returningUser = true, .walk = damagedSound, .prepare = damageTheSongsSound}};

}  // namespace
