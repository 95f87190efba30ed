/*
 * Lays out the header views of the songs list by hand from their resize events and turns taps on
 * the title line into one callback. The reusable wrappers hold no content: they pass their bounds
 * on to the plain views inside, where the host sets text, style and action. A click on the button
 * and a release on the title both end in tapButton, which runs tapCompletion. Sizes come from the
 * labels' size hints, so a text set later shows its effect on the geometry at the next placement.
 */
#include "songs/SectionHeaders.h"

#include <QApplication>
#include <QMouseEvent>

#include "ui/KitResources.h"
#include "ui/Palette.h"

namespace songs {

// --- SongSupplementaryView ---

SongSupplementaryView::SongSupplementaryView(QWidget* parent)
    : uikit::View(parent), label_(new QLabel(this)), button_(new uikit::Button(this)) {
  label_->setFont(uikit::systemFont(17, uikit::FontWeight::semibold));
  label_->setStyleSheet("color: white; background: transparent");
  // A QLabel has no clicked signal, so this view watches the label's events and makes the tap out
  // of a mouse release in eventFilter.
  label_->installEventFilter(this);
  label_->setCursor(Qt::PointingHandCursor);

  const QColor& primary = ui::namedColor("primary");
  button_->setImage(uikit::tinted(ui::image("picArrowRightButton"), primary),
                    uikit::ControlState::normal);
  button_->setTitleFont(uikit::systemFont(15, uikit::FontWeight::semibold));
  button_->setTitleColor(primary, uikit::ControlState::normal);
  button_->setTitleColor(ui::withAlpha(primary, 0.8), uikit::ControlState::highlighted);
  // The arrow stands after the title in either reading direction.
  button_->setLayoutDirection(QApplication::layoutDirection() == Qt::LeftToRight ? Qt::RightToLeft
                                                                                 : Qt::LeftToRight);
  connect(button_, &QAbstractButton::clicked, this, [this] { tapButton(); });
  // Hidden to match the empty buttonText_; setButtonText shows it once there is a text.
  button_->hide();
}

void SongSupplementaryView::setButtonText(std::optional<QString> text) {
  buttonText_ = std::move(text);
  if (buttonText_) {
    button_->setTitle(*buttonText_, uikit::ControlState::normal);
    button_->show();
  } else {
    button_->hide();
  }
  // The button's width follows its title and no resize event comes with a new text, so the line is
  // placed again here.
  place();
}

void SongSupplementaryView::tapButton() {
  // Calling an empty std::function throws, so a header without an action ignores the tap.
  if (tapCompletion) tapCompletion();
}

bool SongSupplementaryView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == label_ && event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    // As with a button, a press that is dragged off the title and released outside it does not
    // count. The release is consumed in either case and does not reach the label.
    if (mouse->button() == Qt::LeftButton && label_->rect().contains(mouse->position().toPoint()))
      tapButton();
    return true;
  }
  return uikit::View::eventFilter(watched, event);
}

void SongSupplementaryView::resizeEvent(QResizeEvent* event) {
  uikit::View::resizeEvent(event);
  place();
}

void SongSupplementaryView::place() {
  // Always 24 high, centred in whatever the host gives.
  int top = (height() - lineHeight) / 2;
  QSize button = button_->sizeHint();
  // At a width of 320 with a button hint of 60, the button starts at 320 - 8 - 60 = 252 and the
  // title may take up to 244. Without a text the button has no width and the title is limited only
  // by the view.
  int buttonWidth = buttonText_ ? button.width() : 0;
  int buttonX = width() - 8 - buttonWidth;
  button_->setGeometry(buttonX, top, buttonWidth, lineHeight);
  int labelWidth = label_->sizeHint().width();
  // The title gives way to the button and is cut 8 before it; the inner max keeps the limit from
  // going negative in a very narrow view.
  if (buttonText_) labelWidth = std::min(labelWidth, std::max(0, buttonX - 8));
  label_->setGeometry(0, top, std::min(labelWidth, width()), lineHeight);
}

// --- SongMetaSupplementaryView ---

SongMetaSupplementaryView::SongMetaSupplementaryView(QWidget* parent)
    : uikit::View(parent), titleLabel_(new ui::TitleView(this)), subTitleLabel_(new QLabel(this)) {
  subTitleLabel_->setFont(uikit::systemFont(15, uikit::FontWeight::regular));
  subTitleLabel_->setStyleSheet(QString("color: %1; background: transparent")
                                    .arg(ui::withAlpha(Qt::white, 0.48).name(QColor::HexArgb)));
  setBackgroundColor(Qt::transparent);
}

// The width is not used, because both heights come from size hints. It is the same sum as in
// resizeEvent, and the two must stay equal for the block to fit exactly.
int SongMetaSupplementaryView::blockHeight(int) const {
  return titleLabel_->sizeHint().height() + 8 + subTitleLabel_->sizeHint().height();
}

QSize SongMetaSupplementaryView::sizeHint() const {
  return QSize(320, blockHeight(320));
}

void SongMetaSupplementaryView::resizeEvent(QResizeEvent* event) {
  uikit::View::resizeEvent(event);
  // With a title of 28 and a subtitle of 18 the block is 54 high: in a height of 80 the title
  // starts at 26 and the subtitle at 62. In less than 54 the block starts at 0 and runs over the
  // bottom.
  int title = titleLabel_->sizeHint().height();
  int subtitle = subTitleLabel_->sizeHint().height();
  // The block sits at the bottom of any extra height.
  int top = std::max(0, height() - (title + 8 + subtitle));
  titleLabel_->setGeometry(0, top, std::min(width(), titleLabel_->sizeHint().width()), title);
  subTitleLabel_->setGeometry(0, top + title + 8, width(), subtitle);
}

// --- the reusable wrappers ---

SongSupplementaryReusableView::SongSupplementaryReusableView(QWidget* parent)
    : uikit::CollectionReusableView(parent), supplementaryView_(new SongSupplementaryView(this)) {}

void SongSupplementaryReusableView::resizeEvent(QResizeEvent* event) {
  uikit::CollectionReusableView::resizeEvent(event);
  supplementaryView_->setGeometry(rect());
}

SongMetaSupplementaryReusableView::SongMetaSupplementaryReusableView(QWidget* parent)
    : uikit::CollectionReusableView(parent),
      supplementaryView_(new SongMetaSupplementaryView(this)) {}

void SongMetaSupplementaryReusableView::resizeEvent(QResizeEvent* event) {
  uikit::CollectionReusableView::resizeEvent(event);
  supplementaryView_->setGeometry(rect());
}

SongCombinedSupplementaryReusableView::SongCombinedSupplementaryReusableView(QWidget* parent)
    : uikit::CollectionReusableView(parent),
      supplementaryView_(new SongSupplementaryView(this)),
      metaSupplementaryView_(new SongMetaSupplementaryView(this)) {}

void SongCombinedSupplementaryReusableView::resizeEvent(QResizeEvent* event) {
  uikit::CollectionReusableView::resizeEvent(event);
  // The title block takes what the 24-point line and the gap leave.
  int line = SongSupplementaryView::lineHeight;
  // A height of 120 gives the title block 120 - 20 - 24 = 76 and puts the button line at 96. Below
  // 44 the title block shrinks to nothing and the line stays at 20.
  int meta = std::max(0, height() - spacing - line);
  metaSupplementaryView_->setGeometry(0, 0, width(), meta);
  supplementaryView_->setGeometry(0, meta + spacing, width(), line);
}

}  // namespace songs
