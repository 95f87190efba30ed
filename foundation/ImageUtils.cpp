#include "foundation/ImageUtils.h"

#include <cmath>

#include "foundation/PlaneGeometry.h"
#include "platform/graphics/ImageContext.h"
#include "platform/imaging/Imaging.h"

namespace foundation {

namespace {

const graphics::Attributes kCompatible = {
    {graphics::kPixelBufferCGImageCompatibilityKey, true},
    {graphics::kPixelBufferCGBitmapContextCompatibilityKey, true}};

// Draws into a canvas of the buffer's size and copies it in, so that the buffer holds its own
// byte order (A, R, G, B with A = 255) or gray bytes.
template <typename Draw>
graphics::PixelBufferRef drawnBuffer(int width, int height, bool gray, Draw draw) {
  auto buffer = graphics::PixelBuffer::create(
      width, height, gray ? graphics::kPixelFormatOneComponent8 : graphics::kPixelFormat32ARGB,
      kCompatible);
  if (!buffer || !buffer->lockBaseAddress()) return nullptr;
  auto context = graphics::ImageContext::make(
      {double(width), double(height)}, 1, true,
      gray ? graphics::ColorSpace::deviceGray : graphics::ColorSpace::deviceRGB);
  if (!context) {
    buffer->unlockBaseAddress();
    return nullptr;
  }
  draw(*context, graphics::Rect(0, 0, width, height));
  auto bitmap = context->takeBitmap();
  imaging::Buffer source{const_cast<std::uint8_t*>(bitmap->pixels().data), bitmap->height(),
                         bitmap->width(), bitmap->bytesPerRow()};
  imaging::Buffer target = imaging::view(*buffer);
  imaging::Error error;
  if (gray) {
    error = imaging::copyBuffer(source, target, 1);
  } else {
    const std::uint8_t toARGB[4] = {3, 2, 1, 0};  // B, G, R, A -> A, R, G, B
    error = imaging::permuteChannelsARGB8888(source, target, toARGB);
  }
  buffer->unlockBaseAddress();
  return error == imaging::kNoError ? buffer : nullptr;
}

}  // namespace

graphics::PixelBufferRef pixelBufferOfSize(const graphics::Image& image, int width, int height) {
  return drawnBuffer(width, height, false,
                     [&](graphics::ImageContext& c, graphics::Rect r) { c.draw(image, r); });
}

graphics::PixelBufferRef pixelBuffer(const graphics::Image& image) {
  auto size = image.size();
  return pixelBufferOfSize(image, int(size.width), int(size.height));
}

graphics::PixelBufferRef grayPixelBuffer(const graphics::Image& image, int width, int height) {
  return drawnBuffer(width, height, true,
                     [&](graphics::ImageContext& c, graphics::Rect r) { c.draw(image, r); });
}

graphics::PixelBufferRef pixelBufferOfSize(const graphics::Bitmap& bitmap, int width, int height) {
  return drawnBuffer(width, height, false,
                     [&](graphics::ImageContext& c, graphics::Rect r) { c.draw(bitmap, r); });
}

graphics::PixelBufferRef grayPixelBuffer(const graphics::Bitmap& bitmap, int width, int height) {
  return drawnBuffer(width, height, true,
                     [&](graphics::ImageContext& c, graphics::Rect r) { c.draw(bitmap, r); });
}

graphics::BitmapRef bitmapFromPixelBuffer(const graphics::PixelBuffer& buffer) {
  auto& mutableBuffer = const_cast<graphics::PixelBuffer&>(buffer);
  if (!mutableBuffer.lockBaseAddress(graphics::LockFlags::readOnly)) return nullptr;
  imaging::Buffer view = imaging::view(mutableBuffer);
  imaging::ImageFormat format = imaging::kARGBImageFormat;
  switch (buffer.pixelFormat()) {
    case graphics::kPixelFormat32ARGB:
      format.bitmapInfo = graphics::kImageAlphaFirst | graphics::kBitmapByteOrder32Big;
      break;
    case graphics::kPixelFormat32BGRA:
      format.bitmapInfo = graphics::kImageAlphaFirst | graphics::kBitmapByteOrder32Little;
      break;
    case graphics::kPixelFormat32RGBA:
      format.bitmapInfo = graphics::kImageAlphaLast | graphics::kBitmapByteOrder32Big;
      break;
    case graphics::kPixelFormat32ABGR:
      format.bitmapInfo = graphics::kImageAlphaLast | graphics::kBitmapByteOrder32Little;
      break;
    case graphics::kPixelFormatOneComponent8:
      format = imaging::kMaskImageFormat;
      break;
    default:
      mutableBuffer.unlockBaseAddress(graphics::LockFlags::readOnly);
      return nullptr;
  }
  auto bitmap = imaging::createBitmap(view, format);
  mutableBuffer.unlockBaseAddress(graphics::LockFlags::readOnly);
  return bitmap;
}

std::optional<graphics::Image> imageFromPixelBuffer(const graphics::PixelBuffer& buffer) {
  auto bitmap = bitmapFromPixelBuffer(buffer);
  if (!bitmap) return std::nullopt;
  return graphics::Image(bitmap);
}

std::optional<graphics::Image> croppedToRect(const graphics::Image& image,
                                             const graphics::Rect& rect) {
  auto context = graphics::ImageContext::make(rect.size, image.scale(), true);
  if (!context) return std::nullopt;
  graphics::Size size = image.size();
  context->draw(image, graphics::Rect(-rect.origin.x, -rect.origin.y, size.width, size.height));
  return context->takeImage();
}

std::optional<graphics::Image> rotatedAroundPoint(const graphics::Image& image, double radians,
                                                  graphics::Point point) {
  graphics::Size size = image.size();
  graphics::Rect bounds = rotatedBoundingRect(graphics::Rect(0, 0, size.width, size.height), point,
                                              radians * 180 / M_PI);
  return rotatedAroundPointOnto(image, radians, point, bounds);
}

std::optional<graphics::Image> rotatedAroundPointOnto(const graphics::Image& image, double radians,
                                                      graphics::Point point,
                                                      const graphics::Rect& canvas) {
  graphics::Size size = image.size();
  auto context = graphics::ImageContext::make(canvas.size, image.scale(), true);
  if (!context) return std::nullopt;
  context->translateBy(point.x - canvas.origin.x, point.y - canvas.origin.y);
  context->rotateBy(radians);
  context->draw(image, graphics::Rect(-point.x, -point.y, size.width, size.height));
  return context->takeImage();
}

std::optional<graphics::Image> rotatedInPlace(const graphics::Image& image, double radians,
                                              graphics::Point point) {
  graphics::Size size = image.size();
  auto context = graphics::ImageContext::make(size, image.scale(), true);
  if (!context) return std::nullopt;
  context->translateBy(point.x, point.y);
  context->rotateBy(radians);
  context->translateBy(-point.x, -point.y);
  context->draw(image, graphics::Rect(0, 0, size.width, size.height));
  return context->takeImage();
}

std::optional<graphics::Image> resized(const graphics::Image& image, graphics::Size size,
                                       double scale) {
  auto context = graphics::ImageContext::make(size, scale, false);
  if (!context) return std::nullopt;
  context->draw(image, graphics::Rect(0, 0, size.width, size.height));
  return context->takeImage();
}

void loadImageFromData(const std::optional<std::vector<std::uint8_t>>& data, int assetPixelWidth,
                       int assetPixelHeight, double ox, double oy, int width, int height,
                       const std::function<void(graphics::Image, ImageProperties)>& completion) {
  if (!data) return;
  auto image = graphics::Image::fromData(*data);
  if (!image) return;
  auto upright = image->uprightBitmap();
  if (!upright) return;
  // Cutting a bitmap keeps the part of the rectangle inside it, as the platform's does.
  graphics::Rect cut = graphics::Rect(assetPixelWidth * ox, assetPixelHeight * oy, width, height)
                           .integral()
                           .intersection(graphics::Rect(0, 0, upright->width(), upright->height()));
  if (cut.isNull() || cut.isEmpty() || !std::isfinite(cut.width()) || !std::isfinite(cut.height()))
    return;
  cv::Rect area(int(cut.minX()), int(cut.minY()), int(cut.width()), int(cut.height()));
  cv::Mat pixels = upright->pixels()(area).clone();
  auto bitmap = upright->colorSpace() == graphics::ColorSpace::deviceGray
                    ? graphics::Bitmap::makeGray(pixels)
                    : graphics::Bitmap::makeBGRA(pixels, upright->hasAlpha());
  if (!bitmap) return;
  completion(graphics::Image(bitmap), graphics::imageSourceProperties(*data));
}

}  // namespace foundation
