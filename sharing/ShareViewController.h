#pragma once
// The result screen: the finished film in a rounded frame that fills the width, a burst of emoji,
// the mute control, the save-and-share button, the row of extra commands and the close button.
// It carries out what its model asks: the photo-library save (then the share sheet), our share
// dialog, the photo network, a new generation, the way back to the tab bar; it may ask for a
// rating once. The desktop has no pinch zoom: the zoom limits end pinned to one scale anyway.

#include <QPointer>
#include <QScrollArea>
#include <functional>
#include <memory>
#include <optional>

#include "platform/reactive/Reactive.h"
#include "sharing/CommandsViewController.h"
#include "sharing/RatingDialog.h"
#include "sharing/models/RateManager.h"
#include "sharing/models/ResultServices.h"
#include "sharing/models/ShareViewModel.h"
#include "shell/AppScreens.h"
#include "shell/Tabs.h"
#include "ui/Alert.h"
#include "ui/Buttons.h"
#include "ui/Confetti.h"
#include "ui/Config.h"
#include "ui/KitClock.h"
#include "ui/SmallViews.h"
#include "ui/SnackBarHost.h"
#include "ui/SoundControlView.h"
#include "ui/VideoViewController.h"

namespace sharing {

class ShareViewController : public ui::BaseViewController,
                            public shell::Spinnerable,
                            public ui::SoundControlViewDelegate {
  Q_OBJECT
 public:
  // The frame's place in the scroll area: content insets (top, left, bottom, right) and offset.
  struct ContentPlacement {
    double top = 0, left = 0, bottom = 0, right = 0;
    double offsetX = 0, offsetY = 0;
    bool operator==(const ContentPlacement&) const = default;
  };
  // For a frame `contentWidth` wide of aspect `ratio` in a scroll area `scrollHeight` high whose
  // current offset is `offsetY`, in a view `viewWidth` wide: centred across it (16 from the sides
  // at the full width), centred in the space above the bottom 122, never closer than 16 to the
  // top.
  static ContentPlacement contentPlacement(double contentWidth, double ratio, double scrollHeight,
                                           double offsetY, double viewWidth);
  // The frame's width: the view's less 16 on each side, or less where the frame would then reach
  // under the command row (a tall film, a wide window): the whole film stays in sight.
  static double frameWidth(double viewWidth, double ratio, double scrollHeight);
  // Height over width of the video's full-body size, else 1.
  static double ratio(const face::VideoModel& video);

  // Requires: `viewModel` set before the view loads; services. The processing screen of a new
  // generation and the photo-access sheet are the screens' (without a maker, nothing opens and
  // the screen says so).
  ShareViewController(std::shared_ptr<ShareScreenServices> services, shell::AppScreens screens,
                      QObject* parent = nullptr);
  ~ShareViewController() override;

  ui::Config config = ui::Config::shared();
  double defaultScale = 1.0;
  std::shared_ptr<ShareViewModel> viewModel;
  CommandsViewController* const commandVC;
  ui::VideoViewController* const videoVC;
  ui::GradientView* const gradientView;
  // Shared with the share sheet, whose messages show here after it has gone.
  ui::SnackBarViewModel* const snackModel;
  // A word about the film that shows above the main button once the screen has appeared, so
  // that it stays its whole time in sight.
  std::optional<QString> noticeWhenShown;

  ui::ThemeButton* closeButton();
  ui::ConfettiView* particleView();
  QScrollArea* scrollView();
  ui::SoundControlView* soundView();
  QWidget* contentView();
  QWidget* stackButton();
  ui::HighlightedButton* mainButton();
  ui::SnackBarContainerView* snack() const { return snack_; }
  // The zoom the desktop keeps (no pinch): the frame's scale and its limits.
  double zoomScale() const { return zoomScale_; }
  double minimumZoomScale() const { return minimumZoomScale_; }
  double maximumZoomScale() const { return maximumZoomScale_; }
  const ContentPlacement& placement() const { return placement_; }
  // The emoji of the burst.
  const QString& emoji() const { return emoji_; }

  void tapMain();
  void tapCloseButton();
  void updateContentInsets();
  void soundControlViewDidTap(ui::SoundControlView* view) override;
  // Shows the library folder: the desktop's way to let the app write there.
  void photoAccessManualDidTapMain();

  QPointer<ui::SpinnerViewController>& spinnerProperty() override { return spinner; }
  uikit::Screen* spinnerOwner() override { return this; }

 protected:
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidLayoutSubviews() override;

  virtual void startParticles();
  virtual void setupLayout();
  virtual void setupSnack();
  virtual void updateContentAspect();
  virtual void bind();
  virtual void setupInitialState();
  virtual void resetZoom();
  virtual void returnToTabBar();
  virtual void handleSegue(ShareViewModel::SegueType type);
  virtual void route(ShareViewModel::Destination destination);
  virtual void reloadVideo();
  virtual void handleShare(const ShareViewModel::Share& share);
  virtual void saveToLibrary(const ShareViewModel::Share& share);
  virtual void didSaveToLibrary(const ShareViewModel::Share& share, const LibrarySave& result);
  void animateSnack(const ui::SnackBarViewModel::SnackBarModel& model);
  void showPhotoAccessSheet(const ui::SnackBarViewModel::ShowAuthGalleryModel& model);

 private:
  void placeContent();
  void setZoomScale(double scale);
  // Whether the film's player holds its film (not stopped).
  bool isFilmLoaded() const;
  QString text(const std::string& key) const;

  std::shared_ptr<ShareScreenServices> services_;
  shell::AppScreens screens_;
  std::unique_ptr<RatingDialog> ratingDialog_;
  std::unique_ptr<RateManager> rateManager_;
  reactive::SubscriptionBag cancellable_;
  ui::ThemeButton* closeButton_ = nullptr;
  ui::ConfettiView* particleView_ = nullptr;
  QScrollArea* scrollView_ = nullptr;
  QWidget* scrollContent_ = nullptr;
  ui::SoundControlView* soundView_ = nullptr;
  QWidget* contentView_ = nullptr;
  QWidget* stackButton_ = nullptr;
  ui::HighlightedButton* mainButton_ = nullptr;
  ui::SnackBarContainerView* snack_ = nullptr;
  std::shared_ptr<ui::Cancellable> snackFade_;
  double ratio_ = 1;
  double zoomScale_ = 1, minimumZoomScale_ = 1, maximumZoomScale_ = 10;
  ContentPlacement placement_;
  QString emoji_;
  std::string releaseLine_;
};

}  // namespace sharing
