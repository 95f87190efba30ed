#pragma once
// The user-defaults switch "enableCustomQuality" (set from the debug settings): the best quality on
// every device, as on a fast one.

#include "platform/defaults/UserDefaults.h"

namespace compositing {

inline constexpr defaults::Key<bool> enableCustomQuality{"enableCustomQuality", false};

}  // namespace compositing
