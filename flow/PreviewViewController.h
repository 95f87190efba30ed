#pragma once
// The screen between a song and its generation: the item's looping preview with its song, the
// favourite heart, the chosen photo (tilted beside the pick button, with the duet tag), and the
// main button. Every decision is the model's; the screen mirrors its state and navigates from its
// segue values.
#include <QPointer>
#include <memory>

#include "flow/TitleViewController.h"
#include "flow/TurnedView.h"
#include "flow/models/PreviewViewModel.h"
#include "platform/reactive/Reactive.h"
#include "shell/AppScreens.h"
#include "ui/Buttons.h"
#include "ui/KitClock.h"
#include "ui/SnackBarHost.h"
#include "ui/SoundControlView.h"
#include "ui/TagView.h"
#include "ui/VideoViewController.h"

namespace flow {

class PreviewViewController : public TitleViewController, private ui::SoundControlViewDelegate {
  Q_OBJECT
 public:
  // -16 degrees, for the photo and the duet tag.
  static constexpr double turnAngle = -0.2792526803190927;

  // The picker it presents is the screens', and so are the screens after processing.
  PreviewViewController(std::shared_ptr<PreviewViewModel> viewModel, shell::AppScreens screens,
                        QObject* parent = nullptr);
  ~PreviewViewController() override;

  reactive::SubscriptionBag cancellable;
  const std::shared_ptr<PreviewViewModel> viewModel;

  ui::ThemeButton* pickImageButton();
  TurnedView* selectedImageView();
  uikit::View* videoContainerView();
  TurnedView* duetTag();
  ui::ThemeButton* mainButton();
  ui::VideoWithAudioVC* videoVC();
  ui::SoundControlView* soundView();
  ui::ThemeButton* favoriteButton();
  ui::SnackBarViewModel* snackModel() const { return snackModel_; }
  ui::SnackBarContainerView* snack() const { return snack_; }
  // The photo drawn by selectedImageView (none before the model gives one).
  const QImage& selectedImage() const { return selectedImage_; }
  // The duet tag's content, drawn turned by duetTag.
  ui::TagView* duetTagContent();
  // Spins over the video while its first picture has not come, from 300 ms after the video was
  // asked for: the square stays black until then.
  uikit::ActivityIndicator* loadingIndicator();

  void tapPickImage();
  void tapMainButton();
  void tapFavorite();

 protected:
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

 private:
  void setupLayout();
  void bind();
  void handle(const PreviewViewModel::SegueType& segue);
  shell::AppScreens screens_;
  void presentQualitySheet(std::shared_ptr<SelectQualityViewModel> model);
  void setSnackAlpha(double alpha);
  void fadeSnack(bool shown);
  bool showsPicture();
  void startPictureClock();
  void waitForFirstPicture();
  void stopWaitingForPicture();
  void soundControlViewDidTap(ui::SoundControlView* view) override;

  ui::ThemeButton* pickImageButton_ = nullptr;
  TurnedView* selectedImageView_ = nullptr;
  uikit::View* videoContainerView_ = nullptr;
  TurnedView* duetTag_ = nullptr;
  ui::TagView* duetTagContent_ = nullptr;
  ui::ThemeButton* mainButton_ = nullptr;
  ui::VideoWithAudioVC* videoVC_ = nullptr;
  ui::SoundControlView* soundView_ = nullptr;
  ui::ThemeButton* favoriteButton_ = nullptr;
  ui::SnackBarViewModel* snackModel_;
  ui::SnackBarContainerView* snack_ = nullptr;
  QImage selectedImage_;
  std::shared_ptr<ui::Cancellable> snackFade_;
  uikit::ActivityIndicator* loadingIndicator_ = nullptr;
  std::shared_ptr<ui::Cancellable> loadingDelay_;
  QMetaObject::Connection firstPicture_;
};

}  // namespace flow
