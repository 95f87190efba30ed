/*
 * Plays a short generated movie through a FileCamera and checks what reaches the capture handlers:
 * the pictures, the sound, their time stamps and the end of the movie. The tests share one encoded
 * movie. Handlers store or count what they are given while the test polls for the end or for
 * enough pictures, then stops the camera and checks the results. Stopping comes first because the
 * handlers refer to the test's local variables, and some results are then read without a lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/media/FileCamera.h"
#include "tests/support/MovieFixtures.h"

using namespace media;

namespace {

// A blue movie whose left quarter is red, with a tone: a front camera shows the red on the right.
std::filesystem::path markedMovie() {
  // Removed with the folder when the program ends.
  static const testsupport::TemporaryFolder folder;
  // Initialised once, on the first call, so ffmpeg encodes a single time per run and later tests
  // reuse the file. One second at 30 pictures a second gives the 30 frames the tests count on.
  static const std::filesystem::path path = [] {
    auto p = folder / "filecamera-marked.mov";
    testsupport::runProgram({"ffmpeg",   "-y",
                             "-v",       "error",
                             "-f",       "lavfi",
                             "-i",       "color=c=blue:size=160x120:rate=30",
                             "-f",       "lavfi",
                             "-i",       "sine=frequency=440:sample_rate=44100",
                             "-vf",      "drawbox=x=0:y=0:w=40:h=120:color=red:t=fill",
                             "-t",       "1",
                             "-c:v",     "libx264",
                             "-preset",  "ultrafast",
                             "-pix_fmt", "yuv420p",
                             "-c:a",     "aac",
                             "-ac",      "2",
                             "-f",       "mov",
                             p.string()});
    return p;
  }();
  return path;
}

// Collects what the camera delivers. The handlers capture `this`, so the object must stay alive
// until the camera has stopped. `mutex` guards both lists while the camera runs.
struct Recorded {
  std::mutex mutex;
  std::vector<SampleBufferRef> video;
  std::vector<SampleBufferRef> audio;
  CaptureHandlers handlers() {
    return {[this](SampleBufferRef s) {
              std::lock_guard lock(mutex);
              video.push_back(std::move(s));
            },
            [this](SampleBufferRef s) {
              std::lock_guard lock(mutex);
              audio.push_back(std::move(s));
            },
            nullptr};
  }
};

// Returns false if the camera fails to start or has not reached its end after about 30 seconds
// (6000 waits of 5 ms). `start` returns a value only on failure. Meant for cameras that do not
// loop, since a looping one would use up the whole wait.
bool playToEnd(FileCamera& camera, Recorded& recorded) {
  if (camera.start(recorded.handlers())) return false;
  for (int i = 0; i < 6000 && !camera.finished(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  camera.stop();
  return camera.finished();
}

TEST(FileCamera, PlaysEveryFrameMirroredPortraitWithSoundOnOneClock) {
  ASSERT_TRUE(std::filesystem::exists(markedMovie()));
  FileCameraOptions options;
  options.pacing = FileCameraOptions::Pacing::afterHandler;
  options.loops = false;
  FileCamera camera(markedMovie(), options);
  Recorded recorded;
  // Taken before the start, so that no stamp on the capture clock may be earlier.
  MediaTime before = captureClockNow();
  ASSERT_TRUE(playToEnd(camera, recorded));

  ASSERT_EQ(recorded.video.size(), 30u);
  for (std::size_t i = 0; i < recorded.video.size(); ++i) {
    const auto& frame = recorded.video[i];
    ASSERT_EQ(frame->imageBuffer->width(), 480);
    ASSERT_EQ(frame->imageBuffer->height(), 640);
    ASSERT_EQ(frame->imageBuffer->pixelFormat(), graphics::kPixelFormat32BGRA);
    EXPECT_GE(frame->presentationTime, before);
    if (i > 0) {
      EXPECT_GT(frame->presentationTime, recorded.video[i - 1]->presentationTime);
    }
  }
  // Filled: the 4:3 picture covers 640 rows, so the red quarter (40 of 160 columns) is cropped
  // to the middle 480 columns: 0.25 * 853 - 186 = 27 columns, now on the right.
  auto& pixels = *recorded.video[15]->imageBuffer;
  const std::uint8_t* row = pixels.row(320);
  // Pixels are BGRA, so byte 0 is blue and byte 2 is red. The wide thresholds leave room for the
  // colour shifts of lossy encoding.
  auto red = [&](int x) { return row[4 * x + 2] > 180 && row[4 * x] < 80; };
  auto blue = [&](int x) { return row[4 * x] > 180 && row[4 * x + 2] < 80; };
  // The red strip covers about columns 453 to 479, so 465 lies inside it and 400 well outside.
  EXPECT_TRUE(red(479));
  EXPECT_TRUE(red(465));
  EXPECT_TRUE(blue(0));
  EXPECT_TRUE(blue(400));

  ASSERT_FALSE(recorded.audio.empty());
  long frames = 0;
  for (std::size_t i = 0; i < recorded.audio.size(); ++i) {
    const auto& sound = recorded.audio[i];
    EXPECT_EQ(sound->pcmChannels, 2);
    EXPECT_EQ(sound->pcmSampleRate, 44100);
    // An AAC packet holds 1024 frames. Only the last buffer may differ, as 44100 is not a multiple
    // of 1024.
    if (i + 1 < recorded.audio.size()) {
      EXPECT_EQ(sound->pcmFrameCount(), 1024);
    }
    if (i > 0) {
      EXPECT_GT(sound->presentationTime, recorded.audio[i - 1]->presentationTime);
    }
    EXPECT_GE(sound->presentationTime, recorded.video.front()->presentationTime);
    frames += sound->pcmFrameCount();
  }
  // Two packets of tolerance, for what the AAC encoder adds or trims at the ends.
  EXPECT_NEAR(double(frames), 44100.0, 2048.0);
  EXPECT_EQ(camera.deliveredFrames(), 30);
}

TEST(FileCamera, WithoutAMicrophoneVideoStillFlows) {
  FileCameraOptions options;
  options.pacing = FileCameraOptions::Pacing::afterHandler;
  options.withMicrophone = false;
  options.loops = false;
  FileCamera camera(markedMovie(), options);
  // Already false before the start, although the movie itself has a sound track.
  EXPECT_FALSE(camera.hasMicrophone());
  Recorded recorded;
  ASSERT_TRUE(playToEnd(camera, recorded));
  EXPECT_EQ(recorded.video.size(), 30u);
  EXPECT_TRUE(recorded.audio.empty());
}

TEST(FileCamera, AtItsEndPlaysAgainWithTheTimeGoingOnOrStopsAndSaysSo) {
  for (bool loops : {true, false}) {
    SCOPED_TRACE(loops ? "looping" : "not looping");
    FileCameraOptions options;
    options.pacing = FileCameraOptions::Pacing::afterHandler;
    options.loops = loops;
    FileCamera camera(markedMovie(), options);
    Recorded recorded;
    std::atomic<int> ended{0};
    // `handlers()` leaves `ended` null, so this test fills it in.
    auto handlers = recorded.handlers();
    handlers.ended = [&] { ++ended; };
    ASSERT_FALSE(camera.start(handlers));
    // Locks because handlers may be appending meanwhile. It must not be called with the mutex
    // already held, so the lock below is taken only after the polling.
    auto enough = [&] {
      std::lock_guard lock(recorded.mutex);
      return recorded.video.size() >= 75;
    };
    // Looping ends this wait at 75 pictures. Without looping there are only 30, so `finished()`
    // ends it.
    for (int i = 0; i < 6000 && !enough() && !camera.finished(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    camera.stop();
    std::lock_guard lock(recorded.mutex);
    if (!loops) {
      EXPECT_TRUE(camera.finished());
      EXPECT_EQ(ended, 1) << "told once";
      EXPECT_EQ(recorded.video.size(), 30u);
      continue;
    }
    EXPECT_FALSE(camera.finished());
    EXPECT_EQ(ended, 0) << "a stop asked for is no end";
    ASSERT_GE(recorded.video.size(), 75u) << "two and a half passes of a second";
    for (std::size_t i = 1; i < recorded.video.size(); ++i)
      EXPECT_NEAR(
          (recorded.video[i]->presentationTime - recorded.video[i - 1]->presentationTime).seconds(),
          1.0 / 30, 1e-3)
          << "frame " << i << ": one frame's length after the one before, across passes too";
    // Picture 45 is picture 15 of the second pass (45 - 30). The byte compared is the red of the
    // last column, inside the red strip.
    EXPECT_EQ(recorded.video[45]->imageBuffer->row(320)[4 * 479 + 2],
              recorded.video[15]->imageBuffer->row(320)[4 * 479 + 2])
        << "the same pictures again";
    for (std::size_t i = 1; i < recorded.audio.size(); ++i)
      EXPECT_GT(recorded.audio[i]->presentationTime, recorded.audio[i - 1]->presentationTime);
    // Picture 40 is stamped about 1.33 s after the first, later than one pass of sound lasts, so
    // the last sound must come from a second pass.
    EXPECT_GT(recorded.audio.back()->presentationTime, recorded.video[40]->presentationTime)
        << "the sound plays again too";
  }
}

TEST(FileCamera, ReportsAMissingOrUnreadableMovie) {
  // Constructing a camera on a bad path reports nothing; the failure comes from `start`, which
  // tells an absent file from one that cannot be read as a movie.
  FileCamera missing("/nonexistent/camera.mov");
  EXPECT_EQ(missing.start({}), CaptureFailure::noCamera);
  EXPECT_FALSE(missing.isRunning());

  testsupport::TemporaryFolder folder;
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // camera opens it.
  std::ofstream(folder / "text.mov") << "not a movie";
  FileCamera unreadable(folder / "text.mov");
  EXPECT_EQ(unreadable.start({}), CaptureFailure::cannotOpenCamera);
}

TEST(FileCamera, SimulatedRateStampsEvenlyAndDeliversLateFramesLate) {
  FileCameraOptions options;
  options.pacing = FileCameraOptions::Pacing::simulatedRate;
  options.frameRate = 100;
  // Counted from zero: this is the sixth picture, checked below as index 5.
  options.lateFrames = {5};
  options.lateBySeconds = 0.05;
  options.withMicrophone = false;
  options.loops = false;
  FileCamera camera(markedMovie(), options);
  std::mutex mutex;
  std::vector<std::pair<MediaTime, MediaTime>> stampAndArrival;
  CaptureHandlers handlers;
  handlers.video = [&](SampleBufferRef s) {
    std::lock_guard lock(mutex);
    // Stamp and arrival come from the same clock, so their difference is the delivery delay.
    stampAndArrival.emplace_back(s->presentationTime, captureClockNow());
  };
  ASSERT_FALSE(camera.start(handlers));
  for (int i = 0; i < 6000 && !camera.finished(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  camera.stop();
  ASSERT_EQ(stampAndArrival.size(), 30u);
  // Stamps follow the simulated rate, not the movie's 30 pictures a second: picture 7 is 7/100 s
  // after the first. The late picture leaves no gap or shift.
  for (std::size_t i = 1; i < stampAndArrival.size(); ++i)
    EXPECT_EQ((stampAndArrival[i].first - stampAndArrival[0].first).convertScale(100).value,
              long(i));
  // The late frame keeps its stamp but arrives at least the scripted delay after it.
  EXPECT_GE((stampAndArrival[5].second - stampAndArrival[5].first).seconds(), 0.05);
}

TEST(FileCamera, StopsAtOnceAndStartsAgain) {
  FileCamera camera(markedMovie());  // real time: a second of movie
  std::atomic<int> frames{0};
  CaptureHandlers handlers;
  handlers.video = [&](SampleBufferRef) { ++frames; };
  ASSERT_FALSE(camera.start(handlers));
  EXPECT_FALSE(camera.start(handlers));  // already running: nothing new
  while (frames.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  camera.stop();
  EXPECT_FALSE(camera.isRunning());
  // Read after `stop` has returned. The 100 ms that follow would hold about three more pictures at
  // the movie's rate, so a delivery still going on would change the count.
  int atStop = frames.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(frames.load(), atStop);
  EXPECT_FALSE(camera.finished());
  // A stopped camera can be started again. The stop after it is needed because the handler refers
  // to `frames`, which is destroyed before `camera`.
  ASSERT_FALSE(camera.start(handlers));
  camera.stop();
}

}  // namespace
