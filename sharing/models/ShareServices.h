#pragma once
// The narrow services the result screen's models and the sharers take in their constructors:
// opening other applications by URL, the analytics log, the clock, and the store review request.

#include <any>
#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace sharing {

// The analytics properties of a flow, by property name.
using SharingAnalytics = std::map<std::string, std::any>;

class URLOpening {
 public:
  virtual ~URLOpening() = default;
  // Whether an application of this machine takes the URL.
  virtual bool canOpenURL(const std::string& url) const = 0;
  // Hands the URL over; the completion gets whether that worked, on the main queue.
  virtual void open(const std::string& url, std::function<void(bool success)> completion) = 0;
};

class AnalyticsLogging {
 public:
  virtual ~AnalyticsLogging() = default;
  // Fire and forget.
  virtual void log(const std::string& event, const SharingAnalytics& properties) = 0;
};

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

}  // namespace sharing
