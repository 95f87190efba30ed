#pragma once
// The main tab bar: the tab descriptions (icon stem, title, the screen they build), the colours of
// every tab bar of the app, the three main tabs, and the full-screen spinner of a waiting screen.

#include <QPointer>
#include <functional>
#include <map>
#include <string>

#include "platform/ui/TabBarController.h"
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

// Builds the screen of a main tab; the screen folders install theirs ("Song", "Live",
// "Settings"). A tab without one shows a placeholder page.
using ScreenFactory = std::function<uikit::Screen*()>;
void installScreenFactory(const std::string& tab, ScreenFactory factory);

struct Main : TabFactory {
  Main(std::string tab, std::string icon, QString text)
      : tab_(std::move(tab)), icon_(std::move(icon)), title_(std::move(text)) {}
  std::string iconName() const override { return icon_; }
  QString title() const override { return title_; }

 protected:
  uikit::Screen* makeScreen() const override;

 private:
  std::string tab_, icon_;
  QString title_;
};

struct Song : Main {
  Song(std::string icon, QString text) : Main("Song", std::move(icon), std::move(text)) {}
};
struct Live : Main {
  Live(std::string icon, QString text) : Main("Live", std::move(icon), std::move(text)) {}
};
struct Settings : Main {
  Settings(std::string icon, QString text) : Main("Settings", std::move(icon), std::move(text)) {}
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

// The main tab bar: Song, Live and Settings, Song selected.
class DefaultTabBarController : public BaseTabBarController {
  Q_OBJECT
 public:
  explicit DefaultTabBarController(QObject* parent = nullptr);
  ~DefaultTabBarController() override;

  QPointer<ui::SpinnerViewController> spinner;
  // For the screens of the tabs to put a title into the navigation bar.
  ui::TitleView* leftBarButtonItem() const { return leftBarButtonItem_; }

 protected:
  void viewDidLoad() override;
  void setUpTabs();

 private:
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
