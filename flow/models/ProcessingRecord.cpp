// The preview's processing record: one film per single-performer unit of the item, each with the
// same picture and faces, and the time figures of the quality sheet.
#include "flow/models/PreviewViewModel.h"
#include "foundation/Print.h"
#include "planning/VEPlot.h"

namespace flow {

std::optional<planning::ProcessingInfo> PreviewViewModel::makeProcessingInfo(
    const graphics::Image& image, const content::ImageCropInfo& facesInfo) const {
  std::vector<planning::FaceInfoUnit> faces;
  for (int index : facesInfo.arrayOfShouldUsedIndexes) {
    if (index < 0 || index >= static_cast<int>(facesInfo.arrayOfCropInfo.size())) {
      foundation::printLine("No processing record: face " + std::to_string(index) +
                            " is not among the " +
                            std::to_string(facesInfo.arrayOfCropInfo.size()) + " crops");
      return std::nullopt;
    }
    faces.push_back({facesInfo.arrayOfCropInfo[index], index});
  }
  std::vector<planning::Film> films;
  for (const auto& unit : stickerModel.films) {
    const auto& performance = unit.stickerModelInfo;
    if (performance.kind != face::StickerPerformanceType::Kind::single ||
        performance.performers.empty())
      continue;
    std::optional<planning::VEPlot> plot;
    if (const auto* carried = planning::carriedPlot(unit.plot)) plot = *carried;
    films.push_back({{planning::Scene{image, faces, unit.soundUrl, performance.performers.front()}},
                     plot,
                     unit.magazineCoverImage});
  }
  if (films.empty()) return std::nullopt;
  planning::VideoGenerationInfo request{
      planning::ProcessOperationType::film(std::move(films), stickerModel.otherFilmsCovers),
      0,
      image,
      std::nullopt,
      facesInfo,
      false,
      sharingAnalytics};
  planning::ProcessingInfo record{
      std::move(request),
      0,
      timeCalculation(),
      planning::ShareFromScreenType::gifs,
      std::make_shared<planning::SelectQualityAction>(services_.userDefaults),
      sharingAnalytics};
  record.title = stickerModel.title;
  return record;
}

planning::ProcessingTimeCalculation PreviewViewModel::timeCalculation() const {
  int frames = 0;
  if (!stickerModel.films.empty()) {
    const auto& performers = stickerModel.films.front().stickerModelInfo.performers;
    if (!performers.empty()) frames = static_cast<int>(performers.front().drivingFramesInfo.size());
  }
  return {frames, services_.currentFPS(), true};
}

}  // namespace flow
