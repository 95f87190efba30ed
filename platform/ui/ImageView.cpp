#include "platform/ui/ImageView.h"

#include <QPainter>
#include <cmath>

namespace uikit {

ImageView::ImageView(QWidget* parent) : QWidget(parent) {}

ImageView::ImageView(const QImage& image, QWidget* parent) : QWidget(parent), image_(image) {}

void ImageView::setImage(const QImage& image) {
  image_ = image;
  painted_ = QImage();
  updateGeometry();
  update();
}

void ImageView::setContentMode(ContentMode mode) {
  mode_ = mode;
  update();
}

void ImageView::setTintColor(const QColor& color) {
  tint_ = color;
  update();
}

void ImageView::setCornerRadius(double radius) {
  radius_ = radius;
  update();
}

void ImageView::setBackgroundColor(const QColor& color) {
  background_ = color;
  update();
}

QSize ImageView::sizeHint() const {
  return image_.isNull() ? QSize(0, 0) : image_.size();
}

void ImageView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QRectF bounds = rect();
  if (radius_ > 0) painter.setClipPath(roundedPath(bounds, radius_));
  if (background_.alpha() > 0) painter.fillRect(bounds, background_);
  if (image_.isNull()) return;
  QRectF target = contentRect(image_.size(), bounds, mode_);
  const QImage& shown = painted(target.size());
  if (shown.isNull()) return;
  painter.setClipRect(bounds, radius_ > 0 ? Qt::IntersectClip : Qt::ReplaceClip);
  // On whole device pixels, so that the prepared picture is put down as it is.
  qreal ratio = devicePixelRatioF();
  QPointF at(std::round(target.x() * ratio) / ratio, std::round(target.y() * ratio) / ratio);
  painter.drawImage(at, shown);
}

const QImage& ImageView::painted(QSizeF target) {
  QSize pixels = (target * devicePixelRatioF()).toSize();
  if (painted_.isNull() || paintedKey_ != image_.cacheKey() || paintedTint_ != tint_ ||
      paintedPixels_ != pixels) {
    QImage shown = tint_.isValid() ? tinted(image_, tint_) : image_;
    if (pixels.isEmpty())
      painted_ = QImage();
    else if (pixels == shown.size())
      painted_ = shown;
    else
      painted_ = shown.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!painted_.isNull()) painted_.setDevicePixelRatio(devicePixelRatioF());
    paintedKey_ = image_.cacheKey();
    paintedTint_ = tint_;
    paintedPixels_ = pixels;
  }
  return painted_;
}

}  // namespace uikit
