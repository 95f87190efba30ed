/*
 * Measures, places, paints and animates the bubble and its arrow. show picks the surface to sit on
 * and calls arrange, which settles the side, the frame and the arrow tip through frameFor and the
 * cached sizes; paintEvent then draws from that stored state. The animations change just scale_
 * and alpha_ and ask for a repaint, so the widget's geometry stays put while the bubble grows or
 * fades. Sizes are measured once and kept.
 */
#include "ui/TooltipView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>

#include "foundation/Fatal.h"
#include "foundation/Print.h"
#include "platform/base/HeldInstance.h"
#include "platform/ui/Widgets.h"
#include "ui/KitClock.h"
#include "ui/Palette.h"

namespace ui {

using Side = TooltipView::ArrowPosition;

const char* TooltipView::name(ArrowPosition position) {
  switch (position) {
    case Side::any:
      return "any";
    case Side::top:
      return "top";
    case Side::bottom:
      return "bottom";
    case Side::right:
      return "right";
    case Side::left:
      return "left";
  }
  return "any";
}

TooltipView::Preferences::Preferences() {
  drawing.backgroundColor = Palette::red();
  drawing.font = uikit::systemFont(15);
}

TooltipView::Preferences& TooltipView::sharedPreferences() {
  return base::HeldInstance<Preferences>::held();
}

TooltipView::TooltipView(const QString& text, Preferences preferences,
                         TooltipViewDelegate* delegate)
    : preferences_(std::move(preferences)) {
  content_.text = text;
  setup(delegate);
}

TooltipView::TooltipView(QWidget* contentView, Preferences preferences,
                         TooltipViewDelegate* delegate)
    : preferences_(std::move(preferences)) {
  content_.view = contentView;
  setup(delegate);
}

void TooltipView::setup(TooltipViewDelegate* delegate) {
  delegate_ = delegate;
  setAttribute(Qt::WA_TranslucentBackground);
  resize(0, 0);
}

void TooltipView::setBackgroundColor(const QColor& color) {
  // An invalid or fully transparent colour is ignored and the bubble keeps its old one; a partly
  // transparent colour is taken.
  if (color.isValid() && color.alpha() > 0) preferences_.drawing.backgroundColor = color;
  update();
}

QSizeF TooltipView::contentSize() {
  if (contentSize_) return *contentSize_;
  QSizeF size;
  if (content_.view) {
    // A content view counts with the size it has at this first measurement, so it must be sized
    // beforehand.
    size = content_.view->size();
  } else {
    QFontMetricsF metrics(preferences_.drawing.font);
    QRectF box = metrics.boundingRect(QRectF(0, 0, preferences_.positioning.maxWidth, 1e6),
                                      int(Qt::TextWordWrap | preferences_.drawing.textAlignment),
                                      content_.text.value_or(""));
    size = QSizeF(std::ceil(box.width()), std::ceil(box.height()));
    // Keeps the bubble of a very short text from being narrower than the arrow's base.
    if (size.width() < preferences_.drawing.arrowWidth)
      size.setWidth(preferences_.drawing.arrowWidth);
  }
  contentSize_ = size;
  return size;
}

// With the defaults a 100 by 20 content gives 122 by 47: 100 + 20 + 2 across and 20 + 20 + 2 + 5
// down. The result does not depend on the side, so the cached size stays right when arrange
// switches sides.
QSizeF TooltipView::tipViewSize() {
  if (tipViewSize_) return *tipViewSize_;
  const auto& p = preferences_.positioning;
  QSizeF c = contentSize();
  // The arrow's height counts into the height whatever side it is on.
  tipViewSize_ = QSizeF(
      c.width() + 2 * p.contentHInset + 2 * p.bubbleHInset,
      c.height() + 2 * p.contentVInset + 2 * p.bubbleVInset + preferences_.drawing.arrowHeight);
  return *tipViewSize_;
}

// The side names where the arrow sits, so top puts the tooltip below the reference. For a
// reference at (100, 50) of 40 by 20 and a tooltip of 122 by 47, top gives x = 120 - 61 = 59 and y
// = 70. With the reference at x = 270 in a container 320 wide, x would be 229 and the right edge
// 351, so x becomes 198.
QRectF TooltipView::frameFor(Side side, const QRectF& r, const QRectF& c) {
  QSizeF s = tipViewSize();
  double w = s.width(), h = s.height(), x = 0, y = 0;
  switch (side) {
    case Side::any:
    case Side::top:
      x = r.center().x() - w / 2, y = r.bottom();
      break;
    case Side::bottom:
      x = r.center().x() - w / 2, y = r.top() - h;
      break;
    case Side::right:
      x = r.left() - w, y = r.center().y() - h / 2;
      break;
    case Side::left:
      x = r.right(), y = r.center().y() - h / 2;
      break;
  }
  // Only the horizontal position is corrected.
  if (x < 0)
    x = 0;
  else if (x + w > c.width())
    x = c.width() - w;
  return QRectF(x, y, w, h);
}

namespace {
// Rectangles that only touch do not intersect, as on the phone.
bool overlaps(const QRectF& a, const QRectF& b) {
  return a.intersected(b).isValid() && !a.intersected(b).isEmpty();
}
}  // namespace

// Above or below, the frame merely touches the reference. To its left or right, the horizontal
// correction in frameFor can push the frame over it: a tooltip 122 wide to the left of a reference
// at x = 50 would start at -72, is moved to 0 and covers it, so another side is tried.
void TooltipView::arrange(const QRectF& r, const QRectF& c) {
  Side chosen = preferences_.drawing.arrowPosition;
  QRectF frame = frameFor(chosen, r, c);
  if (overlaps(frame, r)) {
    for (Side candidate : {Side::top, Side::bottom, Side::right, Side::left}) {
      if (candidate == chosen) continue;
      QRectF alternative = frameFor(candidate, r, c);
      if (overlaps(alternative, r)) continue;
      if (chosen != Side::any)
        foundation::printLine(std::string("[TooltipView - Info] The arrow position you chose <") +
                              name(chosen) + "> could not be applied. Instead, position <" +
                              name(candidate) + "> has been applied! Please specify position <" +
                              name(Side::any) +
                              "> if you want TooltipView to choose a position for you.");
      frame = alternative;
      // bubbleFrame, paintEvent and a later arrange read the side from preferences_, so the switch
      // is stored there before the tip is worked out below.
      preferences_.drawing.arrowPosition = candidate;
      break;
    }
  }
  Side side = preferences_.drawing.arrowPosition;
  QSizeF s = tipViewSize();
  double inset = preferences_.positioning.bubbleVInset;
  if (side == Side::top || side == Side::bottom || side == Side::any) {
    // The tip is in the tooltip's own coordinates. A frame moved to x = 198 for a reference at
    // 270, 40 wide, gives 72 + 20 = 92, which is 290 on the surface: the reference's centre.
    double x =
        frame.width() < r.width() ? s.width() / 2 : std::abs(frame.x() - r.x()) + r.width() / 2;
    double y = side == Side::bottom ? s.height() - inset : inset;
    arrowTip_ = QPointF(x, y);
  } else {
    double y =
        frame.height() < r.height() ? s.height() / 2 : std::abs(frame.y() - r.y()) + r.height() / 2;
    double x = side == Side::left ? inset : s.width() - inset;
    arrowTip_ = QPointF(x, y);
  }
  if (content_.view) {
    QSizeF cs = contentSize();
    QRectF b = bubbleFrame();
    // The view becomes a child first, because its geometry is given in the tooltip's coordinates;
    // from then on the tooltip owns it.
    content_.view->setParent(this);
    content_.view->setGeometry(QRectF(b.center().x() - cs.width() / 2,
                                      b.center().y() - cs.height() / 2, cs.width(), cs.height())
                                   .toAlignedRect());
  }
  setGeometry(frame.toAlignedRect());
}

QRectF TooltipView::bubbleFrame() const {
  const auto& p = preferences_.positioning;
  double e = preferences_.drawing.arrowHeight;
  QSizeF s = tipViewSize_ ? *tipViewSize_ : QSizeF(width(), height());
  switch (preferences_.drawing.arrowPosition) {
    case Side::top:
    case Side::any:
      // With the default insets a 122 by 47 tooltip has its bubble at (1, 6), 120 by 40; with the
      // arrow at the right it is at (1, 1), 115 by 45.
      return QRectF(p.bubbleHInset, p.bubbleVInset + e, s.width() - 2 * p.bubbleHInset,
                    s.height() - 2 * p.bubbleVInset - e);
    case Side::bottom:
      return QRectF(p.bubbleHInset, p.bubbleVInset, s.width() - 2 * p.bubbleHInset,
                    s.height() - 2 * p.bubbleVInset - e);
    case Side::right:
      return QRectF(p.bubbleHInset, p.bubbleVInset, s.width() - 2 * p.bubbleHInset - e,
                    s.height() - 2 * p.bubbleVInset);
    case Side::left:
      return QRectF(p.bubbleHInset + e, p.bubbleVInset, s.width() - 2 * p.bubbleHInset - e,
                    s.height() - 2 * p.bubbleVInset);
  }
  return {};
}

void TooltipView::show(bool animated, QWidget* forView, QWidget* container) {
  if (!forView) return;
  if (container) {
    bool ancestor = false;
    // The walk starts at forView itself, so a view may be its own container.
    for (QWidget* w = forView; w; w = w->parentWidget())
      if (w == container) ancestor = true;
    if (!ancestor)
      foundation::fatal(
          "TooltipView: the container must be the reference view's superview or an ancestor");
  } else {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isWindow() && w->isVisible()) {
        container = w;
        break;
      }
    if (!container) foundation::fatal("TooltipView: there is no window to show the tooltip in");
  }
  presentingView_ = forView;
  QWidget* surface = container;
  QRectF c = QRectF(container->geometry());
  // In a scroll area the tooltip joins the scrolled content, so it moves along with it and is kept
  // within the content's width, not the visible part's.
  if (auto* scroll = qobject_cast<QScrollArea*>(container); scroll && scroll->widget()) {
    surface = scroll->widget();
    c = QRectF(container->pos(), QSizeF(surface->size()));
  }
  // The parent is set before arrange, whose frame is in the surface's coordinates, and before
  // QWidget::show, since setParent hides the widget.
  setParent(surface);
  QRectF r(QPointF(forView->mapTo(surface, QPoint(0, 0))), QSizeF(forView->size()));
  arrange(r, c);
  const auto& a = preferences_.animating;
  // Just the transform's a value is used, as one factor for both axes.
  scale_ = a.showInitialTransform.a;
  alpha_ = a.showInitialAlpha;
  QWidget::show();
  raise();
  QPointer<TooltipView> self(this);
  double fromScale = scale_, toScale = a.showFinalTransform.a, fromAlpha = alpha_;
  // Blends from the start at t = 0 to the end at t = 1; without animation a single step(1) jumps
  // there. The guarded pointer covers a step that comes after the tooltip is destroyed.
  auto step = [self, fromScale, toScale, fromAlpha](double t) {
    if (!self) return;
    self->scale_ = fromScale + (toScale - fromScale) * t;
    self->alpha_ = fromAlpha + (1 - fromAlpha) * t;
    self->update();
  };
  if (animated)
    animate(this, a.showDuration, spring(a.showDuration, a.springDamping), step);
  else
    step(1);
}

// Starts from the scale and opacity reached so far; by default, halfway from 1 to 0.1 is a scale
// of 0.55.
void TooltipView::dismiss(std::function<void()> completion) {
  const auto& a = preferences_.animating;
  QPointer<TooltipView> self(this);
  double fromScale = scale_, toScale = a.dismissTransform.a, fromAlpha = alpha_,
         toAlpha = a.dismissFinalAlpha;
  animate(
      this, a.dismissDuration, spring(a.dismissDuration, a.springDamping),
      [self, fromScale, toScale, fromAlpha, toAlpha](double t) {
        if (!self) return;
        self->scale_ = fromScale + (toScale - fromScale) * t;
        self->alpha_ = fromAlpha + (toAlpha - fromAlpha) * t;
        self->update();
      },
      [self, completion] {
        // The completion is called before the check that the tooltip still exists. The delegate
        // must leave the tooltip alive, since the steps after it still use it.
        if (completion) completion();
        if (!self) return;
        if (self->delegate_) self->delegate_->tipViewDidDismiss(*self);
        self->hide();
        // With no parent left to delete the tooltip, that falls to whoever holds it; show can also
        // give it a parent again.
        self->setParent(nullptr);
        self->scale_ = 1;
      });
}

void TooltipView::handleTap() {
  dismiss();
}

void TooltipView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && preferences_.animating.dismissOnTap) handleTap();
}

void TooltipView::handleRotation() {
  // There is nothing to place against before the first show, after a dismissal has ended or once
  // the reference view is destroyed.
  if (!parentWidget() || !presentingView_) return;
  QWidget* surface = parentWidget();
  QRectF r(QPointF(presentingView_->mapTo(surface, QPoint(0, 0))), QSizeF(presentingView_->size()));
  arrange(r, QRectF(surface->rect()));
  update();
}

QString TooltipView::description() const {
  QString type = QString::fromLatin1(metaObject()->className());
  type = type.section("::", -1);
  QString content =
      content_.text ? "text : '" + *content_.text + "'"
                    : QString("view : %1")
                          .arg(content_.view ? content_.view->metaObject()->className() : "none");
  return "<< " + type + "' with " + content + " >>";
}

void TooltipView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(alpha_);
  QPointF centre = QRectF(rect()).center();
  // Moving the origin to the centre and back makes the scale act about the middle instead of the
  // top left corner.
  painter.translate(centre);
  painter.scale(scale_, scale_);
  painter.translate(-centre);
  const auto& d = preferences_.drawing;
  QRectF b = bubbleFrame();
  QPointF t = arrowTip_;
  double a = d.arrowWidth, e = d.arrowHeight;
  QPolygonF arrow;
  switch (d.arrowPosition) {
    case Side::top:
    case Side::any:
      arrow << t << QPointF(t.x() - a / 2, t.y() + e) << QPointF(t.x() + a / 2, t.y() + e);
      break;
    case Side::bottom:
      arrow << t << QPointF(t.x() - a / 2, t.y() - e) << QPointF(t.x() + a / 2, t.y() - e);
      break;
    case Side::right:
      arrow << t << QPointF(t.x() - e, t.y() - a / 2) << QPointF(t.x() - e, t.y() + a / 2);
      break;
    case Side::left:
      arrow << t << QPointF(t.x() + e, t.y() - a / 2) << QPointF(t.x() + e, t.y() + a / 2);
      break;
  }
  QPainterPath outline = uikit::roundedPath(b, d.cornerRadius);
  QPainterPath tip;
  tip.addPolygon(arrow);
  tip.closeSubpath();
  // Joined into one path so that a border runs round bubble and arrow with no line between them.
  outline = outline.united(tip);
  painter.save();
  painter.setClipPath(outline);
  painter.fillRect(rect(), d.backgroundColor);
  // The clip cuts away the outer half of the pen, so a border of 2 shows 1 wide.
  if (d.borderWidth > 0 && d.borderColor.alpha() > 0) {
    painter.setPen(QPen(d.borderColor, d.borderWidth));
    painter.drawPath(outline);
  }
  painter.restore();
  if (content_.text) {
    // tipViewSize fills contentSize_ before it sets tipViewSize_, so the second being set proves
    // the first is too.
    QSizeF cs = tipViewSize_ ? *contentSize_ : QSizeF();
    QRectF box(b.center().x() - cs.width() / 2, b.center().y() - cs.height() / 2, cs.width(),
               cs.height());
    painter.setFont(d.font);
    painter.setPen(d.foregroundColor);
    painter.drawText(box, int(Qt::TextWordWrap | d.textAlignment | Qt::AlignVCenter),
                     *content_.text);
  }
}

}  // namespace ui
