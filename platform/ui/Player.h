#pragma once
// Playback in the manner of the phone's player: a player plays one item, may be muted, and at the
// item's end either pauses or, with the "none" action, keeps its rate: an observer that seeks the
// item back to zero makes it play on from the start. A player view shows a player's picture
// without controls, fitted or filled, optionally clipped round or to a circle.
//
// The media pipeline is never driven while it is still opening its media: a seek, stop or
// teardown then races the pipeline's own threads as they connect the decoded streams (a deadlock),
// and blocks the main thread that other opening players wait on to start their pictures. What is
// asked meanwhile is recorded and done once the media is open.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <vector>

class QMediaPlayer;
class QAudioOutput;
class QVideoSink;

namespace uikit {

class Player;

class PlayerItem : public QObject {
  Q_OBJECT
 public:
  explicit PlayerItem(QUrl url, QObject* parent = nullptr);
  const QUrl& url() const { return url_; }
  // Moves the item's playhead to the start (on its player, when it has one).
  void seekToZero();
  // In seconds; 0 when the item has no player.
  double currentTime() const;

 signals:
  // The item played to its end.
  void didPlayToEndTime();
  void didSeek();

 private:
  friend class Player;
  QUrl url_;
  QPointer<Player> player_;
};

class Player : public QObject {
  Q_OBJECT
 public:
  enum class ActionAtItemEnd { pause, none };

  // Opens the item's media on the next turn of the event loop, or at once on `play()`; a sound
  // output is attached when the player plays unmuted.
  explicit Player(QUrl url, QObject* parent = nullptr);
  // A pipeline still opening its media is left to finish that and goes then; a playing one is
  // paused and left to come to rest first.
  ~Player() override;

  // Lets the pipelines of players that have gone finish going, turning the event loop for at most
  // `bound`; true when none is left. Call it before the application object goes: that would tear
  // them down at once, in the very states they were left to get out of.
  static bool settleRetiredPipelines(std::chrono::milliseconds bound);

  PlayerItem* currentItem() const { return item_; }
  // Removes the item (none: the player has nothing to show or play).
  void replaceCurrentItem(std::nullptr_t);
  void play();
  void pause();
  // 1 while playing (also at an item end under the "none" action), 0 when paused.
  double rate() const { return rate_; }
  void setMuted(bool muted);
  bool isMuted() const { return muted_; }
  void setActionAtItemEnd(ActionAtItemEnd action) { action_ = action; }
  ActionAtItemEnd actionAtItemEnd() const { return action_; }
  // The latest picture, null before the first.
  const QImage& currentFrame() const;
  // The latest picture at most `atMost` large (its proportions kept): what a view shows, made
  // from the frame at that size rather than at the frame's own.
  QImage currentFrame(QSize atMost) const;
  // The size of the latest frame; empty before the first.
  QSize frameSize() const { return latestFrame_.size(); }
  // A muted player whose window is minimised or hidden shows nothing to anyone: its pipeline
  // rests meanwhile, its rate stays what it was, and it goes on where it stood once shown again.
  // One that plays its sound plays on.
  void setWindowHidden(bool hidden);
  // True from opening the media until it can be played or has failed.
  bool isLoading() const { return loading_; }
  // A muted looping player that keeps its loop holds the pictures of one whole pass from the
  // start, made at the size they are shown at, and shows them again, at their own times, for the
  // passes after it instead of decoding the film again: a short loop shown small then costs only
  // its painting. A pass is kept only whole (no frame missing), and only while all players'
  // kept pictures stay within a bound; a view asking for another size, a seek elsewhere or sound
  // lets the pass go and the film is decoded again from where it stood. Off by default.
  void setKeepsLoop(bool keeps);
  // True while its pictures move: the pipeline plays, or a kept pass is shown again.
  bool isPlaying() const;
  // True while a kept pass is shown again (the pipeline rests at the film's end meanwhile).
  bool isReplayingKeptLoop() const { return replaying_; }
  // Where the item stands, in milliseconds.
  qint64 position() const;
  QMediaPlayer* mediaPlayer() const { return media_; }

 signals:
  void frameChanged();
  // The media could not be played; the text says why.
  void failed(const QString& reason);

 private:
  friend class PlayerItem;
  void load();
  void open();
  void finishLoading();
  // Brings the pipeline to the recorded rate, sound and position, once it has opened its media.
  void apply();
  // True when it has just attached a sound output.
  bool updateAudioOutput();
  void reachedEnd();
  void seekItem(PlayerItem* item);
  // The kept pass (see setKeepsLoop).
  void startKeeping();
  void keepPicture(std::uint64_t number, const QVideoFrame& frame, const QImage& picture) const;
  void finishKeeping();
  void dropKeptLoop() const;
  // Shows the kept picture due at the replay's position and waits for the next one.
  void stepReplay();
  void leaveReplay();
  qint64 replayPosition() const;  // microseconds into the kept pass
  // The sink and the sound output are the media player's children: they outlive its pipeline.
  QMediaPlayer* media_;
  QAudioOutput* audio_ = nullptr;
  QVideoSink* sink_;
  QPointer<PlayerItem> item_;
  // The newest frame is turned into a picture only when someone looks at it, at the size they
  // look at it.
  QVideoFrame latestFrame_;
  std::uint64_t frameNumber_ = 0;  // of latestFrame_; 0: none
  mutable QImage frame_;
  mutable std::uint64_t frameMadeOf_ = 0;
  mutable QImage shownFrame_;
  mutable std::uint64_t shownFrameMadeOf_ = 0;
  mutable QSize shownFrameBound_;
  bool windowHidden_ = false;
  double rate_ = 0;
  bool muted_ = false;
  bool atEnd_ = false;
  bool loadRequested_ = false;
  bool loading_ = false;
  bool seekToStart_ = false;
  bool openedWithSound_ = false;
  // Where to go on once the media is open again (milliseconds).
  qint64 resumeAt_ = 0;
  ActionAtItemEnd action_ = ActionAtItemEnd::pause;
  struct KeptPicture {
    QImage picture;
    qint64 at;  // microseconds from the first picture's
  };
  struct KeptLoop {
    std::vector<KeptPicture> pictures;
    QSize bound;
    qint64 first = 0;    // the first picture's stream time (microseconds)
    qint64 lastEnd = 0;  // the last picture's end, from the first's
    qint64 length = 0;   // once whole: from the first picture to the pass's end
    std::uint64_t lastNumber = 0;
    qint64 bytes = 0;
  };
  bool keepsLoop_ = false;
  mutable bool keeping_ = false;  // a pass from the start is being kept
  mutable KeptLoop loop_;
  bool replaying_ = false;
  std::size_t replayIndex_ = 0;
  // The replay's start (of its pass) on the steady clock, and where it stood when it rested.
  std::chrono::steady_clock::time_point replayZero_;
  std::chrono::steady_clock::time_point replayEnded_;
  bool replayResting_ = true;
  bool replayFresh_ = false;  // a picture to show whether or not it changed
  qint64 replayRestedAt_ = 0;
  QTimer replayTimer_;
};

class PlayerView : public QWidget {
  Q_OBJECT
 public:
  enum class VideoGravity { resizeAspect, resizeAspectFill };
  explicit PlayerView(QWidget* parent = nullptr);

  // Not owned.
  void setPlayer(Player* player);
  Player* player() const { return player_; }
  void setVideoGravity(VideoGravity gravity);
  VideoGravity videoGravity() const { return gravity_; }
  void setCornerRadius(double radius);
  double cornerRadius() const { return radius_; }
  // A circle as wide as the shorter side.
  void setCircular(bool circular);
  bool isCircular() const { return circular_; }
  void setBackgroundColor(const QColor& color);
  // Keeps the last picture shown and shows it while the player has none: emptied by a stop, or a
  // new player that has not shown its first picture yet. A list that stops its previews while it
  // is covered comes back to them without a black blink. Clear it when the view is given
  // another video.
  void setHoldsLastPicture(bool holds);
  void clearHeldPicture();
  bool isShowingHeldPicture() const { return showingHeld_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent* event) override;

 private:
  // Tells the player whether the window this view is in is minimised or hidden.
  void watchWindow();
  QPointer<Player> player_;
  QMetaObject::Connection connection_;
  QMetaObject::Connection windowConnection_;
  bool windowHidden_ = false;
  VideoGravity gravity_ = VideoGravity::resizeAspect;
  double radius_ = 0;
  bool circular_ = false;
  QColor background_ = Qt::transparent;
  bool holdsLastPicture_ = false;
  QImage held_;
  bool showingHeld_ = false;
};

}  // namespace uikit
