#include "planning/Planner.h"

#include <algorithm>
#include <mutex>

#include "foundation/RandomIndex.h"
#include "planning/StickerOperations.h"
#include "platform/graphics/ImageContext.h"

namespace planning {
namespace {

using compositing::RecordSettings;
using graphics::Rect;
using graphics::Size;

GenerateOperation unavailable(const FlatScene& scene) {
  return GenerateOperation::of(std::make_shared<UnavailableRenderingOperation>(
      "StickerOperation is not available", RecordSettings::gif(scene.faceInfoUnit.faceIndex)));
}

double rateFor(const face::StickerModelInfo& info) {
  auto frames = info.drivingFramesInfo.size();
  return frames > 0 ? 1.0 / double(frames) : 1.0;
}

std::optional<graphics::Image> redrawStretched(const graphics::Image& image, Size size) {
  auto context = graphics::ImageContext::make(size, image.scale(), false);
  if (!context) return std::nullopt;
  context->draw(image, Rect{{0, 0}, size});
  return context->makeImage();
}

Rect scaled(const Rect& rect, double width, double height) {
  return Rect{{rect.origin.x * width, rect.origin.y * height},
              {rect.size.width * width, rect.size.height * height}};
}

Rect frameOfInterest(std::vector<Rect> faces, Size container, double ratio) {
  // The finder needs one frame at least; without faces the whole picture is the subject.
  if (faces.empty()) faces.push_back(Rect{{0, 0}, container});
  foundation::VEFrameOfInterestFinder finder;
  foundation::VEFrameAdjuster adjuster;
  return adjuster.adjust(finder.find(faces, container.width, container.height, ratio),
                         container.width, container.height);
}

std::filesystem::path faceVideo(int faceIndex) {
  return RecordSettings::gif(faceIndex).makeOutputURL();
}

std::filesystem::path fullPhotoVideo() {
  return RecordSettings::fullbody(1024, 1024).makeOutputURL();
}

void planLive(const VideoGenerationInfo& info, const graphics::Image& redrawn, Plan& plan) {
  const auto& live = *info.processOperationType.info;
  auto post = std::make_shared<VEIPostprocess>();
  post->info = live;
  post->hdQualitySelected = info.hdQualitySelected;
  post->progressRange = {0.0, 0.95};
  post->sharingAnalytics = info.sharingAnalytics;
  plan.push_back(post);
  if (info.facesInfo == wholeImage()) return;
  const auto& crops = info.facesInfo.arrayOfCropInfo;
  int selected = info.facesInfo.currentSelectedIndex;
  // A selected face outside the list has nothing to put back: the animated video stands alone.
  if (selected < 0 || static_cast<std::size_t>(selected) >= crops.size()) return;
  auto merge = std::make_shared<VEIMergeCroppedVideoToFullimage>(redrawn);
  merge->inputURL = live.outputURL;
  merge->progressRate = live.progressRate;
  merge->sharingAnalytics = info.sharingAnalytics;
  merge->cropInfo = crops[static_cast<std::size_t>(selected)];
  merge->coverInfo = info.coverInfo;
  merge->progressRange = {0.96, 1.0};
  plan.push_back(merge);
}

void planFilm(const VideoGenerationInfo& info, const graphics::Image& redrawn,
              const RenderingOperationMakers& makers,
              const std::function<std::uint64_t(std::uint64_t)>& randomIndex, Plan& plan) {
  const auto& films = info.processOperationType.films;
  if (films.empty()) return;
  auto chosenIndex = static_cast<std::size_t>(randomIndex(films.size()));
  const Film& film = films[std::min(chosenIndex, films.size() - 1)];
  auto flat = makeFlatScenes(film.scenes);
  const std::size_t n = flat.size();
  if (n == 0) return;
  const bool isWholeImage = info.facesInfo == wholeImage();

  std::vector<graphics::Image> wheelImages = info.processOperationType.otherCovers;
  for (const auto& candidate : films) {
    if (candidate.cover) wheelImages.push_back(*candidate.cover);
  }

  const double end = film.cover ? 0.8 : (film.plot ? 0.9 : 1.0);
  for (std::size_t i = 0; i < n; ++i) {
    const FlatScene& scene = flat[i];
    double lo = end * double(i) / double(n);
    double hi = end * double(i + 1) / double(n);
    double d = hi - lo;
    double b = i == 0 ? 0.9 : 0.5;
    ProgressRange createRange{lo, lo + b * d};
    ProgressRange mergeRange{lo + (b + 0.01) * d, hi};

    auto create = std::make_shared<VEICreate>();
    create->hdQualitySelected = info.hdQualitySelected;
    create->progressRange = createRange;
    create->sharingAnalytics = info.sharingAnalytics;
    create->enableCroppedVideo = n == 1;
    GenerateOperation op;
    if (scene.soundURL && makers.withAudio) op = makers.withAudio(scene, *scene.soundURL);
    if (!scene.soundURL && makers.withoutAudio) op = makers.withoutAudio(scene);
    create->generateOperation = op.operation ? std::move(op) : unavailable(scene);
    plan.push_back(create);

    if (i == 0) {
      if (!isWholeImage) {
        auto merge = std::make_shared<VEIMergeCroppedVideoToFullimage>(scene.fullImage);
        merge->inputURL = faceVideo(scene.faceInfoUnit.faceIndex);
        merge->headMaskURL = RecordSettings::alpha(scene.faceInfoUnit.faceIndex).makeOutputURL();
        merge->progressRate = rateFor(scene.stickerInfo);
        merge->sharingAnalytics = info.sharingAnalytics;
        merge->cropInfo = scene.faceInfoUnit.cropInfo;
        merge->coverInfo = info.coverInfo;
        merge->progressRange = mergeRange;
        plan.push_back(merge);
      }
    } else {
      auto compound = std::make_shared<VEICompound>(scene.fullImage);
      compound->progressRate = rateFor(scene.stickerInfo);
      compound->coverInfo = info.coverInfo;
      for (std::size_t j = 0; j <= i; ++j)
        compound->indexedCropInfo.push_back(
            {flat[j].faceInfoUnit.cropInfo, flat[j].faceInfoUnit.faceIndex});
      compound->progressRange = mergeRange;
      compound->sharingAnalytics = info.sharingAnalytics;
      plan.push_back(compound);
    }
  }

  const double lastRate = rateFor(flat.back().stickerInfo);
  bool effectAdded = false;
  if (film.plot) {
    Size imageSize = fittedFrameSize(redrawn.size());
    std::vector<foundation::CropInfo> crops =
        selectCropInfos(info.facesInfo.arrayOfShouldUsedIndexes, info.facesInfo.arrayOfCropInfo);
    std::vector<Rect> frames;
    for (auto& crop : crops) {
      crop.rotatePoint = {crop.rotatePoint.x * imageSize.width,
                          crop.rotatePoint.y * imageSize.height};
      crop.frame = scaled(crop.frame, imageSize.width, imageSize.height);
      frames.push_back(crop.frame);
    }
    Rect frame = frameOfInterest(frames, imageSize, 1.0);
    Size outputSize = evenFrameSize(frame.size);

    auto effect = std::make_shared<VEIEffect>();
    effect->inputUrl =
        isWholeImage ? faceVideo(flat.front().faceInfoUnit.faceIndex) : fullPhotoVideo();
    effect->progressRate = lastRate;
    effect->progressRange = {film.cover ? 0.8 : 0.9, 1.0};
    effect->sharingAnalytics = info.sharingAnalytics;
    effect->isHDQuality = info.hdQualitySelected;
    effect->plot = *film.plot;
    effect->effectInfo.sections = effectEpisodes(*film.plot);
    effect->effectInfo.totalNumberOfFrames = film.plot->totalNumberOfFrames;
    effect->effectInfo.imageSize = imageSize;
    effect->effectInfo.settings =
        RecordSettings::fullbody(1024, 1024).withFrameSize(outputSize.width, outputSize.height);
    effect->effectInfo.cropInfoArray = crops;
    effect->calculator = VEFacesFrameCalculator{imageSize, frames, 1.0, {}, {}};
    effect->effectInfo.outputFrameBasedOnPlot = frame;
    plan.push_back(effect);
    effectAdded = true;
  }

  if (film.cover) {
    Size photo = redrawn.size();
    std::vector<Rect> frames;
    for (const auto& scene : flat)
      frames.push_back(scaled(scene.faceInfoUnit.cropInfo.frame, photo.width, photo.height));
    Rect frame = frameOfInterest(frames, photo, 1.4142);
    bool fortuneFollows = wheelImages.size() >= 2;

    auto magazine = std::make_shared<VEIMagazineEffect>(*film.cover);
    // After an effect step the effect's video is the one to cover, whatever the crop.
    magazine->inputUrl = (isWholeImage && !effectAdded)
                             ? faceVideo(flat.back().faceInfoUnit.faceIndex)
                             : fullPhotoVideo();
    magazine->progressRate = lastRate;
    magazine->progressRange = {0.8, fortuneFollows ? 0.99 : 1.0};
    magazine->isHDQuality = info.hdQualitySelected;
    magazine->resizer = compositing::VEPBResizer{frame, magazineCoverSize()};
    magazine->sharingAnalytics = info.sharingAnalytics;
    plan.push_back(magazine);

    if (fortuneFollows) {
      auto fortune = std::make_shared<VEICreateFortune>(redrawn);
      fortune->inputUrl = fullPhotoVideo();
      fortune->hdQualitySelected = info.hdQualitySelected;
      fortune->progressRate = lastRate;
      fortune->progressRange = {0.99, 1.0};
      for (const auto& image : wheelImages) {
        if (auto drawn = redrawStretched(image, magazineCoverSize()))
          fortune->images.push_back(*drawn);
      }
      fortune->resizer = magazine->resizer;
      fortune->sharingAnalytics = info.sharingAnalytics;
      plan.push_back(fortune);
    }
  }
}

}  // namespace

std::optional<graphics::Image> redrawToFit(const graphics::Image& image, double side) {
  Size size = image.size();
  if (!(size.width > 0) || !(size.height > 0)) return std::nullopt;
  double s = std::min(side / size.width, side / size.height);
  return redrawStretched(image, Size{size.width * s, size.height * s});
}

std::optional<graphics::Image> photoAsPlanned(const graphics::Image& photo) {
  return redrawToFit(photo, 1024);
}

namespace {

// The drawing a PhotoDrawnAhead offers, and the photo it was made of.
struct Offer {
  std::mutex mutex;
  const graphics::Image* photo = nullptr;
  std::optional<graphics::Image> drawn;
};
Offer& offer() {
  static Offer made;
  return made;
}

// The photo as the plan draws it: the drawing offered for that very photo, if there is one.
std::optional<graphics::Image> plannedPhoto(const graphics::Image& photo) {
  {
    auto& offered = offer();
    std::lock_guard lock(offered.mutex);
    if (offered.photo && offered.drawn && offered.photo->cgImage() == photo.cgImage() &&
        offered.photo->scale() == photo.scale() &&
        offered.photo->imageOrientation() == photo.imageOrientation())
      return offered.drawn;
  }
  return photoAsPlanned(photo);
}

}  // namespace

PhotoDrawnAhead::PhotoDrawnAhead(const graphics::Image& photo,
                                 std::optional<graphics::Image> drawn) {
  auto& offered = offer();
  std::lock_guard lock(offered.mutex);
  offered.photo = &photo;
  offered.drawn = std::move(drawn);
}

PhotoDrawnAhead::~PhotoDrawnAhead() {
  auto& offered = offer();
  std::lock_guard lock(offered.mutex);
  offered.photo = nullptr;
  offered.drawn.reset();
}

Plan planVideoGeneration(const VideoGenerationInfo& info) {
  return planVideoGeneration(info, stickerOperationMakers(),
                             [](std::uint64_t n) { return foundation::randomIndexBelow(n); });
}

Plan planVideoGeneration(const VideoGenerationInfo& info, const RenderingOperationMakers& makers,
                         const std::function<std::uint64_t(std::uint64_t)>& randomIndex) {
  Plan plan;
  // A photo that cannot be redrawn is used as it is.
  graphics::Image redrawn = plannedPhoto(info.fullImage).value_or(info.fullImage);
  if (info.processOperationType.kind == ProcessOperationType::Case::live) {
    if (info.processOperationType.info) planLive(info, redrawn, plan);
    return plan;
  }
  planFilm(info, redrawn, makers, randomIndex, plan);
  return plan;
}

}  // namespace planning
