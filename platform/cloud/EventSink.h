#pragma once
// Local stand-ins of the analytics and push-messaging back ends: each keeps what it receives as
// JSON lines ({"time": seconds since 1970, "kind": ..., ...}) in one file of the app's data
// folder. Nothing leaves the machine.

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace cloud {

class EventSink {
 public:
  // Appends to `folder`/<name>.jsonl (the folder is made when needed).
  explicit EventSink(const std::string& name,
                     std::filesystem::path folder = std::filesystem::path());

  // Appends one line; returns the error text when the file cannot be written.
  std::optional<std::string> record(const std::string& kind, nlohmann::json fields = {});

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::mutex mutex_;
};

// The analytics back ends (the cloud analytics, product analytics and attribution clients).
class Analytics {
 public:
  explicit Analytics(const std::string& backEnd, std::filesystem::path folder = {})
      : sink_(backEnd, std::move(folder)) {}
  void logEvent(const std::string& name,
                const nlohmann::json& parameters = nlohmann::json::object()) {
    sink_.record("event", {{"name", name}, {"parameters", parameters}});
  }
  void setUserProperty(const std::string& name, const std::optional<std::string>& value) {
    sink_.record("userProperty",
                 {{"name", name}, {"value", value ? nlohmann::json(*value) : nlohmann::json()}});
  }
  void identify(const std::string& userId) { sink_.record("identify", {{"userId", userId}}); }
  const EventSink& sink() const { return sink_; }

 private:
  EventSink sink_;
};

// Push messaging: the device token it is given and the messages it is handed.
class Messaging {
 public:
  explicit Messaging(std::filesystem::path folder = {}) : sink_("messaging", std::move(folder)) {}
  void setDeviceToken(const std::string& hexToken) {
    sink_.record("deviceToken", {{"token", hexToken}});
  }
  // Returns the error text when the subscription could not be recorded.
  std::optional<std::string> subscribe(const std::string& topic) {
    return sink_.record("subscribe", {{"topic", topic}});
  }
  void appDidReceiveMessage(const nlohmann::json& userInfo) {
    sink_.record("message", {{"userInfo", userInfo}});
  }
  const EventSink& sink() const { return sink_; }

 private:
  EventSink sink_;
};

}  // namespace cloud
