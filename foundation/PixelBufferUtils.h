#pragma once
// Per-frame operations on four-channel 8-bit pixel buffers (any channel order, kept as it is):
// each returns a new buffer whose memory (rows of exactly width × 4 bytes, from the system
// allocator) it owns, with the source's format code, or nullptr after printing an "Error:" line.
// The source is locked while an operation runs and unlocked on every path.
//
// Regions must lie inside the source: one that reaches outside (or is empty) is refused with
// "Error: region x, y, width x height is outside the W x H pixel buffer" and nullptr, never read.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/graphics/Geometry.h"
#include "platform/graphics/PixelBuffer.h"
#include "platform/imaging/Imaging.h"

namespace foundation {

graphics::PixelBufferRef scaledBuffer(graphics::PixelBuffer& buffer, int width, int height);
// As scaledBuffer, at the pool's size into one of its buffers, which the pool takes back when the
// picture is let go: pictures made one after another reuse the same memory. Requires: the pool's
// format is the buffer's (else nullptr).
graphics::PixelBufferRef scaledBuffer(graphics::PixelBuffer& buffer,
                                      graphics::PixelBufferPool& pool);
// The floats cut to whole numbers; non-finite sizes are refused.
graphics::PixelBufferRef scaledBufferToSize(graphics::PixelBuffer& buffer, double width,
                                            double height);
// The rectangle (each value cut to a whole number), copied.
graphics::PixelBufferRef cropped(graphics::PixelBuffer& buffer, const graphics::Rect& rect);
graphics::PixelBufferRef cropped(graphics::PixelBuffer& buffer, int x, int y, int width,
                                 int height);
// `bands` (here and below): a shrink runs in up to that many bands of rows side by side, for a
// picture waited on as it is made (imaging::scaleARGB8888); the pixels are the same.
graphics::PixelBufferRef croppedAndScaled(graphics::PixelBuffer& buffer, int x, int y, int width,
                                          int height, int outputWidth, int outputHeight,
                                          int bands = 1);
// The square of side W − 2·(W·f) at x = W·f, y = (H − that side) / 2 (each cut to whole
// numbers), scaled to side × side.
graphics::PixelBufferRef croppedCenterSquare(graphics::PixelBuffer& buffer, int side,
                                             double insetFraction, int bands = 1);
// Quarter turns by the rotation constants of platform/imaging (0 to 3, counter-clockwise turns).
graphics::PixelBufferRef rotatedQuarterTurns(graphics::PixelBuffer& buffer,
                                             std::uint8_t rotationConstant);

// A new empty "BGRA" buffer without attributes, or nullptr after "Error: could not create pixel
// buffer" and the status.
graphics::PixelBufferRef makeBGRAPixelBuffer(int width, int height);

// A buffer of the same size and format with the rows copied (each min of both row lengths);
// attributes: the source's attachments, then `attributes` (which win). Prints nothing.
graphics::PixelBufferRef deepCopy(graphics::PixelBuffer& buffer,
                                  const graphics::Attributes& attributes = {});
graphics::PixelBufferRef deepCopyMetalCompatible(graphics::PixelBuffer& buffer);

// "kCVPixelFormatType_32BGRA" and the like for the 53 known codes, "UNKNOWN" otherwise.
std::string pixelFormatName(graphics::FourCC format);
inline std::string pixelFormatName(const graphics::PixelBuffer& buffer) {
  return pixelFormatName(buffer.pixelFormat());
}

// The platform's name of a vImage error code, or the code as a decimal number.
std::string describeVImageError(imaging::Error error);

enum class PixelFormat { abgr, argb, bgra, rgba };
// From a bitmap-info word; nullopt for alpha infos none, only and above 6.
std::optional<PixelFormat> pixelFormatFromBitmapInfo(std::uint32_t bitmapInfo);

}  // namespace foundation
