/*
 * Draws content rotated inside an upright widget and accepts clicks where the rotated content
 * lies. One transform, from the box's coordinates to the parent's, serves all of this: setBox
 * derives the widget's bounds and mask from it, paintEvent draws through it, and containsTurned
 * inverts it. Until setBox gives a box that isn't empty, nothing is painted.
 */
#include "flow/TurnedView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QRegion>
#include <cmath>

namespace flow {

TurnedView::TurnedView(double angle, Painter painter, QWidget* parent)
    : QWidget(parent), angle_(angle), painter_(std::move(painter)) {
  setAttribute(Qt::WA_TranslucentBackground);
}

// The steps apply to a point in reverse order: centre the box on the origin, turn, move to the
// box's centre. For a box at (10, 20) sized 100 by 40, the local point (50, 20) lands on (60, 40)
// at any angle.
QTransform TurnedView::turn() const {
  const QPointF centre = QRectF(box_).center();
  QTransform transform;
  transform.translate(centre.x(), centre.y());
  transform.rotateRadians(angle_);
  transform.translate(-box_.width() / 2.0, -box_.height() / 2.0);
  return transform;
}

void TurnedView::setBox(const QRect& box) {
  box_ = box;
  const QPolygonF turned = turn().map(QPolygonF(QRectF(0, 0, box.width(), box.height())));
  const QRect bounds = turned.boundingRect().toAlignedRect();
  setGeometry(bounds);
  // Touches only inside the turned rectangle: the mask decides which widget a click finds.
  setMask(QRegion(turned.translated(-bounds.topLeft()).toPolygon()));
  update();
}

bool TurnedView::containsTurned(const QPointF& parentPoint) const {
  bool invertible = false;
  const QPointF local = turn().inverted(&invertible).map(parentPoint);
  return invertible && QRectF(0, 0, box_.width(), box_.height()).contains(local);
}

void TurnedView::paintEvent(QPaintEvent*) {
  if (!painter_ || box_.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // The transform yields parent coordinates, but the painter starts at the widget's own corner;
  // this shift makes up the difference.
  painter.translate(-QPointF(geometry().topLeft()));
  painter.setTransform(turn(), true);
  painter_(painter, QSizeF(box_.size()));
}

void TurnedView::mousePressEvent(QMouseEvent* event) {
  pressed_ =
      event->button() == Qt::LeftButton && containsTurned(mapToParent(event->position().toPoint()));
  event->setAccepted(pressed_);
}

// A tap needs both press and release inside, so dragging out cancels it.
void TurnedView::mouseReleaseEvent(QMouseEvent* event) {
  const bool inside = containsTurned(mapToParent(event->position().toPoint()));
  if (pressed_ && inside && event->button() == Qt::LeftButton) emit tapped();
  pressed_ = false;
}

QImage snapshot(QWidget* widget, const QSize& size) {
  if (!widget || size.isEmpty()) return {};
  widget->resize(size);
  // A size of 100 by 50 gives 200 by 100 pixels, still addressed as 100 by 50 because of the
  // ratio.
  QImage image(size * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  image.fill(Qt::transparent);
  widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

}  // namespace flow
