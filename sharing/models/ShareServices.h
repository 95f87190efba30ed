#pragma once
// The narrow services the result screen's models and the sharers take in their constructors,
// beside the services root's and the URL opener: the clock and the store review request.

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "compositing/VideoOperation.h"
#include "platform/system/URLOpener.h"
#include "services/Analytics.h"

namespace sharing {

// The analytics properties of a flow, by property name.
using compositing::SharingAnalytics;

using Clock = std::function<std::chrono::system_clock::time_point()>;
inline Clock systemClock() {
  return [] { return std::chrono::system_clock::now(); };
}

class ReviewRequesting {
 public:
  virtual ~ReviewRequesting() = default;
  // Asks the user for a rating; whether anything is shown is the requester's affair.
  virtual void requestReview() = 0;
};

// `base` with `added` on top: the added entries win on an equal key.
SharingAnalytics merged(SharingAnalytics base, const SharingAnalytics& added);

// Logs the event with the properties (fire and forget).
void logEvent(services::Analytics& analytics, const std::string& event,
              const SharingAnalytics& properties);

}  // namespace sharing
