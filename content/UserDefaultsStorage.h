#pragma once
// The user-defaults keys of the app and their typed accessors. Missing or ill-typed values read
// as the value of an absent key; writes are not checked.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "compositing/CustomQuality.h"
#include "content/ABExperiment.h"
#include "platform/defaults/UserDefaults.h"

namespace content {

namespace DefaultsKey {
inline constexpr const char* experiments = "experiments";
inline constexpr const char* zerbaAppearedLaunchIndexes = "zerbaAppearedLaunchIndexes";
inline constexpr const char* lastAddedUniversalItemImageKey = "lastAddedUniversalItemImageKey";
inline constexpr const char* firstLaunchTime = "firstLaunchTime";
inline constexpr const char* userSecondsInCapturing = "userSecondsInCapturing";
inline constexpr const char* userTotalFPS = "userTotalFPS";
inline constexpr const char* isAlreadyTapAddCustomImage = "isAlreadyTapAddCustomImage";
inline constexpr const char* launchCount = "launchCount";
inline constexpr const char* firebaseBuildMode = "firebaseBuildMode";
inline constexpr const char* enableCustomQuality = compositing::enableCustomQuality.name;
inline constexpr const char* isCoraDataMerged = "isCoraDataMerged";              // sic
inline constexpr const char* alreradyPastOnboarding = "alreradyPastOnboarding";  // sic
inline constexpr const char* alreadyOpenTikTok = "alreadyOpenTikTok";
inline constexpr const char* alreadyOpenInstagram = "alreadyOpenInstagram";
inline constexpr const char* numberOfRecordedVideo = "numberOfRecordedVideo";
inline constexpr const char* numberOfFinishedProcessing = "numberOfFinishedProcessing";
inline constexpr const char* keyLastTimeAskedRateAs = "keyLastTimeAskedRateAs";
inline constexpr const char* alreadyCreateVideo = "alreadyCreateVideo";
inline constexpr const char* numberOfWarningUserSkipped = "numberOfWarningUserSkipped";
}  // namespace DefaultsKey

// Adds every pair whose key names a known experiment and whose value is a status text; later
// pairs of one experiment overwrite earlier ones; other pairs are skipped.
void decodeExperimentStatuses(const std::map<std::string, std::string>& texts,
                              AB::ExperimentStatuses& result,
                              const std::vector<AB::Experiment>& known = AB::allExperiments());
void encodeExperimentStatuses(const AB::ExperimentStatuses& statuses,
                              std::map<std::string, std::string>& result);

// "experiments": any value that is not text empties the whole map.
AB::ExperimentStatuses experiments(const defaults::UserDefaults& store,
                                   const std::vector<AB::Experiment>& known = AB::allExperiments());
// Replaces "experiments" with the whole map.
void storeExperimentStatuses(const AB::ExperimentStatuses& statuses, defaults::UserDefaults& store);

// "zerbaAppearedLaunchIndexes": any element that is not an integer empties the list.
std::vector<std::int64_t> zerbaAppearedLaunchIndexes(const defaults::UserDefaults& store);
void setZerbaAppearedLaunchIndexes(const std::vector<std::int64_t>& indexes,
                                   defaults::UserDefaults& store);

// "firstLaunchTime": seconds since 1970 as a double; without a date the integer 0 (not set).
void setFirstLaunchTime(std::optional<std::chrono::system_clock::time_point> date,
                        defaults::UserDefaults& store);

// "userTotalFPS" / "userSecondsInCapturing"; 0.0 when no second was captured.
double averageCapturingFPS(const defaults::UserDefaults& store);

// The flags holder. Starts with both flags false, without reading the store.
class UserDefaultsStorage {
 public:
  // The process's flags: the services root's, which holds them in a
  // base::HeldInstance<UserDefaultsStorage>; none without a root.
  static std::shared_ptr<UserDefaultsStorage> shared();
  explicit UserDefaultsStorage(defaults::UserDefaults& store) : defaults(store) {}

  defaults::UserDefaults& defaults;

  bool isAlreadyTapAddCustomImage() const { return isAlreadyTapAddCustomImage_; }
  // Also written as a Boolean under "isAlreadyTapAddCustomImage".
  void setIsAlreadyTapAddCustomImage(bool value);
  bool isAlreadyStartPlayButton = false;  // kept in memory only

 private:
  bool isAlreadyTapAddCustomImage_ = false;
};

}  // namespace content
