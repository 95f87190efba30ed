#include "platform/ui/View.h"

#include <QPainter>

#include "platform/ui/Drawing.h"

namespace uikit {

View::View(QWidget* parent) : QWidget(parent) {}

void View::setBackgroundColor(const QColor& color) {
  background_ = color;
  update();
}

void View::setCornerRadius(double radius) {
  radius_ = radius;
  update();
}

void View::paintEvent(QPaintEvent*) {
  if (background_.alpha() == 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (radius_ > 0)
    painter.fillPath(roundedPath(rect(), radius_), background_);
  else
    painter.fillRect(rect(), background_);
}

}  // namespace uikit
