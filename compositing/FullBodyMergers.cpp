#include "compositing/FullBodyMergers.h"

#include <cstdlib>
#include <new>

#include "foundation/Fatal.h"
#include "foundation/Print.h"

namespace compositing {

AccelerateStaticFullBodyMerger::AccelerateStaticFullBodyMerger(graphics::BitmapRef background,
                                                               const graphics::Image& mask,
                                                               foundation::CropInfo cropInfo)
    : backgroundCGImage_(std::move(background)), layer_(cropInfo, mask) {
  int width = backgroundCGImage_ ? backgroundCGImage_->width() : 0;
  int height = backgroundCGImage_ ? backgroundCGImage_->height() : 0;
  croppedRect_ = compositing::croppedRect(cropInfo, width, height);
}

AccelerateStaticFullBodyMerger::~AccelerateStaticFullBodyMerger() {
  foundation::printLine("deinit AccelerateStaticFullBodyMerger");
  imaging::release(backgroundBuffer_);
}

void AccelerateStaticFullBodyMerger::prepareBuffers() {
  imaging::release(backgroundBuffer_);
  if (!backgroundCGImage_ || imaging::initWithBitmap(backgroundBuffer_, *backgroundCGImage_,
                                                     argbImageFormat) != imaging::kNoError)
    foundation::fatal("AccelerateStaticFullBodyMerger: the background cannot be converted");
  prepared_ = true;
}

void AccelerateStaticFullBodyMerger::prepareBuffersLike(
    const AccelerateStaticFullBodyMerger& prepared) {
  imaging::release(backgroundBuffer_);
  prepared_ = prepared.prepared_;
}

std::shared_ptr<AccelerateStaticFullBodyMerger> AccelerateStaticFullBodyMerger::madeLike(
    const AccelerateStaticFullBodyMerger& prepared, const graphics::Image& mask) {
  auto merger =
      std::make_shared<AccelerateStaticFullBodyMerger>(nullptr, mask, prepared.cropInfo());
  merger->croppedRect_ = prepared.croppedRect_;
  merger->prepareBuffersLike(prepared);
  return merger;
}

imaging::Buffer AccelerateStaticFullBodyMerger::handOverPhoto() {
  imaging::Buffer photo = backgroundBuffer_;
  backgroundBuffer_ = {};
  backgroundCGImage_.reset();
  return photo;
}

graphics::PixelBufferRef AccelerateStaticFullBodyMerger::merge(graphics::PixelBuffer& face) {
  if (!backgroundBuffer_.data) foundation::fatal("AccelerateStaticFullBodyMerger: not prepared");
  if (!face.baseAddress()) return nullptr;
  imaging::Buffer copy = copyOf(backgroundBuffer_);
  if (!copy.data) foundation::fatal("AccelerateStaticFullBodyMerger: out of memory");
  layer_.compose(imaging::view(face), copy);
  return makeOwningPixelBuffer(copy);
}

graphics::PixelBufferRef AccelerateStaticFullBodyMerger::mergeScaled(
    const graphics::PixelBuffer& face, int width, int height, PhotoFrames& frames,
    const face::PhotoDetailLayer* detail, const std::vector<float>* chinDrop,
    const face::EyesShut& shut) {
  if (!prepared_) foundation::fatal("AccelerateStaticFullBodyMerger: not prepared");
  if (!face.baseAddress()) return nullptr;
  auto source = imaging::view(const_cast<graphics::PixelBuffer&>(face));
  if (!layer_.scaleFace(source, width, height)) return nullptr;
  layer_.applyMask();
  if (chinDrop) layer_.lowerMaskRim(*chinDrop);
  imaging::Buffer frame = frames.take();
  if (!frame.data) foundation::fatal("AccelerateStaticFullBodyMerger: out of memory");
  const auto& photo = frames.photo();
  // Where nothing is turned (the face outside the photo, or no memory to turn it) the frame's
  // face region goes back to the photo.
  if (!layer_.rotateFaceWithin(photo.width, photo.height) ||
      layer_.blendWithin(photo, frame) != imaging::kNoError) {
    auto region = croppedRect_;
    if (region.width() > 0 && region.height() > 0) {
      const int x = int(region.minX()), y = int(region.minY());
      const int w = int(region.width()), h = int(region.height());
      imaging::copyBuffer(regionOf(photo, x, y, w, h), regionOf(frame, x, y, w, h), 4);
    }
  } else if (detail) {
    cv::Mat pixels(frame.height, frame.width, CV_8UC4, frame.data, frame.rowBytes);
    detail->apply(pixels, shut);
  }
  return frames.picture(frame);
}

std::shared_ptr<PhotoFrames> PhotoFrames::make(const imaging::Buffer& photo) {
  std::shared_ptr<PhotoFrames> frames(new PhotoFrames());
  frames->photo_ = copyOf(photo);
  if (!frames->photo_.data) return nullptr;
  return frames;
}

std::shared_ptr<PhotoFrames> PhotoFrames::adopting(imaging::Buffer photo) {
  if (!photo.data) return nullptr;
  std::shared_ptr<PhotoFrames> frames(new (std::nothrow) PhotoFrames());
  if (!frames) {
    imaging::release(photo);
    return nullptr;
  }
  frames->photo_ = photo;
  return frames;
}

PhotoFrames::~PhotoFrames() {
  for (auto* memory : idle_) std::free(memory);
  imaging::release(photo_);
}

imaging::Buffer PhotoFrames::take() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto* memory = idle_.back();
      idle_.pop_back();
      return {memory, photo_.height, photo_.width, photo_.rowBytes};
    }
  }
  return copyOf(photo_);
}

graphics::PixelBufferRef PhotoFrames::picture(imaging::Buffer frame) {
  if (!frame.data || frame.width != photo_.width || frame.height != photo_.height ||
      frame.rowBytes != photo_.rowBytes) {
    std::free(frame.data);
    return nullptr;
  }
  auto* memory = static_cast<std::uint8_t*>(frame.data);
  std::weak_ptr<PhotoFrames> owner = weak_from_this();
  auto pixels = graphics::PixelBuffer::createWithBytes(frame.width, frame.height,
                                                       graphics::kPixelFormat32ARGB, memory,
                                                       frame.rowBytes, [owner](std::uint8_t* data) {
                                                         if (auto frames = owner.lock())
                                                           frames->giveBack(data);
                                                         else
                                                           std::free(data);
                                                       });
  if (!pixels) giveBack(memory);
  return pixels;
}

void PhotoFrames::giveBack(std::uint8_t* memory) {
  // A few frames are enough for the pictures under way at once; more go back to the system.
  constexpr std::size_t kMostIdle = 8;
  {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMostIdle) {
      idle_.push_back(memory);
      return;
    }
  }
  std::free(memory);
}

AccelerateDynamicFullBodyMerger::AccelerateDynamicFullBodyMerger(const graphics::Image& mask,
                                                                 foundation::CropInfo cropInfo,
                                                                 int width, int height)
    : layer_(cropInfo, mask),
      croppedRect_(compositing::croppedRect(cropInfo, width, height)),
      mainViewRoi_(cropInfo.frame) {}

AccelerateDynamicFullBodyMerger::~AccelerateDynamicFullBodyMerger() {
  foundation::printLine("deinit AccelerateDynamicFullBodyMerger");
}

graphics::PixelBufferRef AccelerateDynamicFullBodyMerger::merge(graphics::PixelBuffer& face,
                                                                graphics::PixelBuffer& background) {
  if (!background.baseAddress() || !face.baseAddress()) return nullptr;
  imaging::Buffer copy = copyOf(imaging::view(background));
  if (!copy.data) foundation::fatal("AccelerateDynamicFullBodyMerger: out of memory");
  layer_.compose(imaging::view(face), copy);
  return makeOwningPixelBuffer(copy);
}

}  // namespace compositing
