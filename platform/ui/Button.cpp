#include "platform/ui/Button.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>
#include <QTextLine>

namespace uikit {

struct Button::TitleLayout {
  QString text;
  QFont font;       // the title font
  QFont drawnFont;  // as the painter resolves it for this button
  Qt::LayoutDirection direction = Qt::LeftToRight;
  double availableWidth = -1;
  double width = 0;  // the title's advance, at most the available width
  QString elided;
  std::unique_ptr<QTextLayout> line;  // null when the title is drawn the general way
};

Button::Button(QWidget* parent)
    : QAbstractButton(parent),
      titleFont_(systemFont(15)),
      titleLayout_(std::make_unique<TitleLayout>()) {
  setTitleColor(Qt::white, ControlState::normal);
}

Button::~Button() = default;

template <class T>
T Button::lookup(const std::map<ControlState, T>& table, ControlState state) const {
  if (auto it = table.find(state); it != table.end()) return it->second;
  if (auto it = table.find(ControlState::normal); it != table.end()) return it->second;
  return T();
}

void Button::setTitle(const QString& title, ControlState state) {
  titles_[state] = title;
  if (state == ControlState::normal) setText(title);
  updateGeometry();
  update();
}

QString Button::title(ControlState state) const {
  return lookup(titles_, state);
}

void Button::setTitleColor(const QColor& color, ControlState state) {
  titleColors_[state] = color;
  update();
}

QColor Button::titleColor(ControlState state) const {
  return lookup(titleColors_, state);
}

void Button::setImage(const QImage& image, ControlState state) {
  if (image.isNull())
    images_.erase(state);
  else
    images_[state] = image;
  updateGeometry();
  update();
}

QImage Button::image(ControlState state) const {
  return lookup(images_, state);
}

void Button::setBackgroundImage(const QImage& image, ControlState state) {
  if (image.isNull())
    backgrounds_.erase(state);
  else
    backgrounds_[state] = image;
  update();
}

QImage Button::backgroundImage(ControlState state) const {
  return lookup(backgrounds_, state);
}

void Button::setTitleFont(const QFont& font) {
  titleFont_ = font;
  updateGeometry();
  update();
}

void Button::setContentEdgeInsets(EdgeInsets insets) {
  contentInsets_ = insets;
  updateGeometry();
  update();
}

void Button::setImageEdgeInsets(EdgeInsets insets) {
  imageInsets_ = insets;
  update();
}

void Button::setTitleEdgeInsets(EdgeInsets insets) {
  titleInsets_ = insets;
  update();
}

void Button::setCornerRadius(double radius) {
  radius_ = radius;
  update();
}

void Button::setClipsToBounds(bool clips) {
  clips_ = clips;
  update();
}

ControlState Button::state() const {
  if (!isEnabled()) return ControlState::disabled;
  if (isDown()) return ControlState::highlighted;
  if (selected_) return ControlState::selected;
  return ControlState::normal;
}

void Button::setHighlighted(bool highlighted) {
  setDown(highlighted);
  update();
}

void Button::setSelected(bool selected) {
  selected_ = selected;
  update();
}

QSize Button::sizeHint() const {
  QImage img = image(state());
  QString text = title(state());
  QFontMetricsF metrics(titleFont_);
  double w = 0, h = 0;
  if (!img.isNull()) {
    w += img.width();
    h = std::max<double>(h, img.height());
  }
  if (!text.isEmpty()) {
    w += metrics.horizontalAdvance(text);
    h = std::max(h, metrics.height());
  }
  w += contentInsets_.left + contentInsets_.right;
  h += contentInsets_.top + contentInsets_.bottom;
  return QSize(int(std::ceil(w)), int(std::ceil(h)));
}

void Button::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QRectF bounds = rect();
  if (clips_ && radius_ > 0) painter.setClipPath(roundedPath(bounds, radius_));
  ControlState s = state();
  QImage background = backgroundImage(s);
  if (!background.isNull()) {
    if (radius_ > 0 && !clips_)
      painter.fillPath(roundedPath(bounds, radius_),
                       QBrush(backgroundPicture_.prepared(background, size(), 1)));
    else
      backgroundPicture_.draw(painter, background, bounds, devicePixelRatioF());
  }
  QRectF content = bounds.adjusted(contentInsets_.left, contentInsets_.top, -contentInsets_.right,
                                   -contentInsets_.bottom);
  QImage img = image(s);
  QString text = title(s);
  painter.setFont(titleFont_);
  const TitleLayout* shaped =
      text.isEmpty() ? nullptr : &titleLayout(text, content.width(), painter);
  double textWidth = shaped ? shaped->width : 0;
  double imageWidth = img.isNull() ? 0 : img.width();
  double total = textWidth + imageWidth;
  double x = content.center().x() - total / 2;
  bool rtl = layoutDirection() == Qt::RightToLeft;
  QRectF imageRect, textRect;
  if (!rtl) {
    imageRect = QRectF(x, content.center().y() - img.height() / 2.0, imageWidth, img.height());
    textRect = QRectF(x + imageWidth, content.top(), textWidth, content.height());
  } else {
    textRect = QRectF(x, content.top(), textWidth, content.height());
    imageRect =
        QRectF(x + textWidth, content.center().y() - img.height() / 2.0, imageWidth, img.height());
  }
  // Insets move a part the way the phone's do: left and right shift it by half their difference.
  imageRect.translate((imageInsets_.left - imageInsets_.right) / 2,
                      (imageInsets_.top - imageInsets_.bottom) / 2);
  textRect.translate((titleInsets_.left - titleInsets_.right) / 2,
                     (titleInsets_.top - titleInsets_.bottom) / 2);
  if (!img.isNull()) imagePicture_.draw(painter, img, imageRect, devicePixelRatioF());
  if (shaped) {
    painter.setPen(titleColor(s));
    drawTitle(painter, *shaped, textRect);
  }
}

const Button::TitleLayout& Button::titleLayout(const QString& text, double availableWidth,
                                               QPainter& painter) {
  auto& title = *titleLayout_;
  if (title.text == text && title.availableWidth == availableWidth && title.font == titleFont_ &&
      title.drawnFont == painter.font() && title.direction == painter.layoutDirection())
    return title;
  title.text = text;
  title.availableWidth = availableWidth;
  title.font = titleFont_;
  title.drawnFont = painter.font();
  title.direction = painter.layoutDirection();
  QFontMetricsF metrics(titleFont_);
  title.width = std::min(metrics.horizontalAdvance(text), availableWidth);
  title.elided = metrics.elidedText(text, Qt::ElideRight, title.width + 0.5);
  title.line.reset();
  // One plain line, left to right, in a plain font is laid out once here and drawn as the painter
  // would draw it centred in a rectangle; anything else (line breaks, tabs, decorations, a right
  // to left button) is left to the painter.
  bool plain = std::none_of(title.elided.begin(), title.elided.end(), [](QChar c) {
    return c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator;
  });
  const QFont& font = title.drawnFont;
  if (plain && title.direction == Qt::LeftToRight && !font.underline() && !font.overline() &&
      !font.strikeOut()) {
    auto layout = std::make_unique<QTextLayout>(title.elided, font, painter.device());
    QTextOption option;
    option.setWrapMode(QTextOption::ManualWrap);
    option.setTextDirection(Qt::LeftToRight);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    if (line.isValid()) {
      line.setLineWidth(0x01000000);
      line.setPosition(QPointF(0, 0));
    }
    layout->endLayout();
    if (layout->lineCount() == 1) title.line = std::move(layout);
  }
  return title;
}

void Button::drawTitle(QPainter& painter, const TitleLayout& title, const QRectF& rect) const {
  if (!title.line) {
    painter.drawText(rect, Qt::AlignCenter, title.elided);
    return;
  }
  // Centred as the painter centres text in a rectangle, and clipped to it where it overflows.
  QTextLine line = title.line->lineAt(0);
  double height = line.ascent() + line.descent();
  double top = rect.y() + (rect.height() - height) / 2;
  QRectF bounds(rect.x() + (rect.width() - line.naturalTextWidth()) / 2, top,
                line.naturalTextWidth(), height);
  bool clip = !rect.contains(bounds);
  if (clip) {
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
  }
  line.draw(&painter, QPointF(rect.x() + (rect.width() - line.horizontalAdvance()) / 2, top));
  if (clip) painter.restore();
}

void Button::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) update();
  QAbstractButton::changeEvent(event);
}

}  // namespace uikit
