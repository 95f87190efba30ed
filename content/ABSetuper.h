#pragma once
// The start-up assignment of A/B experiment statuses, and the cloud documents that give the
// experiments' schedules.

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "content/ABExperiment.h"
#include "platform/defaults/UserDefaults.h"

namespace content::AB {

struct InsideSampleChecker {
  double hundredPercentNumber = 100.0;
  // r = hundredPercentNumber × k / 2^53 with k uniform on [0, 2^53]: both ends reachable.
  double draw(const std::function<std::uint64_t()>& nextWord = {}) const;
};

class Setuper {
 public:
  explicit Setuper(InsideSampleChecker checker = {}) : insideSampleChecker(checker) {}

  InsideSampleChecker insideSampleChecker;

  // Decides every undecided experiment once: a group inside its sample gets one member drawn
  // active (none when a member is already active, so that a group never has two), every other
  // undecided member control. Decided statuses stay. Reports the names of the active experiments
  // (the analytics user property "A/B_test") and stores the whole map under "experiments".
  // `nextWord` replaces the system's random source (tests).
  void assignGroups(defaults::UserDefaults& store,
                    const std::vector<Experiment>& experiments = allExperiments(),
                    const std::function<void(const std::vector<std::string>&)>& reportActive = {},
                    const std::function<std::uint64_t()>& nextWord = {}) const;
};

// "startDate" is a calendar date "YYYY-MM-DD" (midnight UTC); "numberOfDays" an integer.
struct ExperimentDocumentInfo {
  Date startDate;
  int numberOfDays = 0;
  DateRange range() const { return {startDate, numberOfDays}; }
  bool operator==(const ExperimentDocumentInfo&) const = default;
};

struct ExperimentGroupDocumentInfo {
  double sampleSizeInPercent = 0;
  std::map<std::string, ExperimentDocumentInfo> experimentDictionary;
  bool operator==(const ExperimentGroupDocumentInfo&) const = default;
};

// The date of a full-date text, or nothing.
std::optional<Date> parseFullDate(const std::string& text);

// Decoding: nlohmann::json errors for missing keys and wrong types; std::runtime_error
// "Couldnt parse date" for a start date of another form. One bad entry fails the document.
void from_json(const nlohmann::json& json, ExperimentDocumentInfo& info);
void from_json(const nlohmann::json& json, ExperimentGroupDocumentInfo& info);

}  // namespace content::AB
