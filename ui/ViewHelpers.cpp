/*
 * Keeps widgets attached to their parents' edges, and sets rounded masks and opacity.
 * EdgeConstraint handles share a State, which is also held by one EdgePinner per view, a child
 * object found again by searching the view's children. Changes to a State lead through reapply to
 * EdgePinner::apply, which recomputes the whole frame; the pinner's event filter calls the same
 * function when the parent resizes or changes. The mask and opacity helpers are independent of
 * this and work directly on the widget.
 */
#include "ui/ViewHelpers.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QRegion>

#include "platform/ui/Widgets.h"

namespace ui {

namespace {

// Applies a view's active edge constraints whenever its superview changes size.
class EdgePinner : public QObject {
 public:
  explicit EdgePinner(QWidget* view) : QObject(view), view_(view) {
    if (view->parentWidget()) view->parentWidget()->installEventFilter(this);
    // Watching the view itself catches ParentChange, so a view that gets its parent later is still
    // pinned.
    view->installEventFilter(this);
  }
  // The view keeps its constraints, as a view hierarchy keeps its active constraints.
  std::vector<std::shared_ptr<EdgeConstraint::State>> constraints;
  // Defined further down because it reads State, which is still incomplete here.
  void apply();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Only the current parent's resize counts: a former parent may still carry this filter, and
    // the view's own resize comes from apply itself.
    if (event->type() == QEvent::Resize && watched == view_->parentWidget()) apply();
    if (event->type() == QEvent::ParentChange && watched == view_.data() && view_->parentWidget()) {
      view_->parentWidget()->installEventFilter(this);
      apply();
    }
    return false;
  }

 private:
  QPointer<QWidget> view_;
};

EdgePinner* pinnerFor(QWidget* view) {
  // Reusing the pinner keeps all constraints of a view in one list, so one pass can combine them.
  for (QObject* child : view->children())
    if (auto* existing = dynamic_cast<EdgePinner*>(child)) return existing;
  return new EdgePinner(view);
}

}  // namespace

struct EdgeConstraint::State {
  QPointer<QWidget> view;
  LayoutAttribute attribute;
  double constant = 0;
  bool active = false;
  float priority = 1000;
};

void EdgePinner::apply() {
  QWidget* parent = view_ ? view_->parentWidget() : nullptr;
  if (!parent) return;
  QRect frame = view_->geometry();
  // Edges without an active constraint keep their present position. Right is left plus width
  // because QRect::right() is one less than that.
  double left = frame.left(), top = frame.top(), right = frame.left() + frame.width(),
         bottom = frame.top() + frame.height();
  bool ltr = parent->layoutDirection() == Qt::LeftToRight;
  // With a parent 320 wide, leading 16 and trailing -16 give left 16 and right 304, so width 288,
  // in either layout direction. If two active constraints set the same edge, the one made later
  // wins.
  for (auto& c : constraints) {
    if (!c->active) continue;
    switch (c->attribute) {
      case LayoutAttribute::leading:
        (ltr ? left : right) = ltr ? c->constant : parent->width() - c->constant;
        break;
      case LayoutAttribute::trailing:
        (ltr ? right : left) = ltr ? parent->width() + c->constant : -c->constant;
        break;
      case LayoutAttribute::top:
        top = c->constant;
        break;
      case LayoutAttribute::bottom:
        bottom = parent->height() + c->constant;
        break;
    }
  }
  view_->setGeometry(int(std::lround(left)), int(std::lround(top)),
                     std::max(0, int(std::lround(right - left))),
                     std::max(0, int(std::lround(bottom - top))));
}

namespace {
void reapply(const std::shared_ptr<EdgeConstraint::State>& state) {
  if (state->view) pinnerFor(state->view)->apply();
}
}  // namespace

LayoutAttribute EdgeConstraint::attribute() const {
  return state_->attribute;
}
double EdgeConstraint::constant() const {
  return state_->constant;
}
void EdgeConstraint::setConstant(double constant) {
  state_->constant = constant;
  if (state_->active) reapply(state_);
}
bool EdgeConstraint::isActive() const {
  return state_->active;
}
// Deactivating leaves the edge where it last was; nothing restores an earlier frame.
void EdgeConstraint::setActive(bool active) {
  state_->active = active;
  reapply(state_);
}
float EdgeConstraint::priority() const {
  return state_->priority;
}
void EdgeConstraint::setPriority(float priority) {
  state_->priority = priority;
}
QWidget* EdgeConstraint::view() const {
  return state_->view;
}

// The view must not be null, since its children are searched for the pinner. The frame stays
// unchanged until the constraint is activated.
EdgeConstraint EdgeConstraint::make(QWidget* view, LayoutAttribute attribute, double constant,
                                    float priority) {
  auto state = std::make_shared<State>();
  state->view = view;
  state->attribute = attribute;
  state->constant = constant;
  state->priority = priority;
  pinnerFor(view)->constraints.push_back(state);
  return EdgeConstraint(state);
}

void EdgeConstraint::activate(const std::vector<EdgeConstraint>& constraints) {
  // All are marked active before the first layout, so no intermediate frame is computed from only
  // some of the edges.
  for (auto& c : constraints) c.state_->active = true;
  for (auto& c : constraints) reapply(c.state_);
}

std::vector<EdgeConstraint> pinToSuperviewEdges(QWidget* view, graphics::EdgeInsets insets,
                                                bool activate) {
  if (!view || !view->parentWidget()) return {};
  // Right and bottom insets are negated because those constants count outward: an inset of 16
  // becomes -16, which lies inside the parent.
  std::vector<EdgeConstraint> constraints = {
      EdgeConstraint::make(view, LayoutAttribute::leading, insets.left),
      EdgeConstraint::make(view, LayoutAttribute::top, insets.top),
      EdgeConstraint::make(view, LayoutAttribute::trailing, -insets.right),
      EdgeConstraint::make(view, LayoutAttribute::bottom, -insets.bottom),
  };
  if (activate) EdgeConstraint::activate(constraints);
  return constraints;
}

void roundCorners(QWidget* view, int corners, double radius) {
  QPainterPath path = uikit::roundedPath(QRectF(view->rect()), radius, corners);
  // The mask has whole-pixel points, so the curve is not antialiased.
  view->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void setAlpha(QWidget* view, double alpha) {
  if (!view) return;
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
  if (alpha >= 1) {
    // Fully opaque needs no effect (and an effect would cost every paint).
    if (effect) view->setGraphicsEffect(nullptr);
    return;
  }
  // A graphics effect of another kind also arrives here as null and is replaced, as a widget holds
  // one effect, which it owns and deletes.
  if (!effect) {
    effect = new QGraphicsOpacityEffect(view);
    view->setGraphicsEffect(effect);
  }
  effect->setOpacity(std::max(0.0, alpha));
}

double alpha(const QWidget* view) {
  auto* effect = view ? qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect()) : nullptr;
  return effect ? effect->opacity() : 1.0;
}

}  // namespace ui
