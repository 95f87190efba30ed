#pragma once
// Where the screens' analytics events go (every back end the program has). Never fails towards
// the caller.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace services {

class Analytics {
 public:
  virtual ~Analytics() = default;
  virtual void logEvent(const std::string& event, const nlohmann::json& properties) = 0;
  virtual void setUserProperty(const std::string& name,
                               const std::optional<std::string>& value) = 0;
};

// The back end of a program that sends no analytics (the headless tools).
class NoAnalytics final : public Analytics {
 public:
  void logEvent(const std::string&, const nlohmann::json&) override {}
  void setUserProperty(const std::string&, const std::optional<std::string>&) override {}
};

}  // namespace services
