/*
 * Runs a recorder through start, append and stop, then probes the movie it wrote for frame count,
 * length and codecs. Frames are accepted once recording has started, and the first one fixes the
 * start time unless the owner has set it. A stop hands its result to the main queue, so tests that
 * wait for it make their own thread the main one and pump its loop. The counter tests start the
 * recorder from other threads and collect its ticks under a mutex.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "compositing/Recording.h"
#include "platform/dispatch/NotificationCenter.h"
#include "tests/compositing/CompositingTestSupport.h"
#include "tests/support/DefaultCenter.h"

using namespace compositing;
using media::MediaTime;

namespace {

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override { compositingtest::cachesFolder(); }

  // Stops and waits for the completion on the main queue; returns its error.
  std::optional<foundation::Error> stop(Recording& recording) {
    bool done = false;
    std::optional<foundation::Error> result;
    bool onMain = false;
    recording.stopRecording([&](std::optional<foundation::Error> error) {
      onMain = dispatch::MainLoop::isMainThread();
      result = error;
      done = true;
    });
    // The completion is queued to this same thread, so it runs while the loop is pumped; simply
    // blocking here would keep it from ever running.
    EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return done; }, dispatch::Seconds(60)));
    EXPECT_TRUE(onMain);
    return result;
  }

  // Needs a started recording, whose adaptor supplies the buffers. Frames lie 1/30 s apart, which
  // is 20 ticks of 600: from 12.5 s they fall at 7500, 7520, 7540. A refused frame ends this
  // helper but not the calling test.
  void append(Recording& recording, int count, double start) {
    for (int i = 0; i < count; ++i) {
      auto buffer = recording.pixelBufferAdaptor->pixelBufferPool()->makeBuffer();
      ASSERT_TRUE(
          recording.appendPixelBuffer(buffer, MediaTime::makeWithSeconds(start + i / 30.0, 600)));
    }
  }
};

TEST_F(RecordingTest, SessionStartsAtTheFirstFrameAndRestartsAfterAStop) {
  dispatch::MainLoop::adoptCurrentThread();
  auto recording = std::make_shared<Recording>(RecordSettings::gif(1).withFrameSize(64, 64));
  auto buffer = graphics::PixelBuffer::create(64, 64, graphics::kPixelFormat32BGRA);
  EXPECT_FALSE(recording->appendPixelBuffer(buffer, MediaTime::zero()));
  recording->startRecording();
  ASSERT_TRUE(recording->started);
  EXPECT_FALSE(recording->audioWriterInput);  // gif records no sound
  auto firstWriter = recording->assetWriter;
  recording->startRecording();  // a second start changes nothing
  EXPECT_EQ(recording->assetWriter, firstWriter);

  append(*recording, 10, 12.5);
  EXPECT_EQ(recording->numberOfFrames, 10);
  EXPECT_EQ(*recording->startTime, MediaTime::make(7500, 600));
  EXPECT_FALSE(stop(*recording));
  EXPECT_FALSE(recording->started);
  // Cleared by the stop, so that the next run takes its start from its own first frame.
  EXPECT_FALSE(recording->startTime);
  auto url = recording->settings.makeOutputURL();
  auto facts = testsupport::probeMovie(url);
  ASSERT_TRUE(facts.first("video"));
  EXPECT_EQ(facts.first("video")->frames, 10);
  // The tolerance is below one frame's 0.033 s, so a frame too many or too few would show.
  EXPECT_NEAR(facts.duration, 10 / 30.0, 0.02);  // no lead-in before 12.5 s
  EXPECT_FALSE(facts.first("audio"));

  recording->startRecording();
  EXPECT_EQ(recording->numberOfFrames, 0);
  append(*recording, 5, 3.0);
  EXPECT_EQ(*recording->startTime, MediaTime::make(1800, 600));
  EXPECT_FALSE(stop(*recording));
  // Same settings, same path: five frames, not ten or fifteen, show that the second run replaced
  // the first movie.
  facts = testsupport::probeMovie(url);
  EXPECT_EQ(facts.first("video")->frames, 5);
  EXPECT_NEAR(facts.duration, 5 / 30.0, 0.02);
}

TEST_F(RecordingTest, LivePresetsTakeSoundAndRawPicturesFromTheirOwner) {
  dispatch::MainLoop::adoptCurrentThread();
  auto recording = std::make_shared<Recording>(RecordSettings::original());
  recording->startRecording();
  ASSERT_TRUE(recording->audioWriterInput);
  // Live mode starts the session itself and appends sound straight to the sound input.
  MediaTime start = MediaTime::make(1000, 600);
  // Set before any picture arrives, and to the time the session starts with, so that sound and
  // pictures count from one point.
  recording->startTime = start;
  recording->assetWriter->startSession(start);
  // Two interleaved channels of 4410 samples make 0.1 s at 44100 Hz; the six pictures last 0.2 s.
  std::vector<float> pcm(4410 * 2, 0.25f);
  EXPECT_TRUE(recording->audioWriterInput->appendSampleBuffer(
      media::SampleBuffer::makeWithPCM(pcm, 2, 44100, start)));
  append(*recording, 6, start.seconds());
  EXPECT_FALSE(stop(*recording));
  auto facts = testsupport::probeMovie(recording->settings.makeOutputURL());
  ASSERT_TRUE(facts.first("video") && facts.first("audio"));
  EXPECT_EQ(facts.first("video")->codecName, "rawvideo");
  EXPECT_EQ(facts.first("video")->width, 256);
  EXPECT_EQ(facts.first("video")->frames, 6);
  EXPECT_EQ(facts.first("audio")->codecName, "aac");
}

TEST_F(RecordingTest, StopWithoutStartNeverCallsBack) {
  dispatch::MainLoop::adoptCurrentThread();
  auto recording = std::make_shared<Recording>(RecordSettings::alpha(0));
  bool called = false;
  recording->stopRecording([&](std::optional<foundation::Error>) { called = true; });
  // A completion would come through the main loop, so it gets a chance to arrive; without this the
  // check below would prove nothing.
  dispatch::MainLoop::runFor(dispatch::Seconds(0.05));
  EXPECT_FALSE(called);
}

TEST_F(RecordingTest, AWriterThatFailedIsReportedAtTheStop) {
  dispatch::MainLoop::adoptCurrentThread();
  RecordSettings settings = RecordSettings::alpha(0);
  settings.videoFilename = std::string(300, 'x');  // longer than a file name may be
  auto recording = std::make_shared<Recording>(settings);
  recording->startRecording();
  ASSERT_TRUE(recording->started);
  // The result is ignored: the start looked fine, and the failure has to reach the caller through
  // the stop whether or not this frame is taken.
  recording->appendPixelBuffer(recording->pixelBufferAdaptor->pixelBufferPool()->makeBuffer(),
                               MediaTime::zero());
  auto error = stop(*recording);
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->description().empty());
}

TEST_F(RecordingTest, SecondsCounterTicksEveryTenthOfASecond) {
  std::mutex mutex;
  std::vector<double> posted;
  testsupport::DefaultCenter center;
  int observer = center.center().addObserver(Recording::kRecordingPastTimerNotification,
                                             [&](const dispatch::Notification& n) {
                                               std::lock_guard lock(mutex);
                                               // The pointer form of any_cast gives null for
                                               // another type instead of throwing, so posts without
                                               // a double are passed over.
                                               if (auto* value = std::any_cast<double>(&n.object))
                                                 posted.push_back(*value);
                                             });
  auto recording = std::make_shared<Recording>(RecordSettings::gif(2).withFrameSize(16, 16));
  std::vector<double> published;
  auto subscription = recording->secondsPast.sink([&](const double& value) {
    std::lock_guard lock(mutex);
    published.push_back(value);
  });
  // Started off the main thread: the counter runs on the recorder's own queue.
  std::thread([&] { recording->startRecording(); }).join();
  std::this_thread::sleep_for(std::chrono::milliseconds(1050));
  std::thread([&] { recording->stopRecording(); }).join();
  center.center().removeObserver(observer);
  std::lock_guard lock(mutex);
  ASSERT_GE(posted.size(), 4u);  // about ten; a loaded machine may tick less often
  EXPECT_EQ(posted[0], 0.0);
  // The stop sets the value back to 0 while the observer is still listening; if that were posted,
  // the step down to 0 would fail here.
  for (std::size_t i = 1; i < posted.size(); ++i) EXPECT_NEAR(posted[i] - posted[i - 1], 0.1, 1e-9);
  EXPECT_EQ(recording->secondsPast.get(), 0.0);
  EXPECT_EQ(published.back(), 0.0);
}

// A writer that refuses the video input leaves the recorder not started with its counter
// running; starting again leaves one counter, not two adding up at twice the pace.
TEST_F(RecordingTest, ARestartAfterARefusedInputKeepsOneCounter) {
  std::mutex mutex;
  std::vector<double> posted;
  auto settings = RecordSettings::modified().withFrameSize(16, 16);
  settings.aVFileType = media::FileType::mpeg4;  // raw pictures do not fit an MP4
  auto recording = std::make_shared<Recording>(settings);
  std::thread([&] { recording->startRecording(); }).join();
  // The case needs the refusal: had the recording started, the second call would change nothing
  // and the test would show nothing.
  ASSERT_FALSE(recording->started);
  testsupport::DefaultCenter center;
  // Listening begins between the two starts, so the first post seen should be the 0.0 of the
  // second counter.
  int observer = center.center().addObserver(Recording::kRecordingPastTimerNotification,
                                             [&](const dispatch::Notification& n) {
                                               std::lock_guard lock(mutex);
                                               if (auto* value = std::any_cast<double>(&n.object))
                                                 posted.push_back(*value);
                                             });
  std::thread([&] { recording->startRecording(); }).join();
  ASSERT_FALSE(recording->started);
  std::this_thread::sleep_for(std::chrono::milliseconds(650));
  center.center().removeObserver(observer);
  std::lock_guard lock(mutex);
  // One counter posts about six or seven times in 650 ms; three leave room for a slow machine.
  ASSERT_GE(posted.size(), 3u);
  EXPECT_EQ(posted[0], 0.0);
  for (std::size_t i = 1; i < posted.size(); ++i) EXPECT_NEAR(posted[i] - posted[i - 1], 0.1, 1e-9);
}

}  // namespace
