#include "ui/ImageConversion.h"

namespace ui {

QImage toQImage(const graphics::Image& image) {
  auto bitmap = image.uprightBitmap();
  if (!bitmap || bitmap->pixels().empty()) return {};
  const cv::Mat& pixels = bitmap->pixels();
  if (pixels.channels() == 1)
    return QImage(pixels.data, pixels.cols, pixels.rows, static_cast<int>(pixels.step[0]),
                  QImage::Format_Grayscale8)
        .copy();
  // BGRA bytes are ARGB32 words on this machine.
  return QImage(pixels.data, pixels.cols, pixels.rows, static_cast<int>(pixels.step[0]),
                bitmap->hasAlpha() ? QImage::Format_ARGB32 : QImage::Format_RGB32)
      .copy();
}

}  // namespace ui
