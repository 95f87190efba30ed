#pragma once
// The services root's analytics as the app has it: events by name go through ViAnalytics (and
// its gate); user properties by name to the cloud analytics client.

#include <memory>

#include "services/Analytics.h"
#include "shell/models/OutsideClients.h"

namespace shell {

class ServicesAnalytics : public services::Analytics {
 public:
  explicit ServicesAnalytics(std::shared_ptr<CloudAnalyticsClient> cloudAnalytics)
      : cloudAnalytics_(std::move(cloudAnalytics)) {}
  // An event name outside the closed list is dropped, as every event but one is.
  void logEvent(const std::string& event, const nlohmann::json& properties) override;
  void setUserProperty(const std::string& name, const std::optional<std::string>& value) override;

 private:
  std::shared_ptr<CloudAnalyticsClient> cloudAnalytics_;
};

}  // namespace shell
