#pragma once
// Screens that play one video in a loop without controls, muted unless told otherwise; the second
// adds a separate sound track that restarts together with the video.

#include <QUrl>
#include <optional>

#include "platform/ui/Player.h"
#include "platform/ui/Screen.h"

namespace ui {

// Shows a player without controls (the player screen of the phone), fitted by default, clipped to
// its bounds.
class PlayerViewController : public uikit::Screen {
  Q_OBJECT
 public:
  explicit PlayerViewController(QObject* parent = nullptr);
  void setPlayer(uikit::Player* player);
  uikit::Player* player() const { return player_; }
  uikit::PlayerView* playerView();
  void setVideoGravity(uikit::PlayerView::VideoGravity gravity);
  bool showsPlaybackControls() const { return false; }

 protected:
  void loadView() override;

 private:
  QPointer<uikit::Player> player_;
  uikit::PlayerView::VideoGravity gravity_ = uikit::PlayerView::VideoGravity::resizeAspect;
};

class VideoViewController : public uikit::Screen {
  Q_OBJECT
 public:
  explicit VideoViewController(QObject* parent = nullptr);

  std::optional<QUrl> mainURL;
  bool isMainMuted = true;
  // Whether the main player keeps its loop's pictures (see uikit::Player::setKeepsLoop).
  bool keepsMainLoop = false;
  uikit::Player* mainPlayer() const { return mainPlayer_; }
  PlayerViewController* mainVideoPlayerVC();

  // Nothing without `mainURL`; else a new player, muted as `isMainMuted`, looping, playing.
  virtual void play();
  // Pauses, removes the item, and stops hearing the end of any item.
  virtual void stop();

 protected:
  void loadView() override;
  // The end of an item: it goes back to zero and plays on.
  virtual void playerItemDidReachEnd(uikit::PlayerItem* item);
  void observeEnd(uikit::PlayerItem* item);

 private:
  QPointer<uikit::Player> mainPlayer_;
  PlayerViewController* mainVideoPlayerVC_ = nullptr;
  std::vector<QMetaObject::Connection> endObservations_;
};

class VideoWithAudioVC : public VideoViewController {
  Q_OBJECT
 public:
  explicit VideoWithAudioVC(QObject* parent = nullptr);

  bool isAudioMuted = true;
  uikit::Player* audioPlayer() const { return audioPlayer_; }
  PlayerViewController* audioVideoPlayerVC();
  const std::optional<QUrl>& audioURL() const { return audioURL_; }
  // Setting a URL makes a new sound player for it at once.
  void setAudioURL(std::optional<QUrl> url);

  void play() override;

 protected:
  void loadView() override;
  // The video's end rewinds the sound too, so both restart together.
  void playerItemDidReachEnd(uikit::PlayerItem* item) override;

 private:
  void replaceAudioPlayer(uikit::Player* player);
  std::optional<QUrl> audioURL_;
  QPointer<uikit::Player> audioPlayer_;
  PlayerViewController* audioVideoPlayerVC_ = nullptr;
};

}  // namespace ui
