/*
 * Keeps a stack of screens, the last one on show, under a bar that lays out that screen's
 * navigation item. A push, a pop or a replaced stack changes the list first and then hands the old
 * and new top to transition(), which swaps the views, refreshes the bar, drives the appearance
 * calls and gives up released screens, at once or after a slide. Until loadView() has run there
 * are no widgets, so only the list changes and loadView() later builds the views from it.
 */
#include "platform/ui/NavigationController.h"

#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QResizeEvent>

namespace uikit {

// --- NavigationBar ---

NavigationBar::NavigationBar(QWidget* parent) : View(parent) {
  title_ = new QLabel(this);
  title_->setAlignment(Qt::AlignCenter);
  title_->setFont(systemFont(17, FontWeight::semibold));
  title_->setStyleSheet("color: white");
  back_ = new Button(this);
  back_->setTitle(QString::fromUtf8("\u2039 Back"));
  back_->setTitleFont(systemFont(17));
  back_->setContentEdgeInsets({0, 8, 0, 8});
  back_->hide();
  connect(back_, &QAbstractButton::clicked, this, &NavigationBar::backRequested);
  setFixedHeight(height);
}

void NavigationBar::show(NavigationItem* item, bool canGoBack) {
  if (itemConnection_) disconnect(itemConnection_);
  // The previous item's widgets are only hidden and stay the bar's children; relayout() shows
  // again those the new item uses.
  for (auto& w : shown_)
    if (w) w->hide();
  shown_.clear();
  item_ = item;
  canGoBack_ = canGoBack;
  if (item)
    itemConnection_ =
        connect(item, &NavigationItem::changed, this, [this] { show(item_, canGoBack_); });
  relayout();
}

void NavigationBar::setTitleColor(const QColor& color) {
  title_->setStyleSheet(QString("color: %1").arg(color.name(QColor::HexArgb)));
  back_->setTitleColor(color, ControlState::normal);
}

void NavigationBar::resizeEvent(QResizeEvent* event) {
  View::resizeEvent(event);
  relayout();
}

bool NavigationBar::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) relayout();
  return View::event(event);
}

void NavigationBar::relayout() {
  const int margin = 16, gap = 8;
  int left = margin, right = width() - margin;
  std::vector<QWidget*> lefts, rights;
  QWidget* titleView = nullptr;
  if (item_) {
    lefts = item_->leftItems();
    rights = item_->rightItems();
    titleView = item_->titleView();
  }
  bool showsBack = lefts.empty() && canGoBack_ && !(item_ && item_->hidesBackButton());
  back_->setVisible(showsBack);
  if (showsBack) {
    QSize s = back_->sizeHint();
    // The button reaches 8 pixels into the margin. One 60 pixels wide covers 8 to 68, and left
    // becomes 16 + 60 + 8 - 8 = 76, one gap past its edge.
    back_->setGeometry(left - 8, (height - s.height()) / 2, s.width(), s.height());
    left += s.width() + gap - 8;
  }
  auto place = [&](QWidget* w, bool fromLeft) {
    if (w->parentWidget() != this) w->setParent(this);
    QSize s = w->sizeHint().expandedTo(w->minimumSize());
    if (w->maximumWidth() < s.width()) s.setWidth(w->maximumWidth());
    s.setHeight(std::min(s.height(), int(height)));
    int x = fromLeft ? left : right - s.width();
    w->setGeometry(x, (height - s.height()) / 2, s.width(), s.height());
    w->show();
    shown_.emplace_back(w);
    if (fromLeft)
      left += s.width() + gap;
    else
      right -= s.width() + gap;
  };
  for (auto* w : lefts) place(w, true);
  for (auto* w : rights) place(w, false);
  if (titleView) {
    title_->hide();
    if (titleView->parentWidget() != this) titleView->setParent(this);
    QSize s = titleView->sizeHint();
    // Centred in the whole bar, then moved clear of the items. In a 320 pixel bar with left 16 and
    // right 200, a 150 pixel view would start at 85 and end at 235, so it moves back to 50.
    int w = std::min(s.width(), std::max(0, right - left));
    int x = std::max(left, (width() - w) / 2);
    if (x + w > right) x = right - w;
    titleView->setGeometry(x, (height - s.height()) / 2, w, std::min(s.height(), int(height)));
    titleView->show();
    shown_.emplace_back(titleView);
  } else {
    title_->setText(item_ ? item_->title() : QString());
    title_->show();
    // The larger inset is used on both sides so that the text stays centred in the bar: left 76
    // and right 304 in 320 pixels give an inset of 76 and a label 168 wide.
    int inset = std::max(left, width() - right);
    title_->setGeometry(inset, 0, std::max(0, width() - 2 * inset), height);
  }
}

// --- NavigationController ---

NavigationController::NavigationController(Screen* root, QObject* parent) : Screen(parent) {
  if (root) {
    if (!root->QObject::parent()) root->setParent(this);
    attachChild(root);
    stack_.push_back(root);
  }
}

void NavigationController::loadView() {
  auto* view = new QWidget;
  bar_ = new NavigationBar(view);
  container_ = new QWidget(view);
  setView(view);
  connect(bar_, &NavigationBar::backRequested, this, [this] { pop(true); });
  for (size_t i = 0; i < stack_.size(); ++i) {
    QWidget* v = stack_[i]->view();
    v->setParent(container_);
    v->setVisible(i + 1 == stack_.size());
  }
  if (!stack_.empty()) bar_->show(&stack_.back()->navigationItem(), stack_.size() > 1);
  placeContent();
}

NavigationBar* NavigationController::navigationBar() {
  view();
  return bar_;
}

void NavigationController::setNavigationBarHidden(bool hidden) {
  barHidden_ = hidden;
  if (isViewLoaded()) placeContent();
}

void NavigationController::viewDidLayoutSubviews() {
  placeContent();
}

void NavigationController::placeContent() {
  if (!container_) return;
  QWidget* v = view();
  int barHeight = barHidden_ ? 0 : NavigationBar::height;
  bar_->setVisible(!barHidden_);
  bar_->setGeometry(0, 0, v->width(), NavigationBar::height);
  container_->setGeometry(0, barHeight, v->width(), std::max(0, v->height() - barHeight));
  // Covered screens are resized too, so that a pop uncovers them at the right size; views not yet
  // loaded stay unloaded.
  for (auto* screen : stack_)
    if (screen->isViewLoaded()) screen->view()->resize(container_->size());
  if (auto* top = topScreen(); top && top->isViewLoaded()) top->view()->move(0, 0);
}

bool NavigationController::isChangingAppearance() const {
  return appearance() == Appearance::appearing || appearance() == Appearance::disappearing;
}

std::vector<Screen*> NavigationController::appearanceChildren() const {
  if (stack_.empty()) return {};
  return {stack_.back()};
}

void NavigationController::push(Screen* screen, bool animated) {
  if (!screen || std::find(stack_.begin(), stack_.end(), screen) != stack_.end()) return;
  // Ownership is taken before any waiting. A screen that has another parent keeps it, and is not
  // deleted when popped.
  if (!screen->QObject::parent()) screen->setParent(this);
  if (isChangingAppearance()) {
    // The screen may be deleted while this waits, hence the guarded pointer. The later call runs
    // the checks again, so a screen pushed twice meanwhile enters the stack once.
    QPointer<Screen> waiting(screen);
    whenAppearanceSettles([this, waiting, animated] {
      if (waiting) push(waiting, animated);
    });
    return;
  }
  Screen* from = topScreen();
  stack_.push_back(screen);
  // The transition below drives the new screen's appearance.
  attachChild(screen);
  transition(from, screen, true, animated, {});
}

Screen* NavigationController::pop(bool animated) {
  if (stack_.size() < 2) return nullptr;
  auto popped = popTo(stack_[stack_.size() - 2], animated);
  return popped.empty() ? nullptr : popped.front();
}

std::vector<Screen*> NavigationController::popTo(Screen* screen, bool animated) {
  auto it = std::find(stack_.begin(), stack_.end(), screen);
  if (it == stack_.end() || screen == topScreen()) return {};
  std::vector<Screen*> popped(it + 1, stack_.end());
  if (isChangingAppearance()) {
    QPointer<Screen> target(screen);
    whenAppearanceSettles([this, target, animated] {
      if (target) popTo(target, animated);
    });
    // The list describes the stack as it is now. Nothing has been removed yet, and the waiting
    // call works out its own range when it runs.
    return popped;
  }
  Screen* from = topScreen();
  stack_.erase(it + 1, stack_.end());
  transition(from, screen, false, animated, popped);
  return popped;
}

std::vector<Screen*> NavigationController::popToRoot(bool animated) {
  if (stack_.empty()) return {};
  return popTo(stack_.front(), animated);
}

void NavigationController::setScreens(const std::vector<Screen*>& screens, bool animated) {
  // With A, B in the stack and A, C asked for, B is released and the transition goes from B to C.
  // Asking for B alone keeps the top: A is released without a transition and the bar is refreshed,
  // as the back button may have to go.
  Screen* from = topScreen();
  std::vector<Screen*> released;
  for (auto* old : stack_)
    if (std::find(screens.begin(), screens.end(), old) == screens.end()) released.push_back(old);
  stack_.clear();
  for (auto* s : screens) {
    if (!s->QObject::parent()) s->setParent(this);
    attachChild(s);
    stack_.push_back(s);
  }
  Screen* to = topScreen();
  if (from == to) {
    for (auto* r : released) {
      r->removeFromParent();
      if (r->isViewLoaded()) r->view()->hide();
      if (r->QObject::parent() == this) r->deleteLater();
    }
    if (bar_ && to) bar_->show(&to->navigationItem(), stack_.size() > 1);
    return;
  }
  transition(from, to, true, animated, released);
}

void NavigationController::transition(Screen* from, Screen* to, bool forward, bool animated,
                                      std::vector<Screen*> released) {
  bool onScreen = appearance() == Appearance::appeared;
  if (!isViewLoaded()) {
    for (auto* r : released) {
      r->removeFromParent();
      if (r->QObject::parent() == this) r->deleteLater();
    }
    return;
  }
  animated = animated && onScreen && areAnimationsEnabled();
  QWidget* toView = to ? to->view() : nullptr;
  if (toView) {
    toView->setParent(container_);
    toView->resize(container_->size());
    toView->show();
    toView->raise();
  }
  // On a pop the leaving view goes back on top, so it slides away over the one it uncovers.
  if (!forward && from && from->isViewLoaded()) from->view()->raise();
  // The finish step uses the same onScreen value, so begin and end calls stay paired even if the
  // controller's own state changes during the slide.
  if (onScreen) {
    if (from) from->beginAppearanceTransition(false, animated);
    if (to) to->beginAppearanceTransition(true, animated);
  }
  bar_->show(to ? &to->navigationItem() : nullptr, stack_.size() > 1);
  QPointer<Screen> weakFrom(from), weakTo(to);
  QPointer<NavigationController> self(this);
  auto finish = [self, weakFrom, weakTo, onScreen, released] {
    if (!self) return;
    if (weakFrom && weakFrom != weakTo && weakFrom->isViewLoaded()) weakFrom->view()->hide();
    // A forward slide leaves the covered view a third of the width to the left; a pop without
    // animation relies on this to bring it back to 0.
    if (weakTo && weakTo->isViewLoaded()) weakTo->view()->move(0, 0);
    if (onScreen) {
      if (weakFrom) weakFrom->endAppearanceTransition();
      if (weakTo) weakTo->endAppearanceTransition();
    }
    for (auto* r : released) {
      r->removeFromParent();
      // Deletion is deferred because finish may run before pop() or popTo() returns these same
      // pointers to the caller.
      if (r->QObject::parent() == self.data()) r->deleteLater();
    }
  };
  if (!animated || !from || !from->isViewLoaded() || !toView) {
    finish();
    return;
  }
  int w = container_->width();
  auto* group = new QParallelAnimationGroup(this);
  auto slide = [&](QWidget* v, int startX, int endX) {
    auto* a = new QPropertyAnimation(v, "pos");
    a->setDuration(transitionMilliseconds());
    a->setEasingCurve(QEasingCurve::OutCubic);
    a->setStartValue(QPoint(startX, 0));
    a->setEndValue(QPoint(endX, 0));
    group->addAnimation(a);
  };
  // In a 300 pixel container a push brings the new view from 300 to 0 while the old one goes from
  // 0 to -100; a pop runs the same paths backwards.
  if (forward) {
    slide(toView, w, 0);
    slide(from->view(), 0, -w / 3);
  } else {
    slide(from->view(), 0, w);
    slide(toView, -w / 3, 0);
  }
  connect(group, &QParallelAnimationGroup::finished, this, finish);
  group->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace uikit
