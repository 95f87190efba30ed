#include "foundation/PixelBufferUtils.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "foundation/Print.h"

namespace foundation {

namespace {

// The platform's status for arguments it cannot make a buffer of.
constexpr int kStatusInvalidArgument = -6661;

enum class Operation { scale, rotate };

std::string describeRegion(int x, int y, int w, int h, const graphics::PixelBuffer& b) {
  return std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(w) + " x " +
         std::to_string(h) + " is outside the " + std::to_string(b.width()) + " x " +
         std::to_string(b.height()) + " pixel buffer";
}

// The common path of every operation: lock, describe the region, allocate (or take a buffer of
// `pool`, of the output's size), run, wrap.
graphics::PixelBufferRef run(graphics::PixelBuffer& source, int x, int y, int width, int height,
                             int outputWidth, int outputHeight, Operation operation,
                             std::uint8_t rotationConstant = 0,
                             graphics::PixelBufferPool* pool = nullptr, int bands = 1) {
  if (!source.lockBaseAddress(graphics::LockFlags::readWrite)) return nullptr;
  struct Unlock {
    graphics::PixelBuffer& b;
    ~Unlock() { b.unlockBaseAddress(graphics::LockFlags::readWrite); }
  } unlock{source};
  if (!source.baseAddress()) {
    printLine("Error: could not get pixel buffer base address");
    return nullptr;
  }
  if (graphics::bytesPerPixel(source.pixelFormat()) != 4) {
    printLine("Error: " + std::to_string(imaging::kInvalidImageFormat));
    return nullptr;
  }
  auto region = imaging::region(imaging::view(source), x, y, width, height, 4);
  if (!region) {
    printLine("Error: region " + describeRegion(x, y, width, height, source));
    return nullptr;
  }
  if (outputWidth < 1 || outputHeight < 1) {
    printLine("Error: " + std::to_string(imaging::kInvalidParameter));
    return nullptr;
  }
  auto convert = [&](const imaging::Buffer& destination) {
    const std::uint8_t background[4] = {0, 0, 0, 0};
    imaging::Error error =
        operation == Operation::scale
            ? imaging::scaleARGB8888(*region, destination, bands)
            : imaging::rotate90ARGB8888(*region, destination, rotationConstant, background);
    if (error != imaging::kNoError) printLine("Error: " + std::to_string(error));
    return error == imaging::kNoError;
  };
  if (pool) {
    auto result = pool->makeBuffer();
    if (!result) {
      printLine("Error: out of memory");
      return nullptr;
    }
    if (!convert(imaging::view(*result))) return nullptr;
    return result;
  }
  std::size_t rowBytes = std::size_t(outputWidth) * 4;
  auto* memory = static_cast<std::uint8_t*>(std::malloc(rowBytes * std::size_t(outputHeight)));
  if (!memory) {
    printLine("Error: out of memory");
    return nullptr;
  }
  if (!convert(imaging::Buffer{memory, outputHeight, outputWidth, rowBytes})) {
    std::free(memory);
    return nullptr;
  }
  auto result = graphics::PixelBuffer::createWithBytes(outputWidth, outputHeight,
                                                       source.pixelFormat(), memory, rowBytes,
                                                       [](std::uint8_t* m) { std::free(m); });
  if (!result) {
    printLine("Error: could not create new pixel buffer " + std::to_string(kStatusInvalidArgument));
    std::free(memory);
    return nullptr;
  }
  return result;
}

// Whole pixels from a float, or nullopt when it has none.
std::optional<int> whole(double v) {
  if (!std::isfinite(v) || v < std::numeric_limits<int>::min() ||
      v > std::numeric_limits<int>::max())
    return std::nullopt;
  return int(v);
}

}  // namespace

graphics::PixelBufferRef scaledBuffer(graphics::PixelBuffer& buffer, int width, int height) {
  return run(buffer, 0, 0, buffer.width(), buffer.height(), width, height, Operation::scale);
}

graphics::PixelBufferRef scaledBuffer(graphics::PixelBuffer& buffer,
                                      graphics::PixelBufferPool& pool) {
  if (pool.pixelFormat() != buffer.pixelFormat()) {
    printLine("Error: " + std::to_string(imaging::kInvalidImageFormat));
    return nullptr;
  }
  return run(buffer, 0, 0, buffer.width(), buffer.height(), pool.width(), pool.height(),
             Operation::scale, 0, &pool);
}

graphics::PixelBufferRef scaledBufferToSize(graphics::PixelBuffer& buffer, double width,
                                            double height) {
  auto w = whole(width), h = whole(height);
  if (!w || !h) {
    printLine("Error: " + std::to_string(imaging::kInvalidParameter));
    return nullptr;
  }
  return scaledBuffer(buffer, *w, *h);
}

graphics::PixelBufferRef cropped(graphics::PixelBuffer& buffer, const graphics::Rect& rect) {
  auto x = whole(rect.origin.x), y = whole(rect.origin.y), w = whole(rect.size.width),
       h = whole(rect.size.height);
  if (!x || !y || !w || !h) {
    printLine("Error: region is not a finite rectangle");
    return nullptr;
  }
  return cropped(buffer, *x, *y, *w, *h);
}

graphics::PixelBufferRef cropped(graphics::PixelBuffer& buffer, int x, int y, int width,
                                 int height) {
  return run(buffer, x, y, width, height, width, height, Operation::scale);
}

graphics::PixelBufferRef croppedAndScaled(graphics::PixelBuffer& buffer, int x, int y, int width,
                                          int height, int outputWidth, int outputHeight,
                                          int bands) {
  return run(buffer, x, y, width, height, outputWidth, outputHeight, Operation::scale, 0, nullptr,
             bands);
}

graphics::PixelBufferRef croppedCenterSquare(graphics::PixelBuffer& buffer, int side,
                                             double insetFraction, int bands) {
  double W = buffer.width(), H = buffer.height();
  double squareSide = W - 2 * (W * insetFraction);
  auto x = whole(W * insetFraction), y = whole((H - squareSide) / 2), s = whole(squareSide);
  if (!x || !y || !s) {
    printLine("Error: " + std::to_string(imaging::kInvalidParameter));
    return nullptr;
  }
  return run(buffer, *x, *y, *s, *s, side, side, Operation::scale, 0, nullptr, bands);
}

graphics::PixelBufferRef rotatedQuarterTurns(graphics::PixelBuffer& buffer,
                                             std::uint8_t rotationConstant) {
  bool odd = rotationConstant % 2 == 1;
  int w = odd ? buffer.height() : buffer.width(), h = odd ? buffer.width() : buffer.height();
  return run(buffer, 0, 0, buffer.width(), buffer.height(), w, h, Operation::rotate,
             rotationConstant);
}

graphics::PixelBufferRef makeBGRAPixelBuffer(int width, int height) {
  auto buffer = graphics::PixelBuffer::create(width, height, graphics::kPixelFormat32BGRA);
  if (!buffer)
    printLine("Error: could not create pixel buffer " + std::to_string(kStatusInvalidArgument));
  return buffer;
}

graphics::PixelBufferRef deepCopy(graphics::PixelBuffer& source,
                                  const graphics::Attributes& attributes) {
  if (!source.lockBaseAddress(graphics::LockFlags::readOnly)) return nullptr;
  graphics::Attributes merged = source.attachments();
  for (auto& [key, value] : attributes) merged[key] = value;
  auto copy =
      graphics::PixelBuffer::create(source.width(), source.height(), source.pixelFormat(), merged);
  if (!copy) {
    source.unlockBaseAddress(graphics::LockFlags::readOnly);
    return nullptr;
  }
  if (!copy->lockBaseAddress(graphics::LockFlags::readWrite)) {
    source.unlockBaseAddress(graphics::LockFlags::readOnly);
    return nullptr;
  }
  // One plane: the buffers here have no planes, which counts as plane 0.
  if (source.baseAddress() && copy->baseAddress()) {
    std::size_t n = std::min(source.bytesPerRow(), copy->bytesPerRow());
    for (int y = 0; y < source.height(); ++y) std::memcpy(copy->row(y), source.row(y), n);
  }
  copy->unlockBaseAddress(graphics::LockFlags::readWrite);
  source.unlockBaseAddress(graphics::LockFlags::readOnly);
  return copy;
}

graphics::PixelBufferRef deepCopyMetalCompatible(graphics::PixelBuffer& buffer) {
  return deepCopy(buffer, {{graphics::kPixelBufferMetalCompatibilityKey, true}});
}

std::string pixelFormatName(graphics::FourCC format) {
  using graphics::fourCC;
  static const std::pair<graphics::FourCC, const char*> names[] = {
      {0x00000001, "1Monochrome"},
      {0x00000002, "2Indexed"},
      {0x00000004, "4Indexed"},
      {0x00000008, "8Indexed"},
      {0x00000021, "1IndexedGray_WhiteIsZero"},
      {0x00000022, "2IndexedGray_WhiteIsZero"},
      {0x00000024, "4IndexedGray_WhiteIsZero"},
      {0x00000028, "8IndexedGray_WhiteIsZero"},
      {0x00000010, "16BE555"},
      {fourCC("L555"), "16LE555"},
      {fourCC("5551"), "16LE5551"},
      {fourCC("B565"), "16BE565"},
      {fourCC("L565"), "16LE565"},
      {0x00000018, "24RGB"},
      {fourCC("24BG"), "24BGR"},
      {0x00000020, "32ARGB"},
      {fourCC("BGRA"), "32BGRA"},
      {fourCC("ABGR"), "32ABGR"},
      {fourCC("RGBA"), "32RGBA"},
      {fourCC("b64a"), "64ARGB"},
      {fourCC("b48r"), "48RGB"},
      {fourCC("b32a"), "32AlphaGray"},
      {fourCC("b16g"), "16Gray"},
      {fourCC("R10k"), "30RGB"},
      {fourCC("2vuy"), "422YpCbCr8"},
      {fourCC("v408"), "4444YpCbCrA8"},
      {fourCC("r408"), "4444YpCbCrA8R"},
      {fourCC("y408"), "4444AYpCbCr8"},
      {fourCC("y416"), "4444AYpCbCr16"},
      {fourCC("v308"), "444YpCbCr8"},
      {fourCC("v216"), "422YpCbCr16"},
      {fourCC("v210"), "422YpCbCr10"},
      {fourCC("v410"), "444YpCbCr10"},
      {fourCC("y420"), "420YpCbCr8Planar"},
      {fourCC("f420"), "420YpCbCr8PlanarFullRange"},
      {fourCC("a2vy"), "422YpCbCr_4A_8BiPlanar"},
      {fourCC("420v"), "420YpCbCr8BiPlanarVideoRange"},
      {fourCC("420f"), "420YpCbCr8BiPlanarFullRange"},
      {fourCC("yuvs"), "422YpCbCr8_yuvs"},
      {fourCC("yuvf"), "422YpCbCr8FullRange"},
      {fourCC("L008"), "OneComponent8"},
      {fourCC("2C08"), "TwoComponent8"},
      {fourCC("w30r"), "30RGBLEPackedWideGamut"},
      {fourCC("L00h"), "OneComponent16Half"},
      {fourCC("L00f"), "OneComponent32Float"},
      {fourCC("2C0h"), "TwoComponent16Half"},
      {fourCC("2C0f"), "TwoComponent32Float"},
      {fourCC("RGhA"), "64RGBAHalf"},
      {fourCC("RGfA"), "128RGBAFloat"},
      {fourCC("grb4"), "14Bayer_GRBG"},
      {fourCC("rgg4"), "14Bayer_RGGB"},
      {fourCC("bgg4"), "14Bayer_BGGR"},
      {fourCC("gbr4"), "14Bayer_GBRG"},
  };
  for (auto& [code, suffix] : names)
    if (code == format) return std::string("kCVPixelFormatType_") + suffix;
  return "UNKNOWN";
}

std::string describeVImageError(imaging::Error error) {
  if (const char* name = imaging::errorName(error)) return name;
  return std::to_string(error);
}

std::optional<PixelFormat> pixelFormatFromBitmapInfo(std::uint32_t bitmapInfo) {
  std::uint32_t alpha = bitmapInfo & graphics::kBitmapAlphaInfoMask;
  bool little = (bitmapInfo & graphics::kBitmapByteOrder32Little) != 0;
  switch (alpha) {
    case graphics::kImageAlphaPremultipliedFirst:
    case graphics::kImageAlphaFirst:
    case graphics::kImageAlphaNoneSkipFirst:
      return little ? PixelFormat::bgra : PixelFormat::argb;
    case graphics::kImageAlphaPremultipliedLast:
    case graphics::kImageAlphaLast:
    case graphics::kImageAlphaNoneSkipLast:
      return little ? PixelFormat::abgr : PixelFormat::rgba;
    default:
      return std::nullopt;
  }
}

}  // namespace foundation
