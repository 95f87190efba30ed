#include "platform/ui/AlertController.h"

#include <QFontMetrics>

#include "platform/ui/Drawing.h"

namespace uikit {

namespace {
const QColor cardColor(44, 44, 46);
const QColor actionColor(10, 132, 255);
constexpr int alertWidth = 270;
constexpr int buttonHeight = 44;
constexpr int sheetButtonHeight = 57;
constexpr int titleSize = 17;

// The title's font in a label `width` wide: 17 semibold, or up to two sizes smaller where that
// puts a title that nearly fits on one line (a line of one word alone reads as a mistake); a
// longer title wraps at 17.
QFont titleFont(const QString& title, int width) {
  for (int size = titleSize; size >= titleSize - 2; --size) {
    QFont font = systemFont(size, FontWeight::semibold);
    if (QFontMetrics(font).horizontalAdvance(title) <= width) return font;
  }
  return systemFont(titleSize, FontWeight::semibold);
}

int wrappedHeight(const QFontMetrics& metrics, const QString& text, int width) {
  return metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text).height();
}

// The narrowest width up to `width` at which the text takes no more lines than at `width`: its
// lines come out about as long as each other, the last one too.
int balancedWidth(const QFont& font, const QString& text, int width) {
  const QFontMetrics metrics(font);
  const int height = wrappedHeight(metrics, text, width);
  if (height <= metrics.lineSpacing()) return width;
  int low = 1, high = width;
  while (low < high) {
    const int middle = (low + high) / 2;
    if (wrappedHeight(metrics, text, middle) <= height)
      high = middle;
    else
      low = middle + 1;
  }
  return high;
}
}  // namespace

AlertController::AlertController(std::optional<QString> title, std::optional<QString> message,
                                 Style style, QObject* parent)
    : Screen(parent), title_(std::move(title)), message_(std::move(message)), style_(style) {
  setModalPresentationStyle(PresentationStyle::overFullScreen);
  setModalTransitionStyle(TransitionStyle::crossDissolve);
}

void AlertController::addAction(Action action) {
  actions_.push_back(std::move(action));
}

Button* AlertController::button(int index) const {
  return index >= 0 && index < int(buttons_.size()) ? buttons_[index] : nullptr;
}

void AlertController::trigger(int index) {
  if (triggered_ || index < 0 || index >= int(actions_.size())) return;
  triggered_ = true;
  auto handler = actions_[index].handler;
  dismiss(true, [handler] {
    if (handler) handler();
  });
}

void AlertController::loadView() {
  auto* backdrop = new View;
  backdrop->setBackgroundColor(QColor(0, 0, 0, 102));
  card_ = new View(backdrop);
  card_->setBackgroundColor(cardColor);
  card_->setCornerRadius(14);
  if (title_) {
    titleLabel_ = new QLabel(*title_, card_);
    titleLabel_->setFont(systemFont(titleSize, FontWeight::semibold));
    titleLabel_->setStyleSheet("color: white");
    titleLabel_->setAlignment(Qt::AlignCenter);
    titleLabel_->setWordWrap(true);
  }
  if (message_) {
    messageLabel_ = new QLabel(*message_, card_);
    messageLabel_->setFont(systemFont(13));
    messageLabel_->setStyleSheet("color: rgba(235, 235, 245, 0.8)");
    messageLabel_->setAlignment(Qt::AlignCenter);
    messageLabel_->setWordWrap(true);
  }
  for (size_t i = 0; i < actions_.size(); ++i) {
    auto& action = actions_[i];
    bool sheetCancel = style_ == Style::actionSheet && action.style == Action::Style::cancel;
    if (sheetCancel && !cancelCard_) {
      cancelCard_ = new View(backdrop);
      cancelCard_->setBackgroundColor(cardColor);
      cancelCard_->setCornerRadius(14);
    }
    auto* b = new Button(sheetCancel ? cancelCard_ : card_);
    b->setTitle(action.title.value_or(QString()));
    bool bold = action.style == Action::Style::cancel;
    b->setTitleFont(systemFont(style_ == Style::actionSheet ? 20 : 17,
                               bold ? FontWeight::semibold : FontWeight::regular));
    b->setTitleColor(action.style == Action::Style::destructive ? destructiveColor() : actionColor,
                     ControlState::normal);
    b->setBackgroundImage(colorImage(QColor(255, 255, 255, 20)), ControlState::highlighted);
    connect(b, &QAbstractButton::clicked, this, [this, i] { trigger(int(i)); });
    buttons_.push_back(b);
  }
  setView(backdrop);
}

void AlertController::viewDidLayoutSubviews() {
  QWidget* v = view();
  bool sheet = style_ == Style::actionSheet;
  int width = sheet ? std::min(v->width() - 16, 500) : alertWidth;
  int y = 0;
  int textWidth = width - 32;
  if (titleLabel_ || messageLabel_) y = sheet ? 14 : 19;
  if (titleLabel_) {
    titleLabel_->setFont(titleFont(titleLabel_->text(), textWidth));
    const int w = balancedWidth(titleLabel_->font(), titleLabel_->text(), textWidth);
    int h = titleLabel_->heightForWidth(w);
    titleLabel_->setGeometry(16 + (textWidth - w) / 2, y, w, h);
    y += h + 2;
  }
  if (messageLabel_) {
    int h = messageLabel_->heightForWidth(textWidth);
    messageLabel_->setGeometry(16, y, textWidth, h);
    y += h;
  }
  if (titleLabel_ || messageLabel_) y += sheet ? 14 : 19;
  int rowHeight = sheet ? sheetButtonHeight : buttonHeight;
  std::vector<Button*> inCard, inCancel;
  for (auto* b : buttons_) (b->parentWidget() == card_ ? inCard : inCancel).push_back(b);
  bool sideBySide = !sheet && inCard.size() == 2;
  if (sideBySide) {
    inCard[0]->setGeometry(0, y + 1, width / 2, rowHeight);
    inCard[1]->setGeometry(width / 2 + 1, y + 1, width - width / 2 - 1, rowHeight);
    y += rowHeight + 1;
  } else {
    for (auto* b : inCard) {
      b->setGeometry(0, y + 1, width, rowHeight);
      y += rowHeight + 1;
    }
  }
  int cardHeight = std::max(y, 1);
  if (sheet) {
    int bottom = v->height() - 8;
    if (cancelCard_) {
      int h = rowHeight * int(inCancel.size());
      cancelCard_->setGeometry((v->width() - width) / 2, bottom - h, width, h);
      for (size_t i = 0; i < inCancel.size(); ++i)
        inCancel[i]->setGeometry(0, int(i) * rowHeight, width, rowHeight);
      bottom -= h + 8;
    }
    card_->setGeometry((v->width() - width) / 2, bottom - cardHeight, width, cardHeight);
  } else {
    card_->setGeometry((v->width() - width) / 2, (v->height() - cardHeight) / 2, width, cardHeight);
  }
  card_->setVisible(cardHeight > 1 || !sheet);
}

}  // namespace uikit
