/*
 * Paints in stages: the rounded clip, the background, then the image, tinted if asked, in the
 * rectangle its content mode gives. The setters only store a value and schedule a repaint. The
 * tinted copy is made while painting, when it is first needed.
 */
#include "platform/ui/ImageView.h"

#include <QPainter>

namespace uikit {

ImageView::ImageView(QWidget* parent) : QWidget(parent) {}

ImageView::ImageView(const QImage& image, QWidget* parent) : QWidget(parent), image_(image) {}

void ImageView::setImage(const QImage& image) {
  image_ = image;
  // The size hint follows the image, so layouts have to ask for it again.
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
  // Intersecting keeps the rounded outline set above; replacing it would square the corners.
  painter.setClipRect(bounds, radius_ > 0 ? Qt::IntersectClip : Qt::ReplaceClip);
  picture_.draw(painter, tintedImage(), target, devicePixelRatioF());
}

const QImage& ImageView::tintedImage() {
  if (!tint_.isValid()) return image_;
  // No setter clears the copy: a new image or tint is noticed here.
  if (tinted_.isNull() || tintedKey_ != image_.cacheKey() || tintedWith_ != tint_) {
    tinted_ = tinted(image_, tint_);
    tintedKey_ = image_.cacheKey();
    tintedWith_ = tint_;
  }
  return tinted_;
}

}  // namespace uikit
