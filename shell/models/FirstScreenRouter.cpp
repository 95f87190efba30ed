/*
 * Does the start-up work of the first screen in two one-shot steps, each guarded by its own flag.
 * Loading starts the sign-in without waiting for it; appearing clears old recordings, has the
 * locator supply the model wrapper and then picks the next screen from a stored setting. The
 * clean-up and the sign-in are held as functions, so a caller can replace either.
 */
#include "shell/models/FirstScreenRouter.h"

#include "compositing/RecordSettings.h"
#include "content/CloudServices.h"
#include "content/TabsQuery.h"
#include "face/ModelWrapper.h"
#include "foundation/TimeChecker.h"

namespace shell {

FirstScreenRouter::Files FirstScreenRouter::Files::recordings() {
  return {[] { compositing::RecordSettings::removeRecordsDirectory(); },
          [] {
            for (const auto& preset :
                 {compositing::RecordSettings::modified(), compositing::RecordSettings::original(),
                  compositing::RecordSettings::fullbody(1024, 1024)}) {
              // With an error code the removal does not throw when the file is missing or locked,
              // so the remaining presets are still tried.
              std::error_code ignored;
              // Building the path makes the records folder again, empty.
              std::filesystem::remove(preset.makeOutputURL(), ignored);
            }
          }};
}

FirstScreenRouter::FirstScreenRouter(defaults::UserDefaults& settings, ServiceLocator& locator,
                                     Presenter& presenter, Files files,
                                     std::function<void()> signIn)
    : settings_(settings),
      locator_(locator),
      presenter_(presenter),
      files_(std::move(files)),
      signIn_(signIn ? std::move(signIn) : std::function<void()>([] {
        // The screen neither waits for the sign-in nor reads its outcome.
        if (auto auth = content::sharedAuth()) auth->signInAnonymously([](auto, auto) {});
      })) {
  locator_.tabsQuery();
}

void FirstScreenRouter::viewDidLoad() {
  if (signedIn_) return;
  signedIn_ = true;
  signIn_();
}

void FirstScreenRouter::viewDidAppear() {
  if (routed_) return;
  // Set before the work, so an appearance reported while the models load or a screen is presented
  // cannot route twice.
  routed_ = true;
  if (files_.removeRecordsDirectory) files_.removeRecordsDirectory();
  if (files_.removePresetOutputs) files_.removePresetOutputs();
  foundation::TimeChecker::check("Start", "Model");
  locator_.modelWrapper();
  foundation::TimeChecker::check("Stop", "Model");
  if (settings_.boolForKey("alreradyPastOnboarding")) {
    presenter_.showMain();
  } else {
    presenter_.showOnboarding();
  }
}

}  // namespace shell
