#include "compositing/CompoundMergers.h"

#include <opencv2/core.hpp>

#include "foundation/Fatal.h"
#include "foundation/PixelBufferUtils.h"
#include "foundation/Print.h"

namespace compositing {

namespace {
void printBlendError(imaging::Error error, const imaging::Buffer& top,
                     const imaging::Buffer& bottom) {
  std::string line = "AccelerateStaticCompound error ";
  line += foundation::describeVImageError(error);
  for (const auto* buffer : {&top, &bottom}) {
    line += " (";
    line += std::to_string(buffer->width);
    line += 'x';
    line += std::to_string(buffer->height);
    line += ')';
  }
  foundation::printLine(line);
}
}  // namespace

AccelerateStaticCompoundFullBodyMerger::AccelerateStaticCompoundFullBodyMerger(
    graphics::BitmapRef background, std::vector<foundation::CropInfo> cropInfos,
    const graphics::Image& mask)
    : backgroundCGImage_(std::move(background)), cropInfos_(std::move(cropInfos)) {
  int width = backgroundCGImage_ ? backgroundCGImage_->width() : 0;
  int height = backgroundCGImage_ ? backgroundCGImage_->height() : 0;
  for (const auto& crop : cropInfos_) {
    croppedRects_.push_back(croppedRect(crop, width, height));
    layers_.push_back(std::make_unique<FaceLayer>(crop, mask));
  }
}

AccelerateStaticCompoundFullBodyMerger::~AccelerateStaticCompoundFullBodyMerger() {
  foundation::printLine("deinit AccelerateStaticCompoundFullBodyMerger");
  imaging::release(backgroundBuffer_);
}

void AccelerateStaticCompoundFullBodyMerger::prepareBuffers() {
  imaging::release(backgroundBuffer_);
  if (!backgroundCGImage_ || imaging::initWithBitmap(backgroundBuffer_, *backgroundCGImage_,
                                                     argbImageFormat) != imaging::kNoError)
    foundation::fatal("AccelerateStaticCompoundFullBodyMerger: the background cannot be converted");
}

graphics::PixelBufferRef AccelerateStaticCompoundFullBodyMerger::merge(
    const std::vector<graphics::PixelBufferRef>& faces) {
  if (!backgroundBuffer_.data)
    foundation::fatal("AccelerateStaticCompoundFullBodyMerger: not prepared");
  if (faces.size() != layers_.size()) return nullptr;
  for (const auto& face : faces) {
    if (!face || !face->baseAddress()) return nullptr;
  }
  // Converting, masking and turning touch only each face's own buffers: done side by side;
  // the blends then go in face order, later faces over earlier ones.
  std::vector<char> ready(layers_.size(), 0);
  cv::parallel_for_(cv::Range(0, int(layers_.size())), [&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) {
      auto& layer = *layers_[std::size_t(i)];
      if (!layer.convertFace(imaging::view(*faces[std::size_t(i)]))) continue;
      layer.applyMask();
      ready[std::size_t(i)] = layer.rotateFace();
    }
  });
  return mergePrepared(ready);
}

graphics::PixelBufferRef AccelerateStaticCompoundFullBodyMerger::mergePrepared(
    const std::vector<char>& ready) {
  if (!backgroundBuffer_.data)
    foundation::fatal("AccelerateStaticCompoundFullBodyMerger: not prepared");
  if (ready.size() != layers_.size()) return nullptr;
  imaging::Buffer copy = copyOf(backgroundBuffer_);
  if (!copy.data) foundation::fatal("AccelerateStaticCompoundFullBodyMerger: out of memory");
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    if (!ready[i]) continue;
    if (auto error = layers_[i]->blendOnto(copy); error != imaging::kNoError)
      printBlendError(error, layers_[i]->rotatedFace(), copy);
  }
  return makeOwningPixelBuffer(copy);
}

AccelerateDynamicCompoundFullBodyMerger::AccelerateDynamicCompoundFullBodyMerger(
    const std::vector<foundation::CropInfo>& cropInfos, int width, int height) {
  for (const auto& crop : cropInfos) croppedRects_.push_back(croppedRect(crop, width, height));
}

AccelerateDynamicCompoundFullBodyMerger::~AccelerateDynamicCompoundFullBodyMerger() {
  foundation::printLine("deinit AccelerateDynamicCompoundFullBodyMerger");
}

graphics::PixelBufferRef AccelerateDynamicCompoundFullBodyMerger::merge(
    const std::vector<graphics::PixelBufferRef>& pictures, graphics::PixelBuffer& frame) {
  if (!frame.baseAddress()) return nullptr;
  imaging::Buffer copy = copyOf(imaging::view(frame));
  if (!copy.data) foundation::fatal("AccelerateDynamicCompoundFullBodyMerger: out of memory");
  auto result = makeOwningPixelBuffer(copy);
  if (!result || !mergeInPlace(pictures, *result)) return nullptr;
  return result;
}

bool AccelerateDynamicCompoundFullBodyMerger::mergeInPlace(
    const std::vector<graphics::PixelBufferRef>& pictures, graphics::PixelBuffer& frame) {
  if (!frame.baseAddress()) return false;
  for (const auto& picture : pictures) {
    if (!picture || !picture->baseAddress()) return false;
  }
  if (pictures.size() != croppedRects_.size()) return true;
  imaging::Buffer bottom = imaging::view(frame);
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    auto& rect = croppedRects_[i];
    // The region takes its picture's size and keeps it for later frames.
    rect.size = {double(pictures[i]->width()), double(pictures[i]->height())};
    auto top = imaging::view(*pictures[i]);
    if (auto error = blendAt(top, bottom, int(rect.minX()), int(rect.minY()));
        error != imaging::kNoError)
      printBlendError(error, top, bottom);
  }
  return true;
}

}  // namespace compositing
