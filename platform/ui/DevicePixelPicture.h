#pragma once
// Pictures kept at the device pixels they cover.
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QRectF>

namespace uikit {

// A picture kept scaled to the device pixels it covers and put down on whole device pixels, so
// that painting only copies it: a picture drawn scaled, or between device pixels, is resampled
// on every paint, partly on Qt's worker threads, which the painting thread then waits for.
class DevicePixelPicture {
 public:
  // `image` scaled to `size` points on a display of `ratio` device pixels a point; made again
  // only when the image, the size in pixels or the ratio changes. Null for an empty size.
  const QImage& prepared(const QImage& image, QSizeF size, qreal ratio);
  // Draws `image` over `target` (its top left moved to the nearest device pixel).
  void draw(QPainter& painter, const QImage& image, const QRectF& target, qreal ratio);

  static QPointF onDevicePixels(QPointF point, qreal ratio);

 private:
  QImage prepared_;
  qint64 key_ = 0;
  QSize pixels_;
  qreal ratio_ = 0;
};

}  // namespace uikit
