#pragma once
// The rating prompt: after four finished videos the app asks for a rating, at most once a day.
// Beside it, the test of whether another application takes any of a list of URL schemes.

#include <string>
#include <vector>

#include "services/Settings.h"
#include "sharing/models/ShareServices.h"

namespace sharing {

class RateManager {
 public:
  static constexpr double kMinimumInterval = 86400;  // seconds between two requests

  RateManager(services::Settings& settings, ReviewRequesting& review, Clock clock = systemClock());

  // With more than 3 finished videos ("numberOfRecordedVideo") and now strictly later than a day
  // after the last request ("keyLastTimeAskedRateAs", seconds since 1970, 0 when absent): stores
  // now, then asks for a review. Otherwise nothing. Call on the main thread.
  void askForRatingIfNeeded();

 private:
  services::Settings& settings_;
  ReviewRequesting& review_;
  Clock clock_;
};

// Whether "<scheme>://" can be opened for any scheme of the list. Every scheme is asked, also after
// one answered yes; a text that forms no URL counts as not openable; an empty list gives false.
bool canOpenAnyURLScheme(const std::vector<std::string>& schemes, const desktop::URLOpener& opener);

// Lets the opener ask for and open the share targets' schemes ("instagram", "instagram-stories",
// "snapchat"), as the app declares them; nothing opens them unless the desktop has a handler.
void allowShareTargetSchemes(desktop::URLOpener& opener);

// Whether the text is a URL scheme: a letter, then letters, digits, "+", "-" or ".".
bool isURLScheme(const std::string& text);

}  // namespace sharing
