// A restart: a new user walks through onboarding and makes a film of a song and a photo, then
// quits by closing the window. The second start goes straight to the tab bar, the song's preview
// shows the photo chosen last, and the picker offers it among the recent photos.
#include <variant>

#include "flow/PreviewViewController.h"
#include "intake/LibraryVC.h"
#include "intake/LibraryViewCells.h"
#include "shell/ATTViewController.h"
#include "shell/OnboardingScreens.h"
#include "shell/Tabs.h"
#include "tests/app/Journeys.h"
#include "tests/app/Steps.h"

namespace {

void beforeRestart(apptest::Driver& driver, const apptest::JourneyProfile&) {
  driver.answerPermissionQuestions(true);
  apptest::walkOnboarding(driver);
  auto* preview = apptest::openSongBySearch(driver, "birth", "birthday");
  if (!preview || !apptest::pickLibraryPhoto(driver, *preview, "one_face.jpg")) return;
  if (!apptest::waitForResult(driver, *preview)) return;
  // The person quits the way one quits a desktop app.
  driver.shot("before-quitting");
  driver.window().close();
}

// A recent photo of the library tab whose file is `name`.
intake::PickLibraryViewCell* recentCell(apptest::Driver& driver, const std::string& name) {
  for (auto* cell : driver.window().findChildren<intake::PickLibraryViewCell*>()) {
    if (!cell->isVisible() || !cell->item ||
        cell->item->type != content::ItemModelType::recentAvatar)
      continue;
    auto* asset =
        std::get_if<content::UniversalItemModel::PHAsset>(&cell->item->additionalInformation);
    if (asset && asset->asset.url.filename() == name) return cell;
  }
  return nullptr;
}

void afterRestart(apptest::Driver& driver, const apptest::JourneyProfile&) {
  driver.answerPermissionQuestions(true);
  bool onboarding = false;
  driver.waitFor(
      [&] {
        for (auto* page : driver.window().findChildren<shell::ATTViewController*>())
          onboarding = onboarding || (page->isViewLoaded() && page->view()->isVisible());
        for (auto* page : driver.window().findChildren<shell::DefaultOnboardingVC*>())
          onboarding = onboarding || (page->isViewLoaded() && page->view()->isVisible());
        for (auto* tabs : driver.window().findChildren<shell::DefaultTabBarController*>())
          if (tabs->isViewLoaded() && tabs->view()->isVisible()) return true;
        return onboarding;
      },
      "the tab bar or onboarding", 60000);
  if (onboarding) return driver.fail("onboarding shows again after the restart");
  driver.shot("second-start");
  auto* preview = apptest::openSongBySearch(driver, "birth", "birthday");
  if (!preview) return;
  driver.waitFor([&] { return !preview->selectedImage().isNull(); },
                 "the photo chosen before the restart on the preview");
  driver.shot("preview-with-last-photo");
  driver.click(preview->pickImageButton(), "the pick-a-photo button");
  driver.waitForScreen<intake::LibraryVC>("the picker's library");
  driver.waitFor(
      [&] {
        auto* cell = recentCell(driver, "one_face.jpg");
        return cell && !cell->imageView()->image().isNull();
      },
      "the photo chosen before the restart among the recent photos", 30000);
  apptest::waitForTopScreenIn(driver, "the picker");
  driver.shot("library-recent");
}

const apptest::JourneyRegistration kRestart{
    "restart", {.returningUser = false, .walk = beforeRestart, .afterRestart = afterRestart}};

}  // namespace
