#include "content/UserDefaultsStorage.h"

#include "platform/base/HeldInstance.h"

namespace content {

void decodeExperimentStatuses(const std::map<std::string, std::string>& texts,
                              AB::ExperimentStatuses& result,
                              const std::vector<AB::Experiment>& known) {
  for (const auto& [name, text] : texts) {
    bool isKnown = false;
    for (const auto& experiment : known) isKnown = isKnown || experiment.name == name;
    auto status = AB::statusFromRawValue(text);
    if (isKnown && status) result[name] = *status;
  }
}

void encodeExperimentStatuses(const AB::ExperimentStatuses& statuses,
                              std::map<std::string, std::string>& result) {
  for (const auto& [name, status] : statuses) result[name] = AB::rawValue(status);
}

AB::ExperimentStatuses experiments(const defaults::UserDefaults& store,
                                   const std::vector<AB::Experiment>& known) {
  AB::ExperimentStatuses statuses;
  auto dictionary = store.dictionaryForKey(DefaultsKey::experiments);
  if (!dictionary) return statuses;
  std::map<std::string, std::string> texts;
  for (const auto& [name, value] : dictionary->items()) {
    if (!value.is_string()) return statuses;
    texts[name] = value.get<std::string>();
  }
  decodeExperimentStatuses(texts, statuses, known);
  return statuses;
}

void storeExperimentStatuses(const AB::ExperimentStatuses& statuses,
                             defaults::UserDefaults& store) {
  std::map<std::string, std::string> texts;
  encodeExperimentStatuses(statuses, texts);
  store.setObject(DefaultsKey::experiments, nlohmann::json(texts));
}

std::vector<std::int64_t> zerbaAppearedLaunchIndexes(const defaults::UserDefaults& store) {
  std::vector<std::int64_t> indexes;
  auto list = store.arrayForKey(DefaultsKey::zerbaAppearedLaunchIndexes);
  if (!list) return indexes;
  for (const auto& element : *list) {
    if (!element.is_number_integer()) return {};
    indexes.push_back(element.get<std::int64_t>());
  }
  return indexes;
}

void setZerbaAppearedLaunchIndexes(const std::vector<std::int64_t>& indexes,
                                   defaults::UserDefaults& store) {
  store.setObject(DefaultsKey::zerbaAppearedLaunchIndexes, nlohmann::json(indexes));
}

void setFirstLaunchTime(std::optional<std::chrono::system_clock::time_point> date,
                        defaults::UserDefaults& store) {
  if (!date) return store.set(DefaultsKey::firstLaunchTime, std::int64_t{0});
  store.set(DefaultsKey::firstLaunchTime,
            std::chrono::duration<double>(date->time_since_epoch()).count());
}

double averageCapturingFPS(const defaults::UserDefaults& store) {
  auto seconds = store.integerForKey(DefaultsKey::userSecondsInCapturing);
  if (seconds == 0) return 0.0;
  return store.doubleForKey(DefaultsKey::userTotalFPS) / static_cast<double>(seconds);
}

std::shared_ptr<UserDefaultsStorage> UserDefaultsStorage::shared() {
  return base::HeldInstance<UserDefaultsStorage>::object();
}

void UserDefaultsStorage::setIsAlreadyTapAddCustomImage(bool value) {
  isAlreadyTapAddCustomImage_ = value;
  defaults.set(DefaultsKey::isAlreadyTapAddCustomImage, value);
}

}  // namespace content
