#pragma once
// The Live tab's screen: the animated face over the chosen photo, the user's own camera under the
// positioning mask while calibrating, the avatar carousel with the record button over its centre,
// the add button, and the access panel while camera or microphone access is missing. Every state
// comes from the live view model's published values; every action goes back to the model.

#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPointer>
#include <QPropertyAnimation>
#include <QSize>
#include <functional>
#include <memory>
#include <optional>

#include "live/AccessPhotoAudioView.h"
#include "live/AvatarsCollectionViewController.h"
#include "live/LongPressGesture.h"
#include "live/VideoPlayButton.h"
#include "live/VideoView.h"
#include "live/models/LiveViewModel.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/reactive/Reactive.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Widgets.h"
#include "shell/AppScreens.h"

namespace ui {
class ThemeButton;
}

namespace live {

// The hint for the calibrator's size verdict: "comeCloserTitle", "toCloseTitle" or
// "fitTheMaskHint".
const char* hintKey(face::FaceDistance distance);

class LiveViewController : public uikit::Screen {
  Q_OBJECT
 public:
  // The screen's segues lead to the screens' image picker, presented over the screen with the
  // model as its delegate, and their processing screen, pushed on the navigation stack; without
  // a maker a segue opens nothing.
  LiveViewController(std::shared_ptr<LiveViewModel> viewModel, shell::AppScreens screens,
                     QObject* parent = nullptr);
  ~LiveViewController() override;

  const std::shared_ptr<LiveViewModel>& viewModel() const { return viewModel_; }

  // The children, made in code.
  uikit::ImageView* backgroundImageView() const { return backgroundImageView_; }
  uikit::ImageView* videoView() const { return videoView_; }
  VideoPlayButton* playButton() const { return playButton_; }
  QWidget* collectionContainerView() const { return collectionContainerView_; }
  VideoView* yourFacePreview() const { return yourFacePreview_; }
  uikit::ImageView* faceMask() const { return faceMask_; }
  uikit::Button* addButtonOutlet() const { return addButtonOutlet_; }
  QLabel* fpsLabel() const { return fpsLabel_; }
  QLabel* maskHintLabel() const { return maskHintLabel_; }
  QLabel* addAvatarLabel() const { return addAvatarLabel_; }
  QLabel* captureFailureLabel() const { return captureFailureLabel_; }
  ui::ThemeButton* retryCameraButton() const { return retryCameraButton_; }
  AccessPhotoAudioView* accessView() const { return accessView_; }
  CaptureVideoPreviewLayer* previewLayer() const { return previewLayer_; }
  AvatarsCollectionViewController* avatarsViewController() const { return avatarsViewController_; }
  LongPressGesture* longPress() const { return longPress_; }

  // How many fades of each kind have started (tests: repeated values start none).
  struct Animations {
    int preview = 0;
    int collection = 0;
    int innerCircle = 0;
  };
  const Animations& animations() const { return animations_; }
  // The opacity the preview group is at or fading to.
  double previewOpacity() const;
  bool isRecordButtonTakingTouches() const;

  // The screen's actions.
  void handleLongPress(LongPressGesture::State state, QPointF globalPosition);
  void handleTap();
  void tapAddButton();

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidLayoutSubviews() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  shell::AppScreens screens_;
  void setUpUI();
  void bind();
  void animatePreview(bool visible);
  void animateCollection(bool visible);
  void handleSegue(const LiveViewModel::SegueType& segue);
  void showCaptureFailure(const std::optional<media::CaptureFailure>& failure);
  void showRecordingNotice(const LiveViewModel::RecordingNotice& notice);
  void observeScene();

  std::shared_ptr<LiveViewModel> viewModel_;
  // The camera-stopped word, handed to the processing screen that the recording goes to.
  std::optional<QString> noticeForTheResult_;
  uikit::ImageView* backgroundImageView_ = nullptr;
  uikit::ImageView* videoView_ = nullptr;
  VideoPlayButton* playButton_ = nullptr;
  QWidget* collectionContainerView_ = nullptr;
  VideoView* yourFacePreview_ = nullptr;
  uikit::ImageView* faceMask_ = nullptr;
  QSize maskSize_{260, 340};  // the model's mask, until it says otherwise
  uikit::Button* addButtonOutlet_ = nullptr;
  QLabel* fpsLabel_ = nullptr;
  QLabel* maskHintLabel_ = nullptr;
  QLabel* addAvatarLabel_ = nullptr;
  QLabel* captureFailureLabel_ = nullptr;
  ui::ThemeButton* retryCameraButton_ = nullptr;
  AccessPhotoAudioView* accessView_ = nullptr;
  QPointer<CaptureVideoPreviewLayer> previewLayer_;
  AvatarsCollectionViewController* avatarsViewController_ = nullptr;
  LongPressGesture* longPress_ = nullptr;
  QPointer<QParallelAnimationGroup> previewAnimator_;
  QPointer<QPropertyAnimation> collectionViewAnimator_;
  std::vector<reactive::Subscription> cancellable_;
  // The scene notifications observed, and the center they are observed on.
  std::shared_ptr<dispatch::NotificationCenter> sceneCenter_;
  std::vector<int> uiSceneCancellable_;
  bool recordPressed_ = false;
  Animations animations_;
};

}  // namespace live
