#include "flow/models/QualityAndProcessing.h"

#include "platform/defaults/UserDefaults.h"

namespace flow {

bool isNewUserFirstVideo(const planning::SelectQualityAction& action) {
  const auto& store = *action.defauts;
  if (store.boolForKey("alreadyCreateVideo")) return false;
  const double firstLaunch = store.doubleForKey("firstLaunchTime");
  constexpr double february2021 = 1612137600;  // 2021-02-01 00:00 UTC
  return firstLaunch <= 0 || firstLaunch >= february2021;
}

}  // namespace flow
