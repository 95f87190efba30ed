#pragma once
// The main tab bar: the tab descriptions (icon stem, title, the screen they build), the colours of
// every tab bar of the app, the three main tabs, and the full-screen spinner of a waiting screen.

#include <QPointer>
#include <functional>
#include <map>
#include <string>

#include "platform/ui/TabBarController.h"
#include "shell/AppScreens.h"
#include "ui/Alert.h"
#include "ui/Labels.h"

namespace shell {

class TabFactory {
 public:
  virtual ~TabFactory() = default;
  virtual std::string iconName() const = 0;
  virtual QString title() const = 0;
  // The tab's screen with its tab-bar item: the title, "picTab" + icon + "Normal" as its image
  // and "...Active" as its selected image. A missing image ends the program.
  uikit::Screen* makeViewController() const;

 protected:
  virtual uikit::Screen* makeScreen() const = 0;
};

namespace Tab {

// A main tab (Song, Live, Settings): its screen comes from the app's maker; a tab without one
// shows a placeholder page.
struct Main : TabFactory {
  Main(std::string icon, QString text, std::function<uikit::Screen*()> make)
      : icon_(std::move(icon)), title_(std::move(text)), make_(std::move(make)) {}
  std::string iconName() const override { return icon_; }
  QString title() const override { return title_; }

 protected:
  uikit::Screen* makeScreen() const override;

 private:
  std::string icon_;
  QString title_;
  std::function<uikit::Screen*()> make_;
};

}  // namespace Tab

// The screen a tab shows until its own lands: the tab's title on black.
class TabPlaceholderViewController : public uikit::Screen {
  Q_OBJECT
 public:
  explicit TabPlaceholderViewController(QString title, QObject* parent = nullptr);
  QString title() const { return title_; }

 protected:
  void loadView() override;

 private:
  QString title_;
};

// Every tab bar of the app: bar "black", tint "primary".
class BaseTabBarController : public uikit::TabBarController {
  Q_OBJECT
 public:
  explicit BaseTabBarController(QObject* parent = nullptr);

 protected:
  void viewDidLoad() override;
};

// The main tab bar: Song, Live and Settings, Song selected; each tab's screen is the screens'.
class DefaultTabBarController : public BaseTabBarController {
  Q_OBJECT
 public:
  explicit DefaultTabBarController(AppScreens screens, QObject* parent = nullptr);
  ~DefaultTabBarController() override;

  QPointer<ui::SpinnerViewController> spinner;
  // For the screens of the tabs to put a title into the navigation bar.
  ui::TitleView* leftBarButtonItem() const { return leftBarButtonItem_; }

 protected:
  void viewDidLoad() override;
  void setUpTabs();

 private:
  AppScreens screens_;
  QPointer<ui::TitleView> leftBarButtonItem_;
};

// A screen that covers itself with a full-screen spinner while it waits. Each operation holds
// the owner weakly and does nothing once it is gone.
class Spinnerable {
 public:
  virtual ~Spinnerable() = default;
  // The owner's spinner property and the owner.
  virtual QPointer<ui::SpinnerViewController>& spinnerProperty() = 0;
  virtual uikit::Screen* spinnerOwner() = 0;

  void addSpinnerChild();
  void removeSpinnerChild(std::function<void()> completion = {});
  // Schedules the removal and the completion on the main queue; callable from any thread.
  void hideSpinner(std::function<void()> completion = {});
};

}  // namespace shell
