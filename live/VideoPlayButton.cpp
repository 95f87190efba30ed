/*
 * Paints a record button whose ring, arc and inner shape come from a few stored values. Callers
 * set startedSize, animationRate and scaleStrokeAnimationRatio, then call updateProgress(), which
 * derives the ring's scale and the arc's length and asks for a repaint; setting the fields does
 * not do so by itself. A resize recomputes both as well, and the inner shape fades through the
 * innerOpacity property.
 */
#include "live/VideoPlayButton.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "ui/Palette.h"

namespace live {

namespace {
constexpr double kLineWidth = 6;
constexpr double kCircleInset = 18;
constexpr double kSquareInset = 30;
constexpr double kSquareRadius = 4;
constexpr int kFadeMilliseconds = 300;
}  // namespace

// With width 100, startedWidth 60 and ratio 0.5, a rate of 0.25 gives x 0.5, b 0.4 and a scale of
// 0.8; from the ratio on it stays 1.
double ringScale(double width, double startedWidth, double rate, double ratio) {
  double x = std::min(rate / ratio, 1.0);
  double b = (width - startedWidth) / width;
  double scale = 1 - b + b * x;
  return std::isnan(scale) ? 0 : scale;
}

// At ratio 0.5 a rate of 0.75 gives 0.5. The ratio must stay below 1, where the divisor is zero.
double arcStrokeEnd(double rate, double ratio) {
  return std::max((rate - ratio) / (1 - ratio), 0.0);
}

VideoPlayButton::VideoPlayButton(QWidget* parent)
    : QWidget(parent), innerFade_(this, "innerOpacity") {
  setAttribute(Qt::WA_TranslucentBackground);
  innerFade_.setDuration(kFadeMilliseconds);
  setSquare(false);
  animationRate = 0;
  updateProgress();
}

void VideoPlayButton::setSquare(bool isSquare) {
  isSquare_ = isSquare;
  update();
}

QRectF VideoPlayButton::innerFrame() const {
  double inset = isSquare_ ? kSquareInset : kCircleInset;
  return QRectF(rect()).adjusted(inset, inset, -inset, -inset);
}

double VideoPlayButton::innerCornerRadius() const {
  return isSquare_ ? kSquareRadius : innerFrame().height() / 2;
}

void VideoPlayButton::setInnerCircleHidden(bool isHidden) {
  innerHidden_ = isHidden;
  innerFade_.stop();
  // Starts from the present opacity, so a fade reversed halfway does not jump.
  innerFade_.setStartValue(innerOpacity_);
  innerFade_.setEndValue(isHidden ? 0.0 : 1.0);
  innerFade_.start();
}

void VideoPlayButton::setInnerOpacity(double opacity) {
  innerOpacity_ = opacity;
  update();
}

void VideoPlayButton::updateProgress() {
  ringScale_ = ringScale(width(), startedSize.width(), animationRate, scaleStrokeAnimationRatio);
  strokeEnd_ = arcStrokeEnd(animationRate, scaleStrokeAnimationRatio);
  update();
}

void VideoPlayButton::resizeEvent(QResizeEvent*) {
  updateProgress();
}

void VideoPlayButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPointF centre = QRectF(rect()).center();
  double radius = width() / 2.0;
  // The ring and the arc are stroked on a circle of half the button's width about the centre;
  // the stroke reaches half a line beyond it, as the layers did.
  painter.save();
  painter.translate(centre);
  // The scale applies to the pen too: at 0.5 the ring's line is 3 wide.
  painter.scale(ringScale_, ringScale_);
  painter.setPen(QPen(Qt::white, kLineWidth, Qt::SolidLine, Qt::RoundCap));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(QPointF(0, 0), radius - kLineWidth / 2, radius - kLineWidth / 2);
  painter.restore();
  if (strokeEnd_ > 0) {
    painter.setPen(QPen(ui::namedColor("red"), kLineWidth, Qt::SolidLine, Qt::RoundCap));
    QRectF circle(centre.x() - radius + kLineWidth / 2, centre.y() - radius + kLineWidth / 2,
                  2 * radius - kLineWidth, 2 * radius - kLineWidth);
    // From the top, clockwise (Qt counts angles anticlockwise in 1/16 degree).
    int span = -static_cast<int>(std::round(std::min(strokeEnd_, 1.0) * 360 * 16));
    // A strokeEnd_ of 0.25 gives a span of -1440, a quarter turn.
    painter.drawArc(circle, 90 * 16, span);
  }
  QRectF inner = innerFrame();
  // A button of 36 or less on a side has no room within the circle's inset and draws no inner
  // shape.
  if (innerOpacity_ > 0 && !inner.isEmpty()) {
    painter.setOpacity(innerOpacity_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::namedColor("red"));
    painter.drawRoundedRect(inner, innerCornerRadius(), innerCornerRadius());
  }
}

}  // namespace live
