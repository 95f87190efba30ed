/*
 * Presents the main screen, sends web links to the browser and returns a navigation stack to its
 * tab bar. The main screen is a tab bar inside a new navigation controller, which is what lets
 * popToTabBar find it later from a screen pushed above it. Requests that lack a screen, a link or
 * a stack return quietly; a refused presentation or link scheme leaves a line on standard output.
 */
#include "shell/Navigation.h"

#include <cstdio>

#include "shell/Tabs.h"
#include "ui/Alert.h"
#include "ui/NavigationBarAppearance.h"

namespace shell {

DefaultNavigationController::DefaultNavigationController(uikit::Screen* root, QObject* parent)
    : uikit::NavigationController(root, parent) {}

void DefaultNavigationController::viewDidLoad() {
  uikit::NavigationController::viewDidLoad();
  ui::applyAppearance(true, *navigationBar());
}

DefaultTabBarController* VCCoordinator::makeMainTabBar(const AppScreens& screens) {
  if (screens.makeMainTabBar) return screens.makeMainTabBar();
  return new DefaultTabBarController(screens);
}

void VCCoordinator::showMain(uikit::Screen* from, const AppScreens& screens,
                             std::function<void(DefaultTabBarController*)> completion) {
  if (!from) return;
  auto* tabBar = makeMainTabBar(screens);
  auto* navigation = new DefaultNavigationController(tabBar);
  navigation->setModalPresentationStyle(uikit::Screen::PresentationStyle::fullScreen);
  // The completion runs later, perhaps after the tab bar is gone; the caller is then not called.
  QPointer<DefaultTabBarController> presented(tabBar);
  bool started = from->present(navigation, false, [presented, completion] {
    if (completion && presented) completion(presented);
  });
  if (!started) {
    std::printf("VCCoordinator: the main screen cannot be shown from this screen\n");
    // A refused controller was not taken over by `from`, so it is freed here.
    delete navigation;
  }
}

void showWebPage(uikit::Screen* from, const std::optional<std::string>& url,
                 desktop::URLOpener& opener) {
  if (!url) return;
  auto scheme = desktop::urlScheme(*url);
  // Anything else, such as a file: link, is printed and never reaches the opener.
  if (scheme != "http" && scheme != "https") {
    std::printf("Only web pages open in the browser: %s\n", url->c_str());
    return;
  }
  ui::openLink(from, *url, std::nullopt, opener);
}

void popToTabBar(uikit::Screen* from) {
  auto* navigation = from ? from->navigationController() : nullptr;
  if (!navigation) return;
  for (auto* screen : navigation->screens()) {
    // The cast also accepts subclasses, so a tab bar from the screens' own maker is found too. The
    // loop ends with the pop, since that changes the stack being walked.
    if (qobject_cast<DefaultTabBarController*>(screen)) {
      navigation->popTo(screen, true);
      return;
    }
  }
}

}  // namespace shell
