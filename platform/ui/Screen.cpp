#include "platform/ui/Screen.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QtDebug>

#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"

namespace uikit {

// --- NavigationItem ---

void NavigationItem::setTitle(const QString& title) {
  title_ = title;
  emit changed();
}

void NavigationItem::setTitleView(QWidget* view) {
  titleView_ = view;
  emit changed();
}

void NavigationItem::setLeftItems(const std::vector<QWidget*>& items) {
  left_.assign(items.begin(), items.end());
  emit changed();
}

std::vector<QWidget*> NavigationItem::leftItems() const {
  std::vector<QWidget*> out;
  for (auto& item : left_)
    if (item) out.push_back(item);
  return out;
}

void NavigationItem::setRightItems(const std::vector<QWidget*>& items) {
  right_.assign(items.begin(), items.end());
  emit changed();
}

std::vector<QWidget*> NavigationItem::rightItems() const {
  std::vector<QWidget*> out;
  for (auto& item : right_)
    if (item) out.push_back(item);
  return out;
}

void NavigationItem::setHidesBackButton(bool hides) {
  hidesBackButton_ = hides;
  emit changed();
}

// --- Screen ---

namespace {
bool animationsEnabled = true;
}

void Screen::setAnimationsEnabled(bool enabled) {
  animationsEnabled = enabled;
}
bool Screen::areAnimationsEnabled() {
  return animationsEnabled;
}

Screen::Screen(QObject* parent) : QObject(parent) {}

Screen::~Screen() {
  if (presenting_ && presenting_->presented_ == this) presenting_->presented_ = nullptr;
  if (presented_) presented_->presenting_ = nullptr;
  if (parent_) {
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  for (auto* child : children_) child->parent_ = nullptr;
  delete view_.data();
}

QWidget* Screen::view() {
  if (!view_ && !loading_) {
    loading_ = true;
    loadView();
    if (!view_) setView(new QWidget);
    loading_ = false;
    viewDidLoad();
  }
  return view_;
}

void Screen::loadView() {
  setView(new QWidget);
}

void Screen::setView(QWidget* view) {
  if (view_) view_->removeEventFilter(this);
  view_ = view;
  if (view_) view_->installEventFilter(this);
}

bool Screen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && event->type() == QEvent::Resize) viewDidLayoutSubviews();
  return QObject::eventFilter(watched, event);
}

void Screen::attachChild(Screen* child) {
  if (!child || child == this || child->parent_ == this) return;
  child->removeFromParent();
  child->parent_ = this;
  if (!child->QObject::parent()) child->setParent(this);
  children_.push_back(child);
}

void Screen::addChild(Screen* child) {
  if (!child || child == this || child->parent_ == this) return;
  attachChild(child);
  if (appearance_ == Appearance::appeared) {
    child->beginAppearanceTransition(true, false);
    child->endAppearanceTransition();
  }
}

void Screen::removeFromParent() {
  if (!parent_) return;
  if (appearance_ == Appearance::appeared || appearance_ == Appearance::appearing) {
    beginAppearanceTransition(false, false);
    endAppearanceTransition();
  }
  auto& siblings = parent_->children_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  parent_ = nullptr;
}

NavigationController* Screen::navigationController() const {
  for (Screen* s = parent_; s; s = s->parent_)
    if (auto* nav = qobject_cast<NavigationController*>(s)) return nav;
  if (presenting_) return presenting_->navigationController();
  return nullptr;
}

TabBarController* Screen::tabBarController() const {
  for (Screen* s = parent_; s; s = s->parent_)
    if (auto* tabs = qobject_cast<TabBarController*>(s)) return tabs;
  return nullptr;
}

Screen* Screen::presentationRoot() {
  Screen* s = this;
  while (s->parent_) s = s->parent_;
  return s;
}

Window* Screen::window() const {
  const Screen* s = this;
  for (;;) {
    while (s->parent_) s = s->parent_;
    if (s->window_) return s->window_;
    if (!s->presenting_) return nullptr;
    s = s->presenting_;
  }
}

void Screen::beginAppearanceTransition(bool appearing, bool animated) {
  if (appearing && (appearance_ == Appearance::appeared || appearance_ == Appearance::appearing))
    return;
  if (!appearing &&
      (appearance_ == Appearance::disappeared || appearance_ == Appearance::disappearing))
    return;
  view();
  transitionAnimated_ = animated;
  appearance_ = appearing ? Appearance::appearing : Appearance::disappearing;
  if (appearing)
    viewWillAppear(animated);
  else
    viewWillDisappear(animated);
  for (auto* child : appearanceChildren()) child->beginAppearanceTransition(appearing, animated);
}

void Screen::endAppearanceTransition() {
  if (appearance_ == Appearance::appearing) {
    appearance_ = Appearance::appeared;
    viewDidAppear(transitionAnimated_);
  } else if (appearance_ == Appearance::disappearing) {
    appearance_ = Appearance::disappeared;
    viewDidDisappear(transitionAnimated_);
  } else {
    return;
  }
  for (auto* child : appearanceChildren()) child->endAppearanceTransition();
  auto settled = std::move(afterAppearance_);
  afterAppearance_.clear();
  // Work may start another transition of this screen: what follows it waits for that one.
  QPointer<Screen> self(this);
  for (auto& work : settled)
    if (self) whenAppearanceSettles(std::move(work));
}

void Screen::whenAppearanceSettles(std::function<void()> work) {
  if (!work) return;
  if (appearance_ == Appearance::appearing || appearance_ == Appearance::disappearing)
    afterAppearance_.push_back(std::move(work));
  else
    work();
}

namespace {

// Runs `done` after the view has slid or faded in (or out); returns the running animation.
QAbstractAnimation* animateLayer(QWidget* view, Screen::TransitionStyle style, bool in,
                                 std::function<void()> done) {
  QWidget* host = view->parentWidget();
  int duration = Screen::transitionMilliseconds();
  if (style == Screen::TransitionStyle::crossDissolve) {
    auto* effect = new QGraphicsOpacityEffect(view);
    view->setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", view);
    animation->setDuration(duration);
    animation->setStartValue(in ? 0.0 : 1.0);
    animation->setEndValue(in ? 1.0 : 0.0);
    QObject::connect(animation, &QPropertyAnimation::finished, view, [view, done] {
      view->setGraphicsEffect(nullptr);
      done();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
  }
  int h = host ? host->height() : view->height();
  auto* animation = new QPropertyAnimation(view, "pos", view);
  animation->setDuration(duration);
  animation->setEasingCurve(in ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
  animation->setStartValue(in ? QPoint(0, h) : QPoint(0, 0));
  animation->setEndValue(in ? QPoint(0, 0) : QPoint(0, h));
  QObject::connect(animation, &QPropertyAnimation::finished, view, [done] { done(); });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
  return animation;
}

}  // namespace

bool Screen::present(Screen* screen, bool animated, std::function<void()> completion) {
  // A presentation on its way out cannot hold another: the screen that stays presents it.
  if (Screen* root = presentationRoot(); root->dismissing_ && root->presenting_)
    return root->presenting_->present(screen, animated, std::move(completion));
  Window* win = window();
  bool waits = presented_ && presented_->dismissing_ && !waiting_;
  if (!screen || screen == this || (presented_ && !waits) || screen->presenting_ || !win) {
    qWarning("uikit: a screen that is in no window, or already presents one, cannot present");
    return false;
  }
  if (waits) {
    if (!screen->QObject::parent()) screen->setParent(this);
    waiting_ = WaitingPresentation{screen, animated, std::move(completion)};
    return true;
  }
  presented_ = screen;
  screen->presenting_ = this;
  if (!screen->QObject::parent()) screen->setParent(this);
  QWidget* layer = screen->view();
  win->addLayer(layer);
  Screen* covered = presentationRoot();
  bool hidesCovered = screen->presentationStyle_ == PresentationStyle::fullScreen;
  screen->beginAppearanceTransition(true, animated);
  if (hidesCovered) covered->beginAppearanceTransition(false, animated);
  screen->comingIn_ = true;
  QPointer<Screen> weakScreen(screen), weakCovered(covered);
  auto finish = [weakScreen, weakCovered, hidesCovered, completion] {
    if (weakScreen) {
      weakScreen->comingIn_ = false;
      weakScreen->endAppearanceTransition();
    }
    if (hidesCovered && weakCovered) {
      weakCovered->endAppearanceTransition();
      if (weakCovered->isViewLoaded() && weakScreen && weakScreen->presenting_)
        weakCovered->view_->hide();
    }
    if (completion) completion();
    // A dismissal asked meanwhile starts now, with the completions it was given.
    if (weakScreen && weakScreen->dismissalAsked_) {
      bool animated = *weakScreen->dismissalAsked_;
      weakScreen->dismissalAsked_.reset();
      if (Screen* presenter = weakScreen->presenting_) presenter->Screen::dismiss(animated);
    }
  };
  if (animated && animationsEnabled)
    screen->modalTransition_ = animateLayer(layer, screen->transitionStyle_, true, finish);
  else
    finish();
  return true;
}

void Screen::dismiss(bool animated, std::function<void()> completion) {
  if (!presented_) {
    if (presenting_) {
      presenting_->Screen::dismiss(animated, std::move(completion));
      return;
    }
    if (completion) completion();
    return;
  }
  Screen* screen = presented_;
  if (completion) screen->dismissalCompletions_.push_back(std::move(completion));
  auto endTransitionNow = [screen] {
    if (QAbstractAnimation* running = screen->modalTransition_)
      running->setCurrentTime(running->totalDuration());
  };
  if (screen->comingIn_) {
    if (animated) {
      screen->dismissalAsked_ = screen->dismissalAsked_.value_or(true);
      return;
    }
    screen->dismissalAsked_.reset();
    endTransitionNow();
    screen->comingIn_ = false;
    if (presented_ != screen) return;
  }
  if (screen->dismissing_) {
    // Already on its way out: this call ends with that dismissal, at once when not animated.
    if (!animated) endTransitionNow();
    return;
  }
  screen->dismissing_ = true;
  // Whatever the presented screen shows on top of itself goes first, without a transition.
  if (screen->presented_) screen->Screen::dismiss(false);
  Screen* covered = presentationRoot();
  bool coveredWasHidden = screen->presentationStyle_ == PresentationStyle::fullScreen;
  if (coveredWasHidden && covered->isViewLoaded()) covered->view_->show();
  if (coveredWasHidden) covered->beginAppearanceTransition(true, animated);
  screen->beginAppearanceTransition(false, animated);
  QPointer<Screen> weakSelf(this), weakScreen(screen);
  auto finish = [weakSelf, weakScreen, coveredWasHidden] {
    if (!weakScreen) return;
    auto completions = std::move(weakScreen->dismissalCompletions_);
    weakScreen->dismissalCompletions_.clear();
    if (weakSelf) weakSelf->finishDismissal(weakScreen, coveredWasHidden);
    for (auto& done : completions) done();
  };
  if (animated && animationsEnabled && screen->isViewLoaded()) {
    QAbstractAnimation* own = screen->startDismissalTransition(finish);
    screen->modalTransition_ =
        own ? own : animateLayer(screen->view_, screen->transitionStyle_, false, finish);
  } else {
    finish();
  }
}

QAbstractAnimation* Screen::startDismissalTransition(std::function<void()>) {
  return nullptr;
}

void Screen::finishDismissal(Screen* screen, bool coveredWasHidden) {
  if (screen->isViewLoaded()) {
    screen->view_->hide();
    screen->view_->setParent(nullptr);
  }
  // Still being dismissed while the screens hear the end of it: what they present meanwhile
  // waits for the dismissal below.
  screen->endAppearanceTransition();
  if (coveredWasHidden) presentationRoot()->endAppearanceTransition();
  if (presented_ == screen) presented_ = nullptr;
  screen->presenting_ = nullptr;
  screen->dismissing_ = false;
  if (screen->QObject::parent() == this) screen->deleteLater();
  presentWaiting();
}

void Screen::presentWaiting() {
  if (!waiting_ || presented_) return;
  WaitingPresentation next = std::move(*waiting_);
  waiting_.reset();
  if (!next.screen) return;
  Screen* screen = next.screen;
  if (!present(screen, next.animated, std::move(next.completion)) && !screen->presenting_ &&
      screen->QObject::parent() == this)
    screen->deleteLater();
}

// --- Window ---

Window::Window(QWidget* parent) : QWidget(parent) {
  resize(390, 844);
}

Window::~Window() {
  if (root_) root_->window_ = nullptr;
}

void Window::setRootScreen(Screen* screen) {
  if (root_ == screen) return;
  bool visible = isVisible();
  if (root_) {
    if (visible) {
      root_->beginAppearanceTransition(false, false);
      root_->endAppearanceTransition();
    }
    if (root_->isViewLoaded()) root_->view()->setParent(nullptr);
    root_->window_ = nullptr;
    if (root_->parent() == this) root_->deleteLater();
  }
  root_ = screen;
  if (!screen) return;
  if (!screen->QObject::parent()) screen->setParent(this);
  screen->window_ = this;
  QWidget* view = screen->view();
  view->setParent(this);
  view->setGeometry(rect());
  view->lower();
  view->show();
  if (visible) {
    screen->beginAppearanceTransition(true, false);
    screen->endAppearanceTransition();
  }
}

Screen* Window::topScreen() const {
  Screen* s = root_;
  if (!s) return nullptr;
  for (;;) {
    Screen* top = s;
    // A presentation may start from any child of the shown screen.
    std::function<Screen*(Screen*)> find = [&](Screen* node) -> Screen* {
      if (node->presentedScreen()) return node->presentedScreen();
      for (auto* child : node->childScreens())
        if (auto* p = find(child)) return p;
      return nullptr;
    };
    Screen* next = find(top);
    if (!next) return top;
    s = next;
  }
}

void Window::addLayer(QWidget* view) {
  view->setParent(this);
  view->setProperty("uikitLayer", true);
  view->setGeometry(rect());
  view->show();
  view->raise();
}

void Window::resizeEvent(QResizeEvent* event) {
  for (auto* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (child->property("uikitLayer").toBool() ||
        (root_ && root_->isViewLoaded() && child == root_->view()))
      child->setGeometry(QRect(QPoint(child->x(), child->y()), event->size()));
  QWidget::resizeEvent(event);
}

void Window::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (root_) {
    root_->beginAppearanceTransition(true, false);
    root_->endAppearanceTransition();
  }
}

void Window::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (root_) {
    root_->beginAppearanceTransition(false, false);
    root_->endAppearanceTransition();
  }
}

}  // namespace uikit
