/*
 * Names the sharers' errors and prepares event properties, which merged() extends and logEvent()
 * converts for the analytics service.
 */
#include "sharing/models/Shareable.h"

#include "services/EngineServices.h"
#include "sharing/models/ShareServices.h"

namespace sharing {

std::string shareErrorName(ShareError error) {
  switch (error) {
    case ShareError::canceled:
      return "canceled";
    case ShareError::error:
      return "error";
    case ShareError::needAuth:
      return "needAuth";
    case ShareError::assetDidntExist:
      return "assetDidntExist";
    case ShareError::unknown:
      return "unknown";
  }
  return "unknown";
}

SharingAnalytics merged(SharingAnalytics base, const SharingAnalytics& added) {
  // An added value replaces the one under the same key. base is a copy, so the caller's map stays
  // as it was.
  for (const auto& [key, value] : added) base[key] = value;
  return base;
}

void logEvent(services::Analytics& analytics, const std::string& event,
              const SharingAnalytics& properties) {
  analytics.logEvent(event, services::analyticsProperties(properties));
}

}  // namespace sharing
