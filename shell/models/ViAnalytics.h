#pragma once
// The one entry point of analytics. Events of the closed list go through log(), which lets only
// "gif_generated" leave the device (with the active experiments added); user properties go to
// their fixed channels at once.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/models/AmplitudeEvent.h"
#include "shell/models/OutsideClients.h"

namespace shell {

// An event property's key as the back ends receive it.
struct AnalyticProperty {
  std::string rawValue;
  AnalyticProperty(std::string raw) : rawValue(std::move(raw)) {}
  AnalyticProperty(const char* raw) : rawValue(raw) {}
  auto operator<=>(const AnalyticProperty&) const = default;
};

using AnalyticProperties = std::map<AnalyticProperty, std::any>;

struct AnalyticUserProperty {
  enum class Case {
    att_status,
    install_time,
    af_status,
    af_message,
    media_source,
    campaign,
    start_version_and_build,
    A_B_test,
    is_ane_device,
    average_fps,
    total_seconds_in_capturing,
    finished_video_record_count,
    start_date,
  };
  Case kind;
  // Text, a list of texts, a flag, a real number, an integer, or nothing (by case).
  std::variant<std::monostate, std::string, std::vector<std::string>, bool, double, std::int64_t>
      payload;

  static AnalyticUserProperty text(Case kind, std::string value) {
    return {kind, std::move(value)};
  }
  static AnalyticUserProperty abTest(std::vector<std::string> names) {
    return {Case::A_B_test, std::move(names)};
  }
  static AnalyticUserProperty isAneDevice(bool value) { return {Case::is_ane_device, value}; }
  static AnalyticUserProperty averageFps(double value) { return {Case::average_fps, value}; }
  static AnalyticUserProperty totalSecondsInCapturing(std::int64_t value) {
    return {Case::total_seconds_in_capturing, value};
  }
  static AnalyticUserProperty finishedVideoRecordCount() {
    return {Case::finished_video_record_count, {}};
  }
  static AnalyticUserProperty startDate() { return {Case::start_date, {}}; }

  // The key text ("att_status", "A/B_test", ...).
  std::string key() const;
};

// Where analytics goes. The app installs its clients once; without them nothing is delivered.
struct AnalyticsBackends {
  std::shared_ptr<CloudAnalyticsClient> cloudAnalytics;
  std::shared_ptr<AttributionClient> attribution;
  std::shared_ptr<ProductAnalyticsClient> productAnalytics;
  // {"active_experiments": names}; the experiment manager's by default.
  std::function<std::map<std::string, std::any>()> activeExperiments;
  // Today's date; the system clock by default (tests pin it).
  std::function<std::chrono::system_clock::time_point()> now;
};

class ViAnalytics {
 public:
  static void install(AnalyticsBackends backends);
  static void uninstall();

  static void log(AmplitudeEvent event, const AnalyticProperties& properties = {});
  static void sendToBackends(AmplitudeEvent event,
                             const std::map<std::string, std::any>& properties);
  static void setUserProperty(const AnalyticUserProperty& property);
};

// A property value as JSON: texts, flags, whole and real numbers, lists and JSON values as they
// are; a value of another type becomes its type's name in angle brackets.
nlohmann::json analyticsValue(const std::any& value);
// Whether the product-analytics client takes the value (texts, flags, numbers, lists of them).
bool isProductAnalyticsValue(const std::any& value);
// "yyyy-MM-dd" of the Gregorian calendar in the current time zone (TZ, else the system's).
std::string analyticsDate(std::chrono::system_clock::time_point time);

}  // namespace shell
