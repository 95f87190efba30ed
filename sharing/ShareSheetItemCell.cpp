#include "sharing/ShareSheetItemCell.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "ui/KitClock.h"
#include "ui/Palette.h"
#include "ui/ViewHelpers.h"

namespace sharing {

ShareSheetItemCell::ShareSheetItemCell(QWidget* parent) : uikit::CollectionViewCell(parent) {
  setupLayout();
}

uikit::ImageView* ShareSheetItemCell::imageView() {
  if (!imageView_) {
    imageView_ = new uikit::ImageView;
    imageView_->setContentMode(uikit::ContentMode::aspectFit);
  }
  return imageView_;
}

QLabel* ShareSheetItemCell::titleLabel() {
  if (!titleLabel_) {
    titleLabel_ = new QLabel;
    titleLabel_->setAlignment(Qt::AlignCenter);
    titleLabel_->setWordWrap(false);
    titleLabel_->setFont(uikit::systemFont(kTitleSize, uikit::FontWeight::semibold));
    titleLabel_->setStyleSheet("color: white");
  }
  return titleLabel_;
}

QWidget* ShareSheetItemCell::stackView() {
  if (!stackView_) {
    stackView_ = new QWidget;
    auto* column = new QVBoxLayout(stackView_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(imageView(), 1, Qt::AlignHCenter);
    column->addWidget(titleLabel(), 0);
  }
  return stackView_;
}

void ShareSheetItemCell::setupLayout() {
  setBackgroundColor(Qt::transparent);
  stackView()->setParent(this);
  titleLabel()->setFixedHeight(25);
  stackView()->show();
}

void ShareSheetItemCell::resizeEvent(QResizeEvent* event) {
  uikit::CollectionViewCell::resizeEvent(event);
  stackView()->setGeometry(0, 0, width(), height());
  // The icon is square: as high as the space above the name, never wider than the tile.
  int side = std::max(0, std::min(width(), height() - 25));
  imageView()->setFixedSize(side, side);
  fitTitle();
}

void ShareSheetItemCell::fitTitle() {
  // Shrinks to fit the width, down to half the font size; beyond that the text is cut. Sizes
  // are in pixels, as the system font's are: a name that fits keeps the size of its neighbours.
  const QString text = titleLabel()->text();
  QFont font = uikit::systemFont(kTitleSize, uikit::FontWeight::semibold);
  for (int size = kTitleSize; size >= (kTitleSize + 1) / 2; --size) {
    font.setPixelSize(size);
    if (QFontMetricsF(font).horizontalAdvance(text) <= width()) break;
  }
  titleLabel()->setFont(font);
}

void ShareSheetItemCell::touchesBegan() {
  touching_ = true;
  ui::setAlpha(imageView(), kPressedAlpha);
  ui::setAlpha(titleLabel(), kPressedAlpha);
}

void ShareSheetItemCell::touchesEnded() {
  touching_ = false;
  double from = ui::alpha(imageView());
  QPointer<ShareSheetItemCell> self(this);
  ui::animate(this, kReleaseSeconds, ui::linear(), [self, from](double t) {
    if (!self || self->touching_) return;
    double value = from + (1 - from) * t;
    ui::setAlpha(self->imageView(), value);
    ui::setAlpha(self->titleLabel(), value);
  });
}

void ShareSheetItemCell::mousePressEvent(QMouseEvent* event) {
  touchesBegan();
  uikit::CollectionViewCell::mousePressEvent(event);
}

void ShareSheetItemCell::mouseReleaseEvent(QMouseEvent* event) {
  // The touch goes on to the grid first (a tap selects the tile), then the tile comes back.
  bool wasTouching = touching_;
  uikit::CollectionViewCell::mouseReleaseEvent(event);
  if (wasTouching) touchesEnded();
}

void ShareSheetItemCell::mouseMoveEvent(QMouseEvent* event) {
  uikit::CollectionViewCell::mouseMoveEvent(event);
  // A press dragged off the tile is a cancelled touch.
  if (touching_ && !rect().contains(event->position().toPoint())) touchesEnded();
}

void ShareSheetItemCell::leaveEvent(QEvent* event) {
  uikit::CollectionViewCell::leaveEvent(event);
  if (touching_) touchesEnded();
}

ShareSheetSectionFooterView::ShareSheetSectionFooterView(QWidget* parent)
    : uikit::CollectionReusableView(parent) {
  setBackgroundColor(Qt::transparent);
}

QRectF ShareSheetSectionFooterView::deviderFrame() const {
  return QRectF(0, height() / 2.0 - 1, width() - 20, 1);
}

void ShareSheetSectionFooterView::paintEvent(QPaintEvent* event) {
  uikit::CollectionReusableView::paintEvent(event);
  QPainter painter(this);
  painter.fillRect(deviderFrame(), ui::Palette::secondary());
}

}  // namespace sharing
