/*
 * Assembles the record a film generation starts from, and estimates its length from the item's
 * first unit, using the same calculation that the preview gives its quality sheet.
 */
#include "flow/models/ProcessingRecord.h"

namespace flow {

planning::ProcessingInfo filmProcessingInfo(planning::VideoGenerationInfo request,
                                            const content::ParsedStickerModel& item,
                                            double currentFPS,
                                            defaults::UserDefaults& userDefaults) {
  // Copied before the request is moved into the record, which would leave nothing reliable to read
  // from it.
  auto analytics = request.sharingAnalytics;
  planning::ProcessingInfo record{std::move(request),
                                  0,
                                  filmTimeCalculation(item, currentFPS),
                                  planning::ShareFromScreenType::gifs,
                                  std::make_shared<planning::SelectQualityAction>(userDefaults),
                                  std::move(analytics)};
  record.title = item.title;
  return record;
}

planning::ProcessingTimeCalculation filmTimeCalculation(const content::ParsedStickerModel& item,
                                                        double currentFPS) {
  // Stays 0 when there is no film or no performer. Otherwise the first performer of the first film
  // decides: 48 driving frames give 48, whatever the others have.
  int frames = 0;
  if (!item.films.empty()) {
    const auto& performers = item.films.front().stickerModelInfo.performers;
    if (!performers.empty()) frames = static_cast<int>(performers.front().drivingFramesInfo.size());
  }
  return {frames, currentFPS, true};
}

}  // namespace flow
