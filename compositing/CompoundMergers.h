#pragma once
// The mergers of a film with several faces: AccelerateStaticCompoundFullBodyMerger puts every
// face into a fresh copy of the photo in face order (the base frame); and
// AccelerateDynamicCompoundFullBodyMerger pastes finished region pictures over a frame with the
// pictures' own alpha. Both return new frames that own their memory.

#include <memory>
#include <vector>

#include "compositing/FaceLayer.h"
#include "foundation/CropInfo.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/PixelBuffer.h"

namespace compositing {

class AccelerateStaticCompoundFullBodyMerger {
 public:
  // `cropInfos` in the background's pixels, in face order.
  AccelerateStaticCompoundFullBodyMerger(graphics::BitmapRef background,
                                         std::vector<foundation::CropInfo> cropInfos,
                                         const graphics::Image& mask);
  ~AccelerateStaticCompoundFullBodyMerger();

  // Converts the background; ends the program when it cannot.
  void prepareBuffers();
  // Requires: one locked ARGB face frame per crop, in order (each at faceSize of its crop).
  // Ensures: the background with every face blended in, later faces over earlier ones; nullptr
  // when the count differs or a frame has no pixels.
  graphics::PixelBufferRef merge(const std::vector<graphics::PixelBufferRef>& faces);
  // The background with the faces whose layers hold a turned face (ready[i] set) blended in, in
  // face order: the second half of merge, for a caller that prepares the layers itself.
  graphics::PixelBufferRef mergePrepared(const std::vector<char>& ready);

  const std::vector<graphics::Rect>& croppedRects() const { return croppedRects_; }
  const imaging::Buffer& backgroundBuffer() const { return backgroundBuffer_; }
  // Face i's buffers as the last merge left them (its turned face in particular).
  const FaceLayer& layer(std::size_t i) const { return *layers_.at(i); }
  FaceLayer& layer(std::size_t i) { return *layers_.at(i); }

 private:
  graphics::BitmapRef backgroundCGImage_;
  std::vector<foundation::CropInfo> cropInfos_;
  std::vector<std::unique_ptr<FaceLayer>> layers_;
  std::vector<graphics::Rect> croppedRects_;
  imaging::Buffer backgroundBuffer_;
};

class AccelerateDynamicCompoundFullBodyMerger {
 public:
  // `cropInfos` the regions in frame pixels (width x height), in region order.
  AccelerateDynamicCompoundFullBodyMerger(const std::vector<foundation::CropInfo>& cropInfos,
                                          int width, int height);
  ~AccelerateDynamicCompoundFullBodyMerger();

  // Requires: the frame and the pictures locked, ARGB. Each picture goes to its region's origin
  // at its own size (clipped to the frame). Ensures: a copy of the frame with the pictures
  // blended in; the plain copy when the number of pictures is not the number of regions;
  // nullptr when the frame or a picture has no pixels.
  graphics::PixelBufferRef merge(const std::vector<graphics::PixelBufferRef>& pictures,
                                 graphics::PixelBuffer& frame);
  // The same blended straight into `frame` (for a frame nobody else holds); false when the
  // frame or a picture has no pixels.
  bool mergeInPlace(const std::vector<graphics::PixelBufferRef>& pictures,
                    graphics::PixelBuffer& frame);

  const std::vector<graphics::Rect>& croppedRects() const { return croppedRects_; }

 private:
  std::vector<graphics::Rect> croppedRects_;
};

}  // namespace compositing
