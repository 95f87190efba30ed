/*
 * Implements the outside clients as recorders that turn calls into JSON records, a kind plus its
 * fields, in each client's own event sink. The social, cloud and short-video clients record from
 * construction on. Attribution and product analytics stay silent until configure() or initialize()
 * has run with non-empty settings, and only the first such call counts. Those two guard their
 * state with a mutex and must release it before record(), because isOn() locks the same
 * non-recursive mutex. Product analytics also keeps its distinct id, people profile and super
 * properties in memory.
 */
#include "shell/models/OutsideClients.h"

#include <cstdio>

#include "foundation/UUID.h"

namespace shell {

namespace {
const char* trackingStatusName(AdvertiserTrackingStatus status) {
  switch (status) {
    case AdvertiserTrackingStatus::allowed:
      return "allowed";
    case AdvertiserTrackingStatus::disallowed:
      return "disallowed";
    case AdvertiserTrackingStatus::unspecified:
      break;
  }
  return "unspecified";
}

// Absent text becomes a JSON null, which keeps it distinct from an empty string in the record.
nlohmann::json optionalJson(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json();
}
}  // namespace

RecordingSocialSDK::RecordingSocialSDK(std::filesystem::path folder)
    : sink_("social", std::move(folder)) {}

void RecordingSocialSDK::didFinishLaunching(const std::optional<nlohmann::json>& launchOptions) {
  // The nullptr fallback converts to a JSON null, so the field is present even when there are no
  // launch options.
  sink_.record("didFinishLaunching", {{"launchOptions", launchOptions.value_or(nullptr)}});
}

bool RecordingSocialSDK::openURL(const std::string& url,
                                 const std::optional<std::string>& sourceApplication,
                                 const std::optional<nlohmann::json>& annotation) {
  sink_.record("openURL", {{"url", url},
                           {"sourceApplication", optionalJson(sourceApplication)},
                           {"annotation", annotation.value_or(nullptr)}});
  // False tells the caller that the URL was not handled, although it has been recorded.
  return false;
}

void RecordingSocialSDK::setAdvertiserTrackingStatus(AdvertiserTrackingStatus status) {
  sink_.record("advertiserTrackingStatus", {{"status", trackingStatusName(status)}});
}

void RecordingSocialSDK::setAdvertiserIDCollectionEnabled(bool enabled) {
  sink_.record("advertiserIDCollection", {{"enabled", enabled}});
}

RecordingAttributionClient::RecordingAttributionClient(std::filesystem::path folder)
    : sink_("attribution", std::move(folder)) {}

// The first call settles the state for good: a later one returns early even if it brings better
// settings. Both values must be non-empty, so a key with an empty identifier leaves the client
// off. Neither value is written to the sink.
void RecordingAttributionClient::configure(const std::string& developerKey,
                                           const std::string& appStoreIdentifier) {
  std::lock_guard lock(mutex_);
  if (configured_) return;
  configured_ = true;
  on_ = !developerKey.empty() && !appStoreIdentifier.empty();
  if (!on_) {
    std::printf(
        "The attribution client is off: \"attributionDeveloperKey\" or "
        "\"attributionAppStoreIdentifier\" is empty.\n");
  }
}

bool RecordingAttributionClient::isOn() const {
  std::lock_guard lock(mutex_);
  return on_;
}

// Calls made while the client is off are dropped, not queued, so events logged before configure()
// do not turn up later.
void RecordingAttributionClient::record(const std::string& kind, nlohmann::json fields) {
  if (isOn()) sink_.record(kind, std::move(fields));
}

// Records the timeout and returns at once; nothing waits here.
void RecordingAttributionClient::waitForTrackingAuthorization(double timeoutSeconds) {
  record("waitForATTUserAuthorization", {{"timeoutInterval", timeoutSeconds}});
}
void RecordingAttributionClient::logEvent(const std::string& name, const nlohmann::json& values) {
  record("event", {{"name", name}, {"values", values}});
}
void RecordingAttributionClient::start() {
  record("start", {});
}
void RecordingAttributionClient::handleOpenURL(const std::string& url,
                                               const nlohmann::json& options) {
  record("handleOpenURL", {{"url", url}, {"options", options}});
}
void RecordingAttributionClient::continueUserActivity(const nlohmann::json& activity) {
  record("continueUserActivity", {{"activity", activity}});
}
void RecordingAttributionClient::handlePushNotification(const nlohmann::json& userInfo) {
  record("handlePushNotification", {{"userInfo", userInfo}});
}
void RecordingAttributionClient::registerUninstall(const std::string& deviceToken) {
  // The device token identifies the installation: it stays out of the record.
  record("registerUninstall", {{"tokenLength", deviceToken.size()}});
}

RecordingProductAnalytics::RecordingProductAnalytics(std::filesystem::path folder)
    : sink_("product_analytics", std::move(folder)) {}

void RecordingProductAnalytics::initialize(const std::string& token, bool trackAutomaticEvents,
                                           int flushIntervalSeconds) {
  {
    std::lock_guard lock(mutex_);
    if (initialized_) return;
    initialized_ = true;
    on_ = !token.empty();
    if (!on_) {
      std::printf("The product-analytics client is off: \"productAnalyticsToken\" is empty.\n");
      return;
    }
    // Made anew when the client is switched on and not stored by this class; identify() replaces
    // it.
    distinctId_ = foundation::makeUUIDString();
  }
  record("initialize",
         {{"trackAutomaticEvents", trackAutomaticEvents}, {"flushInterval", flushIntervalSeconds}});
}

bool RecordingProductAnalytics::isOn() const {
  std::lock_guard lock(mutex_);
  return on_;
}

void RecordingProductAnalytics::record(const std::string& kind, nlohmann::json fields) {
  if (isOn()) sink_.record(kind, std::move(fields));
}

// Empty until initialize() has switched the client on.
std::string RecordingProductAnalytics::distinctId() {
  std::lock_guard lock(mutex_);
  return distinctId_;
}

void RecordingProductAnalytics::identify(const std::string& distinctId, bool usePeople) {
  {
    std::lock_guard lock(mutex_);
    if (!on_) return;
    distinctId_ = distinctId;
  }
  record("identify", {{"distinctId", distinctId}, {"usePeople", usePeople}});
}

// Merges into a copy of the super properties, so an event's own values win without changing later
// events. With super properties a=1, b=2 and the event property b=3, the record holds a=1, b=3.
// Properties that are not a JSON object are left out.
void RecordingProductAnalytics::track(const std::string& event, const nlohmann::json& properties) {
  nlohmann::json merged;
  {
    std::lock_guard lock(mutex_);
    merged = superProperties_;
  }
  if (properties.is_object()) merged.update(properties);
  record("track", {{"event", event}, {"properties", merged}});
}

void RecordingProductAnalytics::peopleSet(const std::string& key, const nlohmann::json& value) {
  {
    std::lock_guard lock(mutex_);
    if (!on_) return;
    people_[key] = value;
  }
  record("peopleSet", {{"key", key}, {"value", value}});
}

void RecordingProductAnalytics::peopleSetOnce(const std::string& key, const nlohmann::json& value) {
  {
    std::lock_guard lock(mutex_);
    // Test and write share one lock, so two threads cannot both set the key. A key already
    // present, even with a null value, is neither changed nor recorded.
    if (!on_ || people_.contains(key)) return;
    people_[key] = value;
  }
  record("peopleSetOnce", {{"key", key}, {"value", value}});
}

void RecordingProductAnalytics::peopleIncrement(const std::string& key, double by) {
  {
    std::lock_guard lock(mutex_);
    if (!on_) return;
    // A missing or non-numeric value counts as 0: increments of 2 and then 1.5 on a new key give 2
    // and 3.5. The record below carries the step, not the total.
    double current =
        people_.contains(key) && people_[key].is_number() ? people_[key].get<double>() : 0;
    people_[key] = current + by;
  }
  record("peopleIncrement", {{"key", key}, {"by", by}});
}

void RecordingProductAnalytics::registerSuperProperties(const nlohmann::json& properties) {
  {
    std::lock_guard lock(mutex_);
    if (!on_) return;
    // Same-named properties are overwritten and the others stay. Anything but an object leaves the
    // stored set as it was, yet is still recorded below.
    if (properties.is_object()) superProperties_.update(properties);
  }
  record("registerSuperProperties", {{"properties", properties}});
}

// Returns a copy taken under the lock, so later profile changes do not reach the caller's value.
nlohmann::json RecordingProductAnalytics::people() const {
  std::lock_guard lock(mutex_);
  return people_;
}

nlohmann::json RecordingProductAnalytics::superProperties() const {
  std::lock_guard lock(mutex_);
  return superProperties_;
}

RecordingCloudAnalytics::RecordingCloudAnalytics(std::filesystem::path folder)
    : sink_("cloud_analytics", std::move(folder)) {}

void RecordingCloudAnalytics::logEvent(const std::string& name, const nlohmann::json& parameters) {
  sink_.record("event", {{"name", name}, {"parameters", parameters}});
}
void RecordingCloudAnalytics::setUserProperty(const std::string& name,
                                              const std::optional<std::string>& value) {
  sink_.record("userProperty", {{"name", name}, {"value", optionalJson(value)}});
}
void RecordingCloudAnalytics::setUserID(const std::optional<std::string>& id) {
  sink_.record("userID", {{"id", optionalJson(id)}});
}

RecordingShortVideoShareClient::RecordingShortVideoShareClient(std::filesystem::path folder)
    : sink_("short_video", std::move(folder)) {}

void RecordingShortVideoShareClient::didFinishLaunching(
    const std::optional<nlohmann::json>& launchOptions) {
  sink_.record("didFinishLaunching", {{"launchOptions", launchOptions.value_or(nullptr)}});
}

bool RecordingShortVideoShareClient::openURL(const std::string& url,
                                             const std::optional<std::string>& sourceApplication,
                                             const nlohmann::json& annotation) {
  sink_.record("openURL", {{"url", url},
                           {"sourceApplication", optionalJson(sourceApplication)},
                           {"annotation", annotation}});
  return false;
}

// The five clients share the folder but name their sinks differently, which keeps their records
// apart.
OutsideClients OutsideClients::recording(const std::filesystem::path& folder) {
  return {std::make_shared<RecordingSocialSDK>(folder),
          std::make_shared<RecordingAttributionClient>(folder),
          std::make_shared<RecordingProductAnalytics>(folder),
          std::make_shared<RecordingCloudAnalytics>(folder),
          std::make_shared<RecordingShortVideoShareClient>(folder)};
}

}  // namespace shell
