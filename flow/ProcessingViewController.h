#pragma once
// The screen of a running generation: the photo (for several faces later the latest intermediate
// video) in the middle, the percentage at the bottom right, the face card at the bottom left, the
// warning pill above them and the close button at the top left. The model runs the generation;
// the screen mirrors it, asks it to start and to close, and navigates from its segue values:
// back to the tab bar, or on to the result.
#include <QPointer>
#include <memory>
#include <optional>

#include "flow/GeneratingFaceView.h"
#include "flow/models/ProcessingViewModel.h"
#include "platform/reactive/Reactive.h"
#include "platform/ui/Screen.h"
#include "shell/AppScreens.h"
#include "ui/Buttons.h"
#include "ui/SmallViews.h"
#include "ui/SoundControlView.h"
#include "ui/VideoViewController.h"

namespace flow {

class ProcessingViewController : public uikit::Screen, private ui::SoundControlViewDelegate {
  Q_OBJECT
 public:
  // The result screen it moves on to is the screens' (a screen that plays the film without a
  // maker).
  ProcessingViewController(std::shared_ptr<ProcessingViewModel> viewModel,
                           shell::AppScreens screens, QObject* parent = nullptr);
  ~ProcessingViewController() override;

  reactive::SubscriptionBag cancellable;
  const ui::Config::UI config;
  std::shared_ptr<ProcessingViewModel> viewModel() const { return viewModel_; }

  uikit::View* containerView();
  ui::CircleProgress* progressView();
  uikit::ImageView* mainImageView();
  ui::WarningView* warningView();
  ui::ThemeButton* closeButton();
  GeneratingFaceView* generatingView();
  ui::GradientView* gradientView();
  ui::VideoViewController* videoVC();
  ui::SoundControlView* soundView();
  uikit::View* bottomView();

  // The picture area for a view of `view` size below a close button ending at `closeBottom`:
  // W = width - 32, limited by the height left (A) at the photo's ratio, centred on the view but
  // never reaching above the close button's bottom (it would lie under the button).
  static QRectF pictureFrame(const QSizeF& view, double closeBottom, double safeTop,
                             const QSizeF& photo);

  void tapClose();

  // A word about the film for the result screen, which shows it once it has appeared.
  std::optional<QString> resultNotice;

 protected:
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

 private:
  void setupLayout();
  void bind();
  void handle(ProcessingViewModel::SegueType segue);
  shell::AppScreens screens_;
  void go(Segue::ProcessingScreen destination);
  // Says why the film could not be made; its OK goes back to where the photo was chosen.
  void showFailure(const QString& message);
  // Back to the preview the run came from, with its song and photo (pops the face selection
  // too); without one (live mode, a run again from the result) back to the screen below.
  void backToPhotoChoice();
  // The latest intermediate film in place of the photo (none: the photo again).
  void showLatestVideo(const std::optional<QString>& file);
  void soundControlViewDidTap(ui::SoundControlView* view) override;

  const std::shared_ptr<ProcessingViewModel> viewModel_;
  uikit::View* containerView_ = nullptr;
  ui::CircleProgress* progressView_ = nullptr;
  uikit::ImageView* mainImageView_ = nullptr;
  ui::WarningView* warningView_ = nullptr;
  ui::ThemeButton* closeButton_ = nullptr;
  GeneratingFaceView* generatingView_ = nullptr;
  ui::GradientView* gradientView_ = nullptr;
  ui::VideoViewController* videoVC_ = nullptr;
  ui::SoundControlView* soundView_ = nullptr;
  uikit::View* bottomView_ = nullptr;
  QSizeF photoSize_;
  QMetaObject::Connection firstPicture_;
};

// Stands in for the result screen until that is installed: plays the finished film, and closes
// back to the tab bar.
class ResultPlaceholderViewController : public uikit::Screen {
  Q_OBJECT
 public:
  explicit ResultPlaceholderViewController(std::optional<QUrl> film, QObject* parent = nullptr);
  ui::VideoViewController* videoVC() const { return videoVC_; }
  ui::ThemeButton* closeButton() const { return closeButton_; }

 protected:
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

 private:
  ui::VideoViewController* videoVC_;
  ui::ThemeButton* closeButton_ = nullptr;
};

}  // namespace flow
