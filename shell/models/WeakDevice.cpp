/*
 * Decides whether the weak-device warning may be skipped and, on a skip, raises a stored counter
 * and reads a stored flag to choose the next screen.
 */
#include "shell/models/WeakDevice.h"

#include "content/UserDefaultsStorage.h"

namespace shell {

bool isSkipOffered(foundation::DeviceModel model) {
  using foundation::DeviceModel;
  switch (model) {
    case DeviceModel::iPhone4:
    case DeviceModel::iPhone4S:
    case DeviceModel::iPhone5:
    case DeviceModel::iPhone5S:
    case DeviceModel::iPhone5C:
    case DeviceModel::iPhone6:
      return false;
    // Models outside the list, later additions to the enum included, get the skip button.
    default:
      return true;
  }
}

SorryNextScreen skipWeakDeviceWarning(defaults::UserDefaults& defaults) {
  defaults.set(content::DefaultsKey::numberOfWarningUserSkipped,
               defaults.integerForKey(content::DefaultsKey::numberOfWarningUserSkipped) + 1);
  return defaults.boolForKey(content::DefaultsKey::alreradyPastOnboarding)
             ? SorryNextScreen::main
             : SorryNextScreen::onboarding;
}

}  // namespace shell
