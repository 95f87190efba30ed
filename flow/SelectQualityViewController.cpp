/*
 * Builds a sheet with two equally tall gradient cards and turns a tap on either into one delegate
 * call with a flag, true for high quality and false for low. The cards are created on first
 * access, so setUpLayout, the layout pass and outside callers share the same two widgets.
 * setUpLayout fills in the texts and fixes the sheet's height; viewDidLayoutSubviews then places
 * the cards for the current width. Both use the same gaps of 24 and 12 around buttonHeight, which
 * have to change together.
 */
#include "flow/SelectQualityViewController.h"

#include <cstdio>

#include "flow/FlowTexts.h"
#include "ui/KitResources.h"
#include "ui/Palette.h"

namespace flow {

namespace {
constexpr int buttonHeight = 84;
}

SelectQualityViewController::SelectQualityViewController(
    std::shared_ptr<SelectQualityViewModel> viewModel, QObject* parent)
    : sharing::SheetWithTitlesChildViewController(Kind::plain, parent),
      viewModel(std::move(viewModel)) {}

SelectQualityViewController::~SelectQualityViewController() {
  std::printf("deinit SelectQualityViewController\n");
}

// The button has no parent until setUpLayout puts it in the sheet's view. The click is connected
// on creation alone, so repeated calls add no second connection.
ui::GradientButton* SelectQualityViewController::highQualityView() {
  if (!highQualityView_) {
    highQualityView_ = new ui::GradientButton;
    connect(highQualityView_, &QAbstractButton::clicked, this,
            &SelectQualityViewController::tapHighQuality);
  }
  return highQualityView_;
}

ui::GradientButton* SelectQualityViewController::lowQualityView() {
  if (!lowQualityView_) {
    lowQualityView_ = new ui::GradientButton;
    connect(lowQualityView_, &QAbstractButton::clicked, this,
            &SelectQualityViewController::tapLowQuality);
  }
  return lowQualityView_;
}

QString SelectQualityViewController::estimate(bool isLow) const {
  if (!viewModel) return {};
  return QString::fromStdString(viewModel->timeText(isLow));
}

void SelectQualityViewController::setUpLayout() {
  sharing::SheetWithTitlesChildViewController::setUpLayout();
  lowQualityView()->setParent(view());
  highQualityView()->setParent(view());
  lowQualityView()->show();
  highQualityView()->show();
  titleLabel()->setText(ui::localized("selectQualityTitle"));
  subtitleLabel()->setText(ui::localized("selectQualitySubtitle"));
  const QString format = ui::localized("selectQualityCalculation");
  highQualityView()->titleLabel()->setText(ui::localized("selectQualityHigh"));
  highQualityView()->subtitleLabel()->setText(formatted(format, {estimate(false)}));
  lowQualityView()->titleLabel()->setText(ui::localized("selectQualityMedium"));
  lowQualityView()->subtitleLabel()->setText(formatted(format, {estimate(true)}));
  lowQualityView()->gradientView()->gradientLayer().setColors(
      {ui::colorFromHex("#839EEA"), ui::colorFromHex("#BE95E8")});
  // As tall as the title row, two subtitle lines, the two cards and the gaps between them.
  const int title = std::max(25, titleLabel()->sizeHint().height());
  // Room for two lines is kept however short the subtitle is.
  const int subtitle = 2 * QFontMetrics(subtitleLabel()->font()).lineSpacing() + 2;
  // With a title of 25 and a line spacing of 18, the subtitle takes 38 and the sheet is 17 + 25 +
  // 4 + 38 + 24 + 84 + 12 + 84 + 8 = 296 high.
  view()->setFixedHeight(17 + title + 4 + subtitle + 24 + buttonHeight + 12 + buttonHeight + 8);
}

void SelectQualityViewController::viewDidLayoutSubviews() {
  sharing::SheetWithTitlesChildViewController::viewDidLayoutSubviews();
  const int inset = static_cast<int>(config.ui.horizontalInset);
  // A view narrower than its two insets gives a width of zero, not a negative one.
  const int width = std::max(view()->width() - 2 * inset, 0);
  const int top = contentTop() + 24;
  highQualityView()->setGeometry(inset, top, width, buttonHeight);
  lowQualityView()->setGeometry(inset, top + buttonHeight + 12, width, buttonHeight);
}

void SelectQualityViewController::tapHighQuality() {
  // Locking keeps the delegate alive until its handler has returned.
  if (auto target = delegate.lock()) target->selectQualityDidChoose(*this, true);
}

void SelectQualityViewController::tapLowQuality() {
  if (auto target = delegate.lock()) target->selectQualityDidChoose(*this, false);
}

void SelectQualityViewController::dismissAnimated(std::function<void()> completion) {
  dismiss(true, std::move(completion));
}

}  // namespace flow
