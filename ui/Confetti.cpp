#include "ui/Confetti.h"

#include <QPainter>
#include <cmath>

#include "foundation/StaticOrRandom.h"
#include "platform/ui/Widgets.h"
#include "ui/KitClock.h"

namespace ui {

namespace {

// The particle's values: each a random StaticOrRandom, drawn once per particle.
struct Particle {
  foundation::StaticOrRandom<double> scale, yEndPosition, xStartPosition, duration, beginTime;
};

}  // namespace

QPainterPath ConfettiType::path(Shape shape, const QRectF& r, const QPainterPath& custom) {
  QPainterPath p;
  switch (shape) {
    case Shape::circle:
      p.addEllipse(r);
      break;
    case Shape::triangle:
      p.moveTo(r.center().x(), 0);
      p.lineTo(r.right(), r.bottom());
      p.lineTo(r.left(), r.bottom());
      p.lineTo(r.center().x(), 0);
      break;
    case Shape::square:
      p.addRect(r);
      break;
    case Shape::custom:
      return custom;
  }
  return p;
}

QImage ConfettiType::particleImage() const {
  if (auto* s = std::get_if<ShapeCase>(&value)) {
    QImage image(12, 12, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath p = path(s->shape, QRectF(0, 0, 12, 12), s->customPath);
    p.setFillRule(Qt::WindingFill);
    painter.fillPath(p, s->color.value_or(QColor(Qt::white)));
    return image;
  }
  if (auto* i = std::get_if<ImageCase>(&value)) return i->image;
  const auto& e = std::get<EmojiCase>(value);
  QFont font = uikit::systemFont(32);
  font.setFamilies({font.family(), "Noto Color Emoji"});
  QFontMetricsF metrics(font);
  QSizeF size(std::ceil(metrics.horizontalAdvance(e.character)), std::ceil(metrics.height()));
  QImage image(size.toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setFont(font);
  painter.drawText(QPointF(0, metrics.ascent()), e.character);
  return image;
}

std::optional<std::pair<QPointF, double>> ConfettiCell::stateAt(double t) const {
  double riseStart = startOffset, fadeStart = startOffset + 0.6;
  if (t > startOffset + duration) return std::nullopt;
  QPointF centre = startPosition;
  if (t >= riseStart) {
    static const Easing curve = cubicBezier(0.14, 0.04, 0.32, 1.14);
    double progress = curve(std::clamp((t - riseStart) / duration, 0.0, 1.0));
    double endCentre = size.height() / 2 + endY;
    centre.setY(startPosition.y() + (endCentre - startPosition.y()) * progress);
  }
  double opacity = 1;
  double fadeLength = duration - 0.6;
  if (t >= fadeStart && fadeLength > 0) {
    double f = std::clamp((t - fadeStart) / fadeLength, 0.0, 1.0);
    opacity = 1 - (1 - (1 - f) * (1 - f));
  }
  return std::make_pair(centre, opacity);
}

ConfettiLayer::ConfettiLayer(QWidget* host) : QObject(host), host_(host) {
  clock_.start();
  frameTimer_.setInterval(16);
  connect(&frameTimer_, &QTimer::timeout, this, &ConfettiLayer::tick);
}

double ConfettiLayer::now() const {
  return clock_.elapsed() / 1000.0;
}

void ConfettiLayer::setFrame(const QRectF& frame) {
  frame_ = frame;
  layoutSublayers();
}

void ConfettiLayer::layoutSublayers() {
  if (shoulAnimateConfetty) animateConfetti(*shoulAnimateConfetty, delay);
}

void ConfettiLayer::animateConfetti(ConfettiType type, double burstDelay) {
  shoulAnimateConfetty = std::move(type);
  delay = burstDelay;
  if (frame_.size().isEmpty()) return;
  ConfettiType current = std::move(*shoulAnimateConfetty);
  shoulAnimateConfetty.reset();
  QRectF b = bounds();
  Burst burst;
  burst.image = current.particleImage();
  burst.startedAt = now();
  // The ranges come from the bounds as they are now.
  Particle particle{foundation::StaticOrRandom<double>::r(1.2, 2.0),
                    foundation::StaticOrRandom<double>::r(b.center().y() - 80, b.center().y() - 50),
                    foundation::StaticOrRandom<double>::r(b.left(), b.right()),
                    foundation::StaticOrRandom<double>::r(0.7, 1.2),
                    foundation::StaticOrRandom<double>::r(0.0, 0.6)};
  for (int i = 0; i < 17; ++i) {
    double scale = particle.scale.value();
    double xStart = particle.xStartPosition.value();
    ConfettiCell cell;
    cell.size = QSizeF(burst.image.width() * scale, burst.image.height() * scale);
    cell.startPosition = QPointF(xStart, b.bottom() + cell.size.height() / 2);
    cell.endY = particle.yEndPosition.value();
    double beginTime = particle.beginTime.value();
    cell.duration = particle.duration.value();
    cell.startOffset = beginTime + delay;
    burst.cells.push_back(cell);
  }
  bursts_.push_back(std::move(burst));
  frameTimer_.start();
}

void ConfettiLayer::tick() {
  double t = now();
  for (auto& burst : bursts_) {
    auto& cells = burst.cells;
    cells.erase(
        std::remove_if(cells.begin(), cells.end(),
                       [&](const ConfettiCell& c) { return !c.stateAt(t - burst.startedAt); }),
        cells.end());
  }
  bursts_.erase(std::remove_if(bursts_.begin(), bursts_.end(),
                               [](const Burst& b) { return b.cells.empty(); }),
                bursts_.end());
  if (bursts_.empty()) frameTimer_.stop();
  host_->update();
}

void ConfettiLayer::paint(QPainter& painter) {
  double t = now();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  for (auto& burst : bursts_)
    for (auto& cell : burst.cells) {
      auto state = cell.stateAt(t - burst.startedAt);
      if (!state) continue;
      painter.setOpacity(state->second);
      QRectF r(QPointF(), cell.size);
      r.moveCenter(state->first);
      painter.drawImage(r, burst.image);
    }
  painter.setOpacity(1);
}

ConfettiView::ConfettiView(QWidget* parent) : QWidget(parent) {
  layer_ = new ConfettiLayer(this);
  layer_->setFrame(QRectF(rect()));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
}

void ConfettiView::resizeEvent(QResizeEvent*) {
  layer_->setFrame(QRectF(rect()));
}

void ConfettiView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  layer_->paint(painter);
}

}  // namespace ui
