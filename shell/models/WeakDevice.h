#pragma once
// The warning for weak devices: the skip button is hidden on the six oldest phones, and each
// skip is counted before onboarding or the main screen follows.

#include "foundation/DeviceModel.h"
#include "platform/defaults/UserDefaults.h"

namespace shell {

// Whether the warning offers its skip button on `model`.
bool isSkipOffered(foundation::DeviceModel model);

enum class SorryNextScreen { main, onboarding };

// Counts the skip in "numberOfWarningUserSkipped" and tells where to go next.
SorryNextScreen skipWeakDeviceWarning(defaults::UserDefaults& defaults);

}  // namespace shell
