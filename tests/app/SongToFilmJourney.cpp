// The song-to-film journey on a slow computer that has made a film before: the songs tab, the
// birthday song, its preview with the photo chosen last time beside the pick button, the quality
// sheet with its two estimates, the processing with the percentage rising and the face card; the
// window minimised mid-run: the app is in the background, the run goes on to its result without
// a word in between, and the restored window plays the film.
#include <QTest>

#include "flow/GeneratingFaceView.h"
#include "flow/PreviewViewController.h"
#include "flow/ProcessingViewController.h"
#include "flow/SelectQualityViewController.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/AlertController.h"
#include "sharing/ShareViewController.h"
#include "shell/models/SceneLifecycle.h"
#include "tests/app/Journeys.h"
#include "tests/app/Steps.h"
#include "ui/Buttons.h"
#include "ui/SmallViews.h"
#include "ui/VideoViewController.h"

namespace {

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

  // Minimised mid-run the app is in the background. Without a window manager the window stays
  // mapped, but Qt reports the state change to the app as a desktop does.
  bool inBackground = false;
  auto& center = *dispatch::NotificationCenter::defaultCenter();
  const int observer =
      center.addObserver(shell::didEnterBackgroundNotification,
                         [&](const dispatch::Notification&) { inBackground = true; });
  driver.window().showMinimized();
  driver.waitFor([&] { return inBackground; }, "the app in the background");
  center.removeObserver(observer);
  if (driver.failed()) return;
  const double minimisedAt = processing->progressView()->progressRate();
  // A person who comes back finds the film made: nothing asked or said on the way.
  sharing::ShareViewController* result = nullptr;
  driver.waitFor(
      [&] {
        if (auto* alert = qobject_cast<uikit::AlertController*>(driver.window().topScreen())) {
          driver.fail("the app said \"" + alert->message().value_or("").toStdString() +
                      "\" while minimised");
          return true;
        }
        result = qobject_cast<sharing::ShareViewController*>(driver.visibleScreen());
        return result && result->appearance() == uikit::Screen::Appearance::appeared;
      },
      "the result made while the window was minimised", 240000);
  if (!result) return;
  if (!(processing->progressView()->progressRate() > minimisedAt))
    return driver.fail("the percentage did not move on while the window was minimised");
  driver.window().showNormal();
  driver.waitFor([&] { return !driver.window().isMinimized(); }, "the restored window");
  if (!apptest::waitForResultPlaying(driver, *result)) return;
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
