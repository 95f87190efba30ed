#include "ui/Labels.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>

#include "platform/system/System.h"
#include "ui/KitResources.h"
#include "ui/Palette.h"

namespace ui {

using uikit::FontWeight;
using uikit::systemFont;

namespace {
void setTextColor(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}
}  // namespace

// --- HeadingView ---

HeadingView::HeadingView(QWidget* parent) : View(parent) {
  titleLabel_ = new QLabel;
  titleLabel_->setWordWrap(true);
  titleLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  titleLabel_->setFont(systemFont(34, FontWeight::bold));
  setTextColor(titleLabel_, Qt::white);
  subtitleLabel_ = new QLabel;
  subtitleLabel_->setWordWrap(true);
  subtitleLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  subtitleLabel_->setFont(systemFont(17));
  setTextColor(subtitleLabel_, Qt::white);
  textStackView_ = new StackView(StackView::Axis::vertical, this);
  textStackView_->setSpacing(12);
  textStackView_->setDistribution(StackView::Distribution::equalSpacing);
  textStackView_->setAlignment(StackView::Alignment::leading);
  textStackView_->addArrangedSubview(titleLabel_);
  textStackView_->addArrangedSubview(subtitleLabel_);
  // At most two lines of subtitle.
  subtitleLabel_->setMaximumHeight(2 * QFontMetrics(subtitleLabel_->font()).lineSpacing());
  pinToSuperviewEdges(textStackView_, {}, true);
}

int HeadingView::heightForWidth(int width) const {
  return textStackView_->layout()->heightForWidth(width);
}

HeadingView* HeadingView::makeDefault(QWidget* parent) {
  auto* view = new HeadingView(parent);
  view->textStackView_->setSpacing(12);
  view->titleLabel_->setFont(systemFont(34, FontWeight::bold));
  view->subtitleLabel_->setFont(systemFont(17));
  view->subtitleLabel_->setMaximumHeight(2 *
                                         QFontMetrics(view->subtitleLabel_->font()).lineSpacing());
  return view;
}

HeadingView* HeadingView::makeCompact(QWidget* parent) {
  auto* view = new HeadingView(parent);
  view->textStackView_->setSpacing(4);
  view->titleLabel_->setFont(systemFont(13, FontWeight::semibold));
  view->subtitleLabel_->setFont(systemFont(11, FontWeight::semibold));
  setTextColor(view->subtitleLabel_, withAlpha(Qt::white, 0.8));
  view->subtitleLabel_->setMaximumHeight(2 *
                                         QFontMetrics(view->subtitleLabel_->font()).lineSpacing());
  return view;
}

// --- TitleView ---

TitleView::StyleMetrics TitleView::metrics(Style style) {
  switch (style) {
    case Style::navBar:
      return {nullptr, 22, FontWeight::bold, 4, 15, 33};
    case Style::navBarOld:
      return {"picPartLogo", 22, FontWeight::bold, 4, 15, 33};
    case Style::sectionVivicanto:
      return {"picPartLogo", 19, FontWeight::semibold, 8, 12, 25};
    case Style::sectionRap:
      return {"picRapTagAi", 19, FontWeight::semibold, 8, 24, 77};
  }
  return {nullptr, 22, FontWeight::bold, 4, 15, 33};
}

TitleView::TitleView(QWidget* parent) : View(parent) {
  titleLabel_ = new QLabel(this);
  setTextColor(titleLabel_, Qt::white);
  titleLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  imageView_ = new ImageView(this);
  imageView_->setContentMode(uikit::ContentMode::aspectFit);
  setupLayout();
}

void TitleView::setupLayout() {
  applyStyle(style_);
}

void TitleView::applyStyle(Style style) {
  style_ = style;
  auto m = metrics(style);
  imageView_->setImage(m.imageName ? image(m.imageName) : QImage());
  titleLabel_->setFont(systemFont(m.fontSize, m.weight));
  interSpacing_ = m.spacing;
  imageSize_ = QSizeF(m.iconWidth, m.iconHeight);
  updateGeometry();
  place();
}

void TitleView::applyColorScheme(bool isDark, Style style) {
  setTextColor(titleLabel_, isDark ? QColor(Qt::white) : Palette::black());
  auto m = metrics(style);
  imageView_->setImage(m.imageName ? image(m.imageName) : QImage());
}

QSize TitleView::sizeHint() const {
  QSize title = titleLabel_->sizeHint();
  double w = title.width() + interSpacing_ + imageSize_.width();
  double h = std::max<double>(title.height(), imageSize_.height());
  return QSize(int(std::ceil(w)), int(std::ceil(h)));
}

void TitleView::resizeEvent(QResizeEvent*) {
  place();
}

bool TitleView::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    place();
  }
  return View::event(event);
}

void TitleView::place() {
  // Title from the leading edge over the full height; the icon at the trailing edge, centred on
  // the title, `interSpacing` after it.
  int iconW = int(std::lround(imageSize_.width())), iconH = int(std::lround(imageSize_.height()));
  int titleW = std::max(0, width() - iconW - int(std::lround(interSpacing_)));
  titleLabel_->setGeometry(0, 0, titleW, height());
  imageView_->setGeometry(width() - iconW, (height() - iconH) / 2, iconW, iconH);
}

// --- FeatureLabel, FeatureView ---

FeatureLabel::FeatureLabel(QWidget* parent) : StackView(Axis::horizontal, parent) {
  icon_ = new ImageView(image("picCheckmark"));
  titleLabel_ = new QLabel;
  setTextColor(titleLabel_, Qt::white);
  titleLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  titleLabel_->setFont(systemFont(17, FontWeight::semibold));
  setAlignment(Alignment::center);
  setDistribution(Distribution::equalSpacing);
  setSpacing(6);
  addArrangedSubview(icon_);
  addArrangedSubview(titleLabel_);
}

FeatureView::FeatureView(QWidget* parent) : StackView(Axis::vertical, parent) {
  setSpacing(8);
  setDistribution(Distribution::equalSpacing);
  setAlignment(Alignment::center);
}

// --- PaddingLabel ---

PaddingLabel::PaddingLabel(QWidget* parent) : QLabel(parent) {}

void PaddingLabel::setPaddingInset(graphics::EdgeInsets insets) {
  paddingInset_ = insets;
  // A label's contents margins both inset the text and count into its natural size.
  setContentsMargins(int(std::lround(insets.left)), int(std::lround(insets.top)),
                     int(std::lround(insets.right)), int(std::lround(insets.bottom)));
}

// --- CopyableLabel ---

CopyableLabel::CopyableLabel(QWidget* parent) : QLabel(parent) {
  setAttribute(Qt::WA_Hover);
  longPress_.setSingleShot(true);
  longPress_.setInterval(500);
  connect(&longPress_, &QTimer::timeout, this, &CopyableLabel::showMenuWithSender);
}

void CopyableLabel::showMenuWithSender() {
  setFocus();
  if (isMenuVisible()) return;
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction(tr("Copy"), this, &CopyableLabel::copy);
  menu_ = menu;
  menu->popup(mapToGlobal(QPoint(0, height())));
}

bool CopyableLabel::isMenuVisible() const {
  return menu_ && menu_->isVisible();
}

void CopyableLabel::copy() {
  desktop::Pasteboard::setString(replacedText ? *replacedText : text());
  // The menu stays on offer after a copy.
  if (menu_) menu_->close();
  QTimer::singleShot(0, this, &CopyableLabel::showMenuWithSender);
}

void CopyableLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) longPress_.start();
  QLabel::mousePressEvent(event);
}

void CopyableLabel::mouseReleaseEvent(QMouseEvent* event) {
  const bool click = longPress_.isActive();
  longPress_.stop();
  QLabel::mouseReleaseEvent(event);
  // A click, on a link of the text or not, goes on to the row the label stands in (a label with
  // links keeps every release for itself); a long press has shown the menu instead.
  if (click) event->ignore();
}

void CopyableLabel::contextMenuEvent(QContextMenuEvent* event) {
  showMenuWithSender();
  event->accept();
}

}  // namespace ui
