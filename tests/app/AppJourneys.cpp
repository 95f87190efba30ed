// The whole app in a real window, driven the way a person uses it. One journey per run:
//   app_journeys JOURNEY SHOTS_FOLDER
// It makes a fresh profile (XDG folders, a photo library holding face photos), starts the app as
// the program does, walks the journey through the window's widgets and keeps a picture of each
// step in SHOTS_FOLDER. Exit status 0 when the journey went as a person expects, 1 otherwise.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "flow/PreviewViewController.h"
#include "flow/ProcessingViewController.h"
#include "flow/SelectQualityViewController.h"
#include "intake/LibraryVC.h"
#include "intake/LibraryViewCells.h"
#include "live/LiveViewController.h"
#include "platform/ui/TabBarController.h"
#include "sharing/ShareViewController.h"
#include "shell/ATTViewController.h"
#include "shell/OnboardingScreens.h"
#include "shell/SettingsViewController.h"
#include "shell/Tabs.h"
#include "shell/app/App.h"
#include "songs/SearchTabBarController.h"
#include "songs/SongVideoCell.h"
#include "songs/SongsViewController.h"
#include "tests/app/Driver.h"

namespace {

const char* kFaces = "/usr/share/doc/libdlib19.1/examples/faces/";

QString& libraryFolderValue() {
  static QString folder;
  return folder;
}
QString libraryFolder() {
  return libraryFolderValue();
}

struct Profile {
  QTemporaryDir root;
  QString library;

  // A returning user's profile has seen onboarding already.
  bool make(bool returningUser) {
    if (!root.isValid()) return false;
    QDir folder(root.path());
    for (const char* name : {"data", "cache", "config/vivicanto", "runtime", "Pictures"})
      folder.mkpath(name);
    QFile::setPermissions(folder.filePath("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    library = folder.filePath("Pictures");
    libraryFolderValue() = library;
    // One face, and a picture of two people side by side.
    if (!QFile::copy(QString(kFaces) + "Tom_Cruise_avp_2014_4.jpg", library + "/one_face.jpg"))
      return false;
    QImage left(QString(kFaces) + "Tom_Cruise_avp_2014_4.jpg");
    QImage right(QString(kFaces) + "2008_002506.jpg");
    if (left.isNull() || right.isNull()) return false;
    right = right.scaledToHeight(left.height(), Qt::SmoothTransformation);
    QImage both(left.width() + right.width(), left.height(), QImage::Format_RGB32);
    QPainter painter(&both);
    painter.drawImage(0, 0, left);
    painter.drawImage(left.width(), 0, right);
    painter.end();
    if (!both.save(library + "/two_faces.jpg", "JPEG", 92)) return false;
    if (returningUser) {
      QFile defaults(folder.filePath("config/vivicanto/defaults.json"));
      if (!defaults.open(QIODevice::WriteOnly)) return false;
      defaults.write("{\"alreradyPastOnboarding\": true}\n");
    }
    qputenv("XDG_DATA_HOME", folder.filePath("data").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", folder.filePath("cache").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", folder.filePath("config").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", folder.filePath("runtime").toLocal8Bit());
    qputenv("VIVICANTO_PHOTO_LIBRARY", library.toLocal8Bit());
    qunsetenv("VIVICANTO_DEFAULTS_FILE");
    return true;
  }
};

// The main tab bar, once it is what the window shows.
shell::DefaultTabBarController* waitForTabBar(apptest::Driver& driver) {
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

bool selectTab(apptest::Driver& driver, shell::DefaultTabBarController* tabs, int index,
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

// The songs screen as a person sees it: its sections, several covers with titles, and previews
// that play (a picture has come).
void checkSongsPlay(apptest::Driver& driver, songs::SongsViewController& screen) {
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

// First start: the walk-through's pages (with the tracking pre-prompt), then the tab bar.
void firstStart(apptest::Driver& driver) {
  driver.answerPermissionQuestions(true);
  auto* onboarding = driver.waitForScreen<shell::ATTViewController>(
      "the tracking pre-prompt over onboarding", 60000);
  driver.shot("onboarding-pre-prompt");
  if (onboarding) driver.click(onboarding->mainButton(), "the pre-prompt's button");
  for (int page = 0; page < 3 && !driver.failed(); ++page) {
    shell::DefaultOnboardingVC* shown = nullptr;
    driver.waitFor(
        [&] {
          // The page, alone on the screen once the slide from the previous one has ended.
          shown = nullptr;
          int visible = 0;
          for (auto* candidate : driver.window().findChildren<shell::DefaultOnboardingVC*>()) {
            if (!candidate->isViewLoaded() || !candidate->view()->isVisible()) continue;
            ++visible;
            if (candidate->dotView()->currentIndex() == page) shown = candidate;
          }
          return shown && visible == 1 && !shown->presentedScreen();
        },
        "onboarding page " + std::to_string(page + 1));
    if (!shown) break;
    driver.waitFor(
        [&] {
          auto* player = shown->videoPreview()->mainPlayer();
          return player && !player->currentFrame().isNull();
        },
        "onboarding page " + std::to_string(page + 1) + " to play its film");
    driver.shot(QString("onboarding-page-%1").arg(page + 1));
    driver.click(shown->mainButton(), "the page's button");
  }
  auto* tabs = waitForTabBar(driver);
  if (!tabs) return;
  driver.waitFor([&] { return tabs->selectedIndex() == 0; }, "the catalogue tab first");
  auto* songs = qobject_cast<songs::SongsViewController*>(tabs->selectedScreen());
  if (!songs) return driver.fail("the catalogue tab shows no songs screen");
  checkSongsPlay(driver, *songs);
  driver.shot("songs");
}

// Settings and back: the tabs switch, settings show their rows, and quitting ends the app
// normally.
void settingsAndBack(apptest::Driver& driver) {
  driver.answerPermissionQuestions(true);
  auto* tabs = waitForTabBar(driver);
  if (!tabs) return;
  driver.shot("first-tab");
  if (!selectTab(driver, tabs, 2, "Settings")) return;
  auto* settings = qobject_cast<shell::SettingsViewController*>(tabs->selectedScreen());
  if (!settings) return driver.fail("the Settings tab shows no settings");
  driver.waitFor([&] { return settings->currentSnapshot().size() >= 4; }, "the settings' rows");
  if (!settings->versionLabel()->text().startsWith("Version: "))
    driver.fail("the settings show no version");
  driver.shot("settings");
  if (!selectTab(driver, tabs, 1, "Live")) return;
  driver.shot("live-tab");
  if (!selectTab(driver, tabs, 0, "Catalog")) return;
  driver.shot("back-to-first-tab");
}

// A click where a person would click: the widget under that point of the window gets it (a view
// that lets touches through passes it on).
void clickAt(apptest::Driver& driver, QWidget* widget) {
  QPoint point = widget->mapTo(&driver.window(), widget->rect().center());
  QWidget* target = driver.window().childAt(point);
  if (!target) return driver.fail("nothing to click under the widget");
  QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&driver.window(), point));
}

// Live mode on a fresh profile: the access panel, both permissions granted, the user's camera
// (a film played as the camera) under the mask, the chosen avatar following the film's face, the
// add button's picker, a recording of a few seconds and its hand-off to processing.
void liveMode(apptest::Driver& driver) {
  driver.answerPermissionQuestions(true);
  auto* tabs = waitForTabBar(driver);
  if (!tabs || !selectTab(driver, tabs, 1, "Live")) return;
  auto* screen = qobject_cast<live::LiveViewController*>(tabs->selectedScreen());
  if (!screen) return driver.fail("the Live tab shows no live screen");
  auto& model = *screen->viewModel();
  driver.waitFor([&] { return screen->accessView()->isVisible(); }, "the access panel");
  driver.shot("live-access");
  driver.click(screen->accessView()->audioAccessButton(), "the microphone button");
  driver.waitFor([&] { return model.isAudioAlreadyActivated.get(); }, "the microphone granted");
  driver.click(screen->accessView()->cameraAccessButton(), "the camera button");
  driver.waitFor([&] { return !screen->accessView()->isVisible(); }, "the access panel to go");
  driver.waitFor([&] { return !screen->videoView()->image().isNull(); }, "the camera's picture");
  apptest::pause(500);
  driver.shot("live-calibrating");
  driver.waitFor(
      [&] {
        return model.state().kind == live::LiveViewModel::ViewState::Kind::startCapturing &&
               model.fpsMeasuring().averageFPS() > 0;
      },
      "the face to calibrate and the avatar to move", 90000);
  apptest::pause(1500);
  driver.shot("live-animating");

  driver.click(screen->addButtonOutlet(), "the add button");
  driver.waitFor([&] { return screen->presentedScreen() != nullptr; }, "the picker");
  apptest::pause(1000);
  driver.shot("live-picker");
  if (auto* picker = screen->presentedScreen()) picker->dismiss(false);
  driver.waitFor([&] { return screen->presentedScreen() == nullptr; }, "the picker to close");
  driver.waitFor(
      [&] { return model.state().kind == live::LiveViewModel::ViewState::Kind::startCapturing; },
      "animating again", 90000);

  clickAt(driver, screen->playButton());
  driver.waitFor([&] { return model.showSquarePlay.get() && model.videoRate.get() > 0; },
                 "the recording to run");
  apptest::pause(3000);
  driver.shot("live-recording");
  clickAt(driver, screen->playButton());
  driver.waitFor([&] { return model.segueType.get().has_value(); }, "the hand-off", 30000);
  driver.waitFor([&] { return driver.visibleScreen() != screen; }, "the processing screen");
  apptest::pause(3000);
  driver.shot("live-processing");
}

// A picture of the library whose file is `name`, as the library tab shows it.
intake::PickLibraryViewCell* libraryCell(apptest::Driver& driver, const std::string& name) {
  for (auto* cell : driver.window().findChildren<intake::PickLibraryViewCell*>()) {
    if (!cell->isVisible() || !cell->item) continue;
    auto* asset =
        std::get_if<content::UniversalItemModel::PHAsset>(&cell->item->additionalInformation);
    if (asset && asset->asset.url.filename() == name) return cell;
  }
  return nullptr;
}

// What ffprobe says of a film's streams: "h264,aac" and its length in seconds.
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

// The film journey: a song found by part of its title, a one-face photo from the library, the
// quality, the processing to its end, the result playing and the film saved into the library.
void filmJourney(apptest::Driver& driver, const QString& library) {
  driver.answerPermissionQuestions(true);
  auto* tabs = waitForTabBar(driver);
  if (!tabs) return;
  auto* search = qobject_cast<songs::SearchTabBarController*>(tabs);
  if (!search) return driver.fail("the main tab bar has no search");
  driver.click(search->searchButtonView(), "the search button");
  QLineEdit* field = nullptr;
  driver.waitFor(
      [&] {
        field = search->searchBar() ? search->searchBar()->textField() : nullptr;
        return field && field->isVisible();
      },
      "the search field");
  if (driver.failed()) return;
  field->setFocus();
  QTest::keyClicks(field, "birth");
  songs::SongVideoCell* found = nullptr;
  driver.waitFor(
      [&] {
        found = nullptr;
        for (auto* cell : driver.window().findChildren<songs::SongVideoCell*>())
          if (cell->isVisible() && cell->item() && !cell->visibleRegion().isEmpty() &&
              QString::fromStdString(cell->item()->titleLabel)
                  .contains("birthday", Qt::CaseInsensitive))
            found = cell;
        return found != nullptr;
      },
      "a song whose title holds \"birth\"");
  driver.shot("search");
  if (!driver.click(found, "the song")) return;
  auto* preview = driver.waitForScreen<flow::PreviewViewController>("the song's preview");
  if (!preview) return;
  driver.shot("preview");
  driver.click(preview->pickImageButton(), "the pick-a-photo button");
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
        return (cell = libraryCell(driver, "one_face.jpg")) != nullptr;
      },
      "the one-face photo in the library", 30000);
  driver.shot("library");
  if (!driver.click(cell, "the one-face photo")) return;
  // From here the app may come back to the preview (its main button goes on), ask the quality,
  // and shows the processing until the film is made; a person answers whatever comes.
  bool pressedMain = false, sawProcessing = false;
  sharing::ShareViewController* result = nullptr;
  driver.waitFor(
      [&] {
        uikit::Screen* shown = driver.visibleScreen();
        if (shown == preview && !pressedMain && !preview->selectedImage().isNull() &&
            preview->mainButton()->isVisible() && preview->mainButton()->isEnabled()) {
          driver.shot("preview-with-photo");
          QTest::mouseClick(preview->mainButton(), Qt::LeftButton);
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
  if (!result) return;
  if (!sawProcessing) driver.fail("no processing screen showed on the way to the result");
  driver.waitFor(
      [&] {
        auto* player = result->findChild<ui::VideoViewController*>();
        return player && player->mainPlayer() && !player->mainPlayer()->currentFrame().isNull();
      },
      "the film playing on the result screen", 30000);
  driver.shot("result");
  driver.click(result->mainButton(), "the result's save-and-share button");
  QString saved;
  driver.waitFor(
      [&] {
        auto films = QDir(library).entryList({"*.mp4", "*.MP4", "*.mov"}, QDir::Files);
        if (!films.isEmpty()) saved = QDir(library).filePath(films.front());
        return !saved.isEmpty();
      },
      "the film saved in the photo library", 60000);
  if (saved.isEmpty()) return;
  auto [codecs, seconds] = probeFilm(saved);
  if (codecs != "h264,aac" && codecs != "aac,h264")
    driver.fail("the saved film's streams are \"" + codecs.toStdString() + "\", not H.264 and AAC");
  if (seconds < 1.0) driver.fail("the saved film is " + std::to_string(seconds) + " s long");
}

const std::map<std::string, std::pair<bool, std::function<void(apptest::Driver&)>>> kJourneys = {
    {"first_start", {false, firstStart}},
    {"settings_and_back", {true, settingsAndBack}},
    {"live", {true, liveMode}},
    {"film", {true, [](apptest::Driver& driver) { filmJourney(driver, libraryFolder()); }}},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || !kJourneys.count(argv[1])) {
    std::fprintf(stderr, "usage: app_journeys JOURNEY SHOTS_FOLDER; journeys:");
    for (const auto& [name, journey] : kJourneys) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  const auto& [returningUser, journey] = kJourneys.at(argv[1]);
  Profile profile;
  if (!profile.make(returningUser)) {
    std::fprintf(stderr, "cannot make the test profile\n");
    return 1;
  }
  QString shots = QString::fromLocal8Bit(argv[2]);
  QDir(shots).removeRecursively();
  bool failed = false;
  bool ran = false;
  shell::AppHooks hooks;
  hooks.started = [&](uikit::Window& window) {
    QTimer::singleShot(0, &window, [&, shots] {
      apptest::Driver driver(window, shots);
      journey(driver);
      failed = driver.failed();
      ran = true;
      QApplication::quit();
    });
  };
  char* appArguments[] = {argv[0], nullptr};
  int appArgc = 1;
  int status = shell::runApp(appArgc, appArguments, hooks);
  if (!ran) {
    std::fprintf(stderr, "the app ended before the journey ran (status %d)\n", status);
    return 1;
  }
  if (status != 0) {
    std::fprintf(stderr, "the app ended with status %d\n", status);
    return 1;
  }
  if (!failed) std::printf("%s: the journey went as expected\n", argv[1]);
  return failed ? 1 : 0;
}
