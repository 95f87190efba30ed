// The song-to-film journey on a slow computer that has made a film before: the songs tab, the
// birthday song, its preview with the photo chosen last time beside the pick button, the quality
// sheet with its two estimates, the processing with the percentage rising and the face card; the
// window minimised mid-run and restored shows that the run was stopped, "Start again" runs it to
// the end, and the result plays the film.
#include <QTest>

#include "flow/GeneratingFaceView.h"
#include "flow/PreviewViewController.h"
#include "flow/ProcessingViewController.h"
#include "flow/SelectQualityViewController.h"
#include "platform/ui/AlertController.h"
#include "sharing/ShareViewController.h"
#include "tests/app/Journeys.h"
#include "tests/app/Steps.h"
#include "ui/Buttons.h"
#include "ui/SmallViews.h"
#include "ui/VideoViewController.h"

namespace {

// The message the processing screen shows over itself, once it is on the screen.
uikit::AlertController* shownAlert(apptest::Driver& driver, const QString& message) {
  auto* alert = qobject_cast<uikit::AlertController*>(driver.visibleScreen());
  if (!alert || !alert->isViewLoaded() || !alert->view()->isVisible() ||
      alert->appearance() != uikit::Screen::Appearance::appeared)
    return nullptr;
  return alert->message() == message ? alert : nullptr;
}

// The processing screen's card and percentage, as a person reads them.
bool checkProcessingTexts(apptest::Driver& driver, flow::ProcessingViewController& processing) {
  const QString card = processing.generatingView()->titleLabel()->text();
  if (card != "Animating face 1 of 1") {
    driver.fail("the face card reads \"" + card.toStdString() + "\"");
    return false;
  }
  const QString percent = processing.progressView()->label()->text();
  const int shown = percent.chopped(1).toInt();
  if (!percent.endsWith('%') || shown != int(processing.progressView()->progressRate() * 100)) {
    driver.fail("the percentage reads \"" + percent.toStdString() + "\"");
    return false;
  }
  return true;
}

bool waitForRisingProgress(apptest::Driver& driver, flow::ProcessingViewController& processing,
                           double above, const std::string& what) {
  return driver.waitFor(
      [&] {
        return processing.appearance() == uikit::Screen::Appearance::appeared &&
               processing.progressView()->progressRate() > above &&
               processing.progressView()->progressRate() < 1.0;
      },
      what, 180000);
}

void songToFilm(apptest::Driver& driver, const apptest::JourneyProfile&) {
  driver.answerPermissionQuestions(true);
  auto* preview = apptest::openSongBySearch(driver, "happy", "happy birthday");
  if (!preview) return;
  driver.waitFor(
      [&] {
        auto* player = preview->videoVC()->mainPlayer();
        return player && !player->currentFrame().isNull() && !preview->selectedImage().isNull() &&
               preview->selectedImageView()->isVisible() && preview->mainButton()->isEnabled();
      },
      "the song's video and the photo chosen last time", 60000);
  driver.shot("preview-with-last-photo");

  // A slow computer that has made a video before asks for the quality first.
  driver.click(preview->mainButton(), "the preview's main button");
  flow::SelectQualityViewController* quality = nullptr;
  driver.waitFor([&] { return (quality = apptest::visibleQualitySheet(driver)) != nullptr; },
                 "the quality sheet");
  if (!quality) return;
  const QString high = quality->highQualityView()->subtitleLabel()->text();
  const QString low = quality->lowQualityView()->subtitleLabel()->text();
  if (!high.contains("~50 sec") || !low.contains("~20 sec"))
    return driver.fail("the quality estimates read \"" + high.toStdString() + "\" and \"" +
                       low.toStdString() + "\"");
  driver.shot("quality-sheet");
  driver.click(quality->highQualityView(), "the high quality card");

  auto* processing =
      driver.waitForScreen<flow::ProcessingViewController>("the processing screen", 30000);
  if (!processing || !waitForRisingProgress(driver, *processing, 0.05, "the percentage to rise"))
    return;
  if (!checkProcessingTexts(driver, *processing)) return;
  driver.shot("processing");

  // Minimised mid-run the app is in the background: the run stops, and the restored window says
  // so. Without a window manager the window stays mapped, but Qt reports the state change to the
  // app as a desktop does.
  driver.window().showMinimized();
  const QString stopped = "The video was stopped when the app went to the background";
  if (!driver.waitFor([&] { return shownAlert(driver, stopped) != nullptr; },
                      "the interruption message"))
    return;
  const double stoppedAt = processing->progressView()->progressRate();
  driver.window().showNormal();
  driver.waitFor(
      [&] { return !driver.window().isMinimized() && shownAlert(driver, stopped) != nullptr; },
      "the restored window with the interruption message");
  driver.shot("interruption");
  if (processing->progressView()->progressRate() != stoppedAt)
    return driver.fail("the percentage went on rising after the interruption");

  driver.clickButton("Start again");
  if (!driver.waitFor(
          [&] {
            return driver.visibleScreen() == processing &&
                   processing->progressView()->progressRate() < stoppedAt;
          },
          "the run to start again from the beginning"))
    return;
  if (!waitForRisingProgress(driver, *processing, 0.05, "the new run's percentage to rise")) return;
  if (!checkProcessingTexts(driver, *processing)) return;
  driver.shot("processing-again");
  auto* result =
      driver.waitForScreen<sharing::ShareViewController>("the result after the new run", 240000);
  if (!result || !apptest::waitForResultPlaying(driver, *result)) return;
  driver.shot("result");
}

const apptest::JourneyRegistration kSongToFilm{
    "song_to_film",
    {.returningUser = true,
     .walk = songToFilm,
     .defaults = {{"alreadyCreateVideo", true},
                  {"lastAddedUniversalItemImageKey", R"({"assetLocalIdentifier":"one_face.jpg"})"}},
     // An iPhone 6s counts as a slow device.
     .environment = {{"VIVICANTO_DEVICE_IDENTIFIER", "iPhone8,1"}}}};

}  // namespace
