#pragma once
// The window's first screen: black while the model set loads, then onboarding or the main
// screen over it, where it stays underneath for the life of the window.

#include <QAbstractButton>
#include <functional>
#include <memory>

#include "platform/ui/Screen.h"
#include "shell/AppScreens.h"
#include "shell/models/FirstScreenRouter.h"

namespace shell {

class InitialVC : public uikit::Screen, public FirstScreenRouter::Presenter {
  Q_OBJECT
 public:
  // The onboarding is the screens' (a placeholder without a maker), and so is the main screen.
  explicit InitialVC(AppScreens screens, defaults::UserDefaults& settings,
                     ServiceLocator& locator = ServiceLocator::shared(),
                     FirstScreenRouter::Files files = FirstScreenRouter::Files::recordings(),
                     std::function<void()> signIn = {}, QObject* parent = nullptr);
  ~InitialVC() override;

  const FirstScreenRouter& router() const { return *router_; }

  void showMain() override;
  void showOnboarding() override;

 signals:
  // After the routing's screen has been presented.
  void routed();

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

 private:
  void routeWhenPainted(int attemptsLeft);
  AppScreens screens_;
  std::unique_ptr<FirstScreenRouter> router_;
};

// Until the onboarding flow lands: a welcome page whose button shows the main screen. It stores
// nothing, so the next start shows it again.
class OnboardingPlaceholderViewController : public uikit::Screen {
  Q_OBJECT
 public:
  explicit OnboardingPlaceholderViewController(AppScreens screens, QObject* parent = nullptr);
  QAbstractButton* mainButton() const { return mainButton_; }

 protected:
  void loadView() override;
  void viewDidLayoutSubviews() override;

 private:
  AppScreens screens_;
  QAbstractButton* mainButton_ = nullptr;
  QWidget* text_ = nullptr;
};

}  // namespace shell
