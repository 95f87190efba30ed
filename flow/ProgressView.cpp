#include "flow/ProgressView.h"

#include <algorithm>

#include "ui/KitResources.h"
#include "ui/Palette.h"

namespace flow {

namespace {

QLabel* whiteLabel(double size, uikit::FontWeight weight, int lines) {
  auto* label = new QLabel;
  label->setFont(uikit::systemFont(size, weight));
  label->setStyleSheet("color: white; background: transparent;");
  label->setWordWrap(lines > 1);
  return label;
}

}  // namespace

// --- ProtectView ---

ProtectView::ProtectView(QWidget* parent) : uikit::View(parent) {
  setupLayout();
}

uikit::ImageView* ProtectView::subImageView() {
  if (!subImageView_) {
    subImageView_ = new uikit::ImageView(ui::image("picProtected"));
    subImageView_->setContentMode(uikit::ContentMode::aspectFit);
  }
  return subImageView_;
}

QLabel* ProtectView::titleLabel() {
  if (!titleLabel_) {
    titleLabel_ = whiteLabel(15, uikit::FontWeight::semibold, 1);
    titleLabel_->setText(ui::localized("selectQualityProtectTitle"));
  }
  return titleLabel_;
}

QLabel* ProtectView::descriptionLabel() {
  if (!descriptionLabel_) {
    descriptionLabel_ = whiteLabel(13, uikit::FontWeight::regular, 3);
    descriptionLabel_->setText(ui::localized("selectQualityProtectDescription"));
  }
  return descriptionLabel_;
}

uikit::StackView* ProtectView::stackView() {
  if (!stackView_) {
    stackView_ = new uikit::StackView(uikit::StackView::Axis::vertical);
    stackView_->setSpacing(2);
    stackView_->setAlignment(uikit::StackView::Alignment::fill);
    stackView_->addArrangedSubview(titleLabel());
    stackView_->addArrangedSubview(descriptionLabel());
  }
  return stackView_;
}

void ProtectView::setupLayout() {
  setBackgroundColor(ui::withAlpha(ui::namedColor("black"), 0.8));
  setCornerRadius(8);
  subImageView()->setParent(this);
  stackView()->setParent(this);
}

QSize ProtectView::sizeHint() const {
  const int width = std::max(this->width(), 200);
  const int imageWidth = subImageView_->sizeHint().width();
  const int textWidth = std::max(width - 16 - imageWidth - 16 - 16, 1);
  const int lineSpacing = QFontMetrics(descriptionLabel_->font()).lineSpacing();
  const int description = std::min(descriptionLabel_->heightForWidth(textWidth), 3 * lineSpacing);
  const int height = 12 + titleLabel_->sizeHint().height() + 2 + description + 12;
  return {width, std::max(height, subImageView_->sizeHint().height() + 8)};
}

void ProtectView::resizeEvent(QResizeEvent*) {
  const QSize image = subImageView()->sizeHint();
  subImageView()->setGeometry(16, (height() - image.height()) / 2, image.width(), image.height());
  const int x = 16 + image.width() + 16;
  stackView()->setGeometry(x, 12, std::max(width() - 16 - x, 0), std::max(height() - 24, 0));
}

// --- ProgressView ---

ProgressView::ProgressView(QWidget* parent) : uikit::View(parent) {
  setupLayout();
}

ui::CircleProgress* ProgressView::circleProgress() {
  if (!circleProgress_) circleProgress_ = new ui::CircleProgress;
  return circleProgress_;
}

QLabel* ProgressView::warningTitle() {
  if (!warningTitle_) {
    warningTitle_ = whiteLabel(19, uikit::FontWeight::semibold, 2);
    warningTitle_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    warningTitle_->setText(ui::localized("selectQualityDontClose"));
  }
  return warningTitle_;
}

QWidget* ProgressView::circrleContainer() {
  if (!circrleContainer_) {
    circrleContainer_ = new QWidget;
    circrleContainer_->setAttribute(Qt::WA_TranslucentBackground);
  }
  return circrleContainer_;
}

void ProgressView::setupLayout() {
  setBackgroundColor(ui::withAlpha(ui::namedColor("black"), 0.5));
  protectView_ = new ProtectView(this);
  circrleContainer()->setParent(this);
  circleProgress()->setParent(circrleContainer());
  warningTitle()->setParent(circrleContainer());
}

void ProgressView::resizeEvent(QResizeEvent*) {
  // The info box 16 from the sides and 48 above the bottom; the container fills what is above.
  const int boxWidth = std::max(width() - 32, 0);
  protectView_->resize(boxWidth, protectView_->height());
  const int boxHeight = protectView_->sizeHint().height();
  const int boxTop = height() - 48 - boxHeight;
  protectView_->setGeometry(16, boxTop, boxWidth, boxHeight);
  circrleContainer()->setGeometry(0, 0, width(), std::max(boxTop, 0));
  const QRect container = circrleContainer()->rect();
  circleProgress()->setGeometry((container.width() - 100) / 2, (container.height() - 100) / 2, 100,
                                100);
  const int titleWidth = std::max(container.width() - 32, 0);
  const int lineSpacing = QFontMetrics(warningTitle()->font()).lineSpacing();
  const int titleHeight = std::min(warningTitle()->heightForWidth(titleWidth), 2 * lineSpacing);
  warningTitle()->setGeometry(16, circleProgress()->geometry().bottom() + 1 + 24, titleWidth,
                              titleHeight);
}

}  // namespace flow
