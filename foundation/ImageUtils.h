#pragma once
// Images and pixel buffers converted both ways, and the image-level crop, turn and resize used
// for face crops. Results are absent when the platform layer gives none; nothing is printed.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/graphics/Image.h"
#include "platform/graphics/PixelBuffer.h"

namespace foundation {

// A new 32-bit ARGB buffer (format code 32, the first byte 255) with the image drawn upright and
// stretched over it, created with the image- and bitmap-context compatibility attributes set.
graphics::PixelBufferRef pixelBufferOfSize(const graphics::Image& image, int width, int height);
// The same at the image's size in points, cut to whole numbers.
graphics::PixelBufferRef pixelBuffer(const graphics::Image& image);
// A new one-component 8-bit buffer ("L008") with the image drawn in gray.
graphics::PixelBufferRef grayPixelBuffer(const graphics::Image& image, int width, int height);
// The bitmap as stored (no orientation) drawn over the buffers.
graphics::PixelBufferRef pixelBufferOfSize(const graphics::Bitmap& bitmap, int width, int height);
graphics::PixelBufferRef grayPixelBuffer(const graphics::Bitmap& bitmap, int width, int height);

// The buffer's pixels as a bitmap (32-bit orders and "L008"); nullptr for other formats or a
// buffer that cannot be locked.
graphics::BitmapRef bitmapFromPixelBuffer(const graphics::PixelBuffer& buffer);
std::optional<graphics::Image> imageFromPixelBuffer(const graphics::PixelBuffer& buffer);

// An opaque image of the rectangle's size (points) showing the source shifted by minus the
// rectangle's origin; black outside the source.
std::optional<graphics::Image> croppedToRect(const graphics::Image& image,
                                             const graphics::Rect& rect);
// An opaque image of the turned bounds of the image (rotatedBoundingRect by the angle in degrees
// about `point`), the image turned by `radians` (clockwise-positive on screen) about `point`;
// the canvas origin is the bounds' origin. Black where uncovered.
std::optional<graphics::Image> rotatedAroundPoint(const graphics::Image& image, double radians,
                                                  graphics::Point point);
// The part `canvas` (points, in the coordinates of the source) of what rotatedAroundPoint draws
// on the whole turned bounds: an opaque image of the canvas's size. Black where uncovered.
std::optional<graphics::Image> rotatedAroundPointOnto(const graphics::Image& image, double radians,
                                                      graphics::Point point,
                                                      const graphics::Rect& canvas);
// An opaque image of the source's size, turned by `radians` about `point`. Black where uncovered.
std::optional<graphics::Image> rotatedInPlace(const graphics::Image& image, double radians,
                                              graphics::Point point);
// The image stretched over `size` points at `scale`.
std::optional<graphics::Image> resized(const graphics::Image& image, graphics::Size size,
                                       double scale);

using ImageProperties = graphics::Attributes;

// Decodes `data`, turns it upright, cuts (assetPixelWidth × ox, assetPixelHeight × oy, width,
// height) (clipped to the picture) and calls `completion` on the calling thread with the cut and
// the data's image-source properties. Absent or undecodable data, or a cut that misses the
// picture, never call it.
void loadImageFromData(const std::optional<std::vector<std::uint8_t>>& data, int assetPixelWidth,
                       int assetPixelHeight, double ox, double oy, int width, int height,
                       const std::function<void(graphics::Image, ImageProperties)>& completion);

}  // namespace foundation
