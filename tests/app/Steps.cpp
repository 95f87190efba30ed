/*
 * Walks the app's window the way a person would, and hands the screens it reaches back to the
 * journeys. Each step waits on live widgets, clicks, and returns a pointer or bool that tells the
 * caller whether to go on. A failure stays recorded in the Driver, so a step can run several waits
 * in a row and judge them once with driver.failed(). The longest path leads from the tab bar
 * through the song search, the preview, the photo and its faces to the result, and ends by
 * measuring the saved file with ffprobe. Returned screens are borrowed from the running app and
 * are not to be deleted.
 */
#include "tests/app/Steps.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <variant>
#include <vector>

#include "flow/PreviewViewController.h"
#include "flow/ProcessingViewController.h"
#include "flow/SelectFaceViewController.h"
#include "flow/SelectQualityViewController.h"
#include "intake/LibraryVC.h"
#include "intake/LibraryViewCells.h"
#include "live/LiveViewController.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/TabBarController.h"
#include "sharing/ShareViewController.h"
#include "shell/ATTViewController.h"
#include "shell/OnboardingScreens.h"
#include "shell/Tabs.h"
#include "shell/models/ATTManager.h"
#include "songs/SearchTabBarController.h"
#include "songs/SongVideoCell.h"
#include "songs/SongsViewController.h"
#include "tests/app/Journeys.h"
#include "tests/support/FaceMovie.h"
#include "ui/BottomSheet.h"
#include "ui/VideoViewController.h"

namespace apptest {

// Searches the whole object tree of the window instead of asking for the screen on top, so a tab
// bar lying under another screen can still be found if its view is visible. Returns null when none
// shows within 60 seconds.
shell::DefaultTabBarController* waitForTabBar(Driver& driver) {
  shell::DefaultTabBarController* tabs = nullptr;
  driver.waitFor(
      [&] {
        // Cleared at each poll, so a bar found earlier and hidden since is not handed back.
        tabs = nullptr;
        for (auto* candidate : driver.window().findChildren<shell::DefaultTabBarController*>())
          if (candidate->isViewLoaded() && candidate->view()->isVisible()) tabs = candidate;
        return tabs != nullptr;
      },
      "the main tab bar", 60000);
  return tabs;
}

// Index counts from zero and must name an existing button; tabs must not be null. The click alone
// proves little, so success needs both the new index and that tab's view on the screen. Returns
// false at once when an earlier step has failed.
bool selectTab(Driver& driver, uikit::TabBarController* tabs, int index, const std::string& name) {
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

// Expects an app that has not yet been granted either access, since it waits for both buttons to
// be enabled. An empty accessShot means no picture of the panel is taken.
live::LiveViewController* openLiveWithAccess(Driver& driver, const QString& accessShot) {
  auto* tabs = waitForTabBar(driver);
  if (!tabs || !selectTab(driver, tabs, 1, "Live")) return nullptr;
  auto* screen = qobject_cast<live::LiveViewController*>(tabs->selectedScreen());
  if (!screen) {
    driver.fail("the Live tab shows no live screen");
    return nullptr;
  }
  // The panel's buttons answer once they show as not yet allowed.
  auto* access = screen->accessView();
  driver.waitFor(
      [&] {
        return access->isVisible() && access->audioAccessButton()->isEnabled() &&
               access->cameraAccessButton()->isEnabled();
      },
      "the access panel");
  if (!accessShot.isEmpty()) driver.shot(accessShot);
  driver.click(access->audioAccessButton(), "the microphone button");
  // The camera is asked for only after the microphone grant has reached the view model, which
  // keeps the two requests apart.
  driver.waitFor([&] { return screen->viewModel()->isAudioAlreadyActivated.get(); },
                 "the microphone granted");
  driver.click(access->cameraAccessButton(), "the camera button");
  driver.waitFor([&] { return !access->isVisible(); }, "the access panel to go");
  // The waits above are not checked one by one; a failure in any of them is caught here and turns
  // the result into null.
  return driver.failed() ? nullptr : screen;
}

void checkSongsPlay(Driver& driver, songs::SongsViewController& screen) {
  driver.waitFor([&] { return screen.dataSource().snapshot().numberOfSections() >= 2; },
                 "the songs screen's sections", 30000);
  // Collected afresh on each call, because the list may change its cells between polls.
  // isVisible() stays true for a cell scrolled out of view, so the empty visible region is what
  // rules those out.
  auto visibleCells = [&] {
    std::vector<songs::SongVideoCell*> cells;
    for (auto* cell : screen.view()->findChildren<songs::SongVideoCell*>())
      if (cell->isVisible() && cell->item() && !cell->visibleRegion().isEmpty())
        cells.push_back(cell);
    return cells;
  };
  driver.waitFor([&] { return visibleCells().size() >= 2; }, "two song covers on the screen",
                 30000);
  // Every cover wholly on the screen plays its preview: a black one is what a person notices.
  int whole = 0, playing = 0;
  driver.waitFor(
      [&] {
        // Both counts start over at each poll; otherwise covers would add up across polls and the
        // comparison below would mean nothing.
        whole = playing = 0;
        for (auto* cell : visibleCells()) {
          // A cover cut by an edge is left out: one 200 high with 150 showing has a visible
          // rectangle smaller than its own.
          if (cell->visibleRegion().boundingRect() != cell->rect()) continue;
          ++whole;
          auto* player = cell->vc().mainPlayer();
          if (player && !player->currentFrame().isNull()) ++playing;
        }
        // The minimum of two matters: with no whole cover, 0 playing of 0 would count as success.
        // With 3 whole and 2 playing the wait goes on.
        return whole >= 2 && playing == whole;
      },
      "every song wholly on the screen playing its preview", 60000);
  // The counts are those of the last poll, so the message tells how near the screen came.
  if (driver.failed())
    std::fprintf(stderr, "%d of %d songs wholly on the screen play\n", playing, whole);
}

// Types one text and looks for another: typing "happy" with the title "happy birthday" opens the
// first visible cell whose title holds the latter, in any letter case. Returns null if the preview
// does not come or any step has failed, including one before the call.
flow::PreviewViewController* openSongBySearch(Driver& driver, const QString& typed,
                                              const QString& title) {
  auto* tabs = waitForTabBar(driver);
  if (!tabs) return nullptr;
  // The songs tab asks for tracking as it loads; a person answers that before searching (a
  // question arriving over the search empties its results).
  if (!driver.waitFor(
          [] {
            // Fetched at each poll, and a manager that is not there yet counts as unanswered.
            auto tracking = shell::ATTManager::shared();
            return tracking && !tracking->isUndetermined();
          },
          "the tracking question answered"))
    return nullptr;
  auto* search = qobject_cast<songs::SearchTabBarController*>(tabs);
  if (!search) {
    driver.fail("the main tab bar has no search");
    return nullptr;
  }
  // A person searches once the catalogue is on the screen.
  if (auto* songs = qobject_cast<songs::SongsViewController*>(tabs->selectedScreen()))
    driver.waitFor([&] { return songs->dataSource().snapshot().numberOfSections() >= 2; },
                   "the songs screen's sections", 30000);
  driver.click(search->searchButtonView(), "the search button");
  QLineEdit* field = nullptr;
  driver.waitFor(
      [&] {
        // The search bar may not exist until the button has taken effect, so its absence means
        // keep waiting.
        field = search->searchBar() ? search->searchBar()->textField() : nullptr;
        return field && field->isVisible();
      },
      "the search field");
  if (driver.failed()) return nullptr;
  field->setFocus();
  // Keys go in one at a time, so the search sees five edits for "happy", as it would from a
  // person, and not one finished text.
  QTest::keyClicks(field, typed);
  // The results follow the typing: a cell may go again while the list catches up, so a person
  // taps the song once it is there and taps again if nothing opened.
  auto songCell = [&]() -> songs::SongVideoCell* {
    // Returns the first match in tree order, or null while the results hold none. The item is
    // checked before its title is read, since a cell may have none.
    for (auto* cell : driver.window().findChildren<songs::SongVideoCell*>())
      if (cell->isVisible() && cell->item() && !cell->visibleRegion().isEmpty() &&
          QString::fromStdString(cell->item()->titleLabel).contains(title, Qt::CaseInsensitive))
        return cell;
    return nullptr;
  };
  flow::PreviewViewController* preview = nullptr;
  bool shown = false;
  QElapsedTimer sinceTap;
  // This condition acts as well as checks: each poll first looks for the preview and taps only
  // when it is not there. Looking first keeps a late poll from tapping a list that the preview
  // already covers.
  driver.waitFor(
      [&] {
        preview = qobject_cast<flow::PreviewViewController*>(driver.visibleScreen());
        if (preview && preview->isViewLoaded() && preview->view()->isVisible()) return true;
        preview = nullptr;
        // A tap gets three seconds to open the preview before the next is sent. The timer is
        // invalid until the first tap, so that one goes out as soon as a cell is found.
        if (sinceTap.isValid() && sinceTap.elapsed() < 3000) return false;
        if (!songCell()) return false;
        if (!shown) {
          driver.shot("search");
          shown = true;
        }
        // Looked up again after the picture, so that no cell pointer from before it is used for
        // the tap.
        if (auto* cell = songCell()) {
          QTest::mouseClick(cell, Qt::LeftButton, {}, cell->rect().center());
          sinceTap.start();
        }
        // A tap is not yet success; only a later poll that finds the preview on the screen ends
        // the wait.
        return false;
      },
      "the preview of a song whose title holds \"" + title.toStdString() + "\"", 30000);
  if (!preview) return nullptr;
  preview = driver.waitForScreen<flow::PreviewViewController>("the preview to come in");
  if (!preview) return nullptr;
  driver.waitFor(
      [&] {
        // A frame that is not null shows that the film has been decoded, which a player merely
        // being there does not.
        auto* player = preview->videoVC()->mainPlayer();
        return player && !player->currentFrame().isNull();
      },
      "the song's film playing on the preview", 30000);
  driver.shot("preview");
  return driver.failed() ? nullptr : preview;
}

// Accepts whatever screen is on top, without looking at its type. Callers that need a certain
// screen must have found it beforehand; this only waits for its entrance to end.
bool waitForTopScreenIn(Driver& driver, const std::string& what) {
  return driver.waitFor(
      [&] {
        auto* top = driver.window().topScreen();
        return top && top->appearance() == uikit::Screen::Appearance::appeared;
      },
      what + " to have come in");
}

uikit::AlertController* waitForAlert(Driver& driver, const std::string& what, int milliseconds) {
  uikit::AlertController* alert = nullptr;
  driver.waitFor(
      [&] {
        // The cast gives null for any other kind of screen, so an alert that has left the top is
        // forgotten at the next poll.
        alert = qobject_cast<uikit::AlertController*>(driver.window().topScreen());
        return alert && alert->appearance() == uikit::Screen::Appearance::appeared;
      },
      what, milliseconds);
  // An earlier failure also gives null here, even if an alert did come up.
  return driver.failed() ? nullptr : alert;
}

// Looks once, without waiting, so it can be called from inside a poll. The name must equal the
// file name exactly, extension included, as in "one_face.jpg".
intake::PickLibraryViewCell* libraryCell(Driver& driver, const std::string& name) {
  for (auto* cell : driver.window().findChildren<intake::PickLibraryViewCell*>()) {
    if (!cell->isVisible() || !cell->item) continue;
    auto* asset =
        std::get_if<content::UniversalItemModel::PHAsset>(&cell->item->additionalInformation);
    // get_if gives null when the item holds another kind of content; such cells have no photo file
    // to compare and are passed over.
    if (asset && asset->asset.url.filename() == name) return cell;
  }
  return nullptr;
}

// Covers both a first pick, with its access question, and later ones, because each button is
// pressed only if it turns up. Returns true once the photo's cell has been clicked; what the app
// makes of the choice is left to the caller.
bool pickLibraryPhoto(Driver& driver, flow::PreviewViewController& preview, const std::string& name,
                      bool showAllPhotos) {
  if (driver.failed()) return false;
  driver.click(preview.pickImageButton(), "the pick-a-photo button");
  driver.waitForScreen<intake::LibraryVC>("the picker's library");
  intake::PickLibraryViewCell* cell = nullptr;
  // A first pick asks for the library: the person opens their photos and allows it.
  bool askedForAccess = false;
  driver.waitFor(
      [&] {
        // Pressed once at most: the button may still be visible at the next poll, and a second
        // press could land on whatever follows.
        if (!askedForAccess) {
          if (auto* open = driver.visibleButton("Open my photos")) {
            driver.shot("library-access");
            QTest::mouseClick(open, Qt::LeftButton);
            askedForAccess = true;
          }
        }
        // The parameter doubles as a flag for work still to do; clearing it after the press keeps
        // later polls from pressing again.
        if (showAllPhotos) {
          if (auto* all = driver.visibleButton("Show all photos")) {
            driver.shot("library-faces-only");
            QTest::mouseClick(all, Qt::LeftButton);
            showAllPhotos = false;
          }
        }
        // A person taps the photo once they see it.
        cell = libraryCell(driver, name);
        // The cell can be there before its picture, so the wait lasts until the thumbnail is
        // loaded.
        return cell && !cell->imageView()->image().isNull();
      },
      "the photo " + name + " in the library", 30000);
  waitForTopScreenIn(driver, "the picker");
  driver.shot("library");
  return driver.click(cell, "the photo " + name);
}

// Answers for this moment only and does not wait, so callers poll it. The quality screen is a
// child of the bottom sheet, which is why the visible screen is cast to the sheet first.
flow::SelectQualityViewController* visibleQualitySheet(Driver& driver) {
  auto* sheet = qobject_cast<ui::BSViewController*>(driver.visibleScreen());
  auto* quality =
      sheet ? qobject_cast<flow::SelectQualityViewController*>(sheet->childViewController())
            : nullptr;
  if (!quality || !quality->isViewLoaded() || !quality->view()->isVisible()) return nullptr;
  // The sheet slides up from the bottom edge; a person reads it once it stands there.
  QWidget* panel = quality->view();
  // In a window 800 high, a panel 300 high standing at 500 has its bottom at 800 and is returned.
  // Halfway through the slide, at 650, its bottom is at 950 and the answer is still null.
  const int bottom = panel->mapTo(&driver.window(), QPoint(0, panel->height())).y();
  return bottom == driver.window().height() ? quality : nullptr;
}

// One poll loop deals with the preview, the quality sheet, the processing and the result in
// whatever order they show, since the sheet may not come at all. The flags make each picture and
// the quality click happen once. Call it after a photo has been chosen.
sharing::ShareViewController* waitForResult(Driver& driver, flow::PreviewViewController& preview,
                                            QualityChoice quality) {
  // A chosen photo takes the preview on by itself (its main button is not pressed again: that
  // would start a second film). The app may ask the quality, and shows the processing until the
  // film is made; a person answers whatever comes.
  bool shotPreview = false, pickedQuality = false, secondProcessing = false, shotProcessing = false;
  flow::ProcessingViewController* processing = nullptr;
  sharing::ShareViewController* result = nullptr;
  driver.waitFor(
      [&] {
        uikit::Screen* shown = driver.visibleScreen();
        if (shown == &preview && !shotPreview && !preview.selectedImage().isNull()) {
          driver.shot("preview-with-photo");
          shotPreview = true;
        }
        auto* sheet = visibleQualitySheet(driver);
        QWidget* choice = !sheet                           ? nullptr
                          : quality == QualityChoice::high ? sheet->highQualityView()
                                                           : sheet->lowQualityView();
        // The sheet may still be standing at the next poll, so the flag prevents a second click on
        // the card.
        if (choice && !pickedQuality && choice->isVisible()) {
          driver.shot("quality");
          QTest::mouseClick(choice, Qt::LeftButton);
          pickedQuality = true;
        }
        if (auto* shownProcessing = qobject_cast<flow::ProcessingViewController*>(shown);
            shownProcessing && shownProcessing != processing &&
            shownProcessing->view()->isVisible()) {
          // The first processing screen is remembered, and a different one means that another film
          // was started. Returning true ends the wait at once instead of running out the four
          // minutes; secondProcessing then makes the function return null.
          if (processing) {
            driver.fail("a second processing screen came for the same photo");
            secondProcessing = true;
            return true;
          }
          processing = shownProcessing;
        }
        // Its picture once it has slid in (a quick film can be made before that: then none).
        if (processing && shown == processing && !shotProcessing &&
            processing->appearance() == uikit::Screen::Appearance::appeared) {
          driver.shot("processing");
          shotProcessing = true;
        }
        result = qobject_cast<sharing::ShareViewController*>(shown);
        return result && result->view()->isVisible() &&
               result->appearance() == uikit::Screen::Appearance::appeared;
      },
      "the result screen after the processing", 240000);
  // The result is still returned in this case, so callers learn of the failure from
  // driver.failed().
  if (result && !processing) driver.fail("no processing screen showed on the way to the result");
  return secondProcessing ? nullptr : result;
}

// Starts from the pre-prompt and goes through three pages, pressing each page's button to reach
// the next. It returns nothing; the caller reads the outcome from the driver.
void walkOnboarding(Driver& driver) {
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
          // The pages share one class, so the dot index tells them apart. During a slide two of
          // them are visible, and counting them holds the step back until one is left.
          for (auto* candidate : driver.window().findChildren<shell::DefaultOnboardingVC*>()) {
            if (!candidate->isViewLoaded() || !candidate->view()->isVisible()) continue;
            ++visible;
            if (candidate->dotView()->currentIndex() == page) shown = candidate;
          }
          // A screen presented over the page, such as the pre-prompt, would take the click meant
          // for its button.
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
}

// Returns as soon as the view is visible, which can be before the faces are found; chooseFaces
// waits for those itself.
flow::SelectFaceViewController* waitForFaceSelection(Driver& driver, const std::string& what) {
  flow::SelectFaceViewController* faces = nullptr;
  driver.waitFor(
      [&] {
        faces = qobject_cast<flow::SelectFaceViewController*>(driver.visibleScreen());
        return faces && faces->isViewLoaded() && faces->view()->isVisible();
      },
      what, 60000);
  return driver.failed() ? nullptr : faces;
}

// Chooses the first count faces from left to right and goes on. None may be chosen beforehand,
// because the number selected is checked after each click.
bool chooseFaces(Driver& driver, flow::SelectFaceViewController& screen, int count) {
  if (driver.failed()) return false;
  auto* crop = screen.faceCropViewController();
  auto* faces = crop->facesView();
  driver.waitFor([&] { return static_cast<int>(faces->faces.size()) >= count; },
                 "the face boxes over the photo");
  if (driver.failed()) return false;
  driver.shot("face-selection");
  // A copy is sorted, so the view keeps its own order. Sorting by the left edge makes "face 1" the
  // leftmost one, whatever order the boxes were found in.
  std::vector<graphics::Rect> boxes = faces->faces;
  std::sort(boxes.begin(), boxes.end(), [](const graphics::Rect& a, const graphics::Rect& b) {
    return a.origin.x < b.origin.x;
  });
  for (int i = 0; i < count; ++i) {
    const auto& box = boxes[static_cast<size_t>(i)];
    // Boxes are in photo coordinates: one at (100, 40) sized 60 by 80 has its middle at (130, 80).
    // If the photo is shown at half size with no offset, the transform takes that to (65, 40) in
    // the faces view.
    QPointF middle(box.origin.x + box.size.width / 2, box.origin.y + box.size.height / 2);
    QPoint onFaces = faces->photoTransform().map(middle).toPoint();
    QWidget* target = crop->cropView();
    // The click goes to the crop view, not to the view that holds the boxes, so the point passes
    // through global coordinates to stay right if the two have different origins.
    QPoint at = target->mapFromGlobal(faces->mapToGlobal(onFaces));
    if (!driver.clickAt(target, at, "face " + std::to_string(i + 1))) return false;
    // Waiting for each choice to register before the next click makes a missed tap fail at its own
    // face.
    driver.waitFor(
        [&] { return static_cast<int>(screen.viewModel()->selectedIndexes().size()) == i + 1; },
        "face " + std::to_string(i + 1) + " to be chosen");
  }
  driver.waitFor([&] { return screen.mainButton()->isEnabled(); },
                 "the face selection's button to go on");
  driver.shot("faces-chosen");
  return driver.click(screen.mainButton(), "the face selection's button");
}

// Returns the path of the saved film, or an empty string if it did not play, was not saved or
// failed its checks. An empty sound skips the comparison with the song's length.
QString saveResultToLibrary(Driver& driver, sharing::ShareViewController& result,
                            const QString& libraryFolder, const QString& sound) {
  if (!waitForResultPlaying(driver, result)) return {};
  driver.shot("result");
  driver.click(result.mainButton(), "the result's save-and-share button");
  QString saved = waitForSavedFilm(driver, libraryFolder, sound);
  if (!saved.isEmpty()) driver.keep(saved, "film.mp4");
  return saved;
}

bool waitForResultPlaying(Driver& driver, sharing::ShareViewController& result) {
  auto* videoVC = result.findChild<ui::VideoViewController*>();
  // What a person sees: the picture in the player view on the screen, and the film moving on.
  const uikit::Player* seen = nullptr;
  // Holds the play time at which the current player was first seen, the mark that later polls
  // compare with.
  double firstSeenAt = 0;
  if (driver.waitFor(
          [&] {
            auto* view = videoVC ? videoVC->mainVideoPlayerVC()->playerView() : nullptr;
            auto* player = view && view->isVisible() ? view->player() : nullptr;
            if (!player || player->currentFrame().isNull() || !player->currentItem()) return false;
            const double now = player->currentItem()->currentTime();
            // A new player resets the mark; without this, its different time would pass for
            // movement. The first poll of a player therefore does not succeed.
            if (player != seen) {
              seen = player;
              firstSeenAt = now;
            }
            // Any change counts, not just an increase, so a film that has looped back to its start
            // is still seen as playing. A mark of 0.0 followed by 0.04 is enough.
            return now != firstSeenAt;
          },
          "the film playing on the result screen", 30000))
    return true;
  // What the screen and its player were doing, for the one who reads the failure.
  uikit::Screen* shown = driver.visibleScreen();
  std::fprintf(stderr, "the result screen %s; the window shows a %s\n",
               result.appearance() == uikit::Screen::Appearance::appeared ? "has appeared"
                                                                          : "has not appeared",
               shown ? shown->metaObject()->className() : "nothing");
  if (auto* player = videoVC ? videoVC->mainPlayer() : nullptr) {
    auto* media = player->mediaPlayer();
    std::fprintf(stderr,
                 "the result's player: %s, %s, %s, media status %d, state %d, source \"%s\", "
                 "error \"%s\"\n",
                 player->isLoading() ? "loading" : "loaded", player->isMuted() ? "muted" : "sound",
                 player->currentItem() ? "with its item" : "without an item",
                 int(media->mediaStatus()), int(media->playbackState()),
                 media->source().toString().toLocal8Bit().constData(),
                 media->errorString().toLocal8Bit().constData());
  }
  return false;
}

// The variable is set only once the film has been made. It belongs to this process, so this must
// run before the app code that reads it.
bool makeCameraFilm(const JourneyProfile& profile) {
  const std::string film = (profile.root + "/camera.mov").toStdString();
  if (!testsupport::makeFaceMovie(film, 120, 4)) return false;
  qputenv("VIVICANTO_CAMERA_FILE", film.c_str());
  return true;
}

// Returns the stream codecs joined by commas, and the length in seconds. Output lines of h264, aac
// and 12.5 become "h264,aac" and 12.5. A file that ffprobe cannot read gives an empty string and
// 0, which waitForSavedFilm takes as not ready yet.
std::pair<QString, double> probeFilm(const QString& file) {
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name:format=duration",
                          "-of", "csv=p=0", file});
  // Also covers an ffprobe that does not start, which gives the same empty answer.
  if (!probe.waitForFinished(30000)) return {"", 0};
  QStringList lines =
      QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  QStringList codecs;
  double duration = 0;
  for (const auto& line : lines) {
    // The lines carry no labels, so whatever parses as a number is the length and the rest are
    // codec names.
    bool isNumber = false;
    double value = line.trimmed().toDouble(&isNumber);
    if (isNumber)
      duration = value;
    else
      codecs << line.trimmed();
  }
  return {codecs.join(","), duration};
}

// An empty string stands for a song without a sound file, and waitForSavedFilm then has no length
// to compare with.
QString songSoundFile(const flow::PreviewViewController& preview) {
  auto sound = preview.viewModel->soundURL();
  return sound ? QString::fromStdString(sound->string()) : QString();
}

// The folder should hold no other film, because the first by name is the one measured. Returns its
// path, or an empty string after recording the failure.
QString waitForSavedFilm(Driver& driver, const QString& library, const QString& sound) {
  double expected = sound.isEmpty() ? 0 : probeFilm(sound).second;
  // Checked before the wait, because without the song's length the saved film could not be judged.
  if (!sound.isEmpty() && expected <= 0) {
    driver.fail("ffprobe tells no length of the song's sound " + sound.toStdString());
    return {};
  }
  QDir folder(library);
  QString saved, codecs;
  double seconds = 0;
  // The save copies the film in: until it is whole, ffprobe may not read it.
  bool whole = driver.waitFor(
      [&] {
        auto films = folder.entryList({"*.mp4", "*.MP4", "*.mov"}, QDir::Files, QDir::Name);
        if (films.isEmpty()) return false;
        saved = folder.filePath(films.front());
        std::tie(codecs, seconds) = probeFilm(saved);
        // The two streams may come in either order, but there must be exactly these two.
        return codecs == "h264,aac" || codecs == "aac,h264";
      },
      "a film with H.264 and AAC streams in the photo library", 60000);
  if (!whole) {
    std::fprintf(stderr, "last saved film seen: \"%s\", streams \"%s\"\n",
                 saved.toLocal8Bit().constData(), codecs.toLocal8Bit().constData());
    return {};
  }
  // The film may differ from the song by half a second either way: for a song of 12.3 s, 12.0
  // passes and 12.9 fails. With no sound given, one second of film is enough.
  bool lengthFits = expected > 0 ? std::abs(seconds - expected) <= 0.5 : seconds >= 1.0;
  if (!lengthFits) {
    driver.fail("the saved film is " + std::to_string(seconds) + " s long, the song " +
                std::to_string(expected) + " s");
    return {};
  }
  std::printf("saved film %s: %s, %.2f s (the song %.2f s)\n", saved.toLocal8Bit().constData(),
              codecs.toLocal8Bit().constData(), seconds, expected);
  return saved;
}

}  // namespace apptest
