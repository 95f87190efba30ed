#pragma once
// Lays one overlay image, with its own alpha, over a stream of frames of one size. The overlay is
// fetched once (on the first merge) and converted to ARGB; each frame is turned into ARGB order in
// a work buffer and the overlay blended over it. The returned frame shares the work buffer, but
// the buffer is reused only once nobody holds the previous frame: a frame still held by a writer
// is never overwritten (the next merge then works in fresh memory).

#include <functional>
#include <memory>
#include <optional>

#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/PixelBuffer.h"
#include "platform/imaging/Imaging.h"

namespace compositing {

class ImageMerger {
 public:
  enum class InputFormat { argb, bgra };

  using ImageCompletion = std::function<imaging::Buffer()>;
  ImageMerger(ImageCompletion imageCompletion, bool isOnTop = true,
              bool shoulFreeWatermarkBuffer = true);
  ~ImageMerger();
  ImageMerger(const ImageMerger&) = delete;
  ImageMerger& operator=(const ImageMerger&) = delete;

  // A new ARGB buffer holding the image (release() it); ends the program when it cannot be made.
  static imaging::Buffer makeOverlayBuffer(const graphics::Bitmap& image);
  // A merger whose overlay is `image` (converted on the first merge).
  static std::shared_ptr<ImageMerger> make(graphics::BitmapRef image);

  // Requires: the frame locked (read-only is enough), 4 bytes a pixel in `format` order.
  // Ensures: a new ARGB pixel buffer with the overlay blended over the frame, or nullptr when
  // the frame has no pixels. The overlay is placed at the top-left corner; where sizes differ
  // only the overlap is blended.
  graphics::PixelBufferRef merge(graphics::PixelBuffer& frame, InputFormat format);

  InputFormat inputFormat() const { return inputFormat_; }
  bool isOnTop() const { return isOnTop_; }

 private:
  struct Memory;
  ImageCompletion imageCompletion_;
  std::optional<imaging::Buffer> watermarkBuffer_;
  std::shared_ptr<Memory> work_;
  InputFormat inputFormat_ = InputFormat::argb;
  bool isOnTop_ = true;
  bool shoulFreeWatermarkBuffer_ = true;
};

// A merger over a transparent canvas of `size`: merging only turns frames into ARGB.
std::shared_ptr<ImageMerger> makeWatermarkMerger(graphics::Size size);

}  // namespace compositing
