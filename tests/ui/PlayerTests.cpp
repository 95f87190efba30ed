#include <glib-object.h>
#include <gtest/gtest.h>

#include <QAudioOutput>
#include <QLoggingCategory>
#include <QMediaPlayer>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVideoSink>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/Screen.h"
#include "tests/support/CountedMessages.h"
#include "ui/VideoViewController.h"

namespace {

using testsupport::CountedMessages;

// A short video and a longer sound, made with ffmpeg in a temporary folder.
class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (ffmpeg.isEmpty()) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_TRUE(folder.isValid());
    video = folder.filePath("clip.mp4");
    sound = folder.filePath("song.m4a");
    ASSERT_TRUE(run({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=0.6", "-pix_fmt",
                     "yuv420p", "-c:v", "libx264", "-g", "1", video}));
    ASSERT_TRUE(run({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac", sound}));
  }

  // A clip with picture and sound, `seconds` long.
  QString clipWithSound(int seconds) {
    QString clip = folder.filePath(QString("both%1.mp4").arg(seconds));
    QString length = QString::number(seconds);
    EXPECT_TRUE(run({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=" + length, "-f",
                     "lavfi", "-i", "sine=frequency=440:duration=" + length, "-pix_fmt", "yuv420p",
                     "-c:v", "libx264", "-c:a", "aac", "-shortest", clip}));
    return clip;
  }

  // The clip and the sound set on a screen shown in `window`, not yet played.
  ui::VideoWithAudioVC* showClipWithSound(uikit::Window& window, bool soundMuted) {
    auto* controller = new ui::VideoWithAudioVC;
    window.setRootScreen(controller);
    window.resize(120, 120);
    window.show();
    controller->mainURL = QUrl::fromLocalFile(video);
    controller->isAudioMuted = soundMuted;
    controller->setAudioURL(QUrl::fromLocalFile(sound));
    return controller;
  }

  bool run(QStringList arguments) {
    arguments.prepend("-y");
    arguments.prepend("error");
    arguments.prepend("-loglevel");
    QProcess process;
    process.start(ffmpeg, arguments);
    return process.waitForFinished(60000) && process.exitCode() == 0;
  }

  QString ffmpeg;
  QTemporaryDir folder;
  QString video, sound;
};

TEST_F(PlayerTest, PlayWithoutURLStaysIdle) {
  ui::VideoViewController controller;
  controller.play();
  EXPECT_EQ(controller.mainPlayer(), nullptr);
}

TEST_F(PlayerTest, TheVideoLoopsAndTheSoundRestartsWithIt) {
  uikit::Window window;
  auto* controller = showClipWithSound(window, true);
  controller->play();
  ASSERT_NE(controller->mainPlayer(), nullptr);
  ASSERT_NE(controller->audioPlayer(), nullptr);
  EXPECT_TRUE(controller->mainPlayer()->isMuted());
  EXPECT_TRUE(controller->audioPlayer()->isMuted());

  uikit::PlayerItem* videoItem = controller->mainPlayer()->currentItem();
  uikit::PlayerItem* soundItem = controller->audioPlayer()->currentItem();
  int ends = 0, soundSeeks = 0;
  std::vector<double> soundTimesAtSeek;
  QObject::connect(videoItem, &uikit::PlayerItem::didPlayToEndTime, [&] { ++ends; });
  QObject::connect(soundItem, &uikit::PlayerItem::didSeek, [&] { ++soundSeeks; });
  // Twice through the 0.6 s clip, with room for a slow pipeline.
  ASSERT_TRUE(QTest::qWaitFor([&] { return ends >= 2; }, 30000)) << "ends seen: " << ends;
  EXPECT_EQ(soundSeeks, ends);
  // After its end the video plays on from the start.
  EXPECT_EQ(controller->mainPlayer()->mediaPlayer()->playbackState(), QMediaPlayer::PlayingState);
  EXPECT_LT(videoItem->currentTime(), 0.6);
  EXPECT_EQ(controller->audioPlayer()->mediaPlayer()->playbackState(), QMediaPlayer::PlayingState);
  // The 2 s sound was cut and restarted with the video: it never reached its own end.
  EXPECT_LT(soundItem->currentTime(), 1.5);
  EXPECT_FALSE(controller->mainPlayer()->currentFrame().isNull());

  controller->stop();
  EXPECT_EQ(controller->mainPlayer()->currentItem(), nullptr);
  EXPECT_EQ(controller->mainPlayer()->rate(), 0);
}

TEST_F(PlayerTest, PlayingAgainWithoutStopStartsANewPlayerThatLoopsToo) {
  uikit::Window window;
  auto* controller = new ui::VideoViewController;
  window.setRootScreen(controller);
  window.show();
  controller->mainURL = QUrl::fromLocalFile(video);
  controller->play();
  QPointer<uikit::Player> first = controller->mainPlayer();
  controller->play();
  ASSERT_NE(controller->mainPlayer(), first.data());
  int ends = 0;
  QObject::connect(controller->mainPlayer()->currentItem(), &uikit::PlayerItem::didPlayToEndTime,
                   [&] { ++ends; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return ends >= 2; }, 30000));
  EXPECT_EQ(controller->mainPlayer()->mediaPlayer()->playbackState(), QMediaPlayer::PlayingState);
}

// A list's preview stopped while the list is covered, and played again by a new player when it
// comes back: a view that holds its last picture shows it all the while, until it is cleared for
// another video; a view that does not is black in between.
TEST_F(PlayerTest, AStoppedPreviewShowsItsLastPictureUntilItPlaysAgainWhenTheViewHoldsIt) {
  auto shows = [](uikit::PlayerView* view) {
    QImage picture = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int lit = 0;
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x)
        if (qGray(picture.pixel(x, y)) > 40) ++lit;
    return lit > picture.width() * picture.height() / 4;
  };
  for (bool holds : {true, false}) {
    SCOPED_TRACE(holds ? "holding" : "not holding");
    uikit::Window window;
    auto* controller = new ui::VideoViewController;
    window.setRootScreen(controller);
    window.resize(120, 120);
    window.show();
    auto* view = controller->mainVideoPlayerVC()->playerView();
    view->setBackgroundColor(Qt::black);
    view->setHoldsLastPicture(holds);
    controller->mainURL = QUrl::fromLocalFile(video);
    controller->play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(view); }, 30000)) << "no picture came";
    controller->stop();
    EXPECT_EQ(shows(view), holds) << "after the stop";
    controller->play();
    ASSERT_TRUE(controller->mainPlayer()->currentFrame().isNull());
    EXPECT_EQ(shows(view), holds) << "before the new player's first picture";
    EXPECT_EQ(view->isShowingHeldPicture(), holds);
    controller->stop();
    view->clearHeldPicture();
    EXPECT_FALSE(shows(view)) << "cleared";
  }
}

// A muted video in a minimised window rests and goes on where it stood once the window shows
// again; a player of sound plays on meanwhile. Neither player's rate changes.
TEST_F(PlayerTest, AMutedVideoRestsWhileItsWindowIsMinimised) {
  uikit::Window window;
  auto* controller = showClipWithSound(window, false);
  controller->play();
  auto* video = controller->mainPlayer();
  auto* sound = controller->audioPlayer();
  auto playing = [](uikit::Player* player) {
    return player->mediaPlayer()->playbackState() == QMediaPlayer::PlayingState;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return playing(video) && playing(sound); }, 30000));
  window.showMinimized();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !playing(video); }, 10000));
  const qint64 restedAt = video->mediaPlayer()->position();
  QTest::qWait(300);
  EXPECT_EQ(video->mediaPlayer()->position(), restedAt);
  EXPECT_EQ(video->rate(), 1);
  EXPECT_TRUE(playing(sound));
  window.showNormal();
  EXPECT_TRUE(QTest::qWaitFor([&] { return playing(video); }, 10000));
}

// The players of a window that goes as the app ends: one playing, just restarted by its loop, and
// one still opening its media. The app lets their pipelines finish going before the application
// object goes, which would tear down any still there at once. The playing one is not torn down
// the moment it is paused: its streams were still reaching the video decoder, which crashed in
// that teardown.
TEST_F(PlayerTest, PlayersGoneAsTheAppEndsAreTornDownAtRestBeforeTheApplication) {
  auto looping = std::make_unique<uikit::Player>(QUrl::fromLocalFile(video));
  looping->setMuted(true);
  looping->setActionAtItemEnd(uikit::Player::ActionAtItemEnd::none);
  int ends = 0;
  QObject::connect(looping->currentItem(), &uikit::PlayerItem::didPlayToEndTime, [&] { ++ends; });
  QObject::connect(looping->currentItem(), &uikit::PlayerItem::didPlayToEndTime,
                   looping->currentItem(), &uikit::PlayerItem::seekToZero);
  looping->play();
  ASSERT_TRUE(QTest::qWaitFor([&] { return ends >= 1; }, 30000));
  auto opening = std::make_unique<uikit::Player>(QUrl::fromLocalFile(video));
  opening->play();
  ASSERT_TRUE(opening->isLoading());
  QPointer<QMediaPlayer> playingPipeline = looping->mediaPlayer();
  QPointer<QMediaPlayer> openingPipeline = opening->mediaPlayer();
  looping.reset();
  opening.reset();

  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(playingPipeline) << "a playing pipeline was torn down as soon as it was paused";
  EXPECT_EQ(playingPipeline->playbackState(), QMediaPlayer::PausedState);
  EXPECT_TRUE(uikit::Player::settleRetiredPipelines(std::chrono::seconds(20)));
  EXPECT_FALSE(playingPipeline);
  EXPECT_FALSE(openingPipeline);
  EXPECT_TRUE(QCoreApplication::instance()
                  ->findChildren<QMediaPlayer*>(Qt::FindDirectChildrenOnly)
                  .isEmpty())
      << "pipelines left for the application to tear down";
}

// Players opened together, some of them seeked or dropped at different moments while they open
// their media, as cells scrolling past do: the main thread is never blocked on an opening pipeline
// (each such block refused other players' pictures, and a seek then could deadlock against the
// pipeline's threads connecting the streams), and every kept player ends up playing and showing
// its picture.
TEST_F(PlayerTest, PlayersDroppedOrSeekedWhileOpeningLeaveTheOthersPlaying) {
  const QString clip = clipWithSound(1);
  // Pictures refused while a player call held the main thread; a busy machine can refuse some
  // at other moments, which says nothing of the player.
  CountedMessages refused(testsupport::refusedPictureMessage);
  int refusedDuringCalls = 0;
  auto call = [&](const std::function<void()>& work) {
    const int before = refused.count();
    work();
    refusedDuringCalls += refused.count() - before;
  };
  for (int round = 0; round < 2; ++round) {
    std::vector<std::unique_ptr<uikit::Player>> players;
    for (int i = 0; i < 8; ++i) {
      auto player = std::make_unique<uikit::Player>(QUrl::fromLocalFile(clip));
      player->setMuted(true);
      player->setActionAtItemEnd(uikit::Player::ActionAtItemEnd::none);
      QObject::connect(player->currentItem(), &uikit::PlayerItem::didPlayToEndTime,
                       player->currentItem(), &uikit::PlayerItem::seekToZero);
      call([&] { player->play(); });
      players.push_back(std::move(player));
    }
    // Every other player goes, one every 15 ms; every fourth is seeked as it opens.
    for (int i = 0; i < 8; ++i) {
      QTimer::singleShot(15 * i, [&, i] {
        if (i % 4 == 1) call([&] { players[i]->currentItem()->seekToZero(); });
        if (i % 2 == 0) call([&] { players[i].reset(); });
      });
    }
    QTest::qWait(15 * 8);
    for (int i = 1; i < 8; i += 2) {
      auto& player = *players[i];
      EXPECT_TRUE(QTest::qWaitFor(
          [&] {
            return !player.isLoading() && !player.currentFrame().isNull() &&
                   player.mediaPlayer()->playbackState() == QMediaPlayer::PlayingState;
          },
          20000))
          << "round " << round << ", player " << i << " does not play";
    }
  }
  EXPECT_EQ(refusedDuringCalls, 0) << "player calls blocked the main thread on opening pipelines";
}

// Qt's pipeline connects a sound output only as it finds the streams: a player opened muted and
// unmuted while playing gets its sound connected, and goes on from where it was.
TEST_F(PlayerTest, SoundAskedForAfterOpeningMutedIsConnectedWherePlayingWas) {
  const QString clip = clipWithSound(3);
  QLoggingCategory::setFilterRules("qt.multimedia.player.debug=true");
  CountedMessages soundConnected("connecting output for track type 1");
  uikit::Player player(QUrl::fromLocalFile(clip));
  player.setMuted(true);
  player.play();
  auto playing = [&] {
    return !player.isLoading() &&
           player.mediaPlayer()->playbackState() == QMediaPlayer::PlayingState;
  };
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return playing() && player.currentItem()->currentTime() > 0.5; }, 20000));
  EXPECT_EQ(soundConnected.count(), 0);
  const double before = player.currentItem()->currentTime();
  player.setMuted(false);
  EXPECT_TRUE(QTest::qWaitFor([&] { return soundConnected.count() > 0 && playing(); }, 20000));
  EXPECT_GE(player.currentItem()->currentTime(), before);
  QLoggingCategory::setFilterRules("qt.multimedia.player.debug=false");
}

// The result screen plays its film with sound, muted while it is not on the screen and unmuted
// as it appears: muted and unmuted once the film is open, the player goes on showing its pictures.
// (Taking the sound output off the open pipeline and putting a new one on left it stalled now and
// then, playing with no picture.)
TEST_F(PlayerTest, MutedAndUnmutedOnceOpenThePlayerGoesOnShowingItsPictures) {
  const QString clip = clipWithSound(3);
  uikit::Player player(QUrl::fromLocalFile(clip));
  int frames = 0;
  QObject::connect(&player, &uikit::Player::frameChanged, [&] { ++frames; });
  player.play();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !player.isLoading() && frames > 0; }, 20000));
  player.setMuted(true);
  auto* output = player.mediaPlayer()->audioOutput();
  EXPECT_TRUE(!output || output->isMuted()) << "a muted player is heard";
  player.setMuted(false);
  output = player.mediaPlayer()->audioOutput();
  ASSERT_NE(output, nullptr);
  EXPECT_FALSE(output->isMuted());
  const int before = frames;
  EXPECT_TRUE(QTest::qWaitFor([&] { return frames > before + 5; }, 20000))
      << "no picture came after the sound went off and on again";
  EXPECT_FALSE(player.isMuted());
  EXPECT_EQ(player.mediaPlayer()->playbackState(), QMediaPlayer::PlayingState);
}

// A preview sets its sound's address and plays at once: the sound player made for the address is
// the one that plays. (Another one made on play left the first to open on its own, unplayed and
// so without a sound output: its pipeline stopped with "Internal data stream error", the sound
// stream not linked.)
TEST_F(PlayerTest, TheSoundPlayerMadeForAnAddressIsTheOneThatPlays) {
  uikit::Window window;
  auto* controller = showClipWithSound(window, false);
  QPointer<uikit::Player> made = controller->audioPlayer();
  controller->play();
  EXPECT_EQ(controller->audioPlayer(), made.data());
  ASSERT_NE(controller->audioPlayer(), nullptr);
  auto* item = controller->audioPlayer()->currentItem();
  ASSERT_TRUE(QTest::qWaitFor([&] { return item->currentTime() > 0.5; }, 20000));
  EXPECT_FALSE(controller->audioPlayer()->isMuted());
  EXPECT_EQ(controller->audioPlayer()->rate(), 1);
}

// A catalogue preview that keeps its loop, in a window of `side` pixels, playing its clip.
ui::VideoViewController* showKeptLoop(uikit::Window& window, const QString& clip, int side) {
  auto* controller = new ui::VideoViewController;
  window.setRootScreen(controller);
  window.resize(side, side);
  window.show();
  controller->keepsMainLoop = true;
  controller->mainURL = QUrl::fromLocalFile(clip);
  controller->play();
  return controller;
}

QImage comparable(const QImage& picture) {
  return picture.convertToFormat(QImage::Format_RGB32);
}

// A loop kept after its first pass: the later passes show the same pictures in the same order,
// the same number of them, and come to their ends as the first did, while the pipeline decodes
// nothing. (The clip's frames all differ, and it is smaller than the view: the kept pictures
// are the frames' own size, the same as the decoded ones.)
TEST_F(PlayerTest, AKeptLoopShowsItsFirstPassAgainWithoutDecoding) {
  const QString clip = folder.filePath("counting.mp4");
  ASSERT_TRUE(run({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=1", "-pix_fmt",
                   "yuv420p", "-c:v", "libx264", clip}));
  uikit::Window window;
  auto* controller = showKeptLoop(window, clip, 120);
  auto* player = controller->mainPlayer();
  std::vector<std::vector<QImage>> passes(1);
  int decoded = 0, decodedSinceFirstEnd = 0;
  QObject::connect(player->mediaPlayer()->videoSink(), &QVideoSink::videoFrameChanged, [&] {
    ++decoded;
    if (passes.size() > 1) ++decodedSinceFirstEnd;
  });
  QObject::connect(player, &uikit::Player::frameChanged, [&] {
    if (!player->currentFrame().isNull())
      passes.back().push_back(comparable(player->currentFrame()));
  });
  QObject::connect(player->currentItem(), &uikit::PlayerItem::didPlayToEndTime,
                   [&] { passes.emplace_back(); });
  // A pass is decoded again when a frame of it came late on a busy machine (every core taken,
  // several in a row): the kept one is whichever the replays start from.
  ASSERT_TRUE(QTest::qWaitFor([&] { return player->isReplayingKeptLoop(); }, 120000));
  const std::size_t keptPass = passes.size() - 2;
  decodedSinceFirstEnd = 0;
  const std::size_t firstReplay = passes.size() - 1;
  ASSERT_TRUE(QTest::qWaitFor([&] { return passes.size() >= firstReplay + 3; }, 30000));
  EXPECT_EQ(decodedSinceFirstEnd, 0) << "the pipeline decoded during the replays";
  EXPECT_GT(decoded, 0);
  const auto& kept = passes[keptPass];
  ASSERT_EQ(kept.size(), 10u);
  for (std::size_t pass = firstReplay; pass < firstReplay + 2; ++pass) {
    SCOPED_TRACE("replay " + std::to_string(pass - firstReplay));
    ASSERT_EQ(passes[pass].size(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
      EXPECT_EQ(passes[pass][i], kept[i]) << "picture " << i;
  }
  EXPECT_TRUE(player->isPlaying());
  EXPECT_LT(player->currentItem()->currentTime(), 1.0);
  controller->stop();
  EXPECT_FALSE(player->isReplayingKeptLoop());
  EXPECT_FALSE(player->isPlaying());
}

// A kept loop rests while its window is minimised, going on where it stood; shown at another
// size it is decoded again from there and kept anew at the new size; a player with sound keeps
// nothing.
TEST_F(PlayerTest, AKeptLoopRestsWhenMinimisedAndIsKeptAgainAtANewSize) {
  const QString clip = folder.filePath("large.mp4");
  ASSERT_TRUE(run({"-f", "lavfi", "-i", "testsrc=size=160x160:rate=10:duration=1", "-pix_fmt",
                   "yuv420p", "-c:v", "libx264", clip}));
  uikit::Window window;
  auto* controller = showKeptLoop(window, clip, 120);
  auto* player = controller->mainPlayer();
  ASSERT_TRUE(QTest::qWaitFor([&] { return player->isReplayingKeptLoop(); }, 120000));
  EXPECT_EQ(player->currentFrame().size(), QSize(120, 120));

  int shown = 0;
  QObject::connect(player, &uikit::Player::frameChanged, [&] { ++shown; });
  window.showMinimized();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !player->isPlaying(); }, 10000));
  const qint64 restedAt = player->position();
  const int shownAtRest = shown;
  QTest::qWait(300);
  EXPECT_EQ(player->position(), restedAt);
  EXPECT_EQ(shown, shownAtRest);
  EXPECT_TRUE(player->isReplayingKeptLoop());
  window.showNormal();
  ASSERT_TRUE(QTest::qWaitFor([&] { return player->isPlaying() && shown > shownAtRest; }, 10000));

  window.resize(80, 80);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !player->isReplayingKeptLoop(); }, 10000));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return player->isReplayingKeptLoop() && player->currentFrame().width() == 80; }, 30000))
      << "kept at " << player->currentFrame().width();

  player->setMuted(false);
  EXPECT_FALSE(player->isReplayingKeptLoop());
}

// The video decoders put into any pipeline from its installation on, held until the test
// looks at them (they are put in on the pipelines' own threads).
struct SeenDecoders {
  std::mutex lock;
  std::vector<GObject*> decoders;
  ~SeenDecoders() {
    for (GObject* decoder : decoders) g_object_unref(decoder);
  }
  static gboolean seen(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
    auto* element = count > 1 ? static_cast<GObject*>(g_value_get_object(&values[1])) : nullptr;
    if (element && g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads")) {
      auto* self = static_cast<SeenDecoders*>(data);
      std::lock_guard hold(self->lock);
      self->decoders.push_back(static_cast<GObject*>(g_object_ref(element)));
    }
    return TRUE;
  }
};

// GStreamer's libav decoders decode on a thread for every core (and one more) unless told:
// the catalogue's few small previews kept a hundred threads handing each frame on. Each video
// decoder the players' pipelines make decodes on one.
TEST_F(PlayerTest, EachVideoDecodesOnOneThread) {
  uikit::Player first(QUrl::fromLocalFile(video));
  const GType bin = g_type_from_name("GstBin");
  if (bin == 0) GTEST_SKIP() << "the media back end is not GStreamer";
  SeenDecoders seen;
  const gulong hook = g_signal_add_emission_hook(g_signal_lookup("element-added", bin), 0,
                                                 &SeenDecoders::seen, &seen, nullptr);
  first.setMuted(true);
  first.play();
  uikit::Player second(QUrl::fromLocalFile(clipWithSound(1)));
  second.setMuted(true);
  second.play();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return !first.currentFrame().isNull() && !second.currentFrame().isNull(); }, 30000));
  g_signal_remove_emission_hook(g_signal_lookup("element-added", bin), hook);
  std::lock_guard hold(seen.lock);
  ASSERT_EQ(seen.decoders.size(), 2u);
  for (GObject* decoder : seen.decoders) {
    int threads = 0;
    g_object_get(decoder, "max-threads", &threads, nullptr);
    EXPECT_EQ(threads, 1) << G_OBJECT_TYPE_NAME(decoder);
  }
}

}  // namespace
