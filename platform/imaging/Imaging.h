#pragma once
// Image-processing primitives in the manner of vImage: operations on buffer records (data,
// height, width, row bytes) of 8-bit interleaved four-channel pixels or 8-bit planes, that
// return an error code (0 on success, the vImage error numbers otherwise). Four-channel
// operations keep the channel order they are given; those named ARGB8888 that look at alpha
// (blend, premultiply, overwrite mask 8) take alpha from the first byte of each pixel.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/graphics/Image.h"
#include "platform/graphics/PixelBuffer.h"

namespace imaging {

using Error = long;

constexpr Error kNoError = 0;
constexpr Error kRoiLargerThanInputBuffer = -21766;
constexpr Error kInvalidKernelSize = -21767;
constexpr Error kInvalidEdgeStyle = -21768;
constexpr Error kInvalidOffsetX = -21769;
constexpr Error kInvalidOffsetY = -21770;
constexpr Error kMemoryAllocationError = -21771;
constexpr Error kNullPointerArgument = -21772;
constexpr Error kInvalidParameter = -21773;
constexpr Error kBufferSizeMismatch = -21774;
constexpr Error kUnknownFlagsBit = -21775;
constexpr Error kInternalError = -21776;
constexpr Error kInvalidRowBytes = -21777;
constexpr Error kInvalidImageFormat = -21778;
constexpr Error kColorSyncIsAbsent = -21779;
constexpr Error kOutOfPlaceOperationRequired = -21780;
constexpr Error kInvalidImageObject = -21781;
constexpr Error kInvalidCVImageFormat = -21782;
constexpr Error kUnsupportedConversion = -21783;
constexpr Error kCoreVideoIsAbsent = -21784;

// The platform's name of an error code ("kvImageInvalidParameter"), or nullptr for codes that
// have none (0 included).
const char* errorName(Error error);

// A view of pixels; it owns nothing unless made by allocate().
struct Buffer {
  void* data = nullptr;
  int height = 0;
  int width = 0;
  std::size_t rowBytes = 0;
};

// A view of a pixel buffer's memory (the caller keeps it locked while the view is used).
Buffer view(graphics::PixelBuffer& buffer);
// A view of the region (x, y, width, height) of `buffer`, `bytesPerPixel` bytes a pixel.
// Requires the region to lie inside the buffer; ensures nullopt otherwise.
std::optional<Buffer> region(const Buffer& buffer, int x, int y, int width, int height,
                             int bytesPerPixel);

// Memory from the system allocator (rows padded to 64 bytes), released with release().
Error allocate(Buffer& buffer, int width, int height, int bitsPerPixel);
void release(Buffer& buffer);

// The quarter-turn constants of rotate90: n counts turns counter-clockwise on screen.
constexpr std::uint8_t kRotate0DegreesClockwise = 0;
constexpr std::uint8_t kRotate90DegreesClockwise = 3;
constexpr std::uint8_t kRotate180DegreesClockwise = 2;
constexpr std::uint8_t kRotate270DegreesClockwise = 1;
constexpr std::uint8_t kRotate0DegreesCounterClockwise = 0;
constexpr std::uint8_t kRotate90DegreesCounterClockwise = 1;
constexpr std::uint8_t kRotate180DegreesCounterClockwise = 2;
constexpr std::uint8_t kRotate270DegreesCounterClockwise = 3;

enum class Edge { backgroundColorFill, edgeExtend };

// Copies src into dst of the same size.
Error copyBuffer(const Buffer& src, const Buffer& dst, int bytesPerPixel);

// dst channel i = src channel permuteMap[i]; dst may be src.
Error permuteChannelsARGB8888(const Buffer& src, const Buffer& dst,
                              const std::uint8_t permuteMap[4]);

// dst = origSrc with the channels selected by copyMask taken from the plane newSrc
// (8 = first byte, 4 = second, 2 = third, 1 = fourth).
Error overwriteChannelsARGB8888(const Buffer& newSrc, const Buffer& origSrc, const Buffer& dst,
                                std::uint8_t copyMask);

// Non-premultiplied "top over bottom" into dst (dst may be bottom); all three of one size.
// Alpha r = (aT·255 + (255 − aT)·aB) / 255, colour = (aT·cT·255 + (255 − aT)·aB·cB) / (255·r),
// each rounded to nearest; colour 0 where r is 0.
Error alphaBlendARGB8888(const Buffer& top, const Buffer& bottom, const Buffer& dst);
// The same blend by the formula at every pixel, with no shortcut: what the one above must equal
// byte for byte.
Error alphaBlendARGB8888Reference(const Buffer& top, const Buffer& bottom, const Buffer& dst);

// Colour channels times alpha / 255 (rounded), and back; dst may be src.
Error premultiplyDataARGB8888(const Buffer& src, const Buffer& dst);
Error unpremultiplyDataARGB8888(const Buffer& src, const Buffer& dst);

// Resamples src onto the whole of dst: area averaging when both sides shrink, bilinear
// otherwise. Sizes of at least 1. `bands`: a shrink that is not by whole numbers runs in up to
// that many bands of rows side by side (for a picture waited on); the bytes are the same.
Error scaleARGB8888(const Buffer& src, const Buffer& dst, int bands = 1);
Error scalePlanar8(const Buffer& src, const Buffer& dst);

// Rotation convention, fixed for the whole system: a positive angle turns the picture
// counter-clockwise as seen on screen (y grows downwards), as vImage and OpenCV's
// getRotationMatrix2D do, and against graphics::AffineTransform::rotation and
// graphics::ImageContext::rotateBy (clockwise-positive). So a face cut upright out of a photo
// turned by −d in a drawing context (a crop of d degrees) is turned back here by −d·π/180 as
// well: the two cancel (the crop-and-turn-back test holds this).
//
// rotateARGB8888 turns src about its centre by `radians` and places src's centre on dst's
// centre (sizes may differ); rotateAboutPointARGB8888 maps `pivot` of src (continuous pixel
// coordinates, (0, 0) the top-left corner of the first pixel) onto `target` of dst. Pixels of dst
// that src does not cover get `background` (backgroundColorFill) or the nearest edge pixel
// (edgeExtend). Bilinear sampling.
Error rotateARGB8888(const Buffer& src, const Buffer& dst, double radians,
                     const std::uint8_t background[4], Edge edge = Edge::backgroundColorFill);
Error rotateAboutPointARGB8888(const Buffer& src, const Buffer& dst, double radians,
                               graphics::Point pivot, graphics::Point target,
                               const std::uint8_t background[4],
                               Edge edge = Edge::backgroundColorFill);

// Quarter turns (rotationConstant 0 to 3, counter-clockwise turns); dst has the turned size.
Error rotate90ARGB8888(const Buffer& src, const Buffer& dst, std::uint8_t rotationConstant,
                       const std::uint8_t background[4]);

// Interleaved four channels to four planes and back; all of one size.
Error convertARGB8888toPlanar8(const Buffer& src, const Buffer& dest0, const Buffer& dest1,
                               const Buffer& dest2, const Buffer& dest3);
Error convertPlanar8toARGB8888(const Buffer& src0, const Buffer& src1, const Buffer& src2,
                               const Buffer& src3, const Buffer& dst);

// The description of pixels a bitmap is converted to or from: 8 bits a component, and either
// 32 bits a pixel in device RGB (bitmapInfo alpha info 1 to 6 with a byte order, as the platform
// numbers them) or 8 bits in device gray (alpha info 0).
struct ImageFormat {
  int bitsPerComponent = 8;
  int bitsPerPixel = 32;
  graphics::ColorSpace colorSpace = graphics::ColorSpace::deviceRGB;
  std::uint32_t bitmapInfo = graphics::kImageAlphaFirst;
};
// 32-bit ARGB with non-premultiplied alpha first, and the 8-bit gray mask format.
inline constexpr ImageFormat kARGBImageFormat{8, 32, graphics::ColorSpace::deviceRGB,
                                              graphics::kImageAlphaFirst};
inline constexpr ImageFormat kMaskImageFormat{8, 8, graphics::ColorSpace::deviceGray,
                                              graphics::kImageAlphaNone};

// A newly allocated buffer (release() it) holding the bitmap in `format`: colour bitmaps become
// gray by luminance for the gray format, gray bitmaps grow to opaque colour for RGB formats.
Error initWithBitmap(Buffer& buffer, const graphics::Bitmap& bitmap, const ImageFormat& format);
// A bitmap of the buffer's pixels read in `format`; nullptr on a format it cannot read.
graphics::BitmapRef createBitmap(const Buffer& buffer, const ImageFormat& format);

}  // namespace imaging
