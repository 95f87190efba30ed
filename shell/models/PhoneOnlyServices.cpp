/*
 * Stands in for phone calls with no desktop counterpart: arguments are ignored, and both audio
 * calls share one name, so together they print a single line per instance.
 */
#include "shell/models/PhoneOnlyServices.h"

#include <cstdio>

namespace shell {

void PhoneOnlyServices::sayOnce(const std::string& what) {
  std::lock_guard lock(mutex_);
  // insert reports false for a name already in the set, so repeats print nothing.
  if (!said_.insert(what).second) return;
  std::printf("The desktop has no %s: nothing to set.\n", what.c_str());
}

void PhoneOnlyServices::setIdleTimerDisabled(bool) {
  sayOnce("idle timer");
}

std::optional<std::string> PhoneOnlyServices::setAudioSessionCategory(int) {
  sayOnce("audio session");
  return std::nullopt;
}

std::optional<std::string> PhoneOnlyServices::activateAudioSession() {
  sayOnce("audio session");
  return std::nullopt;
}

void PhoneOnlyServices::setApplicationIconBadgeNumber(int) {
  sayOnce("icon badge");
}

}  // namespace shell
