#include "sharing/models/RateManager.h"

namespace sharing {

RateManager::RateManager(services::Settings& settings, ReviewRequesting& review, Clock clock)
    : settings_(settings), review_(review), clock_(std::move(clock)) {}

void RateManager::askForRatingIfNeeded() {
  std::int64_t count = settings_.value(services::Setting::numberOfRecordedVideo);
  double last = settings_.value(services::Setting::keyLastTimeAskedRateAs);
  double now = std::chrono::duration<double>(clock_().time_since_epoch()).count();
  if (count > 3 && now > last + kMinimumInterval) {
    settings_.set(services::Setting::keyLastTimeAskedRateAs,
                  std::chrono::duration<double>(clock_().time_since_epoch()).count());
    review_.requestReview();
  }
}

bool isURLScheme(const std::string& text) {
  auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !isLetter(text[0])) return false;
  for (char c : text)
    if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  return true;
}

bool canOpenAnyURLScheme(const std::vector<std::string>& schemes, const URLOpening& opener) {
  bool any = false;
  for (const auto& scheme : schemes) {
    if (!isURLScheme(scheme)) continue;
    if (opener.canOpenURL(scheme + "://")) any = true;
  }
  return any;
}

}  // namespace sharing
