#include "platform/ui/TabBarController.h"

#include <QPointer>

namespace uikit {

// --- TabBar ---

namespace {
TabBar::Appearance& processAppearance() {
  static TabBar::Appearance appearance;
  return appearance;
}
}  // namespace

void TabBar::setDefaultAppearance(const Appearance& appearance) {
  processAppearance() = appearance;
}

TabBar::Appearance TabBar::defaultAppearance() {
  return processAppearance();
}

TabBar::TabBar(QWidget* parent) : View(parent), appearance_(processAppearance()) {
  setFixedHeight(height);
  setBackgroundColor(appearance_.backgroundColor.value_or(QColor(18, 18, 18)));
}

void TabBar::setItems(const std::vector<TabBarItem>& items) {
  for (auto* b : buttons_) b->deleteLater();
  buttons_.clear();
  items_ = items;
  for (size_t i = 0; i < items.size(); ++i) {
    auto* b = new Button(this);
    b->setTitle(items[i].title);
    b->setTitleFont(systemFont(10, FontWeight::medium));
    connect(b, &QAbstractButton::clicked, this, [this, i] { emit tapped(int(i)); });
    b->show();
    buttons_.push_back(b);
  }
  if (selected_ >= int(items.size())) selected_ = items.empty() ? -1 : 0;
  restyle();
  resizeEvent(nullptr);
}

void TabBar::setSelectedIndex(int index) {
  selected_ = index;
  restyle();
}

void TabBar::setTintColor(const QColor& color) {
  tint_ = color;
  restyle();
}

void TabBar::setUnselectedItemTintColor(const QColor& color) {
  unselected_ = color;
  restyle();
}

Button* TabBar::button(int index) const {
  return index >= 0 && index < int(buttons_.size()) ? buttons_[index] : nullptr;
}

void TabBar::restyle() {
  for (size_t i = 0; i < buttons_.size(); ++i) {
    bool on = int(i) == selected_;
    QColor c = on ? tint_ : unselected_;
    QColor icon = (on ? appearance_.selectedIconColor : appearance_.normalIconColor).value_or(c);
    auto& item = items_[i];
    QImage img = on && !item.selectedImage.isNull() ? item.selectedImage : item.image;
    buttons_[i]->setImage(
        img.isNull()
            ? QImage()
            : tinted(img.scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation), icon),
        ControlState::normal);
    buttons_[i]->setTitleColor(c, ControlState::normal);
  }
}

void TabBar::resizeEvent(QResizeEvent*) {
  if (buttons_.empty()) return;
  int w = width() / int(buttons_.size());
  for (size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setGeometry(int(i) * w, 0, w, height);
}

// --- TabBarController ---

TabBarController::TabBarController(QObject* parent) : Screen(parent) {}

void TabBarController::loadView() {
  auto* view = new QWidget;
  container_ = new QWidget(view);
  bar_ = new TabBar(view);
  connect(bar_, &TabBar::tapped, this, &TabBarController::tap);
  setView(view);
  refreshTabBar();
  for (size_t i = 0; i < screens_.size(); ++i) {
    if (int(i) != selected_) continue;
    QWidget* v = screens_[i]->view();
    v->setParent(container_);
    v->show();
  }
  place();
}

TabBar* TabBarController::tabBar() {
  view();
  return bar_;
}

void TabBarController::refreshTabBar() {
  if (!bar_) return;
  std::vector<TabBarItem> items;
  for (auto* s : screens_) items.push_back(s->tabBarItem());
  bar_->setItems(items);
  bar_->setSelectedIndex(selected_);
}

void TabBarController::setScreens(const std::vector<Screen*>& screens) {
  std::vector<QPointer<Screen>> waiting(screens.begin(), screens.end());
  if (switchesAfterTransition([this, waiting] {
        std::vector<Screen*> alive;
        for (const auto& screen : waiting)
          if (screen) alive.push_back(screen);
        setScreens(alive);
      })) {
    // Taken now all the same, so that none is left without an owner meanwhile.
    for (auto* s : screens)
      if (s && !s->QObject::parent()) s->setParent(this);
    return;
  }
  bool onScreen = appearance() == Appearance::appeared;
  Screen* old = selectedScreen();
  if (old && onScreen) {
    old->beginAppearanceTransition(false, false);
    old->endAppearanceTransition();
  }
  for (auto* s : screens_) {
    if (std::find(screens.begin(), screens.end(), s) != screens.end()) continue;
    if (s->isViewLoaded()) s->view()->hide();
    s->removeFromParent();
    if (s->QObject::parent() == this) s->deleteLater();
  }
  screens_ = screens;
  for (auto* s : screens_) attachChild(s);
  selected_ = screens_.empty() ? -1 : 0;
  refreshTabBar();
  if (isViewLoaded()) {
    for (auto* s : screens_)
      if (s->isViewLoaded()) s->view()->hide();
    if (auto* now = selectedScreen()) {
      now->view()->setParent(container_);
      now->view()->show();
      if (onScreen) {
        now->beginAppearanceTransition(true, false);
        now->endAppearanceTransition();
      }
    }
    place();
  }
}

Screen* TabBarController::selectedScreen() const {
  return selected_ >= 0 && selected_ < int(screens_.size()) ? screens_[selected_] : nullptr;
}

bool TabBarController::switchesAfterTransition(std::function<void()> change) {
  if (appearance() != Appearance::appearing && appearance() != Appearance::disappearing)
    return false;
  // The shown tab takes part in this controller's own transition: another tab in its place
  // would never hear its end. Containers change what they show only between transitions.
  QPointer<TabBarController> self(this);
  whenAppearanceSettles([self, change] {
    if (self) change();
  });
  return true;
}

void TabBarController::tap(int index) {
  if (switchesAfterTransition([this, index] { tap(index); })) return;
  if (index < 0 || index >= int(screens_.size())) return;
  Screen* target = screens_[index];
  if (shouldSelect && !shouldSelect(target)) return;
  setSelectedIndex(index);
  if (didSelect) didSelect(target);
}

void TabBarController::setSelectedIndex(int index) {
  if (switchesAfterTransition([this, index] { setSelectedIndex(index); })) return;
  if (index < 0 || index >= int(screens_.size()) || index == selected_) return;
  bool onScreen = appearance() == Appearance::appeared;
  Screen* from = selectedScreen();
  Screen* to = screens_[index];
  selected_ = index;
  if (bar_) bar_->setSelectedIndex(index);
  if (isViewLoaded()) to->view();
  if (onScreen && from) from->beginAppearanceTransition(false, false);
  if (onScreen) to->beginAppearanceTransition(true, false);
  if (isViewLoaded()) {
    if (from && from->isViewLoaded()) from->view()->hide();
    to->view()->setParent(container_);
    to->view()->show();
    place();
  }
  if (onScreen && from) from->endAppearanceTransition();
  if (onScreen) to->endAppearanceTransition();
}

void TabBarController::viewDidLayoutSubviews() {
  place();
}

void TabBarController::place() {
  if (!container_) return;
  QWidget* v = view();
  int h = std::max(0, v->height() - TabBar::height);
  container_->setGeometry(0, 0, v->width(), h);
  bar_->setGeometry(0, h, v->width(), TabBar::height);
  if (auto* s = selectedScreen(); s && s->isViewLoaded())
    s->view()->setGeometry(container_->rect());
}

std::vector<Screen*> TabBarController::appearanceChildren() const {
  if (auto* s = selectedScreen()) return {s};
  return {};
}

}  // namespace uikit
