/*
 * Passes service events on to ViAnalytics and user properties on to the cloud client, if there is
 * one.
 */
#include "shell/models/ServicesAnalytics.h"

#include "shell/models/ViAnalytics.h"

namespace shell {

void ServicesAnalytics::logEvent(const std::string& event, const nlohmann::json& properties) {
  auto known = amplitudeEventFromRawValue(event);
  if (!known) return;
  AnalyticProperties values;
  // A payload that is not a JSON object is ignored, yet the event still goes on without
  // properties.
  if (properties.is_object()) {
    for (auto it = properties.begin(); it != properties.end(); ++it) values[it.key()] = it.value();
  }
  ViAnalytics::log(*known, values);
}

void ServicesAnalytics::setUserProperty(const std::string& name,
                                        const std::optional<std::string>& value) {
  if (cloudAnalytics_) cloudAnalytics_->setUserProperty(name, value);
}

}  // namespace shell
