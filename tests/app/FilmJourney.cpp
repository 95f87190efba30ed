// The film journey: a song found by part of its title, a one-face photo from the library, the
// quality, the processing to its end, the result playing and the film saved into the library.
#include "flow/PreviewViewController.h"
#include "sharing/ShareViewController.h"
#include "tests/app/Journeys.h"
#include "tests/app/Steps.h"

namespace {

void filmJourney(apptest::Driver& driver, const apptest::JourneyProfile& profile) {
  driver.answerPermissionQuestions(true);
  auto* preview = apptest::openSongBySearch(driver, "birth", "birthday");
  if (!preview || !apptest::pickLibraryPhoto(driver, *preview, "one_face.jpg")) return;
  QString sound = apptest::songSoundFile(*preview);
  auto* result = apptest::waitForResult(driver, *preview);
  if (result) apptest::saveResultToLibrary(driver, *result, profile.library, sound);
}

const apptest::JourneyRegistration kFilm{"film", {true, filmJourney}};

}  // namespace
