// The film journey: a song found by part of its title, a one-face photo from the library, the
// quality, the processing to its end, the result playing and the film saved into the library.
#include <QDir>

#include "flow/PreviewViewController.h"
#include "sharing/ShareViewController.h"
#include "tests/app/Journeys.h"
#include "tests/app/Steps.h"
#include "ui/VideoViewController.h"

namespace {

void filmJourney(apptest::Driver& driver, const apptest::JourneyProfile& profile) {
  driver.answerPermissionQuestions(true);
  auto* preview = apptest::openSongBySearch(driver, "birth", "birthday");
  if (!preview || !apptest::pickLibraryPhoto(driver, *preview, "one_face.jpg")) return;
  auto* result = apptest::waitForResult(driver, *preview);
  if (!result) return;
  driver.waitFor(
      [&] {
        auto* player = result->findChild<ui::VideoViewController*>();
        return player && player->mainPlayer() && !player->mainPlayer()->currentFrame().isNull();
      },
      "the film playing on the result screen", 30000);
  driver.shot("result");
  driver.click(result->mainButton(), "the result's save-and-share button");
  QString saved;
  QDir library(profile.library);
  driver.waitFor(
      [&] {
        auto films = library.entryList({"*.mp4", "*.MP4", "*.mov"}, QDir::Files);
        if (!films.isEmpty()) saved = library.filePath(films.front());
        return !saved.isEmpty();
      },
      "the film saved in the photo library", 60000);
  if (saved.isEmpty()) return;
  auto [codecs, seconds] = apptest::probeFilm(saved);
  if (codecs != "h264,aac" && codecs != "aac,h264")
    driver.fail("the saved film's streams are \"" + codecs.toStdString() + "\", not H.264 and AAC");
  if (seconds < 1.0) driver.fail("the saved film is " + std::to_string(seconds) + " s long");
}

const apptest::JourneyRegistration kFilm{"film", {true, filmJourney}};

}  // namespace
