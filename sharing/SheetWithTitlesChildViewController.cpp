/*
 * Lays out the head of a sheet: a one-line title, in the saved kind green and followed by an icon,
 * above a subtitle of at most two lines. Views are built on first use and kept, so the getters may
 * be called in any order, even before the view loads. Loading attaches them to the view; each
 * layout pass then places them by hand and records where the content below may begin.
 */
#include "sharing/SheetWithTitlesChildViewController.h"

#include <QHBoxLayout>

#include "ui/KitResources.h"
#include "ui/Palette.h"

namespace sharing {

SheetWithTitlesChildViewController::SheetWithTitlesChildViewController(Kind kind, QObject* parent)
    : ui::BSChildViewController(parent), kind_(kind) {}

uikit::ImageView* SheetWithTitlesChildViewController::titleIcon() {
  if (!titleIcon_) {
    titleIcon_ = new uikit::ImageView(ui::image("picSaved"));
    titleIcon_->setFixedSize(25, 25);
  }
  return titleIcon_;
}

QLabel* SheetWithTitlesChildViewController::titleLabel() {
  if (!titleLabel_) {
    titleLabel_ = new QLabel;
    titleLabel_->setFont(uikit::systemFont(22, uikit::FontWeight::bold));
    titleLabel_->setStyleSheet("color: white");
    titleLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    titleLabel_->setWordWrap(false);
  }
  return titleLabel_;
}

QLabel* SheetWithTitlesChildViewController::subtitleLabel() {
  if (!subtitleLabel_) {
    subtitleLabel_ = new QLabel;
    subtitleLabel_->setFont(uikit::systemFont(15, uikit::FontWeight::regular));
    subtitleLabel_->setStyleSheet("color: white");
    subtitleLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    subtitleLabel_->setWordWrap(true);
  }
  return subtitleLabel_;
}

// The kind matters just once, when the row is first built. Adding the label and icon to the row's
// layout makes the row their parent.
QWidget* SheetWithTitlesChildViewController::titleStack() {
  if (!titleStack_) {
    titleStack_ = new QWidget;
    auto* row = new QHBoxLayout(titleStack_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The title may be cut to one line; it never pushes the row wider than its space.
    titleLabel()->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(titleLabel(), kind_ == Kind::plain ? 1 : 0);
    if (kind_ == Kind::saved) {
      titleLabel()->setStyleSheet(
          QString("color: %1").arg(ui::namedColor("green").name(QColor::HexArgb)));
      // Back to the text's own width, so the icon follows right after the title; with the ignored
      // width the stretch below would take the label's space.
      titleLabel()->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
      row->addWidget(titleIcon());
      row->addStretch(1);
    }
  }
  return titleStack_;
}

void SheetWithTitlesChildViewController::viewDidLoad() {
  ui::BSChildViewController::viewDidLoad();
  setUpLayout();
}

void SheetWithTitlesChildViewController::setUpLayout() {
  titleStack()->setParent(view());
  subtitleLabel()->setParent(view());
  // Qt hides a widget when its parent is set, so both must be shown again.
  titleStack()->show();
  subtitleLabel()->show();
}

void SheetWithTitlesChildViewController::viewDidLayoutSubviews() {
  ui::BSChildViewController::viewDidLayoutSubviews();
  const int inset = static_cast<int>(config.ui.horizontalInset);
  const int closeLeading = static_cast<int>(view()->width() - config.ui.closeInset - 44);
  // The 8 keeps a gap before the close button, 44 wide. In a view 390 wide with both insets 16,
  // closeLeading is 330 and the width 306; a very narrow view gives 0, not a negative width.
  const int width = std::max(0, closeLeading - 8 - inset);
  // At least the icon's 25, so a small font can't clip it.
  int titleHeight = std::max(25, titleLabel()->sizeHint().height());
  titleStack()->setGeometry(inset, 17, width, titleHeight);
  // At most two lines, never under the close button.
  QFontMetrics metrics(subtitleLabel()->font());
  int subtitleHeight =
      std::min(subtitleLabel()->heightForWidth(width), 2 * metrics.lineSpacing() + 2);
  if (subtitleLabel()->text().isEmpty()) subtitleHeight = 0;
  subtitleLabel()->setGeometry(inset, 17 + titleHeight + 4, width, subtitleHeight);
  // With no subtitle and a title 25 high this is 46: the gap of 4 stays.
  contentTop_ = 17 + titleHeight + 4 + subtitleHeight;
}

}  // namespace sharing
