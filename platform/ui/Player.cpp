#include "platform/ui/Player.h"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMediaPlayer>
#include <QPainter>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "platform/ui/DecoderThreads.h"
#include "platform/ui/FramePicture.h"
#include "platform/ui/Widgets.h"

namespace uikit {

// --- PlayerItem ---

PlayerItem::PlayerItem(QUrl url, QObject* parent) : QObject(parent), url_(std::move(url)) {}

void PlayerItem::seekToZero() {
  if (player_) player_->seekItem(this);
  emit didSeek();
}

double PlayerItem::currentTime() const {
  if (!player_ || player_->currentItem() != this) return 0;
  return player_->position() / 1000.0;
}

// --- Player ---

namespace {

// Whether the pipeline has opened its media (or given up on it): from then on it may be driven.
bool hasSettled(QMediaPlayer::MediaStatus status) {
  return status != QMediaPlayer::NoMedia && status != QMediaPlayer::LoadingMedia;
}

// A pipeline paused just after a seek (a loop's restart) goes on delivering the seek's and the
// stream's events to its decoders for a moment; torn down meanwhile, the video decoder crashed
// handling one of them. A paused pipeline is left this long before it goes.
constexpr std::chrono::milliseconds kRestBeforeTeardown{250};

// The media players of players that have gone, not yet torn down (main thread only).
std::vector<QPointer<QMediaPlayer>>& retiredPipelines() {
  static std::vector<QPointer<QMediaPlayer>> retired;
  return retired;
}

void forgetTornDownPipelines() {
  std::erase_if(retiredPipelines(), [](const QPointer<QMediaPlayer>& media) { return !media; });
}

// The kept passes' pictures, all players together, and one player's (bytes). Six catalogue
// previews of 90 frames shown some 180 pixels a side keep about 70 MB.
constexpr qint64 kKeptLoopsBound = 192ll << 20;
constexpr qint64 kKeptLoopBound = 48ll << 20;
qint64 keptLoopBytes = 0;  // main thread only

// A kept picture whose time lies further than this past the one before it is a frame missing
// from the pass (the decoder dropped it, late): the pass is not kept.
constexpr double kMostFrameSpacing = 1.5;
// A pass kept from the start begins with a picture no later than this in the stream.
constexpr qint64 kLatestFirstPicture = 200000;  // microseconds

}  // namespace

Player::Player(QUrl url, QObject* parent) : QObject(parent) {
  media_ = new QMediaPlayer(this);
  // The back end has started with the first media player.
  decodeVideoOnOneThread();
  sink_ = new QVideoSink(media_);
  media_->setVideoSink(sink_);
  replayTimer_.setSingleShot(true);
  replayTimer_.setTimerType(Qt::PreciseTimer);
  connect(&replayTimer_, &QTimer::timeout, this, &Player::stepReplay);
  // Frames arrive from the pipeline's threads, queued to this one.
  connect(sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
    if (!item_ || !frame.isValid() || replaying_) return;
    // A frame replaced before anyone looked at it is still part of the pass being kept.
    if (keeping_ && frameNumber_ > 0 && loop_.lastNumber != frameNumber_) {
      if (shownFrameBound_.isEmpty())
        dropKeptLoop();
      else
        keepPicture(frameNumber_, latestFrame_, framePicture(latestFrame_, shownFrameBound_));
    }
    latestFrame_ = frame;
    ++frameNumber_;
    emit frameChanged();
  });
  connect(media_, &QMediaPlayer::mediaStatusChanged, this,
          [this](QMediaPlayer::MediaStatus status) {
            if (loading_ && hasSettled(status)) finishLoading();
            if (status == QMediaPlayer::EndOfMedia) reachedEnd();
          });
  connect(media_, &QMediaPlayer::errorOccurred, this,
          [this](QMediaPlayer::Error, const QString& text) {
            if (loading_) finishLoading();
            emit failed(text);
          });
  item_ = new PlayerItem(std::move(url), this);
  item_->player_ = this;
  // Opened a turn later, so that the caller can mute or start the player first: the sound output
  // must be in place before the streams are found, or the pipeline never connects it.
  QMetaObject::invokeMethod(this, &Player::load, Qt::QueuedConnection);
}

Player::~Player() {
  replaying_ = false;
  dropKeptLoop();
  media_->disconnect(this);
  sink_->disconnect(this);
  if (item_) item_->player_ = nullptr;
  const bool playing = media_->playbackState() == QMediaPlayer::PlayingState;
  if (!loading_ && !playing) {
    // The media player's children (sink, sound output) go after its pipeline.
    delete media_;
    return;
  }
  QMediaPlayer* media = media_;
  media->setParent(QCoreApplication::instance());
  forgetTornDownPipelines();
  retiredPipelines().emplace_back(media);
  if (!loading_) {
    // A playing pipeline's threads are pushing its streams (just after a seek to the start, the
    // new segment): torn down then, a decoder could handle an event of a stream that was going
    // (a crash). It is paused first and goes once it has come to rest.
    media->pause();
    QTimer::singleShot(kRestBeforeTeardown, media, &QObject::deleteLater);
    return;
  }
  // Tearing the pipeline down while it opens its media blocks this thread on the pipeline's own
  // threads: it goes once it has settled.
  connect(media, &QMediaPlayer::mediaStatusChanged, media,
          [media](QMediaPlayer::MediaStatus status) {
            if (hasSettled(status)) media->deleteLater();
          });
  connect(media, &QMediaPlayer::errorOccurred, media, [media] { media->deleteLater(); });
}

bool Player::settleRetiredPipelines(std::chrono::milliseconds bound) {
  forgetTornDownPipelines();
  if (retiredPipelines().empty()) return true;
  const QDeadlineTimer deadline(bound);
  // Wakes the wait below at the bound when nothing else comes.
  QTimer wake;
  wake.setSingleShot(true);
  wake.start(bound);
  while (!retiredPipelines().empty() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Outside a running event loop deferred deletions are only done when asked for.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    forgetTornDownPipelines();
  }
  return retiredPipelines().empty();
}

void Player::load() {
  if (loadRequested_ || !item_) return;
  loadRequested_ = true;
  updateAudioOutput();
  startKeeping();
  open();
}

void Player::open() {
  openedWithSound_ = audio_ != nullptr;
  // Set before the source: a file that cannot be opened fails inside setSource.
  loading_ = true;
  media_->setSource(item_->url());
  if (media_->mediaStatus() == QMediaPlayer::NoMedia) loading_ = false;
}

void Player::finishLoading() {
  loading_ = false;
  // What was asked meanwhile is done a turn later, outside the media player's message handling.
  QMetaObject::invokeMethod(this, &Player::apply, Qt::QueuedConnection);
}

const QImage& Player::currentFrame() const {
  if (replaying_) return loop_.pictures[replayIndex_].picture;
  if (frameMadeOf_ != frameNumber_) {
    QImage image = latestFrame_.toImage();
    frameMadeOf_ = frameNumber_;
    if (!image.isNull()) frame_ = std::move(image);
  }
  return frame_;
}

QImage Player::currentFrame(QSize atMost) const {
  if (replaying_) {
    const QImage& kept = loop_.pictures[replayIndex_].picture;
    // Shown at another size now: the film is decoded again from here (this one meanwhile).
    if (atMost != loop_.bound)
      QMetaObject::invokeMethod(const_cast<Player*>(this), &Player::leaveReplay,
                                Qt::QueuedConnection);
    return kept;
  }
  if (shownFrameMadeOf_ != frameNumber_ || shownFrameBound_ != atMost) {
    QImage image = framePicture(latestFrame_, atMost);
    shownFrameMadeOf_ = frameNumber_;
    shownFrameBound_ = atMost;
    if (!image.isNull()) {
      if (keeping_) keepPicture(frameNumber_, latestFrame_, image);
      shownFrame_ = std::move(image);
    }
  }
  return shownFrame_;
}

void Player::setKeepsLoop(bool keeps) {
  keepsLoop_ = keeps;
  if (!keeps) leaveReplay();
}

bool Player::isPlaying() const {
  if (replaying_) return !replayResting_;
  return media_->playbackState() == QMediaPlayer::PlayingState;
}

qint64 Player::position() const {
  if (replaying_) return (loop_.first + replayPosition()) / 1000;
  return media_->position();
}

void Player::startKeeping() {
  dropKeptLoop();
  keeping_ = keepsLoop_ && muted_ && !audio_ && action_ == ActionAtItemEnd::none;
}

void Player::keepPicture(std::uint64_t number, const QVideoFrame& frame,
                         const QImage& picture) const {
  if (!keeping_ || number == loop_.lastNumber) return;
  const qint64 start = frame.startTime();
  if (loop_.pictures.empty()) {
    // Frames decoded before the seek to the start may still come in: the pass begins at its
    // first picture.
    if (start < 0 || start > kLatestFirstPicture) return;
    loop_.first = start;
    loop_.bound = shownFrameBound_;
  } else {
    const KeptPicture& last = loop_.pictures.back();
    const qint64 at = start - loop_.first;
    // The pipeline may hand the same frame on twice (a seek's first picture, then playing).
    if (at == last.at && number == loop_.lastNumber + 1) {
      loop_.lastNumber = number;
      return;
    }
    const qint64 spacing = loop_.lastEnd - last.at;
    const bool missing = number != loop_.lastNumber + 1 || at <= last.at ||
                         (spacing > 0 && double(at - last.at) > kMostFrameSpacing * spacing);
    if (missing || shownFrameBound_ != loop_.bound) return dropKeptLoop();
  }
  const qint64 bytes = picture.sizeInBytes();
  if (loop_.bytes + bytes > kKeptLoopBound || keptLoopBytes + bytes > kKeptLoopsBound)
    return dropKeptLoop();
  const qint64 at = start - loop_.first;
  // A frame without an end time lasts as long as the one before it.
  const qint64 previous = loop_.pictures.empty() ? at : loop_.pictures.back().at;
  loop_.lastEnd = frame.endTime() > start ? frame.endTime() - loop_.first : at + (at - previous);
  loop_.pictures.push_back({picture, at});
  loop_.lastNumber = number;
  loop_.bytes += bytes;
  keptLoopBytes += bytes;
}

void Player::finishKeeping() {
  if (!keeping_) return;
  // The pass's last frame, if nobody has looked at it yet.
  if (frameNumber_ > 0 && loop_.lastNumber != frameNumber_ && !shownFrameBound_.isEmpty())
    keepPicture(frameNumber_, latestFrame_, framePicture(latestFrame_, shownFrameBound_));
  keeping_ = false;
  if (loop_.pictures.size() < 2) return dropKeptLoop();
  // Whole when it spans the film's length, to within half a frame: a frame missing at either
  // end makes it a frame short.
  const qint64 length = loop_.lastEnd;
  const qint64 spacing = loop_.lastEnd - loop_.pictures.back().at;
  if (spacing <= 0 || 2 * std::abs(media_->duration() * 1000 - length) > spacing)
    return dropKeptLoop();
  loop_.length = length;
}

void Player::dropKeptLoop() const {
  keeping_ = false;
  if (replaying_) return;  // shown: it goes when the replay leaves it
  keptLoopBytes -= loop_.bytes;
  loop_ = KeptLoop();
}

qint64 Player::replayPosition() const {
  if (replayResting_) return replayRestedAt_;
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               replayZero_)
      .count();
}

void Player::stepReplay() {
  if (!replaying_ || replayResting_) return;
  const qint64 at = replayPosition();
  if (at >= loop_.length) {
    // The pass's end, at its own time: the next pass starts where this one ends.
    replayEnded_ = replayZero_ + std::chrono::microseconds(loop_.length);
    replayResting_ = true;
    replayRestedAt_ = loop_.length;
    reachedEnd();
    return;
  }
  std::size_t index = replayIndex_;
  if (loop_.pictures[index].at > at) index = 0;
  while (index + 1 < loop_.pictures.size() && loop_.pictures[index + 1].at <= at) ++index;
  if (index != replayIndex_ || replayFresh_) {
    replayFresh_ = false;
    replayIndex_ = index;
    emit frameChanged();
  }
  const qint64 next =
      index + 1 < loop_.pictures.size() ? loop_.pictures[index + 1].at : loop_.length;
  replayTimer_.start(std::chrono::milliseconds((next - at + 999) / 1000));
}

void Player::leaveReplay() {
  if (!replaying_) return dropKeptLoop();
  const qint64 at = (loop_.first + replayPosition()) / 1000;
  replayTimer_.stop();
  replaying_ = false;
  dropKeptLoop();
  // The pipeline goes on from where the replay stood.
  atEnd_ = false;
  resumeAt_ = std::max<qint64>(at, 1);
  apply();
}

void Player::setWindowHidden(bool hidden) {
  if (windowHidden_ == hidden) return;
  windowHidden_ = hidden;
  apply();
}

void Player::replaceCurrentItem(std::nullptr_t) {
  replayTimer_.stop();
  replaying_ = false;
  dropKeptLoop();
  if (item_) item_->player_ = nullptr;
  item_ = nullptr;
  latestFrame_ = QVideoFrame();
  frameNumber_ = frameMadeOf_ = shownFrameMadeOf_ = 0;
  frame_ = shownFrame_ = QImage();
  emit frameChanged();
  apply();
}

void Player::play() {
  rate_ = 1;
  if (!item_) return;
  atEnd_ = false;
  load();
  apply();
}

void Player::pause() {
  rate_ = 0;
  apply();
}

void Player::setMuted(bool muted) {
  muted_ = muted;
  apply();
}

void Player::apply() {
  if (!loadRequested_ || loading_) return;  // load() and finishLoading() come back here
  if (!item_) {
    // The item is gone: let go of the pipeline's decoders.
    if (!media_->source().isEmpty()) media_->setSource(QUrl());
    return;
  }
  if (media_->mediaStatus() == QMediaPlayer::InvalidMedia) return;
  if ((replaying_ || keeping_ || loop_.length > 0) && (!muted_ || !keepsLoop_)) {
    // Sound asked for: the film plays from its pipeline again.
    if (replaying_) return leaveReplay();
    dropKeptLoop();
  }
  if (seekToStart_ && loop_.length > 0 && !replaying_) {
    // A whole pass is kept: it is shown again, the pipeline resting at the film's end.
    seekToStart_ = false;
    replaying_ = true;
    replayIndex_ = 0;
    replayResting_ = true;
    replayRestedAt_ = 0;
  }
  if (replaying_) {
    const bool moving = rate_ > 0 && !atEnd_ && !windowHidden_;
    if (media_->playbackState() == QMediaPlayer::PlayingState) media_->pause();
    if (moving && replayResting_) {
      if (seekToStart_) {
        seekToStart_ = false;
        replayRestedAt_ = 0;
      }
      const auto now = std::chrono::steady_clock::now();
      // Straight after a pass's end the next starts where it ended: the loop keeps its time.
      const bool onTime = replayRestedAt_ == 0 && replayEnded_.time_since_epoch().count() != 0 &&
                          now - replayEnded_ < std::chrono::milliseconds(100);
      replayZero_ = onTime ? replayEnded_ : now - std::chrono::microseconds(replayRestedAt_);
      replayEnded_ = {};
      replayResting_ = false;
      replayFresh_ = true;
      // Its picture comes a turn later, as a decoded one would.
      replayTimer_.start(0);
    } else if (!moving && !replayResting_) {
      replayRestedAt_ = replayPosition();
      replayResting_ = true;
      replayTimer_.stop();
    } else if (seekToStart_) {
      seekToStart_ = false;
      replayRestedAt_ = 0;
    }
    return;
  }
  if (updateAudioOutput() && !openedWithSound_) {
    // The pipeline connects a sound output only as it finds the streams: a player opened muted is
    // opened again, with its sound, and goes on where it was.
    resumeAt_ = media_->position();
    media_->setSource(QUrl());
    open();
    return;
  }
  if (seekToStart_) {
    seekToStart_ = false;
    resumeAt_ = 0;
    media_->setPosition(0);
    startKeeping();
  } else if (resumeAt_ > 0) {
    media_->setPosition(resumeAt_);
    resumeAt_ = 0;
    keeping_ = false;
  }
  const bool playing = rate_ > 0 && !atEnd_ && !(windowHidden_ && muted_);
  const auto state = media_->playbackState();
  if (playing && state != QMediaPlayer::PlayingState)
    media_->play();
  else if (!playing && (rate_ == 0 || windowHidden_) && state == QMediaPlayer::PlayingState)
    media_->pause();
}

bool Player::updateAudioOutput() {
  // Muted players get no audio output at all, so that they play where no sound device exists;
  // an unmuted one gets its output when it first plays. Once attached the output stays and is
  // only silenced: taken off an open pipeline and another put on, the pipeline went on "playing"
  // without ever showing another picture.
  if (audio_) {
    audio_->setMuted(muted_);
    return false;
  }
  if (muted_ || rate_ <= 0) return false;
  audio_ = new QAudioOutput(media_);
  media_->setAudioOutput(audio_);
  return true;
}

void Player::reachedEnd() {
  QPointer<PlayerItem> item(item_);
  if (!item) return;
  finishKeeping();
  atEnd_ = true;
  if (action_ == ActionAtItemEnd::pause) rate_ = 0;
  emit item->didPlayToEndTime();
  // A seek from an observer restarts the item (see seekItem).
}

void Player::seekItem(PlayerItem* item) {
  if (item != item_) return;
  seekToStart_ = true;
  // Under the "none" action the rate stays 1 at the end: playback goes on from the start.
  if (rate_ > 0) atEnd_ = false;
  apply();
}

// --- PlayerView ---

namespace {

// The views with a new frame to show, repainted together once a display tick: each player
// delivers its frames at moments of its own, and a repaint at every delivery cost a repaint and
// a flush of the window for every frame of every player on screen (main thread only).
class DisplayTick {
 public:
  DisplayTick() {
    timer_.setSingleShot(true);
    timer_.setInterval(std::chrono::milliseconds(16));
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto views = std::exchange(waiting_, {});
      for (const auto& view : views)
        if (view) view->update();
    });
  }
  void request(QWidget* view) {
    if (std::find(waiting_.begin(), waiting_.end(), view) == waiting_.end())
      waiting_.emplace_back(view);
    if (!timer_.isActive()) timer_.start();
  }

 private:
  QTimer timer_;
  std::vector<QPointer<QWidget>> waiting_;
};

DisplayTick& displayTick() {
  static DisplayTick tick;
  return tick;
}

// Puts `picture` down in `shown`. One made at the size it is shown at (to the pixel) goes down
// pixel for pixel on whole device pixels: scaled by a fraction of a pixel, each of its pixels
// would be blended from four, the painter spreading that work over its thread pool.
void drawPicture(QPainter& painter, const QRectF& shown, const QImage& picture, double ratio) {
  if (std::abs(picture.width() - shown.width() * ratio) > 1 ||
      std::abs(picture.height() - shown.height() * ratio) > 1) {
    painter.drawImage(shown, picture);
    return;
  }
  painter.save();
  painter.scale(1 / ratio, 1 / ratio);
  painter.drawImage(QPointF(std::round(shown.x() * ratio), std::round(shown.y() * ratio)), picture);
  painter.restore();
}

// Puts `picture` down in `shown` inside `bounds` with corners rounded by `radius` (`clip`, the
// rounded outline). Only the four corners are drawn through the outline: the rest is clipped to
// rectangles, which the painter copies straight, where through an outline it blends the picture
// span by span (and spreads that over its thread pool).
void drawRounded(QPainter& painter, const QRectF& shown, const QImage& picture, double ratio,
                 const QRectF& bounds, double radius, const QPainterPath& clip) {
  const double r =
      std::ceil(std::max(0.0, std::min(radius, std::min(bounds.width(), bounds.height()) / 2)));
  const double left = bounds.left(), top = bounds.top(), right = bounds.right(),
               bottom = bounds.bottom();
  const QRectF straight[] = {
      {left, top + r, bounds.width(), bounds.height() - 2 * r},
      {left + r, top, bounds.width() - 2 * r, r},
      {left + r, bottom - r, bounds.width() - 2 * r, r},
  };
  for (const QRectF& band : straight) {
    if (band.isEmpty()) continue;
    painter.setClipRect(band);
    drawPicture(painter, shown, picture, ratio);
  }
  if (r <= 0) return;
  const QRectF corners[] = {{left, top, r, r},
                            {right - r, top, r, r},
                            {left, bottom - r, r, r},
                            {right - r, bottom - r, r, r}};
  for (const QRectF& corner : corners) {
    painter.setClipPath(clip);
    painter.setClipRect(corner, Qt::IntersectClip);
    drawPicture(painter, shown, picture, ratio);
  }
}

}  // namespace

PlayerView::PlayerView(QWidget* parent) : QWidget(parent) {}

void PlayerView::setPlayer(Player* player) {
  if (connection_) disconnect(connection_);
  player_ = player;
  if (player) {
    connection_ =
        connect(player, &Player::frameChanged, this, [this] { displayTick().request(this); });
    player->setWindowHidden(windowHidden_);
  }
  update();
}

void PlayerView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  watchWindow();
}

void PlayerView::watchWindow() {
  // The view may have moved into another window since it last showed.
  if (windowConnection_) disconnect(windowConnection_);
  QWindow* shownIn = window()->windowHandle();
  if (!shownIn) return;
  auto follow = [this](QWindow::Visibility visibility) {
    windowHidden_ = visibility == QWindow::Minimized || visibility == QWindow::Hidden;
    if (player_) player_->setWindowHidden(windowHidden_);
  };
  windowConnection_ = connect(shownIn, &QWindow::visibilityChanged, this, follow);
  follow(shownIn->visibility());
}

void PlayerView::setVideoGravity(VideoGravity gravity) {
  gravity_ = gravity;
  update();
}

void PlayerView::setCornerRadius(double radius) {
  radius_ = radius;
  update();
}

void PlayerView::setCircular(bool circular) {
  circular_ = circular;
  update();
}

void PlayerView::setBackgroundColor(const QColor& color) {
  background_ = color;
  update();
}

void PlayerView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QRectF bounds = rect();
  QPainterPath clip;
  if (circular_) {
    double side = std::min(bounds.width(), bounds.height());
    QRectF circle(0, 0, side, side);
    circle.moveCenter(bounds.center());
    clip.addEllipse(circle);
  } else {
    clip = roundedPath(bounds, radius_);
  }
  if (background_.alpha() > 0) {
    painter.save();
    painter.setClipPath(clip);
    painter.fillRect(bounds, background_);
    painter.restore();
  }
  ContentMode mode =
      gravity_ == VideoGravity::resizeAspectFill ? ContentMode::aspectFill : ContentMode::aspectFit;
  const QSize frameSize = player_ ? player_->frameSize() : QSize();
  const double ratio = devicePixelRatioF();
  QImage frame;
  QRectF shown;
  if (!frameSize.isEmpty()) {
    shown = contentRect(frameSize, bounds, mode);
    frame = player_->currentFrame(
        QSize(int(std::ceil(shown.width() * ratio)), int(std::ceil(shown.height() * ratio))));
  }
  auto put = [&](const QRectF& at, const QImage& picture) {
    if (circular_) {
      painter.setClipPath(clip);
      drawPicture(painter, at, picture, ratio);
    } else {
      drawRounded(painter, at, picture, ratio, bounds, radius_, clip);
    }
  };
  showingHeld_ = frame.isNull() && holdsLastPicture_ && !held_.isNull();
  if (showingHeld_) {
    put(contentRect(held_.size(), bounds, mode), held_);
    return;
  }
  if (frame.isNull()) return;
  put(shown, frame);
  if (holdsLastPicture_) held_ = frame;
}

void PlayerView::setHoldsLastPicture(bool holds) {
  holdsLastPicture_ = holds;
  if (!holds) clearHeldPicture();
}

void PlayerView::clearHeldPicture() {
  held_ = QImage();
  showingHeld_ = false;
  update();
}

}  // namespace uikit
