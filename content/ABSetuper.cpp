#include "content/ABSetuper.h"

#include <cstdint>
#include <regex>
#include <stdexcept>

#include "content/CatalogueDocument.h"
#include "content/UserDefaultsStorage.h"
#include "foundation/RandomIndex.h"

namespace content::AB {

namespace {

constexpr std::uint64_t kTwoTo53 = std::uint64_t{1} << 53;

std::uint64_t indexBelow(std::uint64_t n, const std::function<std::uint64_t()>& nextWord) {
  return nextWord ? foundation::randomIndexBelow(n, nextWord) : foundation::randomIndexBelow(n);
}

}  // namespace

double InsideSampleChecker::draw(const std::function<std::uint64_t()>& nextWord) const {
  auto k = indexBelow(kTwoTo53 + 1, nextWord);
  return hundredPercentNumber * static_cast<double>(k) / static_cast<double>(kTwoTo53);
}

void Setuper::assignGroups(defaults::UserDefaults& store,
                           const std::vector<Experiment>& experiments,
                           const std::function<void(const std::vector<std::string>&)>& reportActive,
                           const std::function<std::uint64_t()>& nextWord) const {
  auto statuses = content::experiments(store, experiments);
  auto isDecided = [&](const std::string& name) {
    auto found = statuses.find(name);
    return found != statuses.end() && found->second != Status::notDeterminate;
  };
  for (const auto& experiment : experiments) {
    const auto& group = experiment.group;
    if (group.empty()) continue;
    std::optional<std::string> chosen;
    double r = insideSampleChecker.draw(nextWord);
    if (r <= experiment.sampleSizeInPercent)
      chosen = group[static_cast<size_t>(indexBelow(group.size(), nextWord))];
    // A member already active keeps its arm; nobody else joins it.
    for (const auto& member : group)
      if (isDecided(member) && statuses[member] == Status::active) chosen.reset();
    for (const auto& member : group) {
      if (isDecided(member)) continue;
      statuses[member] = (chosen && member == *chosen) ? Status::active : Status::control;
    }
  }
  std::vector<std::string> active;
  for (const auto& [name, status] : statuses)
    if (status == Status::active) active.push_back(name);
  if (reportActive) reportActive(active);
  storeExperimentStatuses(statuses, store);
}

std::optional<Date> parseFullDate(const std::string& text) {
  static const std::regex form(R"(^(\d{4})-(\d{2})-(\d{2})$)");
  std::smatch match;
  if (!std::regex_match(text, match, form)) return std::nullopt;
  std::chrono::year_month_day day{std::chrono::year(std::stoi(match[1])),
                                  std::chrono::month(static_cast<unsigned>(std::stoi(match[2]))),
                                  std::chrono::day(static_cast<unsigned>(std::stoi(match[3])))};
  if (!day.ok()) return std::nullopt;
  return representableDate(std::chrono::sys_days(day).time_since_epoch());
}

void from_json(const nlohmann::json& json, ExperimentDocumentInfo& info) {
  const auto& days = json.at("numberOfDays");
  // A count of days is a whole number; 2.5 is not silently cut to 2, nor 2^64 - 1 wrapped to -1.
  if (!days.is_number_integer() ||
      (days.is_number_unsigned()
           ? days.get<std::uint64_t>() > INT32_MAX
           : days.get<std::int64_t>() < INT32_MIN || days.get<std::int64_t>() > INT32_MAX))
    throw std::runtime_error("numberOfDays is not an integer");
  info.numberOfDays = days.get<int>();
  auto text = json.at("startDate").get<std::string>();
  auto date = parseFullDate(text);
  if (!date) throw std::runtime_error("Couldnt parse date");
  info.startDate = *date;
}

void from_json(const nlohmann::json& json, ExperimentGroupDocumentInfo& info) {
  info.sampleSizeInPercent = json.at("sampleSizeInPercent").get<double>();
  info.experimentDictionary =
      json.at("experimentDictionary").get<std::map<std::string, ExperimentDocumentInfo>>();
}

}  // namespace content::AB
