#pragma once
// When the promotion of the maker's other app may show: from a launch number on, once per launch
// at most, a limited number of times, with launches between two showings, and only some seconds
// after the songs screen came on screen. The record comes from the remote configuration key
// "zerba_ios_appear_config" (a JSON object in a text).

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "content/RemoteConfigValues.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/reactive/Reactive.h"

namespace shell {

inline constexpr const char* zerbaAppearConfigKey = "zerba_ios_appear_config";

struct ZerbaAppearConfig {
  std::int64_t startAtLaunchNumber = 0;
  std::int64_t openInteval = 0;
  std::int64_t maxNumberOfViews = 0;
  std::string openUrlString;
  double showAfterSeconds = 0;

  bool operator==(const ZerbaAppearConfig&) const = default;
};
void from_json(const nlohmann::json& json, ZerbaAppearConfig& config);  // all five keys required
void to_json(nlohmann::json& json, const ZerbaAppearConfig& config);

// The record of the remote configuration; nothing (and one printed line) when it is missing or
// lacks a field, so the promotion never shows.
std::optional<ZerbaAppearConfig> zerbaAppearConfig(const content::RemoteConfigSource& config);

struct ZerbaShowStatusChecker {
  std::vector<std::int64_t> launchIndexes;  // launches of earlier showings, oldest first
  std::int64_t currentLaunchCount = 0;
  ZerbaAppearConfig config;

  // Not before the start, not twice in a launch, at most maxNumberOfViews times, and only when
  // more than openInteval launches passed since the most recent showing (saturating sum).
  bool shouldShow() const;
};

// Runs work on the main queue after a delay; the returned function cancels it. Tests drive their
// own.
class AppearTimerSource {
 public:
  virtual ~AppearTimerSource() = default;
  virtual std::function<void()> schedule(double seconds, std::function<void()> work) = 0;
  static std::shared_ptr<AppearTimerSource> mainQueue();
};

class ZerbaAppearManager : public std::enable_shared_from_this<ZerbaAppearManager> {
 public:
  // `config` nothing: the promotion is never shown.
  ZerbaAppearManager(defaults::UserDefaults& defaults, std::optional<ZerbaAppearConfig> config,
                     std::shared_ptr<AppearTimerSource> timers = AppearTimerSource::mainQueue());
  // The process's manager over the standard defaults and the remote configuration.
  // Over the remote configuration's promotion of now.
  static std::shared_ptr<ZerbaAppearManager> make(defaults::UserDefaults& defaults);
  ~ZerbaAppearManager();

  reactive::Published<bool> shouldShow{false};

  // Withdraws `shouldShow` and restarts the delay of showAfterSeconds.
  void scheduleAppearTimer();
  // Withdraws `shouldShow` and stops the delay: no promotion until the timer is scheduled again.
  void invalidateTimer();
  // Run by the timer: the rule over the stored launch counter and showings.
  void evaluate();
  // Appends this launch to "zerbaAppearedLaunchIndexes" and withdraws `shouldShow`.
  void recordAppearance();

  const std::optional<ZerbaAppearConfig>& config() const { return config_; }

 private:
  defaults::UserDefaults& defaults_;
  std::optional<ZerbaAppearConfig> config_;
  std::shared_ptr<AppearTimerSource> timers_;
  std::function<void()> cancelTimer_;
};

}  // namespace shell
