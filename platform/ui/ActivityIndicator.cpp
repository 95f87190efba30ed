#include "platform/ui/ActivityIndicator.h"

#include <QPainter>
#include <QtMath>
#include <cmath>

namespace uikit {

ActivityIndicator::ActivityIndicator(Style style, QWidget* parent)
    : QWidget(parent), style_(style) {
  timer_.setInterval(80);
  connect(&timer_, &QTimer::timeout, this, [this] {
    step_ = (step_ + 1) % 12;
    update();
  });
  setFixedSize(sizeHint());
  setAttribute(Qt::WA_TransparentForMouseEvents);
  if (hidesWhenStopped_) hide();
}

void ActivityIndicator::setColor(const QColor& color) {
  color_ = color;
  update();
}

void ActivityIndicator::startAnimating() {
  timer_.start();
  show();
  update();
}

void ActivityIndicator::stopAnimating() {
  timer_.stop();
  if (hidesWhenStopped_) hide();
}

void ActivityIndicator::setHidesWhenStopped(bool hides) {
  hidesWhenStopped_ = hides;
  if (hides && !isAnimating()) hide();
  if (!hides) show();
}

QSize ActivityIndicator::sizeHint() const {
  return style_ == Style::large ? QSize(37, 37) : QSize(20, 20);
}

void ActivityIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  double side = std::min(width(), height());
  double outer = side / 2, inner = outer * 0.45, thick = side / 11;
  painter.translate(width() / 2.0, height() / 2.0);
  for (int i = 0; i < 12; ++i) {
    QColor c = color_;
    int age = (step_ - i + 12) % 12;
    c.setAlphaF(c.alphaF() * std::max(0.25, 1.0 - age / 12.0));
    QPen pen(c, thick, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    double angle = i * 30.0 * M_PI / 180.0 - M_PI / 2;
    painter.drawLine(
        QPointF(std::cos(angle) * inner, std::sin(angle) * inner),
        QPointF(std::cos(angle) * (outer - thick / 2), std::sin(angle) * (outer - thick / 2)));
  }
}

}  // namespace uikit
