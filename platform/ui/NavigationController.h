#pragma once
// A stack of screens under a top bar: push, pop, pop to a screen, with an optional sideways slide.

#include <QLabel>
#include <QWidget>

#include "platform/ui/Screen.h"
#include "platform/ui/Widgets.h"

namespace uikit {

// The top bar: left items (or a back button), the title or title view in the middle, right items.
class NavigationBar : public View {
  Q_OBJECT
 public:
  explicit NavigationBar(QWidget* parent = nullptr);
  static constexpr int height = 44;
  // Shows the item; `canGoBack` offers the back button when the item has no left items.
  void show(NavigationItem* item, bool canGoBack);
  void setTitleColor(const QColor& color);
  QLabel* titleLabel() const { return title_; }
  Button* backButton() const { return back_; }
  QSize sizeHint() const override { return QSize(320, height); }

 signals:
  void backRequested();

 protected:
  void resizeEvent(QResizeEvent*) override;
  // An item whose size hint changed (a title view given a longer text) is placed again.
  bool event(QEvent* event) override;

 private:
  void relayout();
  QPointer<NavigationItem> item_;
  QMetaObject::Connection itemConnection_;
  QLabel* title_;
  Button* back_;
  std::vector<QPointer<QWidget>> shown_;
  bool canGoBack_ = false;
};

class NavigationController : public Screen {
  Q_OBJECT
 public:
  explicit NavigationController(Screen* root = nullptr, QObject* parent = nullptr);

  // Screens without an owner become the controller's; popped ones it owns are deleted later.
  // While the controller itself is appearing or disappearing (a modal screen above it coming or
  // going), pushes and pops wait for that to end, so each screen hears its own appearance.
  void push(Screen* screen, bool animated);
  // Returns the popped screen, or none at the root.
  Screen* pop(bool animated);
  // Pops down to `screen`; returns the popped screens (none when `screen` is not in the stack).
  std::vector<Screen*> popTo(Screen* screen, bool animated);
  std::vector<Screen*> popToRoot(bool animated);
  void setScreens(const std::vector<Screen*>& screens, bool animated);
  const std::vector<Screen*>& screens() const { return stack_; }
  Screen* topScreen() const { return stack_.empty() ? nullptr : stack_.back(); }

  NavigationBar* navigationBar();
  void setNavigationBarHidden(bool hidden);
  bool isNavigationBarHidden() const { return barHidden_; }

 protected:
  void loadView() override;
  void viewDidLayoutSubviews() override;
  std::vector<Screen*> appearanceChildren() const override;

 private:
  void transition(Screen* from, Screen* to, bool forward, bool animated,
                  std::vector<Screen*> released);
  void placeContent();
  bool isChangingAppearance() const;
  QWidget* container_ = nullptr;
  NavigationBar* bar_ = nullptr;
  std::vector<Screen*> stack_;
  bool barHidden_ = false;
};

}  // namespace uikit
