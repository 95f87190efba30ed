// First start: the walk-through's pages (with the tracking pre-prompt), then the tab bar and the
// songs playing.
#include "shell/Tabs.h"
#include "songs/SongsViewController.h"
#include "tests/app/Journeys.h"
#include "tests/app/Steps.h"

namespace {

void firstStart(apptest::Driver& driver, const apptest::JourneyProfile&) {
  driver.answerPermissionQuestions(true);
  apptest::walkOnboarding(driver);
  auto* tabs = apptest::waitForTabBar(driver);
  if (!tabs) return;
  driver.waitFor([&] { return tabs->selectedIndex() == 0; }, "the catalogue tab first");
  auto* songs = qobject_cast<songs::SongsViewController*>(tabs->selectedScreen());
  if (!songs) return driver.fail("the catalogue tab shows no songs screen");
  apptest::checkSongsPlay(driver, *songs);
  driver.shot("songs");
}

const apptest::JourneyRegistration kFirstStart{"first_start", {false, firstStart}};

}  // namespace
