/*
 * Shrinks label text to fit a width and a number of lines, and stacks two such labels as title and
 * subtitle on a black screen. A change of a label's text, base font, line limit or size reruns one
 * search that starts from the base font, so text grows back when room returns. The screen builds
 * its stack and labels on first access, viewDidLoad installs them, and the layout pass sets their
 * widths and then the stack's frame.
 */
#include "flow/TitleViewController.h"

#include <QFontMetricsF>
#include <QResizeEvent>
#include <algorithm>

#include "ui/Palette.h"

namespace flow {

FittingLabel::FittingLabel(QWidget* parent) : QLabel(parent) {}

// The base font is kept apart from the widget's own font, which holds the fitted result. A font
// given through setFont is overwritten by the next fit.
void FittingLabel::setBaseFont(const QFont& font) {
  base_ = font;
  fit();
}

// QLabel::setText is not virtual, so a call through a QLabel pointer sets the text without this
// fit.
void FittingLabel::setText(const QString& text) {
  QLabel::setText(text);
  fit();
}

void FittingLabel::setNumberOfLines(int lines) {
  lines_ = std::max(lines, 1);
  setWordWrap(lines_ > 1);
  fit();
}

double FittingLabel::fittedPointSize() const {
  return font().pointSizeF();
}

void FittingLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  fit();
}

// Tries sizes downwards in half points and stops at the first that fits. A base of 28 with a
// factor of 0.5 gives 28, 27.5 and so on to 14; if even 14 is too large, it is used anyway.
void FittingLabel::fit() {
  const double width = std::max(contentsRect().width(), 1);
  // A font sized in pixels reports -1 points, so the search starts from 13 instead.
  const double full = base_.pointSizeF() > 0 ? base_.pointSizeF() : 13;
  QFont candidate = base_;
  for (double size = full; size >= full * minimumScaleFactor - 1e-9; size -= 0.5) {
    candidate.setPointSizeF(size);
    const QFontMetricsF metrics(candidate);
    const auto flags = lines_ > 1 ? Qt::TextWordWrap : Qt::TextSingleLine;
    // The height of 1e6 is in effect unlimited, so the measured height shows how many lines the
    // text needs at this width.
    const auto bounds = metrics.boundingRect(QRectF(0, 0, width, 1e6), flags, text());
    if (bounds.width() <= width && bounds.height() <= metrics.lineSpacing() * lines_ + 0.5) break;
  }
  if (candidate.pointSizeF() < full * minimumScaleFactor)
    candidate.setPointSizeF(full * minimumScaleFactor);
  // Setting a font can cause another resize and so another fit; skipping an equal font lets that
  // settle.
  if (candidate != font()) setFont(candidate);
}

TitleViewController::TitleViewController(QObject* parent)
    : uikit::Screen(parent), config(ui::Config::shared().ui) {}

FittingLabel* TitleViewController::titleLabel() {
  if (!titleLabel_) {
    titleLabel_ = new FittingLabel;
    QFont font;
    font.setPointSizeF(28);
    font.setWeight(QFont::Bold);
    titleLabel_->setStyleSheet("color: white;");
    titleLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    titleLabel_->setText("Preview");
    titleLabel_->setNumberOfLines(1);
    titleLabel_->setBaseFont(font);
  }
  return titleLabel_;
}

FittingLabel* TitleViewController::subtitleLabel() {
  if (!subtitleLabel_) {
    subtitleLabel_ = new FittingLabel;
    QFont font;
    font.setPointSizeF(15);
    subtitleLabel_->setStyleSheet("color: white;");
    subtitleLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    subtitleLabel_->setText("Check song and your photo");
    subtitleLabel_->setNumberOfLines(2);
    subtitleLabel_->setBaseFont(font);
  }
  return subtitleLabel_;
}

uikit::StackView* TitleViewController::textStackView() {
  if (!textStackView_) {
    textStackView_ = new uikit::StackView(uikit::StackView::Axis::vertical);
    textStackView_->setSpacing(8);
    textStackView_->setAlignment(uikit::StackView::Alignment::leading);
    textStackView_->setDistribution(uikit::StackView::Distribution::equalSpacing);
    textStackView_->addArrangedSubview(titleLabel());
    textStackView_->addArrangedSubview(subtitleLabel());
  }
  return textStackView_;
}

void TitleViewController::viewDidLoad() {
  uikit::Screen::viewDidLoad();
  setupLayout();
}

void TitleViewController::setupLayout() {
  view()->setAutoFillBackground(true);
  QPalette palette = view()->palette();
  palette.setColor(QPalette::Window, ui::namedColor("black"));
  view()->setPalette(palette);
  textStackView()->setParent(view());
  textStackView()->show();
  viewDidLayoutSubviews();
}

void TitleViewController::viewDidLayoutSubviews() {
  // Tests the field because the accessor would create the stack; a layout pass may come before
  // setupLayout.
  if (!textStackView_ || !isViewLoaded()) return;
  const int inset = static_cast<int>(config.horizontalInset);
  const int width = std::max(view()->width() - 2 * inset, 0);
  titleLabel()->setFixedWidth(width);
  subtitleLabel()->setFixedWidth(width);
  // Read after the widths are set, since the height of wrapped text depends on them.
  const int height = textStackView_->sizeHint().height();
  textStackView_->setGeometry(inset, 12, width, height);
}

}  // namespace flow
