// Settings and back: the tabs switch, settings show their rows, and quitting ends the app
// normally.
#include "platform/ui/TabBarController.h"
#include "shell/SettingsViewController.h"
#include "shell/Tabs.h"
#include "tests/app/Journeys.h"
#include "tests/app/Steps.h"

namespace {

void settingsAndBack(apptest::Driver& driver, const apptest::JourneyProfile&) {
  driver.answerPermissionQuestions(true);
  auto* tabs = apptest::waitForTabBar(driver);
  if (!tabs) return;
  driver.shot("first-tab");
  if (!apptest::selectTab(driver, tabs, 2, "Settings")) return;
  auto* settings = qobject_cast<shell::SettingsViewController*>(tabs->selectedScreen());
  if (!settings) return driver.fail("the Settings tab shows no settings");
  driver.waitFor([&] { return settings->currentSnapshot().size() >= 4; }, "the settings' rows");
  if (!settings->versionLabel()->text().startsWith("Version: "))
    driver.fail("the settings show no version");
  driver.shot("settings");
  if (!apptest::selectTab(driver, tabs, 1, "Live")) return;
  driver.shot("live-tab");
  if (!apptest::selectTab(driver, tabs, 0, "Catalog")) return;
  driver.shot("back-to-first-tab");
}

const apptest::JourneyRegistration kSettings{"settings_and_back", {true, settingsAndBack}};

}  // namespace
