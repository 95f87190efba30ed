#include "ui/SmallViews.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QtMath>

#include "ui/KitResources.h"
#include "ui/Palette.h"

namespace ui {

using uikit::FontWeight;
using uikit::systemFont;

// --- WarningView ---

WarningView::WarningView(QWidget* parent) : View(parent) {
  titleLabel_ = new QLabel;
  titleLabel_->setFont(systemFont(13, FontWeight::semibold));
  titleLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QPalette palette = titleLabel_->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  titleLabel_->setPalette(palette);
  titleLabel_->setText(localized("processingWarning"));
  iconImageView_ = new ImageView(image("picWarning"));
  stackView_ = new StackView(StackView::Axis::horizontal, this);
  stackView_->setSpacing(2);
  stackView_->setDistribution(StackView::Distribution::equalSpacing);
  stackView_->setAlignment(StackView::Alignment::trailing);
  stackView_->addArrangedSubview(iconImageView_);
  stackView_->addArrangedSubview(titleLabel_);
  setupLayout();
}

void WarningView::setupLayout() {
  setBackgroundColor(Palette::secondary());
  setCornerRadius(height() / 2.0);
  pinToSuperviewEdges(stackView_, {3, 8, 3, 8}, true);
}

QSize WarningView::sizeHint() const {
  // As wide as the text at its full size, whatever size a narrow pill has shrunk it to.
  const QString& text = titleLabel_->text();
  const int shown = QFontMetrics(titleLabel_->font()).horizontalAdvance(text);
  const int full = QFontMetrics(systemFont(13, FontWeight::semibold)).horizontalAdvance(text);
  return stackView_->sizeHint() + QSize(16 + full - shown, 6);
}

void WarningView::resizeEvent(QResizeEvent* event) {
  // Narrower than its text (a small phone), the pill shrinks the text, down to 10 points, rather
  // than cut it.
  const int room = width() - 16 - stackView_->spacing() - iconImageView_->sizeHint().width();
  for (int size = 13; size >= 10; --size) {
    titleLabel_->setFont(systemFont(size, FontWeight::semibold));
    if (QFontMetrics(titleLabel_->font()).horizontalAdvance(titleLabel_->text()) <= room) break;
  }
  View::resizeEvent(event);
  setCornerRadius(height() / 2.0);
}

// --- DottedView ---

DottedView::DottedView(QWidget* parent) : View(parent) {
  stackView_ = new StackView(StackView::Axis::horizontal, this);
  stackView_->setSpacing(12);
  stackView_->setAlignment(StackView::Alignment::center);
  stackView_->setDistribution(StackView::Distribution::equalSpacing);
  setupLayout();
}

void DottedView::setupLayout() {
  setBackgroundColor(Qt::transparent);
  pinToSuperviewEdges(stackView_, {}, true);
}

void DottedView::setDotsCount(int count) {
  dotsCount_ = count;
  reloadDots();
}

void DottedView::setCurrentIndex(int index) {
  currentIndex_ = index;
  colorDots();
}

void DottedView::reloadDots() {
  for (auto* dot : std::vector<QWidget*>(stackView_->arrangedSubviews())) {
    stackView_->removeArrangedSubview(dot);
    delete dot;
  }
  if (dotsCount_ <= 0) return;
  for (int i = 0; i < dotsCount_; ++i) {
    auto* dot = new View;
    dot->setFixedSize(8, 8);
    dot->setCornerRadius(4);
    stackView_->addArrangedSubview(dot);
  }
  colorDots();
  updateGeometry();
}

void DottedView::colorDots() {
  auto& dots = stackView_->arrangedSubviews();
  for (auto* dot : dots) static_cast<View*>(dot)->setBackgroundColor(notSelectedDotColor);
  if (currentIndex_ >= 0 && currentIndex_ <= int(dots.size()) - 1)
    static_cast<View*>(dots[currentIndex_])->setBackgroundColor(selectedDotColor);
}

// --- RoundedImageWithShadow ---

RoundedImageWithShadow::RoundedImageWithShadow(QWidget* parent) : View(parent) {
  imageView_ = new ImageView(this);
  setupLayout();
}

void RoundedImageWithShadow::setupLayout() {
  imageView_->setContentMode(uikit::ContentMode::aspectFill);
  pinToSuperviewEdges(imageView_, {}, true);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setColor(withAlpha(Palette::black(), 0.5));
  shadow->setOffset(0, 0);
  // A layer's shadow radius is about half a blur radius.
  shadow->setBlurRadius(8);
  setGraphicsEffect(shadow);
}

void RoundedImageWithShadow::updateCorners() {
  setCornerRadius(height() / 2.0);
  imageView_->setCornerRadius(imageView_->height() / 2.0);
}

void RoundedImageWithShadow::resizeEvent(QResizeEvent* event) {
  View::resizeEvent(event);
  updateCorners();
}

// --- GradientLayer, GradientView ---

void GradientLayer::setColors(std::vector<QColor> colors) {
  colors_ = std::move(colors);
  if (changed_) changed_();
}

void GradientLayer::setLocations(std::vector<double> locations) {
  locations_ = std::move(locations);
  if (changed_) changed_();
}

void GradientLayer::setStartPoint(QPointF point) {
  start_ = point;
  if (changed_) changed_();
}

void GradientLayer::setEndPoint(QPointF point) {
  end_ = point;
  if (changed_) changed_();
}

QLinearGradient GradientLayer::gradient(const QRectF& b) const {
  QLinearGradient g(QPointF(b.left() + start_.x() * b.width(), b.top() + start_.y() * b.height()),
                    QPointF(b.left() + end_.x() * b.width(), b.top() + end_.y() * b.height()));
  size_t n = colors_.size();
  for (size_t i = 0; i < n; ++i) {
    double at = i < locations_.size() ? locations_[i] : (n > 1 ? double(i) / double(n - 1) : 0);
    g.setColorAt(std::clamp(at, 0.0, 1.0), colors_[i]);
  }
  return g;
}

GradientView::GradientView(QWidget* parent) : View(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  const QColor& black = Palette::black();
  gradientLayer_.colors_ = {withAlpha(black, 0), withAlpha(black, 0.85), withAlpha(black, 1)};
  gradientLayer_.locations_ = {0, 0.53, 1};
  gradientLayer_.changed_ = [this] { update(); };
}

void GradientView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QBrush brush(gradientLayer_.gradient(rect()));
  if (cornerRadius() > 0)
    painter.fillPath(uikit::roundedPath(rect(), cornerRadius()), brush);
  else
    painter.fillRect(rect(), brush);
}

// --- CircleProgress ---

CircleProgress::CircleProgress(QWidget* parent) : View(parent) {
  label_ = new QLabel(this);
  setupLayers();
}

void CircleProgress::setupLayers() {
  setBackgroundColor(Qt::transparent);
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  label_->setPalette(palette);
  label_->setAlignment(Qt::AlignCenter);
  label_->setFont(systemFont(19, FontWeight::semibold));
  updatePaths();
  progressRate_ = 0;
  applyProgressRate();
}

void CircleProgress::updatePaths() {
  radius_ = width() / 2.0;
  label_->setGeometry(rect());
  update();
}

void CircleProgress::setProgressRate(double rate) {
  progressRate_ = rate;
  applyProgressRate();
}

void CircleProgress::applyProgressRate() {
  strokeEnd_ = progressRate_;
  double percent = progressRate_ * 100;
  long long whole = std::isfinite(percent) ? static_cast<long long>(std::trunc(percent)) : 0;
  label_->setText(QString::number(whole) + "%");
  update();
}

void CircleProgress::resizeEvent(QResizeEvent* event) {
  View::resizeEvent(event);
  updatePaths();
}

void CircleProgress::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPointF centre = QRectF(rect()).center();
  QRectF circle(centre.x() - radius_, centre.y() - radius_, 2 * radius_, 2 * radius_);
  // The track, then the arc over it from twelve o'clock, clockwise.
  painter.setPen(QPen(withAlpha(Qt::white, 0.32), 4, Qt::SolidLine, Qt::RoundCap));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(circle);
  double fraction = std::clamp(strokeEnd_, 0.0, 1.0);
  if (fraction > 0) {
    painter.setPen(QPen(Palette::primary(), 4, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(circle, 90 * 16, -int(std::lround(fraction * 360 * 16)));
  }
}

}  // namespace ui
