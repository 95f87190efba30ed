#pragma once
// Screens behind a tab bar at the bottom; a tap selects a tab unless the should-select hook says
// no.

#include <functional>
#include <optional>

#include "platform/ui/Screen.h"
#include "platform/ui/Widgets.h"

namespace uikit {

class TabBar : public View {
  Q_OBJECT
 public:
  // The look every tab bar made afterwards starts with: an opaque background and the icon colours
  // of the normal and the selected state (titles keep the tint colours when an icon colour is set).
  struct Appearance {
    std::optional<QColor> backgroundColor;
    std::optional<QColor> normalIconColor;
    std::optional<QColor> selectedIconColor;
  };
  static void setDefaultAppearance(const Appearance& appearance);
  static Appearance defaultAppearance();

  explicit TabBar(QWidget* parent = nullptr);
  static constexpr int height = 49;
  void setItems(const std::vector<TabBarItem>& items);
  void setSelectedIndex(int index);
  int selectedIndex() const { return selected_; }
  void setTintColor(const QColor& color);
  void setUnselectedItemTintColor(const QColor& color);
  Button* button(int index) const;
  int count() const { return int(buttons_.size()); }
  QSize sizeHint() const override { return QSize(320, height); }

 signals:
  void tapped(int index);

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void restyle();
  std::vector<TabBarItem> items_;
  std::vector<Button*> buttons_;
  int selected_ = -1;
  QColor tint_ = QColor(0, 122, 255);
  QColor unselected_ = QColor(153, 153, 153);
  Appearance appearance_;
};

class TabBarController : public Screen {
  Q_OBJECT
 public:
  explicit TabBarController(QObject* parent = nullptr);

  // The controller takes screens without an owner; the first becomes selected.
  void setScreens(const std::vector<Screen*>& screens);
  const std::vector<Screen*>& screens() const { return screens_; }
  // While this controller itself appears or disappears, a tap, a selection or new screens take
  // effect once that transition has ended.
  void setSelectedIndex(int index);
  int selectedIndex() const { return selected_; }
  Screen* selectedScreen() const;
  TabBar* tabBar();
  // Re-reads the screens' tab bar items.
  void refreshTabBar();

  // Asked before a tap selects a screen; false keeps the current tab.
  std::function<bool(Screen*)> shouldSelect;
  // After a tap selected a screen.
  std::function<void(Screen*)> didSelect;

 protected:
  void loadView() override;
  void viewDidLayoutSubviews() override;
  std::vector<Screen*> appearanceChildren() const override;

 private:
  void tap(int index);
  // True when `change` waits for this controller's own transition to end.
  bool switchesAfterTransition(std::function<void()> change);
  void place();
  std::vector<Screen*> screens_;
  int selected_ = -1;
  QWidget* container_ = nullptr;
  TabBar* bar_ = nullptr;
};

}  // namespace uikit
