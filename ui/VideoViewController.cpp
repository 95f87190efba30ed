/*
 * Plays a main video and, in VideoWithAudioVC, a separate sound track beside it. Each play with an
 * address makes a new main player, hands it to the child PlayerViewController and watches its
 * item. When that item ends, the virtual playerItemDidReachEnd rewinds it, and the override
 * rewinds the sound too.
 */
#include "ui/VideoViewController.h"

#include <QMediaPlayer>

#include "ui/ViewHelpers.h"

namespace ui {

using uikit::Player;
using uikit::PlayerItem;

// --- PlayerViewController ---

PlayerViewController::PlayerViewController(QObject* parent) : uikit::Screen(parent) {}

// A player and gravity set before the view exists are applied here; later changes go straight to
// the view from the setters.
void PlayerViewController::loadView() {
  auto* view = new uikit::PlayerView;
  view->setVideoGravity(gravity_);
  view->setPlayer(player_);
  setView(view);
}

uikit::PlayerView* PlayerViewController::playerView() {
  return static_cast<uikit::PlayerView*>(view());
}

void PlayerViewController::setPlayer(Player* player) {
  player_ = player;
  if (isViewLoaded()) playerView()->setPlayer(player);
}

void PlayerViewController::setVideoGravity(uikit::PlayerView::VideoGravity gravity) {
  gravity_ = gravity;
  if (isViewLoaded()) playerView()->setVideoGravity(gravity);
}

// --- VideoViewController ---

VideoViewController::VideoViewController(QObject* parent) : uikit::Screen(parent) {}

PlayerViewController* VideoViewController::mainVideoPlayerVC() {
  if (!mainVideoPlayerVC_) mainVideoPlayerVC_ = new PlayerViewController(this);
  return mainVideoPlayerVC_;
}

void VideoViewController::loadView() {
  auto* view = new QWidget;
  setView(view);
  addChild(mainVideoPlayerVC());
  mainVideoPlayerVC()->view()->setParent(view);
  pinToSuperviewEdges(mainVideoPlayerVC()->view(), {}, true);
}

void VideoViewController::observeEnd(PlayerItem* item) {
  if (!item) return;
  QPointer<PlayerItem> weak(item);
  // The connection is kept so that stop can cut it.
  endObservations_.push_back(connect(item, &PlayerItem::didPlayToEndTime, this, [this, weak] {
    if (weak) playerItemDidReachEnd(weak);
  }));
}

void VideoViewController::play() {
  if (!mainURL) return;
  Player* old = mainPlayer_;
  auto* player = new Player(*mainURL, this);
  mainPlayer_ = player;
  player->setMuted(isMainMuted);
  player->setActionAtItemEnd(Player::ActionAtItemEnd::none);
  player->setKeepsLoop(keepsMainLoop);
  // The child controller takes the new player before the old one is released below, so it is not
  // left holding one about to be deleted.
  mainVideoPlayerVC()->setPlayer(player);
  observeEnd(player->currentItem());
  player->play();
  // The replaced player has nobody left who shows it.
  if (old) {
    old->pause();
    old->deleteLater();
  }
}

// The player is paused and left without an item; a later play builds a new one.
void VideoViewController::stop() {
  if (auto* player = mainVideoPlayerVC()->player()) {
    player->pause();
    player->replaceCurrentItem(nullptr);
  }
  for (auto& observation : endObservations_) disconnect(observation);
  endObservations_.clear();
}

void VideoViewController::playerItemDidReachEnd(PlayerItem* item) {
  if (item) item->seekToZero();
}

// --- VideoWithAudioVC ---

VideoWithAudioVC::VideoWithAudioVC(QObject* parent) : VideoViewController(parent) {}

PlayerViewController* VideoWithAudioVC::audioVideoPlayerVC() {
  if (!audioVideoPlayerVC_) audioVideoPlayerVC_ = new PlayerViewController(this);
  return audioVideoPlayerVC_;
}

void VideoWithAudioVC::replaceAudioPlayer(Player* player) {
  Player* old = audioPlayer_;
  audioPlayer_ = player;
  // play may pass the player already held, which must then be neither paused nor deleted.
  if (old && old != player) {
    old->pause();
    old->deleteLater();
  }
}

void VideoWithAudioVC::setAudioURL(std::optional<QUrl> url) {
  audioURL_ = std::move(url);
  // Made ahead of play, which uses this player if it has not opened its media yet.
  if (audioURL_) replaceAudioPlayer(new Player(*audioURL_, this));
}

void VideoWithAudioVC::loadView() {
  // The base class must go first: it creates the view that the sound's player view joins.
  VideoViewController::loadView();
  addChild(audioVideoPlayerVC());
  QWidget* audioView = audioVideoPlayerVC()->view();
  audioView->setParent(view());
  // The sound's player view lies behind the main video and fills the same area.
  audioView->stackUnder(mainVideoPlayerVC()->view());
  pinToSuperviewEdges(audioView, {}, true);
}

void VideoWithAudioVC::play() {
  VideoViewController::play();
  if (!audioURL_) return;
  // The player made for the address that has not opened yet is the one to play: made again, it
  // would open on its own, unplayed and so without a sound output, a sound stream that nothing
  // takes (its pipeline stops with "Internal data stream error").
  const bool unopened = audioPlayer_ && audioPlayer_->currentItem() &&
                        audioPlayer_->currentItem()->url() == *audioURL_ &&
                        audioPlayer_->mediaPlayer()->source().isEmpty();
  auto* player = unopened ? audioPlayer_.data() : new Player(*audioURL_, this);
  player->setMuted(isAudioMuted);
  player->setActionAtItemEnd(Player::ActionAtItemEnd::none);
  // As with the main video, the new player is handed over before replaceAudioPlayer lets the old
  // one go.
  audioVideoPlayerVC()->setPlayer(player);
  replaceAudioPlayer(player);
  player->play();
}

void VideoWithAudioVC::playerItemDidReachEnd(PlayerItem* item) {
  VideoViewController::playerItemDidReachEnd(item);
  // The sound follows the video's end: with a 15 second video, a 20 second track goes back to its
  // start after 15.
  if (audioPlayer_ && audioPlayer_->currentItem()) audioPlayer_->currentItem()->seekToZero();
}

}  // namespace ui
