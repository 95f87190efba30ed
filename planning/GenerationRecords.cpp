#include "planning/GenerationRecords.h"

#include <cmath>
#include <ctime>
#include <limits>

#include "compositing/CustomQuality.h"
#include "content/UserDefaultsStorage.h"
#include "foundation/DeviceModel.h"
#include "platform/defaults/UserDefaults.h"

namespace planning {

ProcessOperationType ProcessOperationType::film(std::vector<Film> films,
                                                std::vector<graphics::Image> otherCovers) {
  ProcessOperationType type;
  type.kind = Case::film;
  type.films = std::move(films);
  type.otherCovers = std::move(otherCovers);
  return type;
}

ProcessOperationType ProcessOperationType::live(PostProcessingInfo info) {
  ProcessOperationType type;
  type.kind = Case::live;
  type.info = std::move(info);
  return type;
}

const ImageCropInfo& wholeImage() {
  static const ImageCropInfo value = [] {
    ImageCropInfo info;
    info.currentSelectedIndex = 0;
    info.arrayOfShouldUsedIndexes = {0};
    foundation::CropInfo crop;
    crop.rotatePoint = {0, 0};
    crop.degree = 0;
    crop.frame = graphics::Rect{0, 0, 1, 1};
    info.arrayOfCropInfo = {crop};
    return info;
  }();
  return value;
}

std::vector<foundation::CropInfo> selectCropInfos(const std::vector<int>& indexes,
                                                  const std::vector<foundation::CropInfo>& crops) {
  std::vector<foundation::CropInfo> selected;
  for (int index : indexes) {
    if (index >= 0 && static_cast<std::size_t>(index) < crops.size())
      selected.push_back(crops[static_cast<std::size_t>(index)]);
  }
  return selected;
}

VideoGenerationInfo VideoGenerationInfo::make(ProcessOperationType type, graphics::Image fullImage,
                                              ImageCropInfo facesInfo, SharingAnalytics analytics) {
  double delay = 0;
  if (type.kind == ProcessOperationType::Case::live && type.info &&
      type.info->origStartTimeMinusModStartTime) {
    delay = static_cast<double>(*type.info->origStartTimeMinusModStartTime) / 600.0;
  }
  return VideoGenerationInfo{std::move(type),      delay, std::move(fullImage), std::nullopt,
                             std::move(facesInfo), false, std::move(analytics)};
}

bool VideoGenerationInfo::makesFortuneWheel() const {
  if (processOperationType.kind != ProcessOperationType::Case::film) return false;
  std::size_t images = processOperationType.otherCovers.size();
  for (const auto& film : processOperationType.films) {
    if (film.cover) ++images;
  }
  return images >= 2;
}

bool takesFrame(ProcessingLogic& logic, bool isHighPerformanceDevice, bool customQuality) {
  int c = logic.frameCount + 1;
  logic.frameCount = c;
  bool everyFrame =
      logic.selectedQuality == SelectedQuality::best && (isHighPerformanceDevice || customQuality);
  bool taken = everyFrame ? c < 1000000 : c < 2;
  if (!taken) logic.frameCount = 0;
  return taken;
}

bool takesFrame(ProcessingLogic& logic) {
  return takesFrame(logic, foundation::isHighPerformanceDevice(), enableCustomQuality());
}

bool enableCustomQuality(const defaults::UserDefaults& store) {
  return store.value(compositing::enableCustomQuality);
}

bool enableCustomQuality() {
  return enableCustomQuality(defaults::UserDefaults::standard());
}

bool usesBestQuality(bool requested, bool isHighPerformanceDevice) {
  return requested || isHighPerformanceDevice;
}

bool usesBestQuality(bool requested) {
  return usesBestQuality(requested, foundation::isHighPerformanceDevice());
}

int ProcessingTimeCalculation::estimatedSeconds(bool bestQuality, int faceCount,
                                                bool isHighPerformanceDevice,
                                                bool customQuality) const {
  bool best = usesBestQuality(bestQuality, isHighPerformanceDevice);
  double base = 12;
  if (!bestQuality) base = (isHighPerformanceDevice || customQuality) ? 24 : 12;
  // A device rate of 0 (or garbage) would make the estimate infinite.
  double fps = (std::isfinite(currentFPS) && currentFPS > 0) ? currentFPS : 15.0;
  double correction = (best && !isGif) ? std::floor(fps) : 0;
  double divisor = best ? fps : 0.4 * fps;
  double t = double(numberOfFrames) / 24.0 * (base - correction) / divisor;
  if (std::isnan(t)) t = 0;
  double result = faceCount == 0 ? 1 : double(faceCount) * std::trunc(t) + 1;
  constexpr double kMax = std::numeric_limits<int>::max();
  constexpr double kMin = std::numeric_limits<int>::min();
  if (!(result < kMax)) return std::numeric_limits<int>::max();
  if (!(result > kMin)) return std::numeric_limits<int>::min();
  return static_cast<int>(result);
}

int ProcessingTimeCalculation::estimatedSeconds(bool bestQuality, int faceCount) const {
  return estimatedSeconds(bestQuality, faceCount, foundation::isHighPerformanceDevice(),
                          enableCustomQuality());
}

ProcessingInfo ProcessingInfo::make(VideoGenerationInfo request, int numberOfFrames,
                                    SharingAnalytics analytics) {
  bool isLive = request.processOperationType.kind == ProcessOperationType::Case::live;
  ProcessingTimeCalculation calculation{
      numberOfFrames, foundation::generationFPS(foundation::currentDeviceModel()), !isLive};
  return ProcessingInfo{std::move(request),
                        0,
                        calculation,
                        isLive ? ShareFromScreenType::live : ShareFromScreenType::gifs,
                        std::make_shared<SelectQualityAction>(defaults::UserDefaults::standard()),
                        std::move(analytics)};
}

void SelectQualityAction::countGeneratedVideo(const AttributionLog& logAttribution) {
  ++processedVideoCount;
  if (!defauts->boolForKey(content::DefaultsKey::alreadyCreateVideo) && logAttribution)
    logAttribution("af_gif_generated");
  defauts->set(content::DefaultsKey::alreadyCreateVideo, true);
}

bool SelectQualityAction::isNewUserFirstVideo() const {
  if (defauts->boolForKey(content::DefaultsKey::alreadyCreateVideo)) return false;
  std::tm reference{};
  reference.tm_year = 2021 - 1900;
  reference.tm_mon = 1;
  reference.tm_mday = 1;
  reference.tm_isdst = -1;  // whatever the local zone says of that midnight
  const std::time_t referenceTime = std::mktime(&reference);
  if (referenceTime == static_cast<std::time_t>(-1)) return true;
  const double firstLaunch = defauts->doubleForKey(content::DefaultsKey::firstLaunchTime);
  if (firstLaunch == 0) return true;
  return !(firstLaunch < static_cast<double>(referenceTime));
}

SelectQualityAction::VideoQuality SelectQualityAction::effectiveQuality(
    bool isHighPerformanceDevice) const {
  const VideoQuality deviceClass = isHighPerformanceDevice ? VideoQuality::hd : VideoQuality::sd;
  if (isNewUserFirstVideo() || !selectedQuality) return deviceClass;
  if (isAnimateOneMore) return *selectedQuality;
  return isHighPerformanceDevice ? VideoQuality::hd : *selectedQuality;
}

SelectQualityAction::VideoQuality SelectQualityAction::effectiveQuality() const {
  return effectiveQuality(foundation::isHighPerformanceDevice());
}

std::string rawValue(SelectQualityAction::VideoQuality quality) {
  return quality == SelectQualityAction::VideoQuality::hd ? "hd_quality" : "sd_quality";
}

std::optional<SelectQualityAction::VideoQuality> videoQualityFromRawValue(const std::string& text) {
  if (text == "hd_quality") return SelectQualityAction::VideoQuality::hd;
  if (text == "sd_quality") return SelectQualityAction::VideoQuality::sd;
  return std::nullopt;
}

}  // namespace planning
