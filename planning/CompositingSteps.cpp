#include "planning/CompositingSteps.h"

#include <mutex>

#include "compositing/AddImageOperation.h"
#include "compositing/FullImageStaticOperation.h"
#include "compositing/ImageMerger.h"
#include "compositing/SongImageDrawer.h"
#include "platform/graphics/ImageContext.h"

namespace planning {
namespace {

media::AssetRef openMovie(const std::filesystem::path& url) {
  return media::Asset::make(url);
}

// The compositing operations of the steps.
class VideoCompositingSteps final : public CompositingSteps {
 public:
  explicit VideoCompositingSteps(std::shared_ptr<compositing::TurnedFaceLayers> turnedFaceLayers)
      : turnedFaceLayers_(std::move(turnedFaceLayers)) {}

  std::shared_ptr<foundation::ProgressOperation> fullImageStatic(
      const FullImageStaticRequest& request) const override {
    return std::make_shared<compositing::FullImageStaticOperation>(
        request.backgroundImage, request.normalizedCropInfo, openMovie(request.inputURL),
        request.recordSettings, request.progressRate, request.sharingAnalytics,
        request.headMaskURL.empty() ? nullptr : openMovie(request.headMaskURL));
  }
  std::shared_ptr<foundation::ProgressOperation> compound(
      const CompoundRequest& request) const override {
    return std::make_shared<compositing::CompoundVideoCreationOperation>(
        request.faces, request.recordSettings, request.backgroundImage, request.sharingAnalytics,
        request.progressRate, turnedFaceLayers_);
  }
  std::shared_ptr<foundation::ProgressOperation> coverOverlay(
      const CoverOverlayRequest& request) const override {
    auto cover = request.cover;
    auto mergers = [cover](double width, double height) {
      compositing::SongImageDrawer drawer;
      drawer.size = {width, height};
      drawer.gradientCalculator = CoverOverlayRequest::placement({width, height});
      drawer.musicLabelDrawer.title = cover.title;
      drawer.musicLabelDrawer.subTitle = cover.subtitle;
      if (cover.image.cgImage()) drawer.musicLabelDrawer.coverImage = cover.image;
      std::vector<std::shared_ptr<compositing::ImageMerger>> list;
      // A cover that cannot be drawn leaves the frames as they are.
      if (auto merger = drawer.makeImageMerger()) list.push_back(merger);
      return list;
    };
    return std::make_shared<compositing::AddImageOperation>(
        openMovie(request.inputURL), request.recordSettings, request.progressRate, mergers,
        std::nullopt, std::vector<std::shared_ptr<compositing::ImageMerger>>{},
        request.sharingAnalytics);
  }
  std::shared_ptr<foundation::ProgressOperation> magazineOverlay(
      const MagazineOverlayRequest& request) const override {
    auto image = request.topCoverImage;
    auto mergers = [image](double width, double height) {
      std::vector<std::shared_ptr<compositing::ImageMerger>> list;
      auto context = graphics::ImageContext::make({width, height}, 1, false);
      if (!context) return list;
      context->draw(image, graphics::Rect{{0, 0}, {width, height}});
      if (auto bitmap = context->makeBitmap())
        list.push_back(compositing::ImageMerger::make(bitmap));
      return list;
    };
    return std::make_shared<compositing::AddImageOperation>(
        openMovie(request.inputURL), request.recordSettings, request.progressRate, mergers,
        request.resizer, std::vector<std::shared_ptr<compositing::ImageMerger>>{},
        request.sharingAnalytics);
  }
  std::shared_ptr<foundation::ProgressOperation> effect(
      const EffectRequest& request) const override {
    auto info = request.effectInfo;
    info.settings = request.recordSettings;
    return std::make_shared<compositing::VEEffectOperation>(
        request.isHDQuality, info, openMovie(request.inputURL), request.progressRate,
        request.sharingAnalytics);
  }

 private:
  const std::shared_ptr<compositing::TurnedFaceLayers> turnedFaceLayers_;
};

// Without a root's: steps with a table of their own.
std::shared_ptr<const CompositingSteps> ownVideoCompositingSteps() {
  return makeVideoCompositingSteps(std::make_shared<compositing::TurnedFaceLayers>());
}

std::mutex installedMutex;
std::shared_ptr<const CompositingSteps>& installed() {
  static std::shared_ptr<const CompositingSteps> steps = ownVideoCompositingSteps();
  return steps;
}

}  // namespace

std::shared_ptr<const CompositingSteps> makeVideoCompositingSteps(
    std::shared_ptr<compositing::TurnedFaceLayers> turnedFaceLayers) {
  return std::make_shared<VideoCompositingSteps>(std::move(turnedFaceLayers));
}

std::shared_ptr<const CompositingSteps> compositingSteps() {
  std::lock_guard lock(installedMutex);
  return installed();
}

void installCompositingSteps(std::shared_ptr<const CompositingSteps> steps) {
  std::lock_guard lock(installedMutex);
  installed() = steps ? std::move(steps) : ownVideoCompositingSteps();
}

foundation::ImageFrameCalculator CoverOverlayRequest::placement(graphics::Size frameSize) {
  foundation::ImageFrameCalculator calculator;
  calculator.calculator.size = frameSize;
  calculator.calculator.sizeType = frameSize.width < frameSize.height
                                       ? foundation::RedRectCalculator::SizeType::vertical
                                       : foundation::RedRectCalculator::SizeType::horizontal;
  auto& config = calculator.config;
  config.widthType = foundation::ImageFrameCalculationConfig::FillWidth{};
  config.corner = foundation::CornerPosition::bottomLeft;
  config.xStartPositionFromRedRect = false;
  config.imageHeightSquareRatioBasedOnHeight = 0.264;
  config.leftImageInsetSquareRatioBasedOnHeight = 0;
  config.vInsetSquareRatioBasedOnHeight = 0;
  config.imageHeight16on9RatioBasedOnHeight = 0.264;
  config.leftImageInset16on9RatioBasedOnHeight = 0;
  config.vInset16on9RatioBasedOnHeight = 0;
  return calculator;
}

}  // namespace planning
