#pragma once
// One animated face back into a picture: over a still photo (AccelerateStaticFullBodyMerger) or
// over a background frame that arrives with every face frame (AccelerateDynamicFullBodyMerger).
// Each merge returns a new 32-bit ARGB frame that owns its memory, so a frame already handed to
// a writer is never overwritten by the next merge.

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "compositing/FaceLayer.h"
#include "face/PhotoDetailLayer.h"
#include "foundation/CropInfo.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/PixelBuffer.h"
#include "platform/imaging/Imaging.h"

namespace compositing {

// The frames of one face's pictures over one photo, recycled: a frame is the photo in every pixel
// outside the face region (what is inside is the last picture's), and its memory comes back when
// the picture made of it is released, so that a film's pictures do not each take fresh pages.
// Shared by the mergers of one photo and face; thread-safe.
class PhotoFrames : public std::enable_shared_from_this<PhotoFrames> {
 public:
  // `photo` ARGB (copied); nullptr when out of memory.
  static std::shared_ptr<PhotoFrames> make(const imaging::Buffer& photo);
  // As make, taking `photo` (made by imaging::allocate) as it is: the frames own it from then on.
  // nullptr (and `photo` released) when out of memory.
  static std::shared_ptr<PhotoFrames> adopting(imaging::Buffer photo);
  ~PhotoFrames();
  PhotoFrames(const PhotoFrames&) = delete;
  PhotoFrames& operator=(const PhotoFrames&) = delete;

  const imaging::Buffer& photo() const { return photo_; }
  // A frame of the photo's size (data nullptr when out of memory); give it to picture().
  imaging::Buffer take();
  // The frame as a 32-bit ARGB picture whose release brings the frame back.
  graphics::PixelBufferRef picture(imaging::Buffer frame);

 private:
  PhotoFrames() = default;
  void giveBack(std::uint8_t* memory);

  imaging::Buffer photo_;
  std::mutex mutex_;
  std::vector<std::uint8_t*> idle_;
};

class AccelerateStaticFullBodyMerger {
 public:
  // `background` the photo; `cropInfo` in the photo's pixels. The face region is the crop box
  // rounded and clipped to the photo.
  AccelerateStaticFullBodyMerger(graphics::BitmapRef background, const graphics::Image& mask,
                                 foundation::CropInfo cropInfo);
  ~AccelerateStaticFullBodyMerger();

  // Converts the photo; ends the program when it cannot be converted.
  void prepareBuffers();
  // As prepareBuffers for a merger of the same photo, mask and crop as `prepared` (prepared, not
  // changing meanwhile) that makes its pictures with mergeScaled only, which reads the photo of
  // its frames: it takes no photo of its own (merge() then ends the program as unprepared). (The
  // mask `prepared` drew is shared by the layers of one mask while any of them holds it.)
  void prepareBuffersLike(const AccelerateStaticFullBodyMerger& prepared);
  // A merger of `prepared`'s photo size and crop and of `mask`, prepared like it
  // (prepareBuffersLike), which holds no photo at all.
  static std::shared_ptr<AccelerateStaticFullBodyMerger> madeLike(
      const AccelerateStaticFullBodyMerger& prepared, const graphics::Image& mask);
  // Requires: prepareBuffers. Returns the converted photo, for the frames its pictures are made
  // in (PhotoFrames::adopting), and lets the photo it was given go: from then on it makes its
  // pictures with mergeScaled only, as a merger prepared like another. A film's photo is then
  // held once, not three times (the photo, its conversion and the frames' copy).
  imaging::Buffer handOverPhoto();
  // Requires: prepareBuffers; the face frame locked (ARGB). Ensures: the photo with the face in
  // it, or nullptr when the face frame has no pixels.
  graphics::PixelBufferRef merge(graphics::PixelBuffer& face);
  // Requires: prepareBuffers; the face frame locked (ARGB, any size); `frames` made of this
  // merger's photo and croppedRect. Ensures: the picture merge() gives for the face scaled to
  // width x height first, made in a frame of `frames` (the face scaled, turned only where it
  // lands in the photo, and blended over the photo straight into the frame), with `detail`'s
  // photo detail laid over it when given (a layer of `frames`' photo); nullptr when the face
  // frame has no pixels or cannot be scaled. `chinDrop`, when given (one value a column of the
  // scaled face), lowers the mask's lower rim as the layer's lowerMaskRim does. `shut`: how far
  // the face frame's eyes are shut, for the detail.
  graphics::PixelBufferRef mergeScaled(const graphics::PixelBuffer& face, int width, int height,
                                       PhotoFrames& frames,
                                       const face::PhotoDetailLayer* detail = nullptr,
                                       const std::vector<float>* chinDrop = nullptr,
                                       const face::EyesShut& shut = {});

  const graphics::Rect& croppedRect() const { return croppedRect_; }
  const foundation::CropInfo& cropInfo() const { return layer_.cropInfo(); }
  FaceLayer& layer() { return layer_; }
  const imaging::Buffer& backgroundBuffer() const { return backgroundBuffer_; }

 private:
  graphics::BitmapRef backgroundCGImage_;
  FaceLayer layer_;
  graphics::Rect croppedRect_;
  imaging::Buffer backgroundBuffer_;
  bool prepared_ = false;  // by prepareBuffers or prepareBuffersLike
};

class AccelerateDynamicFullBodyMerger {
 public:
  // `cropInfo` in pixels of the output frame (width x height).
  AccelerateDynamicFullBodyMerger(const graphics::Image& mask, foundation::CropInfo cropInfo,
                                  int width, int height);
  ~AccelerateDynamicFullBodyMerger();

  // Requires: both frames locked (ARGB). Ensures: a copy of the background with the face in it,
  // or nullptr when either frame has no pixels.
  graphics::PixelBufferRef merge(graphics::PixelBuffer& face, graphics::PixelBuffer& background);

  const graphics::Rect& croppedRect() const { return croppedRect_; }
  const graphics::Rect& mainViewRoi() const { return mainViewRoi_; }
  FaceLayer& layer() { return layer_; }

 private:
  FaceLayer layer_;
  graphics::Rect croppedRect_;
  graphics::Rect mainViewRoi_;
};

}  // namespace compositing
