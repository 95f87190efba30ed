#include "platform/graphics/ImageBytes.h"

#include <opencv2/imgproc.hpp>

namespace graphics {

std::optional<Image> imageFromGrayBytes(const std::vector<std::uint8_t>& bytes, int width,
                                        int height) {
  if (width <= 0 || height <= 0 ||
      bytes.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    return std::nullopt;
  cv::Mat gray(height, width, CV_8UC1);
  for (int y = 0; y < height; ++y)
    std::copy_n(bytes.data() + static_cast<std::size_t>(y) * width, width,
                gray.ptr<std::uint8_t>(y));
  auto bitmap = Bitmap::makeGray(gray);
  if (!bitmap) return std::nullopt;
  return Image(bitmap);
}

std::optional<Image> imageFromRGBABytes(const std::vector<std::uint8_t>& bytes, int width,
                                        int height) {
  if (width <= 0 || height <= 0 ||
      bytes.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    return std::nullopt;
  cv::Mat bgra(height, width, CV_8UC4);
  bool opaque = true;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* source = bytes.data() + static_cast<std::size_t>(y) * width * 4;
    auto* target = bgra.ptr<std::uint8_t>(y);
    for (int x = 0; x < width; ++x, source += 4, target += 4) {
      int alpha = source[3];
      auto straight = [alpha](int value) {
        return alpha == 0 ? 0 : std::min(255, (value * 255 + alpha / 2) / alpha);
      };
      target[0] = static_cast<std::uint8_t>(straight(source[2]));
      target[1] = static_cast<std::uint8_t>(straight(source[1]));
      target[2] = static_cast<std::uint8_t>(straight(source[0]));
      target[3] = static_cast<std::uint8_t>(alpha);
      opaque = opaque && alpha == 255;
    }
  }
  auto bitmap = Bitmap::makeBGRA(bgra, !opaque);
  if (!bitmap) return std::nullopt;
  return Image(bitmap);
}

std::optional<std::vector<std::uint8_t>> rgbaBytes(const Image& image) {
  const auto& bitmap = image.cgImage();
  if (!bitmap || bitmap->width() <= 0 || bitmap->height() <= 0) return std::nullopt;
  const cv::Mat& pixels = bitmap->pixels();
  int width = bitmap->width();
  int height = bitmap->height();
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* target = bytes.data() + static_cast<std::size_t>(y) * width * 4;
    const std::uint8_t* row = pixels.ptr<std::uint8_t>(y);
    for (int x = 0; x < width; ++x, target += 4) {
      if (pixels.channels() == 1) {
        target[0] = target[1] = target[2] = row[x];
        target[3] = 255;
        continue;
      }
      const std::uint8_t* source = row + x * 4;
      int alpha = bitmap->hasAlpha() ? source[3] : 255;
      auto premultiplied = [alpha](int value) {
        return static_cast<std::uint8_t>((value * alpha + 127) / 255);
      };
      target[0] = premultiplied(source[2]);
      target[1] = premultiplied(source[1]);
      target[2] = premultiplied(source[0]);
      target[3] = static_cast<std::uint8_t>(alpha);
    }
  }
  return bytes;
}

}  // namespace graphics
