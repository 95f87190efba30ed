// The live journeys on a fresh profile. The first: the access panel, both permissions granted,
// the user's camera (a film played as the camera) mirrored under the mask, the chosen avatar
// following the film's face, the add button's picker, a recording of a few seconds, its
// processing and the result film playing. The second: a camera that stops during a recording.
#include <QRegularExpression>
#include <QTest>
#include <cmath>

#include "flow/ProcessingViewController.h"
#include "live/LiveViewController.h"
#include "platform/media/FileCamera.h"
#include "sharing/ShareViewController.h"
#include "shell/Tabs.h"
#include "tests/app/Journeys.h"
#include "tests/app/Steps.h"
#include "tests/support/FaceMovie.h"
#include "ui/SnackbarController.h"
#include "ui/VideoViewController.h"

namespace {

using Kind = live::LiveViewModel::ViewState::Kind;

// A click where a person would click: the widget under that point of the window gets it (a view
// that lets touches through passes it on).
void clickAt(apptest::Driver& driver, QWidget* widget) {
  QPoint point = widget->mapTo(&driver.window(), widget->rect().center());
  QWidget* target = driver.window().childAt(point);
  if (!target) return driver.fail("nothing to click under the widget");
  QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&driver.window(), point));
}

// Shown and done moving in: its presentation or push has ended.
bool appeared(uikit::Screen* screen) {
  return screen && screen->appearance() == uikit::Screen::Appearance::appeared;
}

void liveJourney(apptest::Driver& driver, const apptest::JourneyProfile&) {
  driver.answerPermissionQuestions(true);
  auto* screen = apptest::openLiveWithAccess(driver, "live-access");
  if (!screen) return;
  auto& model = *screen->viewModel();

  // Calibrating: the user's own camera shows under the mask, faded in, with its hint.
  driver.waitFor(
      [&] {
        return !screen->previewLayer()->currentFrame().isNull() &&
               screen->previewOpacity() == 1.0 && screen->faceMask()->isVisible() &&
               !screen->maskHintLabel()->text().isEmpty();
      },
      "the mirrored camera under the mask", 30000);
  driver.shot("live-calibrating");

  // Animating: the preview has faded out and the avatar shows, moving.
  driver.waitFor(
      [&] {
        return model.state().kind == Kind::startCapturing &&
               model.fpsMeasuring().averageFPS() > 0 && screen->previewOpacity() == 0.0 &&
               !screen->videoView()->image().isNull();
      },
      "the face to calibrate and the avatar to move", 90000);
  const QImage firstPose = screen->videoView()->image();
  driver.waitFor([&] { return screen->videoView()->image() != firstPose; },
                 "the avatar to follow the film's face");
  driver.shot("live-animating");

  driver.click(screen->addButtonOutlet(), "the add button");
  driver.waitFor(
      [&] {
        auto* picker = screen->presentedScreen();
        return picker && picker->isViewLoaded() && picker->view()->isVisible() && appeared(picker);
      },
      "the picker");
  driver.shot("live-picker");
  if (auto* picker = screen->presentedScreen()) picker->dismiss(false);
  driver.waitFor([&] { return screen->presentedScreen() == nullptr; }, "the picker to close");
  driver.waitFor([&] { return model.state().kind == Kind::startCapturing; }, "animating again",
                 90000);

  // A few seconds of recording: the square stop button and the ring's arc growing.
  clickAt(driver, screen->playButton());
  driver.waitFor([&] { return model.showSquarePlay.get() && model.videoRate.get() >= 3.0 / 60; },
                 "three seconds of recording", 30000);
  driver.shot("live-recording");
  clickAt(driver, screen->playButton());
  driver.waitFor([&] { return model.segueType.get().has_value(); }, "the hand-off", 30000);
  // The processing screen, pushed, then the result once the film is made.
  // A short recording can be made before the processing screen has finished sliding in: then it
  // was seen, but without a picture.
  bool sawProcessing = false, processingShot = false;
  sharing::ShareViewController* result = nullptr;
  driver.waitFor(
      [&] {
        uikit::Screen* shown = driver.visibleScreen();
        if (auto* processing = qobject_cast<flow::ProcessingViewController*>(shown);
            processing && processing->isViewLoaded() && processing->view()->isVisible()) {
          sawProcessing = true;
          if (!processingShot && appeared(processing)) {
            driver.shot("live-processing");
            processingShot = true;
          }
        }
        result = qobject_cast<sharing::ShareViewController*>(shown);
        return result && appeared(result);
      },
      "the processing, then the result screen", 240000);
  if (!result) return;
  if (!sawProcessing) driver.fail("no processing screen showed on the way to the result");
  driver.waitFor(
      [&] {
        auto* player = result->findChild<ui::VideoViewController*>();
        return player && player->mainPlayer() && !player->mainPlayer()->currentFrame().isNull();
      },
      "the film playing on the result screen", 30000);
  driver.shot("live-result");
}

const apptest::JourneyRegistration kLive{
    "live", {.returningUser = true, .walk = liveJourney, .prepare = apptest::makeCameraFilm}};

// The camera film of the journey below: a still face for kEndingFilmSeconds, then its end (the
// film does not loop).
constexpr double kEndingFilmSeconds = 14;

// A recording meant to last six seconds whose camera ends about three seconds after the tap:
// the result screen says, above its main button, that the camera stopped and how long the film
// is, and the film of that length goes
// on to processing and the result. (On a busy machine the first recorded frame comes a little
// after the tap: the message counts what was recorded, never more than the camera gave.)
void cameraStopJourney(apptest::Driver& driver, const apptest::JourneyProfile&) {
  driver.answerPermissionQuestions(true);
  auto* screen = apptest::openLiveWithAccess(driver, "");
  if (!screen) return;
  auto& model = *screen->viewModel();
  driver.waitFor(
      [&] { return model.state().kind == Kind::startCapturing && screen->previewOpacity() == 0.0; },
      "the face to calibrate and the avatar to show", 90000);
  auto* camera = dynamic_cast<media::FileCamera*>(model.source()->device().get());
  if (!camera) return driver.fail("the camera is no film");
  // Recording starts three seconds before the film's end.
  const int lastFrames = int(3 * 30);
  driver.waitFor([&] { return camera->deliveredFrames() >= kEndingFilmSeconds * 30 - lastFrames; },
                 "the film's last three seconds", 60000);
  const double leftAtTap = kEndingFilmSeconds - camera->deliveredFrames() / 30.0;
  clickAt(driver, screen->playButton());
  driver.waitFor([&] { return model.showSquarePlay.get(); }, "the recording to start");
  driver.shot("camera-stop-recording");

  sharing::ShareViewController* result = nullptr;
  bool sawProcessing = false;
  driver.waitFor(
      [&] {
        uikit::Screen* shown = driver.visibleScreen();
        sawProcessing |= qobject_cast<flow::ProcessingViewController*>(shown) != nullptr;
        result = qobject_cast<sharing::ShareViewController*>(shown);
        return result && appeared(result);
      },
      "the processing, then the result screen", 240000);
  if (!result) return;
  if (!sawProcessing) driver.fail("no processing screen showed on the way to the result");

  // The result tells how long the film is, above its main button.
  auto* bar = result->snack() ? result->snack()->bar() : nullptr;
  driver.waitFor(
      [&] {
        return bar && bar->isVisible() && bar->textLabel()->text().startsWith("The camera stopped");
      },
      "the message that the camera stopped on the result screen", 30000);
  if (!bar || !bar->isVisible()) return;
  driver.shot("camera-stop-message");
  const QString message = bar->textLabel()->text();
  const QRegularExpressionMatch said = QRegularExpression("(\\d+\\.\\d)").match(message);
  const double recorded = said.hasMatch() ? said.captured(1).toDouble() : 0;
  if (recorded < 1 || recorded > leftAtTap + 0.1)
    driver.fail("the message names no length between 1 and the " + std::to_string(leftAtTap) +
                " s the camera had left at the tap: " + message.toStdString());
  const QRect barOnScreen(bar->mapTo(bar->window(), QPoint(0, 0)), bar->size());
  const QRect buttonOnScreen(result->mainButton()->mapTo(bar->window(), QPoint(0, 0)),
                             result->mainButton()->size());
  if (barOnScreen.intersects(buttonOnScreen)) driver.fail("the message covers the main button");

  ui::VideoViewController* player = nullptr;
  driver.waitFor(
      [&] {
        player = result->findChild<ui::VideoViewController*>();
        return player && player->mainPlayer() && player->mainPlayer()->currentItem() &&
               !player->mainPlayer()->currentFrame().isNull();
      },
      "the film playing on the result screen", 30000);
  driver.shot("camera-stop-result");
  if (!player || !player->mainPlayer() || !player->mainPlayer()->currentItem()) return;
  const double seconds =
      apptest::probeFilm(player->mainPlayer()->currentItem()->url().toLocalFile()).second;
  if (std::abs(seconds - recorded) > 0.4)
    driver.fail("the result film is " + std::to_string(seconds) + " s long, not the " +
                std::to_string(recorded) + " recorded");
}

bool makeEndingCameraFilm(const apptest::JourneyProfile& profile) {
  const std::string film = (profile.root + "/ending-camera.mov").toStdString();
  if (!testsupport::makeFaceMovie(film, kEndingFilmSeconds, kEndingFilmSeconds)) return false;
  qputenv("VIVICANTO_CAMERA_FILE", film.c_str());
  return true;
}

const apptest::JourneyRegistration kCameraStop{
    "live_camera_stop",
    {.returningUser = true,
     .walk = cameraStopJourney,
     .environment = {{"VIVICANTO_CAMERA_FILE_LOOP", "0"}},
     .prepare = makeEndingCameraFilm}};

}  // namespace
