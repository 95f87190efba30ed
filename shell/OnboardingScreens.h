#pragma once
// The first-run screens: the container that starts the flow, the onboarding page, and the demo
// song's page. Their logic is in models/Onboarding.h.

#include <QLabel>
#include <QPointer>
#include <memory>
#include <vector>

#include "platform/reactive/Reactive.h"
#include "platform/ui/Screen.h"
#include "shell/AppScreens.h"
#include "shell/models/Onboarding.h"
#include "ui/Buttons.h"
#include "ui/Config.h"
#include "ui/Labels.h"
#include "ui/SmallViews.h"
#include "ui/SoundControlView.h"
#include "ui/VideoViewController.h"

namespace shell {

class DefaultTabBarController;

// The pieces the full-screen film pages share: the clear-to-black fade, the main button in the
// primary theme, the sound state shown on the toggle and the film, and the film's playback.
ui::GradientView* makeFade(QWidget* parent);
ui::ThemeButton* makeMainButton(QWidget* parent, const QString& title);
void showMuted(ui::SoundControlView* soundView, ui::VideoWithAudioVC* video, bool muted);
void setPlayback(ui::VideoWithAudioVC* video, const std::optional<bool>& play);

// The largest font from `size` down to `size` x `minimumScale` whose text fits `lines` lines of
// `width`.
QFont fittingFont(const QString& text, int width, int lines, double size, double minimumScale);

class DefaultOnboardingVC : public uikit::Screen,
                            public NextViewController,
                            public ui::SoundControlViewDelegate {
  Q_OBJECT
 public:
  // The main screen it shows after the last page is the screens'.
  DefaultOnboardingVC(std::shared_ptr<DefaultOnboardingViewModel> viewModel, AppScreens screens,
                      QObject* parent = nullptr);

  void presentNext(NextViewController& next) override;
  void showMain() override;
  void soundControlViewDidTap(ui::SoundControlView* view) override;

  DefaultOnboardingViewModel& viewModel() { return *viewModel_; }
  ui::SoundControlView* soundView() { return soundView_; }
  ui::VideoWithAudioVC* videoPreview() { return videoPreview_; }
  ui::ThemeButton* mainButton() { return mainButton_; }
  QLabel* titleLabel() { return titleLabel_; }
  ui::DottedView* dotView() { return dotView_; }
  void tapMain() { viewModel_->goNext = true; }

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewDidLayoutSubviews() override;

 private:
  void bindViewModel();
  ui::Config::UI configUI = ui::Config::shared().ui;
  std::shared_ptr<DefaultOnboardingViewModel> viewModel_;
  AppScreens screens_;
  std::vector<reactive::Subscription> cancellable_;
  ui::SoundControlView* soundView_ = nullptr;
  ui::VideoWithAudioVC* videoPreview_ = nullptr;
  ui::ThemeButton* mainButton_ = nullptr;
  uikit::View* buttonBackView_ = nullptr;
  QLabel* titleLabel_ = nullptr;
  ui::GradientView* gradientView_ = nullptr;
  ui::DottedView* dotView_ = nullptr;
};

// Starts the flow once it has appeared: the first page over it in a navigation controller
// without a bar, and the detector's warm-up.
class OnboardingVC : public uikit::Screen {
  Q_OBJECT
 public:
  // The flow's logic is the program's one, which outlives the screen.
  explicit OnboardingVC(OnboardingLogic& onboarding, QObject* parent = nullptr);
  OnboardingLogic& onboarding;

 protected:
  void loadView() override;
  void viewDidAppear(bool animated) override;

 private:
  bool started_ = false;
};

// The logic the app runs: pages are DefaultOnboardingVCs owned by `owner`'s flow, which show the
// screens' main screen at the end.
std::unique_ptr<OnboardingLogic> makeOnboardingLogic(std::shared_ptr<AttributionClient> attribution,
                                                     const AppScreens& screens);

class OnboardingSongViewController : public uikit::Screen, public ui::SoundControlViewDelegate {
  Q_OBJECT
 public:
  // The main screen and the song's choice on it are the screens'.
  explicit OnboardingSongViewController(AppScreens screens, QObject* parent = nullptr);
  ~OnboardingSongViewController() override;

  reactive::Published<bool> isVideoMuted{true};
  const content::PresetSticker preset;

  void soundControlViewDidTap(ui::SoundControlView* view) override;
  void tapMainButton();
  void tapCloseButton();
  ui::SoundControlView* soundView() { return soundView_; }
  ui::VideoWithAudioVC* videoVC() { return videoVC_; }
  ui::ThemeButton* mainButton() { return mainButton_; }

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidLayoutSubviews() override;

 private:
  ui::Config::UI config = ui::Config::shared().ui;
  AppScreens screens_;
  std::vector<reactive::Subscription> cancellable_;
  uikit::View* videoContainerView_ = nullptr;
  ui::ThemeButton* mainButton_ = nullptr;
  ui::ThemeButton* closeButton_ = nullptr;
  ui::VideoWithAudioVC* videoVC_ = nullptr;
  ui::SoundControlView* soundView_ = nullptr;
  ui::HeadingView* headingView_ = nullptr;
};

}  // namespace shell
