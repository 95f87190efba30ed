#pragma once
// Two videos at once: the main video filling the view (or fitted to a given content size) and a
// small round preview near the top right, over a background picture and a dark veil, with a mute
// button at the main video's lower right and a waiting overlay the size of the main video. Both
// players loop together; leaving the screen releases them.
//
// Nothing here creates or starts the players: a host supplies them (`setMainPlayer`,
// `setPreviewPlayer`, muting the main one as `isVideoMuted` says) and plays them.
#include <QPointer>
#include <QUrl>
#include <optional>
#include <vector>

#include "flow/ProgressView.h"
#include "platform/ui/Player.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Widgets.h"
#include "ui/VideoViewController.h"

namespace flow {

class DualVideoViewController;

class DualVideoViewControllerDelegate {
 public:
  virtual ~DualVideoViewControllerDelegate() = default;
  virtual void didChangeMuteState(DualVideoViewController& controller, bool isVideoMuted) = 0;
};

class DualVideoViewController : public uikit::Screen {
  Q_OBJECT
 public:
  explicit DualVideoViewController(QObject* parent = nullptr);

  bool isVideoMuted = false;
  ui::PlayerViewController* mainVideoPlayerVC();
  ui::PlayerViewController* previewVideoPlayerVC();
  uikit::Player* mainPlayer() const { return mainPlayer_; }
  uikit::Player* previewPlayer() const { return previewPlayer_; }
  // Not owned. The player is shown by its player screen and its item's end restarts both.
  void setMainPlayer(uikit::Player* player);
  void setPreviewPlayer(uikit::Player* player);
  DualVideoViewControllerDelegate* delegate = nullptr;  // not owned
  std::optional<QUrl> previewURL;
  std::optional<QUrl> mainURL;
  std::optional<QSizeF> customSize;
  double delayBetweenTwoVideo = 0;
  bool isPrevieVisible = true;

  // Widgets cannot blur what lies behind them: the blur is a dark translucent veil.
  uikit::View* blurView();
  uikit::ImageView* backgroundImageView();
  uikit::Button* soundButton();
  ProgressView* progressView();

  // The whole view, or `customSize` fitted and centred in it.
  QRectF mainVideoFrame() const;
  // (348, 12, 180, 180) of a 544 x 544 square, scaled per axis to the view.
  QRectF previewFrame() const;

  void tapSoundButton();
  // The end of either item: both players start again from zero.
  void playerItemDidReachEnd(uikit::PlayerItem* item);
  void stopPlayers();

 protected:
  void loadView() override;
  void viewDidLayoutSubviews() override;
  void viewDidDisappear(bool animated) override;

 private:
  void layoutVideos();
  void observeEnd(uikit::Player* player);
  void updateSoundButtonImage();
  ui::PlayerViewController* mainVideoPlayerVC_ = nullptr;
  ui::PlayerViewController* previewVideoPlayerVC_ = nullptr;
  QPointer<uikit::Player> mainPlayer_;
  QPointer<uikit::Player> previewPlayer_;
  uikit::View* blurView_ = nullptr;
  uikit::ImageView* backgroundImageView_ = nullptr;
  uikit::Button* soundButton_ = nullptr;
  ProgressView* progressView_ = nullptr;
  std::vector<QMetaObject::Connection> endObservations_;
};

}  // namespace flow
