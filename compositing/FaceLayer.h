#pragma once
// What every face merger does to one face frame: take the face in ARGB order into a work buffer,
// give it the head mask as alpha, turn it back by the crop's angle onto the crop box, and blend
// it over a background at the box's place. Regions are always clipped to both buffers: a box
// wholly outside the background draws nothing, and nothing is read or written outside.
//
// Rotation convention: a crop of d degrees cut the face out of the photo turned by −d in a
// clockwise-positive drawing context; the face goes back turned by −d·π/180 in the
// counter-clockwise-positive convention of platform/imaging, so the two cancel.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "face/PhotoDetailLayer.h"
#include "foundation/CropInfo.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/PixelBuffer.h"
#include "platform/imaging/Imaging.h"
#include "platform/imaging/TurnMap.h"

namespace compositing {

// 32-bit ARGB image format of converted pictures and the 8-bit gray format of mask planes.
inline constexpr const imaging::ImageFormat& argbImageFormat = imaging::kARGBImageFormat;
inline constexpr const imaging::ImageFormat& maskImageFormat = imaging::kMaskImageFormat;

// Halves away from zero, as every face region is rounded.
inline double roundHalfAway(double value) {
  return std::round(value);
}

// The crop box: the crop frame turned about the rotation point by the crop's angle.
graphics::Rect cropBox(const foundation::CropInfo& crop);
// The crop box with origin and size rounded, clipped to (0, 0, width, height) (the face region
// as an integral rectangle; empty when the box lies outside).
graphics::Rect croppedRect(const foundation::CropInfo& crop, int width, int height);
// The face size a face frame is scaled to: the crop frame's size, each side cut to whole pixels.
// nullopt for sizes that are not finite or not between 1 and 16384.
std::optional<graphics::Size> faceSize(const foundation::CropInfo& crop);

// The photo's own detail for a face put into `photo` (ARGB) at `crop` (in the photo's pixels),
// over the face's part of the crop: the models drew the crop frame at their input's size.
// The face's eyes are found in the photo: the face frames' shut lids, laid before, are kept.
// nullptr when the face is shown no larger than it was drawn, so that nothing is missing.
std::shared_ptr<const face::PhotoDetailLayer> photoDetail(const imaging::Buffer& photo,
                                                          const foundation::CropInfo& crop);

// The detail of a face picture (a face crop) for generated frames of `side` x `side` in BGRA
// order: the picture stretched over that square, as the models stretch it over their input,
// which they drew at its side; laid over the crop's face part only. nullptr when nothing is
// missing at that size or the picture is unfit.
std::shared_ptr<const face::PhotoDetailLayer> stretchedFaceDetail(const graphics::Image& picture,
                                                                  int side);

// Where a picture placed at (x, y) of `destination` pixels meets it: the overlap's origin in
// the destination, its origin in the picture and its size. nullopt when they do not meet.
struct Overlap {
  int destinationX = 0, destinationY = 0, sourceX = 0, sourceY = 0, width = 0, height = 0;
};
std::optional<Overlap> overlap(int x, int y, int sourceWidth, int sourceHeight,
                               int destinationWidth, int destinationHeight);

// Blends `top` placed at (x, y) over `bottom` (in place), clipped to both.
// Returns the imaging error, kNoError also when nothing overlaps.
imaging::Error blendAt(const imaging::Buffer& top, const imaging::Buffer& bottom, int x, int y);

// The width x height pixels of a 32-bit buffer from (x, y), which must lie inside it.
imaging::Buffer regionOf(const imaging::Buffer& buffer, int x, int y, int width, int height);
// A new 32-bit ARGB copy of `source` (system allocator); data nullptr on failure.
imaging::Buffer copyOf(const imaging::Buffer& source);
// A 32-bit ARGB pixel buffer that owns `buffer`'s memory and frees it when released; nullptr
// (and the memory freed) when the buffer does not describe memory.
graphics::PixelBufferRef makeOwningPixelBuffer(imaging::Buffer buffer);
// The mask image drawn stretched over width x height pixels as an 8-bit plane (release() it);
// data nullptr when it cannot be drawn.
imaging::Buffer makeMaskPlane(const graphics::Image& mask, int width, int height);
// The image drawn upright over width x height pixels in ARGB order (release() it).
imaging::Buffer makeARGBBuffer(const graphics::Image& image, int width, int height);

// One face's work buffers and steps; owned by one merger, used on one queue.
class FaceLayer {
 public:
  // `crop` in pixels of the background the face goes into; `mask` the head mask image.
  FaceLayer(foundation::CropInfo crop, graphics::Image mask);
  ~FaceLayer();
  FaceLayer(const FaceLayer&) = delete;
  FaceLayer& operator=(const FaceLayer&) = delete;

  const foundation::CropInfo& cropInfo() const { return crop_; }
  // The crop box's rounded origin: where the turned face's top-left pixel lands.
  int boxX() const { return boxX_; }
  int boxY() const { return boxY_; }

  // Copies the face (ARGB, any size) into the work buffer; false when it has no pixels.
  bool convertFace(const imaging::Buffer& face);
  // Scales the face (ARGB, any size) straight into the work buffer at width x height: what
  // convertFace of the face scaled to that size leaves, without the scaled copy. False when it
  // has no pixels or cannot be scaled.
  bool scaleFace(const imaging::Buffer& face, int width, int height);
  // Replaces the converted face's alpha by the mask drawn at the face's size. The layers of one
  // mask and face size share the drawn mask while any of them holds it.
  void applyMask();
  // Draws the mask for a face of width x height ahead of applyMask (or takes it from a layer of
  // the same mask that holds it); false when it cannot be drawn.
  bool prepareMask(int width, int height);
  // Turns the converted face back onto the rounded crop box, transparent where uncovered.
  bool rotateFace();
  // rotateFace over the given parts of the rounded crop box only (box pixels, clipped to it): the
  // same pixels there, except that after applyMask pixels the mask leaves clear are clear
  // (0, 0, 0, 0) rather than clear with colour; the rest of the turned face is left as it was
  // (not to be read). The turn's map is kept for the next frame while the face's size, the parts
  // and the masking stay.
  bool rotateFaceParts(const std::vector<imaging::Part>& parts);
  // The part of the rounded crop box that a width x height area at (x, y) of the frame the crop
  // is measured in covers, in box pixels (not clipped to the box).
  imaging::Part boxPart(int x, int y, int width, int height) const {
    return {x - boxX_, y - boxY_, width, height};
  }
  // Puts a face turned elsewhere, the pixels rotateFace gives for this crop, in place of turning
  // one; false when it is not the crop box's size or cannot be kept.
  bool setTurnedFace(const imaging::Buffer& turned);
  // Blends the turned face over `background`, whose top-left pixel sits at (originX, originY)
  // of the frame the crop is measured in; clipped to the background.
  imaging::Error blendOnto(const imaging::Buffer& background, int originX = 0, int originY = 0);
  // Turns the converted face back onto the part of the rounded crop box that lies inside a
  // width x height frame (the crop's own frame), transparent where uncovered: the pixels
  // rotateFace gives there, without turning the rest. False when nothing lies inside or it
  // cannot be turned.
  bool rotateFaceWithin(int width, int height);
  // Blends the face turned by rotateFaceWithin over `background` into `destination` (both of
  // the frame's size), in the part rotateFaceWithin turned; the rest of `destination` is left
  // as it is. kNullPointerArgument when rotateFaceWithin has not turned a face.
  imaging::Error blendWithin(const imaging::Buffer& background, const imaging::Buffer& destination);
  // The part of the frame rotateFaceWithin turned (empty before).
  const Overlap& turnedPart() const { return turnedPart_; }
  // After applyMask: lowers the lower rim of the converted face's mask by drop[x] pixels in
  // column x (the pixels under the rim's old place become the face's). The rim's fade moves down
  // with it and is squeezed where it would pass the face's bottom edge, never to under a third
  // of its length, so that the face still fades out inside its square. Columns with no drop
  // (under half a pixel), a drop of another width than the face's, and masks without a lower
  // rim are left as they are. rotateFaceParts then turns the face's pixels below the rim's old
  // start too.
  void lowerMaskRim(const std::vector<float>& drop);
  // All four steps.
  imaging::Error compose(const imaging::Buffer& face, const imaging::Buffer& background,
                         int originX = 0, int originY = 0);

  const imaging::Buffer& convertedFace() const { return converted_; }
  // The mask drawn at the face's size by applyMask (nullptr before), shared and only read.
  const imaging::Buffer* maskPlane() const { return maskPlane_.get(); }
  const imaging::Buffer& rotatedFace() const { return rotated_; }

 private:
  foundation::CropInfo crop_;
  graphics::Image mask_;
  double radians_ = 0;
  int boxX_ = 0, boxY_ = 0, boxWidth_ = 1, boxHeight_ = 1;
  imaging::Buffer converted_;
  std::shared_ptr<const imaging::Buffer> maskPlane_;
  imaging::Buffer rotated_;
  imaging::Buffer turnedWithin_;
  Overlap turnedPart_;
  // A map of rotateFaceParts, for a face of width x height, the parts asked and the coverage it
  // was made with: one for the mask plane (or none), one for a mask whose rim was lowered.
  struct Turn {
    imaging::TurnMap map;
    int width = 0, height = 0;
    std::vector<imaging::Part> parts;
    bool masked = false;
    const imaging::Buffer* coverage = nullptr;
  };
  Turn turn_, reachTurn_;
  // Whether the last turn here was made with the lowered rim's map, and whether a face turned
  // elsewhere was put in since: the pixels outside the next map's are then cleared.
  bool lastTurnReached_ = false;
  bool turnedElsewhere_ = false;
  // Whether the converted face's alpha is the mask plane, and whether lowerMaskRim lowered it.
  bool masked_ = false;
  bool rimLowered_ = false;
  // Where each column's lower rim begins to fade and where it has faded out, in the mask plane
  // they were found in (-1 in a column the mask does not fill at its middle).
  const void* rimPlane_ = nullptr;
  int rimHeight_ = 0;
  std::vector<int> rimStart_, rimEnd_;
  // The mask plane with everything below its rim's start on, for the mask plane reachFor_.
  imaging::Buffer reach_;
  const imaging::Buffer* reachFor_ = nullptr;
  const imaging::Buffer* reachPlane();
};

}  // namespace compositing
