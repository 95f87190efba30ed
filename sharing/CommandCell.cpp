/*
 * Draws one command as a button tile of fixed size and reports its tap. The look is built once in
 * the constructor; configure then fills in icon, title and background, and may run again when the
 * cell is reused for another command. A tap sends the stored command to the delegate, so nothing
 * is sent until both configure and setDelegate have run.
 */
#include "sharing/CommandCell.h"

#include <QFontMetrics>
#include <QLabel>

#include "ui/KitResources.h"
#include "ui/Palette.h"
#include "ui/ViewHelpers.h"

namespace sharing {

QString title(Command command) {
  return ui::localized(titleKey(command));
}

CommandCell::CommandCell(QWidget* parent)
    : uikit::CollectionViewCell(parent), backViewButton_(new ui::HighlightedButton(this)) {
  // Called from the constructor, so CommandCell's own setupLayout runs here even when a subclass
  // overrides it.
  setupLayout();
}

void CommandCell::setupLayout() {
  setAttribute(Qt::WA_TranslucentBackground);
  auto* button = backViewButton_;
  button->backgroundNormalStateColor = ui::Palette::secondary();
  button->imageTintNormalStateColor = QColor(Qt::white);
  button->textNormalStateColor = QColor(Qt::white);
  button->updateColors();
  button->setCornerRadius(12);
  button->iconImageView()->setContentMode(uikit::ContentMode::aspectFit);
  button->titleLabel()->setFont(uikit::systemFont(15, uikit::FontWeight::semibold));
  button->titleLabel()->setWordWrap(true);
  button->titleLabel()->setAlignment(Qt::AlignCenter);
  button->stackView()->setDistribution(uikit::StackView::Distribution::fill);
  button->insets = {16, 12, 12, 12};
  button->updateInsets();
  connect(button, &QAbstractButton::clicked, this, [this] { tapButton(); });
  placeButton();
}

// The tile keeps its size whatever the cell's; its corners clip what is behind the content.
void CommandCell::placeButton() {
  backViewButton_->setGeometry(0, kTopSpace, kTileWidth, kTileHeight);
  ui::roundCorners(backViewButton_, ui::allCorners, 12);
}

void CommandCell::setDelegate(CommandCellDelegate* delegate, QObject* lifetime) {
  delegate_ = delegate;
  delegateLifetime_ = lifetime;
}

void CommandCell::configure(Command command) {
  command_ = command;
  auto* button = backViewButton_;
  button->iconImageView()->setImage(ui::image(iconImageName(command)));  // missing: fatal
  QString text = title(command);
  titleLines_ = text.contains(' ') ? 2 : 1;
  button->titleLabel()->setText(text);
  fitTitle();
  if (auto back = backImageName(command)) {
    button->backImageView()->setImage(ui::image(*back));
    button->backImageView()->show();
  } else {
    // A reused cell may still show the back image of its previous command.
    button->backImageView()->hide();
  }
  button->updateColors();
}

// Shrinks the title's font until it fits the tile's width in its lines.
void CommandCell::fitTitle() {
  QLabel* label = backViewButton_->titleLabel();
  label->setWordWrap(titleLines_ > 1);
  // 102 - 24 leaves 78 points for the text.
  int width = kTileWidth - 24;
  // Tries 15 down to 9 points in half-point steps. The font is set before it is tested, so a title
  // that fits at no size stays at 9.
  for (double size = 15; size >= 9; size -= 0.5) {
    QFont font = uikit::systemFont(size, uikit::FontWeight::semibold);
    QFontMetrics metrics(font);
    label->setFont(font);
    bool fits = true;
    // Word wrapping does not break inside a word, so the widest word must fit by itself.
    for (const QString& word : label->text().split(' ', Qt::SkipEmptyParts))
      if (metrics.horizontalAdvance(word) > width) fits = false;
    if (titleLines_ == 1 && metrics.horizontalAdvance(label->text()) > width) fits = false;
    // The height of 1000 is only room to wrap in; the wrapped height is then held against the
    // allowed lines.
    QRect needed = metrics.boundingRect(QRect(0, 0, width, 1000),
                                        Qt::AlignCenter | Qt::TextWordWrap, label->text());
    if (needed.height() > metrics.lineSpacing() * titleLines_) fits = false;
    if (fits) break;
  }
  label->setMaximumHeight(QFontMetrics(label->font()).lineSpacing() * titleLines_ + 2);
  backViewButton_->updateGeometry();
}

void CommandCell::tapButton() {
  // The delegate is a plain pointer; only the QPointer beside it tells that its object is gone, so
  // it is tested before the call.
  if (!command_ || !delegate_ || !delegateLifetime_) return;
  delegate_->commandCellDidTap(*command_);
}

QSizeF CommandCell::preferredLayoutSize(QSizeF, bool, bool) {
  return QSizeF(kTileWidth, kTopSpace + kTileHeight);
}

void CommandCell::resizeEvent(QResizeEvent* event) {
  uikit::CollectionViewCell::resizeEvent(event);
  placeButton();
}

}  // namespace sharing
