#include "flow/GeneratingFaceView.h"

#include "flow/FlowTexts.h"
#include "ui/KitResources.h"
#include "ui/Palette.h"
#include "ui/ViewHelpers.h"

namespace flow {

GeneratingFaceView::GeneratingFaceView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  vStackView()->setParent(this);
  update();
}

uikit::ImageView* GeneratingFaceView::iconImageView() {
  if (!iconImageView_) {
    iconImageView_ = new uikit::ImageView(ui::image("picSecure"));
    iconImageView_->setContentMode(uikit::ContentMode::aspectFit);
  }
  return iconImageView_;
}

FittingLabel* GeneratingFaceView::titleLabel() {
  if (!titleLabel_) {
    titleLabel_ = new FittingLabel;
    titleLabel_->setStyleSheet("color: white;");
    titleLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    titleLabel_->setNumberOfLines(1);
    titleLabel_->setBaseFont(uikit::systemFont(19, uikit::FontWeight::semibold));
  }
  return titleLabel_;
}

QString GeneratingFaceView::subtitleHTML(const QString& text, const QString& substring) {
  const QString white = ui::withAlpha(Qt::white, 0.8).name(QColor::HexArgb);
  const int at = substring.isEmpty() ? -1 : int(text.indexOf(substring));
  QString body;
  if (at < 0) {
    body = text.toHtmlEscaped();
  } else {
    body = text.left(at).toHtmlEscaped() +
           QString("<span style=\"color:%1; font-weight:600;\">%2</span>")
               .arg(ui::namedColor("green").name(QColor::HexArgb), substring.toHtmlEscaped()) +
           text.mid(at + substring.size()).toHtmlEscaped();
  }
  return QString("<p style=\"line-height:116%; margin:0; color:%1; font-size:13px;\">%2</p>")
      .arg(white, body);
}

QLabel* GeneratingFaceView::subtitleLabel() {
  if (!subtitleLabel_) {
    subtitleLabel_ = new QLabel;
    subtitleLabel_->setTextFormat(Qt::RichText);
    subtitleLabel_->setFont(uikit::systemFont(13));
    subtitleLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    subtitleLabel_->setWordWrap(false);
    subtitleLabel_->setStyleSheet("background: transparent;");
    subtitleLabel_->setText(subtitleHTML(ui::localized("processingProtect"),
                                         ui::localized("processingProtectSubstring")));
  }
  return subtitleLabel_;
}

uikit::StackView* GeneratingFaceView::hStackView() {
  if (!hStackView_) {
    hStackView_ = new uikit::StackView(uikit::StackView::Axis::horizontal);
    hStackView_->setSpacing(1);
    hStackView_->setDistribution(uikit::StackView::Distribution::equalSpacing);
    hStackView_->setAlignment(uikit::StackView::Alignment::trailing);
    hStackView_->addArrangedSubview(subtitleLabel());
    hStackView_->addArrangedSubview(iconImageView());
  }
  return hStackView_;
}

uikit::StackView* GeneratingFaceView::vStackView() {
  if (!vStackView_) {
    vStackView_ = new uikit::StackView(uikit::StackView::Axis::vertical);
    vStackView_->setSpacing(8);
    vStackView_->setDistribution(uikit::StackView::Distribution::equalSpacing);
    vStackView_->setAlignment(uikit::StackView::Alignment::leading);
    vStackView_->addArrangedSubview(titleLabel());
    vStackView_->addArrangedSubview(hStackView());
  }
  return vStackView_;
}

void GeneratingFaceView::update() {
  titleLabel()->setText(formatted(
      ui::localized("processingProgress"),
      {QString::number(currentGeneratingFaceCount), QString::number(totalNumberOfFaces)}));
  titleLabel()->adjustSize();
  QWidget::update();
}

QSize GeneratingFaceView::sizeHint() const {
  return vStackView_->sizeHint();
}

void GeneratingFaceView::resizeEvent(QResizeEvent*) {
  vStackView()->setGeometry(rect());
}

}  // namespace flow
