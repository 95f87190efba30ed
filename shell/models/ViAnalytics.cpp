/*
 * Gates analytics events and fans them out to the installed clients, and sends user properties
 * without that gate. install publishes one immutable set of backends under a mutex, and each call
 * takes its own snapshot of it, doing nothing when none is installed. An event's properties are
 * merged with the active experiments and converted to JSON twice: in full for cloud analytics and
 * attribution, and reduced to supported types for product analytics.
 */
#include "shell/models/ViAnalytics.h"

#include <cstdint>
#include <ctime>
#include <mutex>

#include "content/ExperimentManager.h"

namespace shell {

namespace {

std::mutex installMutex;
std::shared_ptr<const AnalyticsBackends> installed;

// Copies the pointer under the lock and returns it, so clients are called without the lock held
// and stay alive even if uninstall runs meanwhile.
std::shared_ptr<const AnalyticsBackends> backends() {
  std::lock_guard lock(installMutex);
  return installed;
}

template <class T>
const T* as(const std::any& value) {
  return std::any_cast<T>(&value);
}

// any_cast matches the exact type and converts nothing, so each number type needs its own line: a
// long is not found by asking for int. A type missing here counts as unsupported in both functions
// that rely on this one.
std::optional<nlohmann::json> plainValue(const std::any& value) {
  if (auto v = as<std::string>(value)) return *v;
  // A null C string becomes empty text, since building a std::string from null is undefined.
  if (auto v = as<const char*>(value)) return std::string(*v ? *v : "");
  if (auto v = as<bool>(value)) return *v;
  if (auto v = as<int>(value)) return *v;
  if (auto v = as<long>(value)) return *v;
  if (auto v = as<long long>(value)) return *v;
  if (auto v = as<unsigned>(value)) return *v;
  if (auto v = as<unsigned long>(value)) return *v;
  if (auto v = as<double>(value)) return *v;
  if (auto v = as<float>(value)) return *v;
  if (auto v = as<std::vector<std::string>>(value)) return *v;
  if (auto v = as<std::vector<int>>(value)) return *v;
  if (auto v = as<std::vector<double>>(value)) return *v;
  if (auto v = as<nlohmann::json>(value)) return *v;
  return std::nullopt;
}

std::string keyOf(AnalyticUserProperty::Case kind) {
  using C = AnalyticUserProperty::Case;
  switch (kind) {
    case C::att_status:
      return "att_status";
    case C::install_time:
      return "install_time";
    case C::af_status:
      return "af_status";
    case C::af_message:
      return "af_message";
    case C::media_source:
      return "media_source";
    case C::campaign:
      return "campaign";
    case C::start_version_and_build:
      return "start_version_and_build";
    // The key has a slash, which the enumerator cannot have, so the two spellings differ.
    case C::A_B_test:
      return "A/B_test";
    case C::is_ane_device:
      return "is_ane_device";
    case C::average_fps:
      return "average_fps";
    case C::total_seconds_in_capturing:
      return "total_seconds_in_capturing";
    case C::finished_video_record_count:
      return "finished_video_record_count";
    case C::start_date:
      return "start_date";
  }
  return {};
}

// A property without a payload becomes JSON null.
nlohmann::json payloadJson(const AnalyticUserProperty& property) {
  return std::visit(
      [](const auto& value) -> nlohmann::json {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else {
          return value;
        }
      },
      property.payload);
}

}  // namespace

std::string AnalyticUserProperty::key() const {
  return keyOf(kind);
}

// Lists are converted item by item, at any depth. An unsupported value becomes its type name in
// angle brackets, and that name depends on the compiler.
nlohmann::json analyticsValue(const std::any& value) {
  if (auto plain = plainValue(value)) return *plain;
  if (auto list = as<std::vector<std::any>>(value)) {
    auto array = nlohmann::json::array();
    for (const auto& item : *list) array.push_back(analyticsValue(item));
    return array;
  }
  return std::string("<") + value.type().name() + ">";
}

// Uses the same plainValue test as analyticsValue, so the type-name placeholder does not reach
// product analytics. One unsupported item rejects the whole list, while an empty list passes.
bool isProductAnalyticsValue(const std::any& value) {
  if (plainValue(value)) return true;
  if (auto list = as<std::vector<std::any>>(value)) {
    for (const auto& item : *list)
      if (!isProductAnalyticsValue(item)) return false;
    return true;
  }
  return false;
}

std::string analyticsDate(std::chrono::system_clock::time_point time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  // The user's calendar day, as the formatter of the phone (the current time zone) gives it.
  localtime_r(&seconds, &parts);
  // tm_year counts from 1900 and tm_mon from 0, so the parts 124, 0 and 5 give "2024-01-05".
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday);
  return text;
}

// Fills in the empty functions before publishing, so code holding a snapshot can call
// activeExperiments and now without checking them. A second install replaces the first.
void ViAnalytics::install(AnalyticsBackends backends) {
  if (!backends.activeExperiments) {
    backends.activeExperiments = [] {
      auto manager = content::AB::ExperimentManager::shared();
      if (!manager) return std::map<std::string, std::any>{};
      return manager->activeExperiments(defaults::UserDefaults::standard());
    };
  }
  if (!backends.now) backends.now = [] { return std::chrono::system_clock::now(); };
  std::lock_guard lock(installMutex);
  installed = std::make_shared<const AnalyticsBackends>(std::move(backends));
}

void ViAnalytics::uninstall() {
  std::lock_guard lock(installMutex);
  installed.reset();
}

void ViAnalytics::log(AmplitudeEvent event, const AnalyticProperties& properties) {
  // Every other event ends here: nothing is sent, stored or printed.
  if (event != AmplitudeEvent::gif_generated) return;
  auto clients = backends();
  if (!clients) return;
  std::map<std::string, std::any> merged;
  for (const auto& [key, value] : properties) merged[key.rawValue] = value;
  // On an equal key the experiment value replaces the caller's.
  for (auto& [key, value] : clients->activeExperiments()) merged[key] = value;
  sendToBackends(event, merged);
}

// Repeats the gate and takes its own snapshot, so if uninstall runs after the one in log, nothing
// is sent.
void ViAnalytics::sendToBackends(AmplitudeEvent event,
                                 const std::map<std::string, std::any>& properties) {
  if (event != AmplitudeEvent::gif_generated) return;
  auto clients = backends();
  if (!clients) return;
  auto all = nlohmann::json::object();
  auto accepted = nlohmann::json::object();
  for (const auto& [key, value] : properties) {
    all[key] = analyticsValue(value);
    // An unsupported property is left out for product analytics only; the others get it with the
    // placeholder text.
    if (isProductAnalyticsValue(value)) accepted[key] = analyticsValue(value);
  }
  const std::string name = rawValue(event);
  if (clients->cloudAnalytics) clients->cloudAnalytics->logEvent(name, all);
  if (clients->attribution) clients->attribution->logEvent(name, all);
  if (clients->productAnalytics) clients->productAnalytics->track(name, accepted);
}

void ViAnalytics::setUserProperty(const AnalyticUserProperty& property) {
  auto clients = backends();
  if (!clients) return;
  using C = AnalyticUserProperty::Case;
  const std::string key = property.key();
  // A plain pointer is enough here, because the clients snapshot keeps the object alive until the
  // method returns.
  auto* people = clients->productAnalytics.get();
  switch (property.kind) {
    case C::start_version_and_build:
      if (people) people->peopleSetOnce(key, payloadJson(property));
      break;
    case C::A_B_test:
      if (people) {
        // Goes out both as a super property and as a property of the user's profile.
        people->registerSuperProperties({{key, payloadJson(property)}});
        people->peopleSet(key, payloadJson(property));
      }
      break;
    case C::is_ane_device: {
      // A missing payload or one of another type counts as false. Cloud analytics gets the flag as
      // text, product analytics as a boolean.
      const bool* payload = std::get_if<bool>(&property.payload);
      bool flag = payload && *payload;
      if (clients->cloudAnalytics)
        clients->cloudAnalytics->setUserProperty(key, flag ? "true" : "false");
      if (people) people->peopleSet(key, flag);
      break;
    }
    case C::finished_video_record_count:
      // Adds one per call and ignores the payload, so call it once for each finished recording.
      if (people) people->peopleIncrement(key, 1);
      break;
    case C::start_date:
      // The date comes from the installed clock and not from the payload.
      if (people) people->peopleSetOnce(key, analyticsDate(clients->now()));
      break;
    default:
      if (people) people->peopleSet(key, payloadJson(property));
      break;
  }
}

}  // namespace shell
