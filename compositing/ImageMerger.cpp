#include "compositing/ImageMerger.h"

#include <cstdlib>

#include "compositing/FaceLayer.h"
#include "foundation/Fatal.h"
#include "foundation/Print.h"
#include "platform/graphics/ImageContext.h"

namespace compositing {

struct ImageMerger::Memory {
  imaging::Buffer buffer;
  ~Memory() { imaging::release(buffer); }
};

ImageMerger::ImageMerger(ImageCompletion imageCompletion, bool isOnTop,
                         bool shoulFreeWatermarkBuffer)
    : imageCompletion_(std::move(imageCompletion)),
      isOnTop_(isOnTop),
      shoulFreeWatermarkBuffer_(shoulFreeWatermarkBuffer) {}

ImageMerger::~ImageMerger() {
  foundation::printLine("deinit ImageMerger");
  // The overlay is always ours, whatever the flag says.
  if (watermarkBuffer_) imaging::release(*watermarkBuffer_);
}

imaging::Buffer ImageMerger::makeOverlayBuffer(const graphics::Bitmap& image) {
  imaging::Buffer buffer;
  if (imaging::initWithBitmap(buffer, image, argbImageFormat) != imaging::kNoError)
    foundation::fatal("ImageMerger: the overlay cannot be converted");
  return buffer;
}

std::shared_ptr<ImageMerger> ImageMerger::make(graphics::BitmapRef image) {
  if (!image) return nullptr;
  return std::make_shared<ImageMerger>([image] { return makeOverlayBuffer(*image); }, true, true);
}

graphics::PixelBufferRef ImageMerger::merge(graphics::PixelBuffer& frame, InputFormat format) {
  if (!watermarkBuffer_ && imageCompletion_) watermarkBuffer_ = imageCompletion_();
  inputFormat_ = format;
  if (!frame.baseAddress() || graphics::bytesPerPixel(frame.pixelFormat()) != 4) return nullptr;
  imaging::Buffer source = imaging::view(frame);

  // Reuse the work memory unless a frame made from it is still alive somewhere.
  if (!work_ || work_.use_count() > 1 || work_->buffer.width != source.width ||
      work_->buffer.height != source.height) {
    auto memory = std::make_shared<Memory>();
    if (imaging::allocate(memory->buffer, source.width, source.height, 32) != imaging::kNoError)
      foundation::fatal("ImageMerger: out of memory");
    work_ = memory;
  }
  static const std::uint8_t argb[4] = {0, 1, 2, 3};
  static const std::uint8_t bgra[4] = {3, 2, 1, 0};
  imaging::permuteChannelsARGB8888(source, work_->buffer,
                                   format == InputFormat::argb ? argb : bgra);
  if (watermarkBuffer_ && watermarkBuffer_->data) blendAt(*watermarkBuffer_, work_->buffer, 0, 0);

  auto keep = work_;
  return graphics::PixelBuffer::createWithBytes(
      work_->buffer.width, work_->buffer.height, graphics::kPixelFormat32ARGB,
      static_cast<std::uint8_t*>(work_->buffer.data), work_->buffer.rowBytes,
      [keep](std::uint8_t*) mutable { keep.reset(); });
}

std::shared_ptr<ImageMerger> makeWatermarkMerger(graphics::Size size) {
  auto context = graphics::ImageContext::make(size, 1, false);
  if (!context) return nullptr;
  return ImageMerger::make(context->makeBitmap());
}

}  // namespace compositing
