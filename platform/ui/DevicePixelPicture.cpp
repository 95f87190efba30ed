/*
 * Scales a picture once to the device pixels it covers, keeps that copy until its inputs change,
 * and paints it unscaled from a corner snapped to the pixel grid.
 */
#include "platform/ui/DevicePixelPicture.h"

#include <cmath>

namespace uikit {

const QImage& DevicePixelPicture::prepared(const QImage& image, QSizeF size, qreal ratio) {
  QSize pixels = (size * ratio).toSize();
  if (key_ != image.cacheKey() || pixels_ != pixels || ratio_ != ratio || image.isNull()) {
    if (image.isNull() || pixels.isEmpty())
      prepared_ = QImage();
    else if (pixels == image.size())
      prepared_ = image;
    else
      prepared_ = image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Lets the painter size the copy in points: 200 pixels at ratio 2 cover 100. Setting it
    // detaches pixels shared with the caller's image.
    if (!prepared_.isNull()) prepared_.setDevicePixelRatio(ratio);
    key_ = image.cacheKey();
    pixels_ = pixels;
    ratio_ = ratio;
  }
  return prepared_;
}

void DevicePixelPicture::draw(QPainter& painter, const QImage& image, const QRectF& target,
                              qreal ratio) {
  const QImage& shown = prepared(image, target.size(), ratio);
  if (!shown.isNull()) painter.drawImage(onDevicePixels(target.topLeft(), ratio), shown);
}

QPointF DevicePixelPicture::onDevicePixels(QPointF point, qreal ratio) {
  // At ratio 2, 10.3 becomes round(20.6) / 2 = 10.5.
  return {std::round(point.x() * ratio) / ratio, std::round(point.y() * ratio) / ratio};
}

}  // namespace uikit
