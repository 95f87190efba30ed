#include "compositing/VEEffectOperation.h"

#include <cmath>
#include <limits>

#include "compositing/CustomQuality.h"
#include "foundation/DeviceModel.h"
#include "foundation/FrameCalculators.h"
#include "foundation/PixelBufferUtils.h"
#include "foundation/Print.h"
#include "platform/defaults/UserDefaults.h"

namespace compositing {

namespace {
constexpr double kLargestSide = 16384;
// Plot frame indices beyond this are not a film anyone renders (over a week at 30 frames).
constexpr std::int64_t kLargestPlotFrame = std::int64_t(1) << 24;

bool usableSide(double side) {
  return std::isfinite(side) && side >= 1 && side <= kLargestSide;
}
bool finiteRect(const graphics::Rect& r) {
  return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
         std::isfinite(r.size.height);
}
}  // namespace

graphics::PixelBufferRef VEPixelBufferResizer::resize(graphics::PixelBuffer& buffer,
                                                      bool lockReadOnly,
                                                      const graphics::Rect& region, int outputWidth,
                                                      int outputHeight) const {
  if (!finiteRect(region)) {
    foundation::printLine("Error: the region is not finite");
    return nullptr;
  }
  graphics::Rect whole(std::trunc(region.minX()), std::trunc(region.minY()),
                       std::trunc(region.width()), std::trunc(region.height()));
  graphics::Rect clipped =
      whole.intersection(graphics::Rect(0, 0, buffer.width(), buffer.height()));
  if (clipped.isNull() || clipped.isEmpty()) {
    foundation::printLine("Error: the region lies outside the pixel buffer");
    return nullptr;
  }
  if (lockReadOnly && !buffer.lockBaseAddress(graphics::LockFlags::readOnly)) return nullptr;
  auto result = foundation::croppedAndScaled(buffer, int(clipped.minX()), int(clipped.minY()),
                                             int(clipped.width()), int(clipped.height()),
                                             outputWidth, outputHeight);
  if (lockReadOnly) buffer.unlockBaseAddress(graphics::LockFlags::readOnly);
  return result;
}

VEEffectOperation::VEEffectOperation(bool hd, VEEffectInfo info, media::AssetRef film,
                                     double progressRate, SharingAnalytics analytics)
    : VideoOperation({std::move(film)}, info.settings, progressRate, std::move(analytics)),
      isHDQuality(hd),
      effectInfo(std::move(info)) {}

std::optional<std::string> VEEffectOperation::validate(const VEEffectInfo& info) {
  if (!usableSide(info.imageSize.width) || !usableSide(info.imageSize.height))
    return "the photo's layout size is not usable";
  const auto& out = info.outputFrameBasedOnPlot;
  if (!finiteRect(out) || !usableSide(out.width()) || !usableSide(out.height()))
    return "the output window is not usable";
  for (std::size_t i = 0; i < info.sections.size(); ++i) {
    const auto& section = info.sections[i];
    std::string where = "section " + std::to_string(i) + ": ";
    if (section.endFrame < section.startFrame) return where + "it ends before it starts";
    if (section.startFrame < 0 || section.endFrame > kLargestPlotFrame)
      return where + "its frames lie outside any film";
    if (section.isFaceZoom &&
        (!std::isfinite(section.scale) || section.scale <= 0 || section.scale > kLargestSide))
      return where + "its zoom scale is not usable";
  }
  for (const auto& crop : info.cropInfoArray) {
    if (!finiteRect(crop.frame)) return "a face crop is not finite";
  }
  return std::nullopt;
}

std::vector<std::optional<VEEffectEpisode>> VEEffectOperation::frameTable(
    const std::vector<VEEffectEpisode>& sections, std::size_t bound) {
  std::vector<std::optional<VEEffectEpisode>> table(bound);
  for (const auto& section : sections) {
    if (section.endFrame < section.startFrame || section.endFrame < 0) continue;
    std::size_t first = std::size_t(std::max<std::int64_t>(0, section.startFrame));
    std::size_t last = std::min<std::size_t>(std::size_t(section.endFrame) + 1, bound);
    for (std::size_t index = first; index < last; ++index)
      table[index] = section.isFaceZoom ? std::optional(section) : std::nullopt;
  }
  return table;
}

std::optional<graphics::Rect> VEEffectOperation::window(
    const std::optional<VEEffectEpisode>& effect, const VEEffectInfo& info) {
  const auto& output = info.outputFrameBasedOnPlot;
  if (!effect || !effect->isFaceZoom) return output;
  if (effect->faceId < 0 || std::size_t(effect->faceId) >= info.cropInfoArray.size())
    return std::nullopt;
  const auto& frame = info.cropInfoArray[std::size_t(effect->faceId)].frame;
  double width = frame.width() * effect->scale, height = frame.height() * effect->scale;
  graphics::Rect zoom(frame.minX() - (width - frame.width()) / 2,
                      frame.minY() - (height - frame.height()) / 2, width, height);
  zoom = foundation::VEFrameAdjuster().adjust(zoom, info.imageSize.width, info.imageSize.height);
  if (zoom.width() > output.width() || zoom.height() > output.height()) return output;
  return zoom;
}

bool VEEffectOperation::isHighQuality() const {
  return isHDQuality && (foundation::isHighPerformanceDevice() ||
                         defaults::UserDefaults::standard().value(enableCustomQuality));
}

graphics::PixelBufferRef VEEffectOperation::processFrame(
    graphics::PixelBuffer& frame, const std::optional<VEEffectEpisode>& effect) const {
  auto scaled = foundation::scaledBufferToSize(frame, effectInfo.imageSize.width,
                                               effectInfo.imageSize.height);
  if (!scaled) return nullptr;
  auto area = window(effect, effectInfo);
  if (!area) return nullptr;
  const auto& output = effectInfo.outputFrameBasedOnPlot;
  return resizer.resize(*scaled, true, *area, int(output.width()), int(output.height()));
}

void VEEffectOperation::main() {
  if (auto problem = validate(effectInfo)) {
    foundation::ProgressOperation::main();
    finish(std::optional<foundation::Error>(
        foundation::Error("VEEffectOperation: malformed effect plot: " + *problem)));
    return;
  }
  VideoOperation::main();
}

void VEEffectOperation::transferVideoSamples(const std::vector<VideoTrackPair>& pairs,
                                             dispatch::DispatchGroup group) {
  const bool high = isHighQuality();
  for (const auto& pair : pairs) {
    if (pair.outputs.empty()) continue;
    // The table covers the plot frames the film can reach, never more.
    const auto& track = pair.outputs.front()->track();
    double fps = track && track->nominalFrameRate() > 0 ? track->nominalFrameRate() : 30;
    double seconds = track ? track->timeRange().duration.seconds() : 0;
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    double frames = std::min(std::ceil(seconds * fps) + 2, double(kLargestPlotFrame));
    auto table = std::make_shared<std::vector<std::optional<VEEffectEpisode>>>(
        frameTable(effectInfo.sections, std::size_t(frames) * (high ? 1 : 2)));
    auto counter = std::make_shared<std::size_t>(0);
    std::weak_ptr<dispatch::Operation> weak = weak_from_this();
    transferFrames(
        {{pair.outputs.front()}, pair.input}, group,
        [weak, table, counter,
         high](const std::vector<media::SampleBufferRef>& samples) -> graphics::PixelBufferRef {
          auto self = std::static_pointer_cast<VEEffectOperation>(weak.lock());
          std::size_t index = high ? *counter : *counter * 2;
          ++*counter;  // skipped frames count too, so later frames keep their place
          if (!self || !samples.front()->imageBuffer) return nullptr;
          std::optional<VEEffectEpisode> effect;
          if (index < table->size()) effect = (*table)[index];
          return self->processFrame(*samples.front()->imageBuffer, effect);
        },
        {"finished", ""});
  }
}

}  // namespace compositing
