/*
 * Decides when to ask for a rating, from a count and a time kept in the settings, and checks
 * through the URL opener which URL schemes the desktop can open. The two parts share no state.
 */
#include "sharing/models/RateManager.h"

namespace sharing {

RateManager::RateManager(services::Settings& settings, ReviewRequesting& review, Clock clock)
    : settings_(settings), review_(review), clock_(std::move(clock)) {}

void RateManager::askForRatingIfNeeded() {
  std::int64_t count = settings_.value(services::Setting::numberOfRecordedVideo);
  double last = settings_.value(services::Setting::keyLastTimeAskedRateAs);
  double now = std::chrono::duration<double>(clock_().time_since_epoch()).count();
  // The fourth video is the first that can pass.
  if (count > 3 && now > last + kMinimumInterval) {
    // Stored before the request, so a call made while the request runs already finds the new time
    // and does nothing.
    settings_.set(services::Setting::keyLastTimeAskedRateAs,
                  std::chrono::duration<double>(clock_().time_since_epoch()).count());
    review_.requestReview();
  }
}

bool isURLScheme(const std::string& text) {
  // The added colon makes the text parse as a URL. Comparing lengths rejects a text of which only
  // a part is the scheme: "a" from "a:b" has 1 character, not 3.
  auto scheme = desktop::urlScheme(text + ":");
  return scheme && scheme->size() == text.size();
}

void allowShareTargetSchemes(desktop::URLOpener& opener) {
  for (const char* scheme : {"instagram", "instagram-stories", "snapchat"})
    opener.allowScheme(scheme);
}

bool canOpenAnyURLScheme(const std::vector<std::string>& schemes,
                         const desktop::URLOpener& opener) {
  bool any = false;
  for (const auto& scheme : schemes) {
    if (!isURLScheme(scheme)) continue;
    if (opener.canOpenURL(scheme + "://")) any = true;
  }
  return any;
}

}  // namespace sharing
