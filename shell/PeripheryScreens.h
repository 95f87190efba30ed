/*
 * Declares five uikit::Screen subclasses that share one pattern: the constructor takes what the
 * screen shows or acts on, loadView is overridden for the view, and public tap methods carry the
 * actions. The first three also override viewDidLoad and viewDidLayoutSubviews and keep raw
 * pointers to their widgets. Those pointers start null and the getters hand them out unchecked, so
 * a caller has to load the view before using them.
 */
#pragma once
// The app's periphery: the promotion of the maker's other app, the follow-us prompt, the
// weak-device warning and the two debug screens.

#include <QLabel>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "platform/reactive/Reactive.h"
#include "platform/ui/Screen.h"
#include "shell/AppScreens.h"
#include "shell/models/SoftBlockManager.h"
#include "shell/models/WeakDevice.h"
#include "shell/models/ZerbaViewModel.h"
#include "ui/Buttons.h"
#include "ui/Config.h"
#include "ui/SmallViews.h"
#include "ui/SoundControlView.h"
#include "ui/VideoViewController.h"

namespace shell {

// Acts as the delegate of its own sound control, so a tap there comes back through
// soundControlViewDidTap instead of a signal.
class ZerbaViewController : public uikit::Screen, public ui::SoundControlViewDelegate {
  Q_OBJECT
 public:
  // The view model must not be null, because viewModel() dereferences it without a check.
  explicit ZerbaViewController(std::shared_ptr<ZerbaViewModel> viewModel,
                               QObject* parent = nullptr);
  // Empty unless the code that creates the screen assigns it.
  std::function<void()> dismissCompletion;
  ZerbaViewModel& viewModel() { return *viewModel_; }
  ui::ThemeButton* mainButton() { return mainButton_; }
  ui::SoundControlView* soundView() { return soundView_; }
  void tapMain();
  void tapCloseButton() { dismissScreen(); }
  void dismissScreen();
  void soundControlViewDidTap(ui::SoundControlView* view) override;

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewDidLayoutSubviews() override;

 private:
  // A copy taken when the screen is constructed, so a later change to the shared configuration
  // does not reach a screen that already exists.
  ui::Config::UI config = ui::Config::shared().ui;
  std::shared_ptr<ZerbaViewModel> viewModel_;
  // Declared after viewModel_, so the subscriptions are destroyed before this screen gives up its
  // share of the view model.
  std::vector<reactive::Subscription> cancellable_;
  ui::ThemeButton* closeButton_ = nullptr;
  ui::SoundControlView* soundView_ = nullptr;
  ui::VideoWithAudioVC* videoPreview_ = nullptr;
  ui::ThemeButton* mainButton_ = nullptr;
  uikit::View* buttonBackView_ = nullptr;
  QLabel* titleLabel_ = nullptr;
  ui::GradientView* gradientView_ = nullptr;
};

class SoftBlockViewController : public uikit::Screen {
  Q_OBJECT
 public:
  explicit SoftBlockViewController(content::SoftBlock softBlock,
                                   std::shared_ptr<SoftBlockManager> manager,
                                   QObject* parent = nullptr);
  std::function<void()> dismissCompletion;
  // Constant for the life of the screen; showing another block takes a new screen.
  const content::SoftBlock softBlock;
  QLabel* titleLabel() { return titleLabel_; }
  ui::ThemeButton* mainButton() { return mainButton_; }
  void tapCloseButton();
  void tapMainButton();

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

 private:
  // Shared ownership keeps the manager alive at least as long as this screen.
  std::shared_ptr<SoftBlockManager> softBlockManager_;
  ui::Config::UI config = ui::Config::shared().ui;
  ui::ThemeButton* closeButton_ = nullptr;
  uikit::ImageView* imageView_ = nullptr;
  ui::ThemeButton* mainButton_ = nullptr;
  ui::GradientView* gradientView_ = nullptr;
  QLabel* titleLabel_ = nullptr;
  QLabel* subtitleLabel_ = nullptr;
};

// The title with the first occurrence of `highlight` in the "primary" colour, as rich text.
QString highlightedTitle(const QString& title, const QString& highlight);

// Holds its own copies of the screens and the device model, but only a reference to the defaults.
class SorryViewController : public uikit::Screen {
  Q_OBJECT
 public:
  // Skipping (counted in `defaults`) shows the screens' main screen, or the onboarding.
  SorryViewController(AppScreens screens, foundation::DeviceModel model,
                      defaults::UserDefaults& defaults, QObject* parent = nullptr);
  QLabel* sorryLabel() { return sorryLabel_; }
  ui::ThemeButton* nextButton() { return nextButton_; }
  void tapSkip();

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

 private:
  AppScreens screens_;
  foundation::DeviceModel model_;
  // Not owned: the defaults must outlive this screen.
  defaults::UserDefaults& defaults_;
  QLabel* sorryLabel_ = nullptr;
  ui::ThemeButton* nextButton_ = nullptr;
};

// Debug tooling: a crash button and three that do nothing.
class DebugVC : public uikit::Screen {
  Q_OBJECT
 public:
  using uikit::Screen::Screen;
  void tapCrashButton();
  void tapCamera() {}
  void uploadToServer() {}
  void tapOne() {}

 protected:
  void loadView() override;
};

// Both of its tap methods are empty; what it adds to a plain screen is its view and the two hooks
// around appearing and disappearing.
class TestViewController : public uikit::Screen {
  Q_OBJECT
 public:
  using uikit::Screen::Screen;
  void tapButton() {}
  void tapPush() {}

 protected:
  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
};

}  // namespace shell
