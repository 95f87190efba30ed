#include "flow/DualVideoViewController.h"

#include <algorithm>

#include "ui/KitResources.h"
#include "ui/Palette.h"

namespace flow {

using uikit::Player;
using uikit::PlayerItem;

DualVideoViewController::DualVideoViewController(QObject* parent) : uikit::Screen(parent) {}

namespace {

ui::PlayerViewController* makePlayerScreen(QObject* owner) {
  auto* screen = new ui::PlayerViewController(owner);
  screen->setVideoGravity(uikit::PlayerView::VideoGravity::resizeAspectFill);
  return screen;
}

}  // namespace

ui::PlayerViewController* DualVideoViewController::mainVideoPlayerVC() {
  if (!mainVideoPlayerVC_) mainVideoPlayerVC_ = makePlayerScreen(this);
  return mainVideoPlayerVC_;
}

ui::PlayerViewController* DualVideoViewController::previewVideoPlayerVC() {
  if (!previewVideoPlayerVC_) previewVideoPlayerVC_ = makePlayerScreen(this);
  return previewVideoPlayerVC_;
}

uikit::View* DualVideoViewController::blurView() {
  if (!blurView_) {
    blurView_ = new uikit::View;
    blurView_->setBackgroundColor(ui::withAlpha(Qt::black, 0.6));
    blurView_->hide();
  }
  return blurView_;
}

uikit::ImageView* DualVideoViewController::backgroundImageView() {
  if (!backgroundImageView_) {
    backgroundImageView_ = new uikit::ImageView;
    backgroundImageView_->setContentMode(uikit::ContentMode::aspectFill);
  }
  return backgroundImageView_;
}

uikit::Button* DualVideoViewController::soundButton() {
  if (!soundButton_) {
    soundButton_ = new uikit::Button;
    connect(soundButton_, &QAbstractButton::clicked, this,
            &DualVideoViewController::tapSoundButton);
  }
  return soundButton_;
}

ProgressView* DualVideoViewController::progressView() {
  if (!progressView_) {
    // Alpha 0: not drawn and not in the way of touches.
    progressView_ = new ProgressView;
    progressView_->setCornerRadius(0);
    progressView_->hide();
  }
  return progressView_;
}

void DualVideoViewController::loadView() {
  auto* view = new QWidget;
  view->setAttribute(Qt::WA_TranslucentBackground);
  setView(view);
  addChild(mainVideoPlayerVC());
  addChild(previewVideoPlayerVC());
  QWidget* mainView = mainVideoPlayerVC()->view();
  mainView->setGeometry(0, 0, 100, 100);
  // Back to front.
  backgroundImageView()->setParent(view);
  blurView()->setParent(view);
  mainView->setParent(view);
  previewVideoPlayerVC()->view()->setParent(view);
  soundButton()->setParent(view);
  progressView()->setParent(view);
  backgroundImageView()->show();
  mainView->show();
  previewVideoPlayerVC()->view()->show();
  soundButton()->hide();
  updateSoundButtonImage();
}

QRectF DualVideoViewController::mainVideoFrame() const {
  auto* self = const_cast<DualVideoViewController*>(this);
  const QSizeF bounds = self->view()->size();
  if (!customSize || customSize->width() <= 0 || customSize->height() <= 0)
    return QRectF(QPointF(0, 0), bounds);
  const double scale =
      std::min(bounds.height() / customSize->height(), bounds.width() / customSize->width());
  const QSizeF size = *customSize * scale;
  return QRectF((bounds.width() - size.width()) / 2, (bounds.height() - size.height()) / 2,
                size.width(), size.height());
}

QRectF DualVideoViewController::previewFrame() const {
  auto* self = const_cast<DualVideoViewController*>(this);
  const QSizeF bounds = self->view()->size();
  const double x = bounds.width() / 544, y = bounds.height() / 544;
  return QRectF(348 * x, 12 * y, 180 * x, 180 * y);
}

void DualVideoViewController::layoutVideos() {
  const QRect main = mainVideoFrame().toRect();
  const QRectF preview = previewFrame();
  mainVideoPlayerVC()->view()->setGeometry(main);
  mainVideoPlayerVC()->playerView()->setCornerRadius(0);
  previewVideoPlayerVC()->view()->setGeometry(preview.toRect());
  previewVideoPlayerVC()->playerView()->setCornerRadius(preview.width() / 2);
  backgroundImageView()->setGeometry(view()->rect());
  blurView()->setGeometry(view()->rect());
  soundButton()->setGeometry(main.x() + main.width() - 8 - 32, main.y() + main.height() - 8 - 32,
                             32, 32);
  progressView()->setGeometry(main);
}

void DualVideoViewController::viewDidLayoutSubviews() {
  layoutVideos();
}

void DualVideoViewController::viewDidDisappear(bool) {
  stopPlayers();
}

void DualVideoViewController::updateSoundButtonImage() {
  soundButton()->setImage(ui::image(isVideoMuted ? "picVolumeOff" : "picVolumeOn"),
                          uikit::ControlState::normal);
}

void DualVideoViewController::tapSoundButton() {
  isVideoMuted = !isVideoMuted;
  updateSoundButtonImage();
  // The preview keeps its own sound.
  if (mainPlayer_) mainPlayer_->setMuted(isVideoMuted);
  if (delegate) delegate->didChangeMuteState(*this, isVideoMuted);
}

void DualVideoViewController::observeEnd(Player* player) {
  if (!player || !player->currentItem()) return;
  QPointer<PlayerItem> item(player->currentItem());
  endObservations_.push_back(connect(item, &PlayerItem::didPlayToEndTime, this, [this, item] {
    if (item) playerItemDidReachEnd(item);
  }));
}

void DualVideoViewController::setMainPlayer(Player* player) {
  mainPlayer_ = player;
  mainVideoPlayerVC()->setPlayer(player);
  observeEnd(player);
}

void DualVideoViewController::setPreviewPlayer(Player* player) {
  previewPlayer_ = player;
  previewVideoPlayerVC()->setPlayer(player);
  observeEnd(player);
}

void DualVideoViewController::playerItemDidReachEnd(PlayerItem* item) {
  if (!item) return;
  if (mainPlayer_ && mainPlayer_->currentItem()) mainPlayer_->currentItem()->seekToZero();
  if (previewPlayer_ && previewPlayer_->currentItem()) previewPlayer_->currentItem()->seekToZero();
}

void DualVideoViewController::stopPlayers() {
  for (auto* screen : {mainVideoPlayerVC(), previewVideoPlayerVC()}) {
    if (auto* player = screen->player()) player->pause();
    screen->setPlayer(nullptr);
  }
  for (const auto& observation : endObservations_) disconnect(observation);
  endObservations_.clear();
}

}  // namespace flow
