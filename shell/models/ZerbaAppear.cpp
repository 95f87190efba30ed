/*
 * Reads the promotion's settings from remote JSON and decides, after a delay, whether the current
 * launch may show it. The manager's timer runs evaluate(), which hands the stored launch counter
 * and the stored list of earlier showings to the checker and publishes the answer in shouldShow.
 * recordAppearance() has to follow a showing, because that list is what blocks a second one in the
 * same launch and counts towards the limit.
 */
#include "shell/models/ZerbaAppear.h"

#include <algorithm>
#include <limits>

#include "content/CloudServices.h"
#include "content/UserDefaultsStorage.h"
#include "foundation/Print.h"
#include "platform/base/BoundedJson.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Timer.h"

namespace shell {

namespace {

// A count of launches: a whole number within 64 bits; 2.5, 1e40 or 2^64 - 1 is refused.
std::int64_t launchCount(const nlohmann::json& json, const char* key) {
  // at() throws on a missing key, so an absent count fails the decoding instead of passing as
  // zero.
  const auto& value = json.at(key);
  if (!value.is_number()) {
    throw nlohmann::json::type_error::create(302, std::string(key) + " is not a number", &value);
  }
  if (auto count = base::wholeNumber(value)) return *count;
  throw nlohmann::json::type_error::create(
      302, std::string(key) + " is not a whole number within 64 bits", &value);
}

}  // namespace

void from_json(const nlohmann::json& json, ZerbaAppearConfig& config) {
  config.startAtLaunchNumber = launchCount(json, "start_at_launch_number");
  config.openInteval = launchCount(json, "open_inteval");
  config.maxNumberOfViews = launchCount(json, "max_number_of_views");
  json.at("open_url_string").get_to(config.openUrlString);
  json.at("show_after_seconds").get_to(config.showAfterSeconds);
}

void to_json(nlohmann::json& json, const ZerbaAppearConfig& config) {
  json = {{"start_at_launch_number", config.startAtLaunchNumber},
          {"open_inteval", config.openInteval},
          {"max_number_of_views", config.maxNumberOfViews},
          {"open_url_string", config.openUrlString},
          {"show_after_seconds", config.showAfterSeconds}};
}

std::optional<ZerbaAppearConfig> zerbaAppearConfig(const content::RemoteConfigSource& config) {
  auto decoded = content::decodedValue<ZerbaAppearConfig>(config, zerbaAppearConfigKey);
  if (!decoded)
    foundation::printLine(std::string("No usable \"") + zerbaAppearConfigKey +
                          "\": the promotion is not shown");
  return decoded;
}

bool ZerbaShowStatusChecker::shouldShow() const {
  std::int64_t n = currentLaunchCount;
  if (n < config.startAtLaunchNumber) return false;
  if (std::find(launchIndexes.begin(), launchIndexes.end(), n) != launchIndexes.end()) return false;
  // The first showing has no predecessor to keep a distance from, so only the limit matters.
  // Returning here also keeps back() below from running on an empty vector.
  if (launchIndexes.empty()) return config.maxNumberOfViews > 0;
  std::int64_t last = launchIndexes.back();
  std::int64_t next;
  // Overflow needs two operands of the same sign, so the interval's sign tells which bound to
  // take. Without overflow, a last showing at launch 5 and an interval of 3 give 8: launch 8 is
  // still refused and 9 is the first allowed.
  if (__builtin_add_overflow(last, config.openInteval, &next))
    next = config.openInteval > 0 ? std::numeric_limits<std::int64_t>::max()
                                  : std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(launchIndexes.size()) < config.maxNumberOfViews && next < n;
}

namespace {
class MainQueueTimers final : public AppearTimerSource {
 public:
  std::function<void()> schedule(double seconds, std::function<void()> work) override {
    // A negative delay from the configuration counts as zero.
    auto timer = dispatch::Timer::scheduled(dispatch::Seconds(std::max(0.0, seconds)), false,
                                            dispatch::DispatchQueue::main(), std::move(work));
    return [timer] { timer->invalidate(); };
  }
};
}  // namespace

std::shared_ptr<AppearTimerSource> AppearTimerSource::mainQueue() {
  return std::make_shared<MainQueueTimers>();
}

ZerbaAppearManager::ZerbaAppearManager(defaults::UserDefaults& defaults,
                                       std::optional<ZerbaAppearConfig> config,
                                       std::shared_ptr<AppearTimerSource> timers)
    : defaults_(defaults), config_(std::move(config)), timers_(std::move(timers)) {}

std::shared_ptr<ZerbaAppearManager> ZerbaAppearManager::make(defaults::UserDefaults& defaults) {
  return std::make_shared<ZerbaAppearManager>(defaults, zerbaAppearConfig(content::remoteConfig()));
}

ZerbaAppearManager::~ZerbaAppearManager() {
  if (cancelTimer_) cancelTimer_();
}

void ZerbaAppearManager::scheduleAppearTimer() {
  shouldShow = false;
  // The member is emptied before the old canceller runs, so a restart drops the pending delay and
  // leaves no used canceller behind.
  if (cancelTimer_) std::exchange(cancelTimer_, {})();
  if (!config_) return;
  // A weak pointer keeps the pending work from prolonging the manager's life. It is empty unless a
  // shared_ptr owns the manager, and then the timer would do nothing.
  std::weak_ptr<ZerbaAppearManager> weak = weak_from_this();
  cancelTimer_ = timers_->schedule(config_->showAfterSeconds, [weak] {
    if (auto self = weak.lock()) self->evaluate();
  });
}

void ZerbaAppearManager::invalidateTimer() {
  shouldShow = false;
  if (cancelTimer_) std::exchange(cancelTimer_, {})();
}

void ZerbaAppearManager::evaluate() {
  if (!config_) return;
  // Counter and showings are read when the timer fires, so a showing recorded during the delay
  // counts.
  ZerbaShowStatusChecker checker{content::zerbaAppearedLaunchIndexes(defaults_),
                                 defaults_.integerForKey(content::DefaultsKey::launchCount),
                                 *config_};
  shouldShow = checker.shouldShow();
}

void ZerbaAppearManager::recordAppearance() {
  auto indexes = content::zerbaAppearedLaunchIndexes(defaults_);
  // Appending keeps the newest launch last, where the checker looks for the most recent showing.
  indexes.push_back(defaults_.integerForKey(content::DefaultsKey::launchCount));
  content::setZerbaAppearedLaunchIndexes(indexes, defaults_);
  shouldShow = false;
}

}  // namespace shell
