#include "compositing/CompoundVideoCreationOperation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>

#include "compositing/CompositingResources.h"
#include "compositing/FullImageStaticOperation.h"
#include "compositing/IdleSet.h"
#include "compositing/TurnedFaceLayers.h"
#include "foundation/PixelBufferUtils.h"
#include "foundation/TimeChecker.h"
#include "platform/graphics/ImageContext.h"

namespace compositing {

namespace {
std::vector<media::AssetRef> assetsOf(const std::vector<FaceVideoInfo>& faces) {
  std::vector<media::AssetRef> assets;
  for (const auto& face : faces) assets.push_back(media::Asset::make(face.rgbURL));
  for (const auto& face : faces) assets.push_back(media::Asset::make(face.alphaURL));
  return assets;
}
std::vector<std::filesystem::path> filmsOf(const std::vector<FaceVideoInfo>& faces) {
  std::vector<std::filesystem::path> films;
  for (const auto& face : faces) films.push_back(face.rgbURL);
  for (const auto& face : faces) films.push_back(face.alphaURL);
  return films;
}
std::vector<foundation::CropInfo> cropsOf(const std::vector<FaceVideoInfo>& faces) {
  std::vector<foundation::CropInfo> crops;
  for (const auto& face : faces) crops.push_back(face.cropInfo);
  return crops;
}
std::uint8_t byte(double unit) {
  return std::uint8_t(std::lround(std::clamp(unit, 0.0, 1.0) * 255));
}

// `layer` made width x height (kept when it is already); false when it cannot be.
bool sized(graphics::PixelBufferRef& layer, int width, int height) {
  if (!layer || layer->width() != width || layer->height() != height)
    layer = graphics::PixelBuffer::create(width, height, graphics::kPixelFormat32ARGB);
  return layer && layer->baseAddress();
}
// The first `height` rows of `layer`, over its memory (which `layer` keeps).
graphics::PixelBufferRef topRows(const graphics::PixelBufferRef& layer, int height) {
  if (height == layer->height()) return layer;
  return graphics::PixelBuffer::createWithBytes(layer->width(), height, layer->pixelFormat(),
                                                layer->baseAddress(), layer->bytesPerRow(),
                                                [](std::uint8_t*) {});
}
// What the layers of a band of a group's region take at most: each head's colour and alpha
// layer (8 bytes a pixel) and the mix's sums and result (24 bytes a pixel). Every pixel of the
// mix depends on that pixel of the layers alone, so the region is mixed band after band of rows
// and only one band's layers are kept, whatever the number of heads and the region's size.
constexpr std::size_t kBandBytes = std::size_t(4) << 20;
int bandRows(int width, int height, std::size_t heads) {
  const std::size_t perRow = std::size_t(std::max(width, 1)) * (8 * heads + 24);
  return std::min(height, std::max(16, int(kBandBytes / perRow)));
}
// The head mask every face layer is cut by.
constexpr const char* kFaceMask = "picMask";

using IdleMergers = IdleSet<std::unique_ptr<CompoundVideoCreationOperation::Mergers>>;

}  // namespace

CompoundVideoCreationOperation::CompoundVideoCreationOperation(
    const std::vector<FaceVideoInfo>& faces, RecordSettings settings, graphics::Image background,
    SharingAnalytics analytics, double progressRate,
    std::shared_ptr<TurnedFaceLayers> turnedFaceLayers)
    : VideoOperation(assetsOf(faces), std::move(settings), progressRate, std::move(analytics)),
      backgroundImage(std::move(background)),
      normalizedCropInfoArray(cropsOf(faces)),
      films_(filmsOf(faces)),
      turnedFaceLayers_(std::move(turnedFaceLayers)) {}

int CompoundVideoCreationOperation::frameWidth() const {
  return std::max(1, int(std::lround(recordSettings.frameSize.width)));
}
int CompoundVideoCreationOperation::frameHeight() const {
  return std::max(1, int(std::lround(recordSettings.frameSize.height)));
}

std::vector<foundation::CropInfo> CompoundVideoCreationOperation::frameCropInfos() const {
  std::vector<foundation::CropInfo> crops;
  for (const auto& crop : normalizedCropInfoArray)
    crops.push_back(FullImageStaticOperation::scaledCrop(crop, recordSettings.frameSize.width,
                                                         recordSettings.frameSize.height));
  return crops;
}

std::vector<foundation::Bbox::Intersection> CompoundVideoCreationOperation::headGroups(
    const std::vector<foundation::CropInfo>& crops) {
  std::vector<foundation::Bbox> heads;
  for (const auto& crop : crops) {
    foundation::Bbox head;
    head.centerPoint = {crop.frame.minX() + crop.frame.width() / 2,
                        crop.frame.minY() + crop.frame.height() / 2};
    head.rotatePoint = crop.rotatePoint;
    head.rotationDegree = crop.degree;
    head.size = {crop.frame.width(), crop.frame.height()};
    heads.push_back(head);
  }
  return foundation::Bbox::findIntersections(heads);
}

graphics::Rect CompoundVideoCreationOperation::groupRegion(
    const foundation::Bbox::Intersection& group, int width, int height) {
  const auto& box = group.bbox;
  foundation::CropInfo crop;
  crop.frame =
      graphics::Rect(box.centerPoint.x - box.size.width / 2,
                     box.centerPoint.y - box.size.height / 2, box.size.width, box.size.height);
  if (!std::isfinite(crop.frame.minX()) || !std::isfinite(crop.frame.minY()) ||
      !std::isfinite(crop.frame.width()) || !std::isfinite(crop.frame.height()))
    return graphics::Rect(0, 0, 0, 0);
  return croppedRect(crop, width, height);
}

int CompoundVideoCreationOperation::framesComposedAtOnce(std::size_t heads) {
  constexpr std::size_t kHeadsComposedAtOnce = 12;
  return std::clamp(int(kHeadsComposedAtOnce / std::max<std::size_t>(heads, 1)), 1,
                    FullImageStaticOperation::framesComposedAtOnce());
}

void CompoundVideoCreationOperation::prepareMergers() {
  const int W = frameWidth(), H = frameHeight();
  groups_ = headGroups(frameCropInfos());
  regions_.clear();
  for (const auto& group : groups_) regions_.push_back(groupRegion(group, W, H));
  auto color = blackColor();
  black_[0] = byte(color.alpha);
  black_[1] = byte(color.red);
  black_[2] = byte(color.green);
  black_[3] = byte(color.blue);
  Mergers own = makeMergers();
  tests = std::move(own.tests);
  accelerate = std::move(own.accelerate);
  acceleratePutInBgInitial = std::move(own.acceleratePutInBgInitial);
  acceleratesAlpha = std::move(own.acceleratesAlpha);
}

CompoundVideoCreationOperation::Mergers CompoundVideoCreationOperation::makeMergers() const {
  const int W = frameWidth(), H = frameHeight();
  auto crops = frameCropInfos();
  auto mask = namedImage(kFaceMask);
  auto background = FullImageStaticOperation::redrawnBackground(backgroundImage, W, H);
  auto blackContext = graphics::ImageContext::make({double(W), double(H)}, 1, false);
  blackContext->fill(graphics::Rect(0, 0, W, H), blackColor());
  auto blackPicture = blackContext->makeBitmap();

  Mergers made;
  std::vector<foundation::CropInfo> regionCrops;
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    foundation::CropInfo regionCrop;
    regionCrop.frame = regions_[g];
    regionCrops.push_back(regionCrop);
    made.tests.push_back(std::make_unique<TestThing>());
    for (int h : groups_[g].headIndices) {
      if (h < 0 || std::size_t(h) >= crops.size()) continue;
      made.acceleratesAlpha[h] =
          std::make_shared<AccelerateStaticFullBodyMerger>(blackPicture, mask, crops[h]);
    }
  }
  made.accelerate = std::make_shared<AccelerateDynamicCompoundFullBodyMerger>(regionCrops, W, H);
  made.acceleratePutInBgInitial =
      std::make_shared<AccelerateStaticCompoundFullBodyMerger>(background, crops, mask);
  made.acceleratePutInBgInitial->prepareBuffers();
  return made;
}

graphics::PixelBufferRef CompoundVideoCreationOperation::composeCompoundFrame(
    const std::vector<graphics::PixelBufferRef>& rgbs,
    const std::vector<graphics::PixelBufferRef>& alphas) {
  Mergers own{std::move(tests), accelerate, acceleratePutInBgInitial, acceleratesAlpha, {}, {}, {}};
  auto frame = composeCompoundFrame(own, rgbs, alphas);
  tests = std::move(own.tests);
  return frame;
}

graphics::PixelBufferRef CompoundVideoCreationOperation::composeCompoundFrame(
    const std::vector<graphics::PixelBufferRef>& rgbs,
    const std::vector<graphics::PixelBufferRef>& alphas, const SharedTurns& shared) {
  Mergers own{std::move(tests), accelerate, acceleratePutInBgInitial, acceleratesAlpha, {}, {}, {}};
  auto frame = composeCompoundFrame(own, rgbs, alphas, &shared);
  tests = std::move(own.tests);
  return frame;
}

std::vector<int> CompoundVideoCreationOperation::maskedHeads(const Mergers& mergers) const {
  std::vector<int> masked;
  for (const auto& group : groups_)
    for (int h : group.headIndices)
      if (mergers.acceleratesAlpha.count(h) &&
          std::find(masked.begin(), masked.end(), h) == masked.end())
        masked.push_back(h);
  return masked;
}

std::vector<imaging::Part> CompoundVideoCreationOperation::turnedParts(const FaceLayer& layer,
                                                                       std::size_t i,
                                                                       bool mask) const {
  if (!mask) return {layer.boxPart(0, 0, frameWidth(), frameHeight())};
  std::vector<imaging::Part> parts;
  for (std::size_t g = 0; g < groups_.size() && g < regions_.size(); ++g) {
    const auto& heads = groups_[g].headIndices;
    if (std::find(heads.begin(), heads.end(), int(i)) == heads.end()) continue;
    const auto& region = regions_[g];
    parts.push_back(layer.boxPart(int(region.minX()), int(region.minY()), int(region.width()),
                                  int(region.height())));
  }
  return parts;
}

std::vector<TurnedFaceLayers::Face> CompoundVideoCreationOperation::turnedFaces() const {
  const auto crops = frameCropInfos();
  const std::size_t n = crops.size();
  std::vector<TurnedFaceLayers::Face> faces;
  if (!acceleratePutInBgInitial) return faces;
  for (std::size_t i = 0; i < n && i < films_.size(); ++i)
    faces.push_back({films_[i].string(), crops[i], kFaceMask,
                     turnedParts(acceleratePutInBgInitial->layer(i), i, false)});
  Mergers own{{}, nullptr, nullptr, acceleratesAlpha, {}, {}, {}};
  for (int h : maskedHeads(own))
    if (n + std::size_t(h) < films_.size())
      faces.push_back({films_[n + std::size_t(h)].string(), crops[std::size_t(h)], kFaceMask,
                       turnedParts(acceleratesAlpha.at(h)->layer(), std::size_t(h), true)});
  return faces;
}

graphics::PixelBufferRef CompoundVideoCreationOperation::composeCompoundFrame(
    Mergers& mergers, const std::vector<graphics::PixelBufferRef>& rgbs,
    const std::vector<graphics::PixelBufferRef>& alphas, const SharedTurns* shared,
    const FirstHeadReaches* reaches) {
  // The set this frame uses, under the names of the operation's own.
  auto& tests = mergers.tests;
  auto& accelerate = mergers.accelerate;
  auto& acceleratePutInBgInitial = mergers.acceleratePutInBgInitial;
  auto& acceleratesAlpha = mergers.acceleratesAlpha;
  auto crops = frameCropInfos();
  if (!acceleratePutInBgInitial || rgbs.size() != crops.size() || alphas.size() != crops.size())
    return nullptr;
  std::vector<graphics::Size> sizes;
  for (std::size_t i = 0; i < crops.size(); ++i) {
    auto size = faceSize(crops[i]);
    if (!rgbs[i] || !alphas[i] || !size) return nullptr;
    sizes.push_back(*size);
  }
  // The heads whose mask layer a group of overlapping heads needs, each made once a frame
  // however many groups it is in.
  const std::vector<int> masked = maskedHeads(mergers);
  if (shared &&
      (!shared->table || !shared->step || shared->times.size() != crops.size() + masked.size()))
    shared = nullptr;
  // Every face frame is scaled straight into its layer, masked and turned; the layers are
  // independent of one another: side by side. The blends follow in face order.
  const std::size_t faces = crops.size();
  // How far each head reaches below its first frame's reach: its layers' mask rims go as low.
  std::vector<std::optional<std::vector<float>>> drops(faces);
  if (reaches)
    for (std::size_t i = 0; i < faces; ++i)
      drops[i] = reaches->dropOf(i, alphas[i], int(sizes[i].width), int(sizes[i].height));
  std::vector<char> scaled(faces + masked.size(), 0), turned(faces + masked.size(), 0);
  cv::parallel_for_(cv::Range(0, int(faces + masked.size())), [&](const cv::Range& range) {
    for (int job = range.start; job < range.end; ++job) {
      const std::size_t j = std::size_t(job);
      const std::size_t i = j < faces ? j : std::size_t(masked[j - faces]);
      FaceLayer& layer =
          j < faces ? acceleratePutInBgInitial->layer(i) : acceleratesAlpha.at(int(i))->layer();
      // A layer another step has turned for this face frame is the one this step would turn.
      if (shared && shared->table->take(*shared->step, j, shared->times[j], layer)) {
        scaled[j] = turned[j] = 1;
        continue;
      }
      auto& source = j < faces ? *rgbs[i] : *alphas[i];
      scaled[j] = layer.scaleFace(imaging::view(source), int(sizes[i].width), int(sizes[i].height));
      if (!scaled[j]) continue;
      layer.applyMask();
      if (drops[i]) layer.lowerMaskRim(*drops[i]);
      // Only what the frame reads of the turned face is turned.
      turned[j] = layer.rotateFaceParts(turnedParts(layer, i, j >= faces));
      if (shared && turned[j]) shared->table->give(*shared->step, j, shared->times[j], layer);
    }
  });
  if (std::find(scaled.begin(), scaled.end(), 0) != scaled.end()) return nullptr;
  // The layers are ours alone until the next frame taken with this set.
  auto base = acceleratePutInBgInitial->mergePrepared(
      std::vector<char>(turned.begin(), turned.begin() + long(faces)));
  if (!base) return nullptr;
  if (groups_.empty()) return base;
  auto maskTurned = [&](int h) {
    auto at = std::find(masked.begin(), masked.end(), h);
    return at != masked.end() && turned[faces + std::size_t(at - masked.begin())];
  };

  foundation::TimeChecker::check("start", "🥶");
  std::vector<graphics::PixelBufferRef> pictures;
  bool complete = true;
  imaging::Buffer baseView = imaging::view(*base);
  mergers.colorLayers.resize(groups_.size());
  mergers.alphaLayers.resize(groups_.size());
  mergers.pictures.resize(groups_.size());
  for (std::size_t g = 0; g < groups_.size() && complete; ++g) {
    const auto& region = regions_[g];
    if (region.isEmpty()) {
      complete = false;
      break;
    }
    const int rx = int(region.minX()), ry = int(region.minY());
    const int rw = int(region.width()), rh = int(region.height());
    const auto& heads = groups_[g].headIndices;
    auto& colorKept = mergers.colorLayers[g];
    auto& alphaKept = mergers.alphaLayers[g];
    colorKept.resize(heads.size());
    alphaKept.resize(heads.size());
    // The group's picture: the region mixed band by band.
    auto& picture = mergers.pictures[g];
    if (!sized(picture, rw, rh)) {
      complete = false;
      break;
    }
    imaging::Buffer pictureView = imaging::view(*picture);
    const int rows = bandRows(rw, rh, heads.size());
    for (int by = 0; by < rh && complete; by += rows) {
      const int bh = std::min(rows, rh - by);
      // Each head's two layers use only that head's own buffers: build them side by side.
      std::vector<graphics::PixelBufferRef> colorSlots(heads.size()), alphaSlots(heads.size());
      cv::parallel_for_(cv::Range(0, int(heads.size())), [&](const cv::Range& range) {
        for (int k = range.start; k < range.end; ++k) {
          int h = heads[std::size_t(k)];
          auto alpha = acceleratesAlpha.find(h);
          if (alpha == acceleratesAlpha.end()) continue;
          const FaceLayer& turned = acceleratePutInBgInitial->layer(std::size_t(h));
          // Colour layer: the base frame's band with this head placed once more on top.
          auto& colorBuffer = colorKept[std::size_t(k)];
          auto& alphaBuffer = alphaKept[std::size_t(k)];
          if (!sized(colorBuffer, rw, rows) || !sized(alphaBuffer, rw, rows)) continue;
          auto colorBand = topRows(colorBuffer, bh);
          auto alphaBand = topRows(alphaBuffer, bh);
          if (!colorBand || !alphaBand) continue;
          imaging::Buffer colorLayer = imaging::view(*colorBand);
          imaging::Buffer alphaLayer = imaging::view(*alphaBand);
          imaging::Buffer baseBand = *imaging::region(baseView, rx, ry + by, rw, bh, 4);
          imaging::copyBuffer(baseBand, colorLayer, 4);
          if (turned.rotatedFace().data)
            blendAt(turned.rotatedFace(), colorLayer, turned.boxX() - rx,
                    turned.boxY() - (ry + by));
          // Alpha layer: the head's alpha frame on the palette's black.
          auto* first = static_cast<std::uint8_t*>(alphaLayer.data);
          for (int x = 0; x < alphaLayer.width; ++x) std::memcpy(first + x * 4, black_, 4);
          for (int y = 1; y < alphaLayer.height; ++y)
            std::memcpy(first + std::size_t(y) * alphaLayer.rowBytes, first,
                        std::size_t(alphaLayer.width) * 4);
          if (maskTurned(h)) alpha->second->layer().blendOnto(alphaLayer, rx, ry + by);
          colorSlots[std::size_t(k)] = std::move(colorBand);
          alphaSlots[std::size_t(k)] = std::move(alphaBand);
        }
      });
      std::vector<graphics::PixelBufferRef> colorLayers, alphaLayers;
      for (std::size_t k = 0; k < heads.size(); ++k) {
        if (!colorSlots[k] || !alphaSlots[k]) continue;
        colorLayers.push_back(colorSlots[k]);
        alphaLayers.push_back(alphaSlots[k]);
      }
      graphics::PixelBufferRef mixed;
      if (colorLayers.size() == 1) {
        mixed = colorLayers.front();
      } else if (colorLayers.size() > 1) {
        // The compositor's result lives in its own memory until its next call.
        mixed = tests[g]->blendLayers(colorLayers, alphaLayers);
      }
      if (!mixed) {
        complete = false;
        break;
      }
      imaging::copyBuffer(imaging::view(*mixed), *imaging::region(pictureView, 0, by, rw, bh, 4),
                          4);
    }
    if (complete) pictures.push_back(picture);
  }
  foundation::TimeChecker::check("stop", "🥶");
  // A group without a picture leaves the frame as the base frame, every face still in it.
  // The base frame is this frame's own memory, not yet handed to anyone: paste in place.
  if (complete && accelerate) accelerate->mergeInPlace(pictures, *base);
  return base;
}

void CompoundVideoCreationOperation::didFinish(const FinishedType& type) {
  VideoOperation::didFinish(type);
  // The film is made: the operation's own mergers and their face layers go now rather than with
  // the operation, which a generation keeps until its last film is made.
  tests.clear();
  accelerate.reset();
  acceleratePutInBgInitial.reset();
  acceleratesAlpha.clear();
  // Layers are no longer kept for this step.
  std::lock_guard lock(announcedMutex_);
  announced_.clear();
}

void CompoundVideoCreationOperation::transferVideoSamples(const std::vector<VideoTrackPair>& pairs,
                                                          dispatch::DispatchGroup group) {
  const std::size_t n = normalizedCropInfoArray.size();
  for (const auto& pair : pairs) {
    // Colour videos come first, alpha videos last.
    std::size_t colorCount = std::min(n, pair.outputs.size());
    std::size_t alphaCount = std::min(n, pair.outputs.size());
    std::vector<media::AssetReaderTrackOutputRef> outputs(pair.outputs.begin(),
                                                          pair.outputs.begin() + long(colorCount));
    outputs.insert(outputs.end(), pair.outputs.end() - long(alphaCount), pair.outputs.end());
    if (outputs.empty()) continue;
    foundation::TimeChecker::check("start", "FullBodyDynamicOperation");
    prepareMergers();
    // The operation's own set is the first; the frames composed beside it make their own.
    auto idle = std::make_shared<IdleMergers>();
    idle->giveBack(std::make_unique<Mergers>(Mergers{
        std::move(tests), accelerate, acceleratePutInBgInitial, acceleratesAlpha, {}, {}, {}}));
    // The faces this step turns, announced for as long as the step composes frames: layers
    // that the other steps running now turn alike are taken from them, and given to them.
    std::shared_ptr<TurnedFaceLayers::Step> announced;
    std::vector<std::size_t> turnedSamples;  // the sample of each turned face
    if (turnedFaceLayers_ && colorCount == n && alphaCount == n) {
      announced = turnedFaceLayers_->announce(turnedFaces());
      std::lock_guard lock(announcedMutex_);
      announced_.push_back(announced);
      for (std::size_t i = 0; i < n; ++i) turnedSamples.push_back(i);
      Mergers own{{}, nullptr, nullptr, acceleratesAlpha, {}, {}, {}};
      for (int h : maskedHeads(own)) turnedSamples.push_back(colorCount + std::size_t(h));
    }
    // Each head's first reach, taken from its alpha film as the frames are read.
    std::shared_ptr<FirstHeadReaches> reaches;
    FrameRead read;
    if (colorCount == n && alphaCount == n) {
      reaches = std::make_shared<FirstHeadReaches>(n);
      read = [reaches, n](const std::vector<media::SampleBufferRef>& samples) {
        for (std::size_t i = 0; i < n && n + i < samples.size(); ++i)
          if (samples[n + i]) reaches->note(i, samples[n + i]->imageBuffer);
      };
    }
    std::weak_ptr<dispatch::Operation> weak = weak_from_this();
    transferFrames(
        {outputs, pair.input}, group,
        [weak, colorCount, idle, step = std::weak_ptr<TurnedFaceLayers::Step>(announced),
         turnedSamples, table = turnedFaceLayers_,
         reaches](const std::vector<media::SampleBufferRef>& samples) -> graphics::PixelBufferRef {
          auto self = std::static_pointer_cast<CompoundVideoCreationOperation>(weak.lock());
          if (!self) return nullptr;
          std::vector<graphics::PixelBufferRef> rgbs, alphas;
          for (std::size_t i = 0; i < samples.size(); ++i)
            (i < colorCount ? rgbs : alphas).push_back(samples[i]->imageBuffer);
          auto announced = step.lock();
          SharedTurns shared{table.get(), announced.get(), {}};
          for (std::size_t sample : turnedSamples)
            if (sample < samples.size()) shared.times.push_back(samples[sample]->presentationTime);
          // A frame takes a set of mergers no other frame is using, a new one when all are
          // busy; every set puts the same faces into the same photo.
          std::unique_ptr<Mergers> mergers = idle->take();
          if (!mergers) mergers = std::make_unique<Mergers>(self->makeMergers());
          auto frame = self->composeCompoundFrame(*mergers, rgbs, alphas,
                                                  announced ? &shared : nullptr, reaches.get());
          idle->giveBack(std::move(mergers));
          return frame;
        },
        {"finished✅", "FullBodyDynamicOperation"}, framesComposedAtOnce(n), std::move(read));
  }
}

}  // namespace compositing
