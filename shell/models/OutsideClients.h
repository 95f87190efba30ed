#pragma once
// The outside clients the app talks to (the social network's SDK, the attribution client, the
// product-analytics client, the cloud analytics and the short-video app's share client), each
// behind a small interface. On the desktop they are stand-ins that write what they are handed as
// JSON lines into the app's data folder (platform/cloud's event sinks); nothing leaves the machine.
// A client whose key setting is empty is off: it says so once and records nothing.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/cloud/EventSink.h"

namespace shell {

enum class AdvertiserTrackingStatus { unspecified, disallowed, allowed };

class SocialSDK {
 public:
  virtual ~SocialSDK() = default;
  virtual void didFinishLaunching(const std::optional<nlohmann::json>& launchOptions) = 0;
  virtual bool openURL(const std::string& url, const std::optional<std::string>& sourceApplication,
                       const std::optional<nlohmann::json>& annotation) = 0;
  virtual void setAdvertiserTrackingStatus(AdvertiserTrackingStatus status) = 0;
  virtual void setAdvertiserIDCollectionEnabled(bool enabled) = 0;
};

class AttributionClient {
 public:
  virtual ~AttributionClient() = default;
  virtual void configure(const std::string& developerKey,
                         const std::string& appStoreIdentifier) = 0;
  virtual void waitForTrackingAuthorization(double timeoutSeconds) = 0;
  virtual void logEvent(const std::string& name, const nlohmann::json& values) = 0;
  virtual void start() = 0;
  virtual void handleOpenURL(const std::string& url, const nlohmann::json& options) = 0;
  virtual void continueUserActivity(const nlohmann::json& activity) = 0;
  virtual void handlePushNotification(const nlohmann::json& userInfo) = 0;
  virtual void registerUninstall(const std::string& deviceToken) = 0;
};

class ProductAnalyticsClient {
 public:
  virtual ~ProductAnalyticsClient() = default;
  virtual void initialize(const std::string& token, bool trackAutomaticEvents,
                          int flushIntervalSeconds) = 0;
  virtual std::string distinctId() = 0;
  virtual void identify(const std::string& distinctId, bool usePeople) = 0;
  virtual void track(const std::string& event, const nlohmann::json& properties) = 0;
  virtual void peopleSet(const std::string& key, const nlohmann::json& value) = 0;
  virtual void peopleSetOnce(const std::string& key, const nlohmann::json& value) = 0;
  virtual void peopleIncrement(const std::string& key, double by) = 0;
  virtual void registerSuperProperties(const nlohmann::json& properties) = 0;
};

class CloudAnalyticsClient {
 public:
  virtual ~CloudAnalyticsClient() = default;
  virtual void logEvent(const std::string& name, const nlohmann::json& parameters) = 0;
  virtual void setUserProperty(const std::string& name,
                               const std::optional<std::string>& value) = 0;
  virtual void setUserID(const std::optional<std::string>& id) = 0;
};

class ShortVideoShareClient {
 public:
  virtual ~ShortVideoShareClient() = default;
  virtual void didFinishLaunching(const std::optional<nlohmann::json>& launchOptions) = 0;
  virtual bool openURL(const std::string& url, const std::optional<std::string>& sourceApplication,
                       const nlohmann::json& annotation) = 0;
};

// The stand-ins. Each writes "<name>.jsonl" in `folder` (the app's data folder by default).
class RecordingSocialSDK : public SocialSDK {
 public:
  explicit RecordingSocialSDK(std::filesystem::path folder = {});
  void didFinishLaunching(const std::optional<nlohmann::json>& launchOptions) override;
  bool openURL(const std::string& url, const std::optional<std::string>& sourceApplication,
               const std::optional<nlohmann::json>& annotation) override;
  void setAdvertiserTrackingStatus(AdvertiserTrackingStatus status) override;
  void setAdvertiserIDCollectionEnabled(bool enabled) override;

 private:
  cloud::EventSink sink_;
};

// The developer key is never recorded; an empty key switches the client off.
class RecordingAttributionClient : public AttributionClient {
 public:
  explicit RecordingAttributionClient(std::filesystem::path folder = {});
  void configure(const std::string& developerKey, const std::string& appStoreIdentifier) override;
  void waitForTrackingAuthorization(double timeoutSeconds) override;
  void logEvent(const std::string& name, const nlohmann::json& values) override;
  void start() override;
  void handleOpenURL(const std::string& url, const nlohmann::json& options) override;
  void continueUserActivity(const nlohmann::json& activity) override;
  void handlePushNotification(const nlohmann::json& userInfo) override;
  void registerUninstall(const std::string& deviceToken) override;
  bool isOn() const;

 private:
  void record(const std::string& kind, nlohmann::json fields);
  cloud::EventSink sink_;
  mutable std::mutex mutex_;
  bool configured_ = false, on_ = false;
};

// Keeps the people profile in memory (set once looks at it); the token is never recorded.
class RecordingProductAnalytics : public ProductAnalyticsClient {
 public:
  explicit RecordingProductAnalytics(std::filesystem::path folder = {});
  void initialize(const std::string& token, bool trackAutomaticEvents,
                  int flushIntervalSeconds) override;
  std::string distinctId() override;
  void identify(const std::string& distinctId, bool usePeople) override;
  void track(const std::string& event, const nlohmann::json& properties) override;
  void peopleSet(const std::string& key, const nlohmann::json& value) override;
  void peopleSetOnce(const std::string& key, const nlohmann::json& value) override;
  void peopleIncrement(const std::string& key, double by) override;
  void registerSuperProperties(const nlohmann::json& properties) override;
  bool isOn() const;
  nlohmann::json people() const;
  nlohmann::json superProperties() const;

 private:
  void record(const std::string& kind, nlohmann::json fields);
  cloud::EventSink sink_;
  mutable std::mutex mutex_;
  bool initialized_ = false, on_ = false;
  std::string distinctId_;
  nlohmann::json people_ = nlohmann::json::object();
  nlohmann::json superProperties_ = nlohmann::json::object();
};

class RecordingCloudAnalytics : public CloudAnalyticsClient {
 public:
  explicit RecordingCloudAnalytics(std::filesystem::path folder = {});
  void logEvent(const std::string& name, const nlohmann::json& parameters) override;
  void setUserProperty(const std::string& name, const std::optional<std::string>& value) override;
  void setUserID(const std::optional<std::string>& id) override;

 private:
  cloud::EventSink sink_;
};

class RecordingShortVideoShareClient : public ShortVideoShareClient {
 public:
  explicit RecordingShortVideoShareClient(std::filesystem::path folder = {});
  void didFinishLaunching(const std::optional<nlohmann::json>& launchOptions) override;
  // No short-video app runs on the desktop: no URL is ever handled.
  bool openURL(const std::string& url, const std::optional<std::string>& sourceApplication,
               const nlohmann::json& annotation) override;

 private:
  cloud::EventSink sink_;
};

// The set of clients the app talks to; the app makes the recording ones, tests their fakes.
struct OutsideClients {
  std::shared_ptr<SocialSDK> social;
  std::shared_ptr<AttributionClient> attribution;
  std::shared_ptr<ProductAnalyticsClient> productAnalytics;
  std::shared_ptr<CloudAnalyticsClient> cloudAnalytics;
  std::shared_ptr<ShortVideoShareClient> shortVideo;

  static OutsideClients recording(const std::filesystem::path& folder = {});
};

}  // namespace shell
