#include "compositing/FaceLayer.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>

#include "face/ModelWrapper.h"
#include "foundation/ImageUtils.h"
#include "foundation/PlaneGeometry.h"
#include "platform/graphics/ImageContext.h"

namespace compositing {

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kLargestSide = 16384;

bool sameSize(const imaging::Buffer& a, const imaging::Buffer& b) {
  return a.width == b.width && a.height == b.height;
}

}  // namespace

imaging::Buffer regionOf(const imaging::Buffer& buffer, int x, int y, int width, int height) {
  return {static_cast<std::uint8_t*>(buffer.data) + std::size_t(y) * buffer.rowBytes +
              std::size_t(x) * 4,
          height, width, buffer.rowBytes};
}

graphics::Rect cropBox(const foundation::CropInfo& crop) {
  return foundation::rotatedBoundingRect(crop.frame, crop.rotatePoint, crop.degree);
}

graphics::Rect croppedRect(const foundation::CropInfo& crop, int width, int height) {
  graphics::Rect box = cropBox(crop);
  graphics::Rect rounded(roundHalfAway(box.minX()), roundHalfAway(box.minY()),
                         roundHalfAway(box.width()), roundHalfAway(box.height()));
  graphics::Rect clipped = rounded.intersection(graphics::Rect(0, 0, width, height));
  if (clipped.isNull()) return graphics::Rect(0, 0, 0, 0);
  return clipped;
}

std::shared_ptr<const face::PhotoDetailLayer> photoDetail(const imaging::Buffer& photo,
                                                          const foundation::CropInfo& crop) {
  const auto size = faceSize(crop);
  if (!photo.data || !size) return nullptr;
  // The detail goes where the face is: the crop's hair, neck and shoulders keep what the models
  // drew. The face's part of the crop is turned with it.
  const graphics::Rect part = foundation::CropInfo::faceWithinFrame();
  const graphics::Rect& frame = crop.frame;
  const graphics::Rect face(frame.minX() + part.minX() * frame.width(),
                            frame.minY() + part.minY() * frame.height(),
                            part.width() * frame.width(), part.height() * frame.height());
  const graphics::Rect turnedBound =
      foundation::rotatedBoundingRect(face, crop.rotatePoint, crop.degree);
  const graphics::Rect box =
      turnedBound.intersection(graphics::Rect(0, 0, photo.width, photo.height));
  if (box.isNull() || box.width() < 1 || box.height() < 1) return nullptr;
  const int x0 = int(std::floor(box.minX())), y0 = int(std::floor(box.minY()));
  const cv::Rect region(x0, y0, int(std::ceil(box.maxX())) - x0, int(std::ceil(box.maxY())) - y0);
  const cv::Mat pixels(photo.height, photo.width, CV_8UC4, photo.data, photo.rowBytes);
  // The eyes are looked for in the face's part as the crop holds it, about its middle as the
  // photo shows it turned (the middle of the turned part's bounds).
  const cv::Rect turned(int(std::lround(turnedBound.midX() - face.width() / 2)),
                        int(std::lround(turnedBound.midY() - face.height() / 2)),
                        int(std::lround(face.width())), int(std::lround(face.height())));
  auto layer = std::make_shared<const face::PhotoDetailLayer>(
      pixels, region, std::max(size->width, size->height) / face::kModelInputSide, 0,
      face::findEyes(pixels, turned, 0), face::ShutLids::kept);
  return layer->isActive() ? layer : nullptr;
}

std::shared_ptr<const face::PhotoDetailLayer> stretchedFaceDetail(const graphics::Image& picture,
                                                                  int side) {
  // Bicubically, as sharp as the picture can be enlarged, for its detail is what the frames are
  // given; the context's bitmap is in the generated pictures' BGRA order.
  auto context = graphics::ImageContext::make({double(side), double(side)}, 1, true);
  if (!context) return nullptr;
  context->setInterpolationQuality(graphics::InterpolationQuality::high);
  context->draw(picture, graphics::Rect(0, 0, side, side));
  auto drawn = context->takeBitmap();
  if (!drawn) return nullptr;
  const graphics::Rect part = foundation::CropInfo::faceWithinFrame();
  const cv::Rect region(int(part.minX() * side), int(part.minY() * side), int(part.width() * side),
                        int(part.height() * side));
  // The eyes are found on the picture as drawn: a shut lid's frames get its detail and lashes.
  auto layer = std::make_shared<const face::PhotoDetailLayer>(
      drawn->pixels(), region, double(side) / face::kModelInputSide, 3,
      face::findEyes(drawn->pixels(), region, 3));
  return layer->isActive() ? layer : nullptr;
}

std::optional<graphics::Size> faceSize(const foundation::CropInfo& crop) {
  double w = std::trunc(crop.frame.width()), h = std::trunc(crop.frame.height());
  if (!std::isfinite(w) || !std::isfinite(h) || w < 1 || h < 1 || w > kLargestSide ||
      h > kLargestSide)
    return std::nullopt;
  return graphics::Size{w, h};
}

std::optional<Overlap> overlap(int x, int y, int sourceWidth, int sourceHeight,
                               int destinationWidth, int destinationHeight) {
  long x0 = std::max<long>(0, x), y0 = std::max<long>(0, y);
  long x1 = std::min<long>(destinationWidth, long(x) + sourceWidth);
  long y1 = std::min<long>(destinationHeight, long(y) + sourceHeight);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return Overlap{int(x0), int(y0), int(x0 - x), int(y0 - y), int(x1 - x0), int(y1 - y0)};
}

imaging::Error blendAt(const imaging::Buffer& top, const imaging::Buffer& bottom, int x, int y) {
  if (!top.data || !bottom.data) return imaging::kNullPointerArgument;
  auto area = overlap(x, y, top.width, top.height, bottom.width, bottom.height);
  if (!area) return imaging::kNoError;
  auto below = regionOf(bottom, area->destinationX, area->destinationY, area->width, area->height);
  auto above = regionOf(top, area->sourceX, area->sourceY, area->width, area->height);
  return imaging::alphaBlendARGB8888(above, below, below);
}

imaging::Buffer copyOf(const imaging::Buffer& source) {
  imaging::Buffer copy;
  if (!source.data || imaging::allocate(copy, source.width, source.height, 32) != imaging::kNoError)
    return {};
  imaging::copyBuffer(source, copy, 4);
  return copy;
}

graphics::PixelBufferRef makeOwningPixelBuffer(imaging::Buffer buffer) {
  if (!buffer.data || buffer.width < 1 || buffer.height < 1) {
    std::free(buffer.data);
    return nullptr;
  }
  auto* memory = static_cast<std::uint8_t*>(buffer.data);
  auto pixels = graphics::PixelBuffer::createWithBytes(
      buffer.width, buffer.height, graphics::kPixelFormat32ARGB, memory, buffer.rowBytes,
      [](std::uint8_t* data) { std::free(data); });
  if (!pixels) std::free(memory);
  return pixels;
}

imaging::Buffer makeMaskPlane(const graphics::Image& mask, int width, int height) {
  auto context = graphics::ImageContext::make({double(width), double(height)}, 1, false,
                                              graphics::ColorSpace::deviceGray);
  if (!context) return {};
  context->draw(mask, graphics::Rect(0, 0, width, height));
  auto bitmap = context->makeBitmap();
  imaging::Buffer plane;
  if (!bitmap || imaging::initWithBitmap(plane, *bitmap, maskImageFormat) != imaging::kNoError)
    return {};
  return plane;
}

imaging::Buffer makeARGBBuffer(const graphics::Image& image, int width, int height) {
  auto context = graphics::ImageContext::make({double(width), double(height)}, 1, false);
  if (!context) return {};
  context->draw(image, graphics::Rect(0, 0, width, height));
  auto bitmap = context->makeBitmap();
  imaging::Buffer buffer;
  if (!bitmap || imaging::initWithBitmap(buffer, *bitmap, argbImageFormat) != imaging::kNoError)
    return {};
  return buffer;
}

namespace {

// The masks drawn for layers, by mask and size, while a layer holds them. The mergers that
// compose one face's frames side by side each have a layer, and each would draw the same mask
// at the same size (some 20 ms for the face of a whole portrait): the first draws it, the
// others wait for it and share it.
class SharedMaskPlanes {
 public:
  static SharedMaskPlanes& instance() {
    // Never destroyed: workers may still ask while the program's statics go.
    static auto* planes = new SharedMaskPlanes();
    return *planes;
  }

  std::shared_ptr<const imaging::Buffer> planeOf(const graphics::Image& mask, int width,
                                                 int height) {
    if (!mask.cgImage()) return owned(makeMaskPlane(mask, width, height));
    std::unique_lock lock(mutex_);
    for (;;) {
      std::erase_if(planes_, [](const Plane& p) { return !p.isBeingDrawn && p.plane.expired(); });
      auto found = std::find_if(planes_.begin(), planes_.end(),
                                [&](const Plane& p) { return p.matches(mask, width, height); });
      if (found == planes_.end()) break;
      if (!found->isBeingDrawn) {
        if (auto plane = found->plane.lock()) return plane;
        planes_.erase(found);  // its last holder let it go just now
        break;
      }
      drawn_.wait(lock);
    }
    auto drawing = planes_.insert(
        planes_.end(),
        Plane{mask.cgImage(), mask.scale(), mask.imageOrientation(), width, height, {}, true});
    lock.unlock();
    std::shared_ptr<const imaging::Buffer> plane;
    try {
      plane = owned(makeMaskPlane(mask, width, height));
    } catch (...) {
      lock.lock();
      planes_.erase(drawing);
      drawn_.notify_all();
      throw;
    }
    lock.lock();
    if (plane) {
      drawing->plane = plane;
      drawing->isBeingDrawn = false;
    } else {
      planes_.erase(drawing);
    }
    drawn_.notify_all();
    return plane;
  }

 private:
  struct Plane {
    std::weak_ptr<const graphics::Bitmap> bitmap;
    double scale;
    graphics::ImageOrientation orientation;
    int width, height;
    std::weak_ptr<const imaging::Buffer> plane;
    bool isBeingDrawn = true;
    bool matches(const graphics::Image& mask, int w, int h) const {
      auto held = bitmap.lock();
      return held && held == mask.cgImage() && scale == mask.scale() &&
             orientation == mask.imageOrientation() && width == w && height == h;
    }
  };
  static std::shared_ptr<const imaging::Buffer> owned(imaging::Buffer plane) {
    if (!plane.data) return nullptr;
    return std::shared_ptr<const imaging::Buffer>(new imaging::Buffer(plane),
                                                  [](const imaging::Buffer* p) {
                                                    auto released = *p;
                                                    imaging::release(released);
                                                    delete p;
                                                  });
  }
  std::mutex mutex_;
  std::condition_variable drawn_;
  std::list<Plane> planes_;  // a plane being drawn keeps its place while the lock is let go
};

std::shared_ptr<const imaging::Buffer> sharedMaskPlane(const graphics::Image& mask, int width,
                                                       int height) {
  return SharedMaskPlanes::instance().planeOf(mask, width, height);
}

}  // namespace

FaceLayer::FaceLayer(foundation::CropInfo crop, graphics::Image mask)
    : crop_(crop), mask_(std::move(mask)) {
  // Single precision, as the turn has always been computed.
  radians_ = double(float(-crop_.degree * kPi / 180));
  graphics::Rect box = cropBox(crop_);
  auto clampSide = [](double side) {
    if (!std::isfinite(side)) return 1;
    return int(std::clamp(roundHalfAway(side), 1.0, kLargestSide));
  };
  auto clampOrigin = [](double origin) {
    if (!std::isfinite(origin)) return 0;
    return int(std::clamp(roundHalfAway(origin), -4.0 * kLargestSide, 4.0 * kLargestSide));
  };
  boxX_ = clampOrigin(box.minX());
  boxY_ = clampOrigin(box.minY());
  boxWidth_ = clampSide(box.width());
  boxHeight_ = clampSide(box.height());
}

FaceLayer::~FaceLayer() {
  imaging::release(converted_);
  imaging::release(rotated_);
  imaging::release(turnedWithin_);
  imaging::release(reach_);
}

bool FaceLayer::convertFace(const imaging::Buffer& face) {
  masked_ = false;
  rimLowered_ = false;
  if (!face.data || face.width < 1 || face.height < 1) return false;
  if (!sameSize(converted_, face)) {
    imaging::release(converted_);
    if (imaging::allocate(converted_, face.width, face.height, 32) != imaging::kNoError)
      return false;
  }
  static const std::uint8_t identity[4] = {0, 1, 2, 3};
  return imaging::permuteChannelsARGB8888(face, converted_, identity) == imaging::kNoError;
}

bool FaceLayer::scaleFace(const imaging::Buffer& face, int width, int height) {
  masked_ = false;
  rimLowered_ = false;
  if (!face.data || face.width < 1 || face.height < 1 || width < 1 || height < 1) return false;
  if (converted_.width != width || converted_.height != height) {
    imaging::release(converted_);
    if (imaging::allocate(converted_, width, height, 32) != imaging::kNoError) return false;
  }
  return imaging::scaleARGB8888(face, converted_) == imaging::kNoError;
}

bool FaceLayer::prepareMask(int width, int height) {
  if (maskPlane_ && maskPlane_->width == width && maskPlane_->height == height) return true;
  maskPlane_ = sharedMaskPlane(mask_, width, height);
  return maskPlane_ != nullptr;
}

void FaceLayer::applyMask() {
  if (!converted_.data) return;
  // The mask is drawn at the face frame's own pixel size, so each mask pixel meets its face
  // pixel even where the crop's exact size has a fraction.
  if (!maskPlane_ || !sameSize(*maskPlane_, converted_)) {
    maskPlane_ = sharedMaskPlane(mask_, converted_.width, converted_.height);
    if (!maskPlane_) return;
  }
  masked_ = imaging::overwriteChannelsARGB8888(*maskPlane_, converted_, converted_, 8) ==
            imaging::kNoError;
  rimLowered_ = false;
}

bool FaceLayer::rotateFace() {
  if (!converted_.data) return false;
  if (rotated_.width != boxWidth_ || rotated_.height != boxHeight_) {
    imaging::release(rotated_);
    if (imaging::allocate(rotated_, boxWidth_, boxHeight_, 32) != imaging::kNoError) return false;
  }
  static const std::uint8_t transparent[4] = {0, 0, 0, 0};
  return imaging::rotateARGB8888(converted_, rotated_, radians_, transparent) == imaging::kNoError;
}

void FaceLayer::lowerMaskRim(const std::vector<float>& drop) {
  const imaging::Buffer& face = converted_;
  const imaging::Buffer* plane = maskPlane_.get();
  if (!masked_ || !face.data || !plane || plane->width != face.width ||
      plane->height != face.height || int(drop.size()) != face.width)
    return;
  const int W = face.width, H = face.height;
  auto maskAt = [&](int x, int y) {
    return static_cast<const std::uint8_t*>(
        plane->data)[std::size_t(y) * plane->rowBytes + std::size_t(x)];
  };
  if (rimPlane_ != plane->data || int(rimStart_.size()) != W || rimHeight_ != H) {
    rimPlane_ = plane->data;
    rimHeight_ = H;
    rimStart_.assign(std::size_t(W), -1);
    rimEnd_.assign(std::size_t(W), -1);
    for (int x = 0; x < W; ++x) {
      int start = H / 2;
      if (maskAt(x, start) != 255) continue;
      while (start < H && maskAt(x, start) == 255) ++start;
      int end = start;
      while (end < H && maskAt(x, end) > 0) ++end;
      rimStart_[std::size_t(x)] = start;
      rimEnd_[std::size_t(x)] = end;
    }
  }
  for (int x = 0; x < W; ++x) {
    const float down = drop[std::size_t(x)];
    const int start = rimStart_[std::size_t(x)], end = rimEnd_[std::size_t(x)];
    if (!(down > 0.5f) || start < 0) continue;
    const int fade = std::max(1, end - start);
    // The fade, moved down, from `top` to `bottom`; squeezed above the face's last row.
    double top = start + down, bottom = std::min<double>(end + down, H - 1);
    if (bottom - top < fade / 3.0) top = bottom - fade / 3.0;
    if (top <= start) continue;
    const double step = fade / std::max(1e-6, bottom - top);
    for (int y = start; y < H && y <= bottom; ++y) {
      std::uint8_t level = 255;
      if (y >= top) level = maskAt(x, std::min(H - 1, int(start + (y - top) * step)));
      auto* alpha = static_cast<std::uint8_t*>(face.data) + std::size_t(y) * face.rowBytes +
                    std::size_t(x) * 4;
      *alpha = std::max(*alpha, level);
    }
    rimLowered_ = true;
  }
}

const imaging::Buffer* FaceLayer::reachPlane() {
  const imaging::Buffer* plane = maskPlane_.get();
  if (!plane || int(rimStart_.size()) != plane->width) return plane;
  if (reachFor_ == plane && reach_.data) return &reach_;
  imaging::release(reach_);
  reachFor_ = nullptr;
  if (imaging::allocate(reach_, plane->width, plane->height, 8) != imaging::kNoError) return plane;
  imaging::copyBuffer(*plane, reach_, 1);
  for (int x = 0; x < plane->width; ++x)
    for (int y = std::max(0, rimStart_[std::size_t(x)]);
         rimStart_[std::size_t(x)] >= 0 && y < plane->height; ++y)
      static_cast<std::uint8_t*>(reach_.data)[std::size_t(y) * reach_.rowBytes + std::size_t(x)] =
          255;
  reachFor_ = plane;
  return &reach_;
}

bool FaceLayer::rotateFaceParts(const std::vector<imaging::Part>& parts) {
  if (!converted_.data) return false;
  // Where the mask is 0 the turn is clear: those pixels stay as they were made, clear. A mask
  // whose rim was lowered covers everything below its rim's old start, with a map of its own.
  const bool reach = masked_ && rimLowered_;
  const imaging::Buffer* coverage = !masked_ ? nullptr : reach ? reachPlane() : maskPlane_.get();
  Turn& turn = reach ? reachTurn_ : turn_;
  bool cleared = reach != lastTurnReached_ || turnedElsewhere_;
  lastTurnReached_ = reach;
  turnedElsewhere_ = false;
  if (rotated_.width != boxWidth_ || rotated_.height != boxHeight_) {
    imaging::release(rotated_);
    if (imaging::allocate(rotated_, boxWidth_, boxHeight_, 32) != imaging::kNoError) return false;
    cleared = true;
  }
  if (turn.width != converted_.width || turn.height != converted_.height || turn.parts != parts ||
      turn.masked != masked_ || turn.coverage != coverage) {
    // The pivot and target of rotateFace: the face's centre onto the box's.
    turn.map = imaging::TurnMap(radians_, {converted_.width / 2.0, converted_.height / 2.0},
                                {boxWidth_ / 2.0, boxHeight_ / 2.0}, boxWidth_, boxHeight_, parts,
                                coverage);
    turn.width = converted_.width;
    turn.height = converted_.height;
    turn.parts = parts;
    turn.masked = masked_;
    turn.coverage = coverage;
    cleared = true;
  }
  if (cleared) {
    for (int y = 0; y < rotated_.height; ++y)
      std::memset(static_cast<std::uint8_t*>(rotated_.data) + std::size_t(y) * rotated_.rowBytes, 0,
                  std::size_t(rotated_.width) * 4);
  }
  static const std::uint8_t transparent[4] = {0, 0, 0, 0};
  return turn.map.apply(converted_, rotated_, transparent) == imaging::kNoError;
}

bool FaceLayer::setTurnedFace(const imaging::Buffer& turned) {
  if (!turned.data || turned.width != boxWidth_ || turned.height != boxHeight_) return false;
  if (rotated_.width != boxWidth_ || rotated_.height != boxHeight_) {
    imaging::release(rotated_);
    if (imaging::allocate(rotated_, boxWidth_, boxHeight_, 32) != imaging::kNoError) return false;
  }
  // What lies outside the pixels a turn of this layer writes is the other turn's: the next turn
  // here clears it first.
  turnedElsewhere_ = true;
  return imaging::copyBuffer(turned, rotated_, 4) == imaging::kNoError;
}

imaging::Error FaceLayer::blendOnto(const imaging::Buffer& background, int originX, int originY) {
  if (!rotated_.data) return imaging::kNullPointerArgument;
  return blendAt(rotated_, background, boxX_ - originX, boxY_ - originY);
}

bool FaceLayer::rotateFaceWithin(int width, int height) {
  turnedPart_ = {};
  if (!converted_.data) return false;
  auto part = overlap(boxX_, boxY_, boxWidth_, boxHeight_, width, height);
  if (!part) return false;
  if (turnedWithin_.width != part->width || turnedWithin_.height != part->height) {
    imaging::release(turnedWithin_);
    if (imaging::allocate(turnedWithin_, part->width, part->height, 32) != imaging::kNoError)
      return false;
  }
  // rotateFace maps the face's centre onto the box's; the part starts (sourceX, sourceY) into it.
  static const std::uint8_t transparent[4] = {0, 0, 0, 0};
  const graphics::Point pivot{converted_.width / 2.0, converted_.height / 2.0};
  const graphics::Point target{boxWidth_ / 2.0 - part->sourceX, boxHeight_ / 2.0 - part->sourceY};
  if (imaging::rotateAboutPointARGB8888(converted_, turnedWithin_, radians_, pivot, target,
                                        transparent) != imaging::kNoError)
    return false;
  turnedPart_ = *part;
  return true;
}

imaging::Error FaceLayer::blendWithin(const imaging::Buffer& background,
                                      const imaging::Buffer& destination) {
  const Overlap& part = turnedPart_;
  if (!turnedWithin_.data || part.width < 1 || !background.data || !destination.data)
    return imaging::kNullPointerArgument;
  if (background.width != destination.width || background.height != destination.height ||
      part.destinationX + part.width > background.width ||
      part.destinationY + part.height > background.height)
    return imaging::kBufferSizeMismatch;
  return imaging::alphaBlendARGB8888(
      turnedWithin_,
      regionOf(background, part.destinationX, part.destinationY, part.width, part.height),
      regionOf(destination, part.destinationX, part.destinationY, part.width, part.height));
}

imaging::Error FaceLayer::compose(const imaging::Buffer& face, const imaging::Buffer& background,
                                  int originX, int originY) {
  if (!convertFace(face)) return imaging::kNullPointerArgument;
  applyMask();
  if (!rotateFace()) return imaging::kMemoryAllocationError;
  return blendOnto(background, originX, originY);
}

}  // namespace compositing
