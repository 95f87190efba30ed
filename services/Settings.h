/*
 * Gives typed access to the user defaults. The overload of value that fits the key's type picks
 * the reader for the stored JSON, and readAs falls back to the value the key carries. Both set and
 * remove end in the one virtual write, so a subclass supplies only raw reading and writing and
 * gets the same conversions and fallbacks over any store.
 */
#pragma once
// The user-defaults switches and counters as the screens see them: typed keys, each with the
// value an absent key reads as. The keys' names are the store's (content::DefaultsKey).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "compositing/CustomQuality.h"
#include "content/UserDefaultsStorage.h"
#include "platform/defaults/UserDefaults.h"

namespace services {

template <class T>
using SettingsKey = defaults::Key<T>;

namespace Setting {
// Copied from the compositing key, so the name and the absent value stay defined in one place.
inline constexpr SettingsKey<bool> enableCustomQuality = compositing::enableCustomQuality;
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

  bool value(const SettingsKey<bool>& key) const { return readAs(key, defaults::readBool); }
  std::int64_t value(const SettingsKey<std::int64_t>& key) const {
    return readAs(key, defaults::readInteger);
  }
  double value(const SettingsKey<double>& key) const { return readAs(key, defaults::readDouble); }
  // T is deduced from both arguments, so they must agree exactly: set(launchCount, 1) does not
  // compile because 1 is an int, while std::int64_t{1} does.
  template <class T>
  void set(const SettingsKey<T>& key, const T& value) {
    write(key.name, nlohmann::json(value));
  }
  template <class T>
  void remove(const SettingsKey<T>& key) {
    // A default-made json is null, which write takes as removal; the next value() then gives the
    // key's absent value.
    write(key.name, nlohmann::json());
  }

 protected:
  template <class T>
  T readAs(const SettingsKey<T>& key, std::optional<T> (*reading)(const nlohmann::json&)) const {
    auto stored = read(key.name);
    // Falls back in two cases: nothing is stored, or the reader gives nothing for what is stored.
    // For launchCount both read as 0.
    return stored ? reading(*stored).value_or(key.absent) : key.absent;
  }
  // The stored value as it is, or nothing; writing null removes the key.
  virtual std::optional<nlohmann::json> read(const std::string& name) const = 0;
  virtual void write(const std::string& name, const nlohmann::json& value) = 0;
};

}  // namespace services
