// First start: the walk-through's pages (with the tracking pre-prompt), then the tab bar and the
// songs playing.
#include "shell/ATTViewController.h"
#include "shell/OnboardingScreens.h"
#include "shell/Tabs.h"
#include "songs/SongsViewController.h"
#include "tests/app/Journeys.h"
#include "tests/app/Steps.h"

namespace {

void firstStart(apptest::Driver& driver, const apptest::JourneyProfile&) {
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
