#pragma once
// The user-defaults switches and counters as the screens see them: typed keys, each with the
// value an absent key reads as. The keys' names are the store's (content::DefaultsKey).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "content/UserDefaultsStorage.h"

namespace services {

template <class T>
struct SettingsKey {
  const char* name;
  T absent;  // what a missing or ill-typed value reads as
};

namespace Setting {
inline constexpr SettingsKey<bool> enableCustomQuality{content::DefaultsKey::enableCustomQuality,
                                                       false};
inline constexpr SettingsKey<bool> alreradyPastOnboarding{
    content::DefaultsKey::alreradyPastOnboarding, false};
inline constexpr SettingsKey<bool> alreadyCreateVideo{content::DefaultsKey::alreadyCreateVideo,
                                                      false};
inline constexpr SettingsKey<bool> alreadyOpenTikTok{content::DefaultsKey::alreadyOpenTikTok,
                                                     false};
inline constexpr SettingsKey<bool> alreadyOpenInstagram{content::DefaultsKey::alreadyOpenInstagram,
                                                        false};
inline constexpr SettingsKey<bool> isCoraDataMerged{content::DefaultsKey::isCoraDataMerged, false};
inline constexpr SettingsKey<std::int64_t> launchCount{content::DefaultsKey::launchCount, 0};
inline constexpr SettingsKey<std::int64_t> numberOfRecordedVideo{
    content::DefaultsKey::numberOfRecordedVideo, 0};
inline constexpr SettingsKey<double> keyLastTimeAskedRateAs{
    content::DefaultsKey::keyLastTimeAskedRateAs, 0};
inline constexpr SettingsKey<std::int64_t> numberOfFinishedProcessing{
    content::DefaultsKey::numberOfFinishedProcessing, 0};
inline constexpr SettingsKey<std::int64_t> numberOfWarningUserSkipped{
    content::DefaultsKey::numberOfWarningUserSkipped, 0};
}  // namespace Setting

class Settings {
 public:
  virtual ~Settings() = default;

  bool value(const SettingsKey<bool>& key) const {
    auto stored = read(key.name);
    if (stored && stored->is_boolean()) return stored->get<bool>();
    if (stored && stored->is_number()) return stored->get<double>() != 0;
    return key.absent;
  }
  std::int64_t value(const SettingsKey<std::int64_t>& key) const {
    auto stored = read(key.name);
    if (stored && stored->is_number_integer()) return stored->get<std::int64_t>();
    if (stored && stored->is_number()) return static_cast<std::int64_t>(stored->get<double>());
    if (stored && stored->is_boolean()) return stored->get<bool>() ? 1 : 0;
    return key.absent;
  }
  double value(const SettingsKey<double>& key) const {
    auto stored = read(key.name);
    if (stored && stored->is_number()) return stored->get<double>();
    if (stored && stored->is_boolean()) return stored->get<bool>() ? 1 : 0;
    return key.absent;
  }
  std::string value(const SettingsKey<std::string>& key) const {
    auto stored = read(key.name);
    return stored && stored->is_string() ? stored->get<std::string>() : key.absent;
  }
  template <class T>
  void set(const SettingsKey<T>& key, const T& value) {
    write(key.name, nlohmann::json(value));
  }
  void remove(const char* name) { write(name, nlohmann::json()); }

 protected:
  // The stored value as it is, or nothing; writing null removes the key.
  virtual std::optional<nlohmann::json> read(const std::string& name) const = 0;
  virtual void write(const std::string& name, const nlohmann::json& value) = 0;
};

}  // namespace services
