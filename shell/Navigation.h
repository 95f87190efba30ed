#pragma once
// Moving between screens: the main screen over whatever shows, web pages (in the browser: the
// desktop app has no web view of its own), back to the tab bar, and the app's navigation
// controller with the dark bar.

#include <functional>
#include <optional>
#include <string>

#include "platform/system/URLOpener.h"
#include "platform/ui/NavigationController.h"
#include "shell/AppScreens.h"

namespace shell {

class DefaultTabBarController;

class DefaultNavigationController : public uikit::NavigationController {
  Q_OBJECT
 public:
  explicit DefaultNavigationController(uikit::Screen* root = nullptr, QObject* parent = nullptr);

  enum class StatusBarStyle { lightContent, darkContent };
  // Set by the screens that switch the bar between its dark and light looks.
  bool isDarkContentBackground = false;
  StatusBarStyle preferredStatusBarStyle() const {
    return isDarkContentBackground ? StatusBarStyle::lightContent : StatusBarStyle::darkContent;
  }

 protected:
  void viewDidLoad() override;
};

class VCCoordinator {
 public:
  // The root of the main screen: the screens' main tab bar (the songs screen's, with the
  // search), else a DefaultTabBarController over their tabs.
  static DefaultTabBarController* makeMainTabBar(const AppScreens& screens);

  // Presents a new navigation controller over the main tab bar from `from`, full screen and not
  // animated; the completion gets the tab bar once it shows. Nothing when `from` cannot present.
  static void showMain(uikit::Screen* from, const AppScreens& screens,
                       std::function<void(DefaultTabBarController*)> completion = {});
};

// Opens the page in the desktop's browser (http and https only; nothing for none).
void showWebPage(uikit::Screen* from, const std::optional<std::string>& url,
                 desktop::URLOpener& opener);

// Pops the screen's navigation stack back to its lowest tab bar; nothing without one.
void popToTabBar(uikit::Screen* from);

}  // namespace shell
