// The capture source: the zoom rule, configuration outcomes, start and stop, delivery on the
// output queues and the late-frame mailbox, over a scripted device and the file camera.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "live/models/CaptureBufferSource.h"
#include "platform/media/FileCamera.h"
#include "tests/live/LiveFakes.h"
#include "tests/support/MovieFixtures.h"

namespace {

using live::CaptureBufferSource;
using media::CaptureFailure;
using media::SampleBufferRef;

// A device whose pictures and sound the test pushes itself, from its own thread.
class ScriptedDevice : public media::CaptureDevice {
 public:
  bool hasMicrophone() const override { return microphone; }
  // An empty result means the device opened. A test sets openFailure before configuring the source
  // to play a camera that refuses.
  std::optional<CaptureFailure> open() override { return openFailure; }
  media::CaptureFormat activeFormat() const override { return format; }
  // A device that cannot be locked refuses the zoom and leaves zoomSet empty, so a value in
  // zoomSet proves that the request was accepted.
  bool setVideoZoomFactor(double zoom) override {
    if (!lockable) return false;
    zoomSet = zoom;
    return true;
  }
  std::optional<CaptureFailure> start(media::CaptureHandlers h) override {
    // The handlers are replaced under the mutex because the push methods copy them under the same
    // mutex, possibly from another thread.
    std::lock_guard lock(mutex);
    ++starts;
    handlers = std::move(h);
    running = true;
    return std::nullopt;
  }
  void stop() override {
    std::lock_guard lock(mutex);
    ++stops;
    running = false;
    // With the handlers emptied, a push after the stop finds no callback and does nothing. A push
    // that had already copied them can still deliver one last buffer.
    handlers = {};
  }
  bool isRunning() const override { return running; }

  void pushFrame(std::int64_t ms) {
    media::CaptureHandlers h;
    {
      // Only the copy is made under the lock and the callback runs after it is released. The mutex
      // is not recursive, so a callback that led back into start() or stop() would otherwise
      // deadlock.
      std::lock_guard lock(mutex);
      h = handlers;
    }
    auto frame = livefakes::filledBuffer(4, 4, 0);
    if (h.video)
      h.video(media::SampleBuffer::makeWithPixelBuffer(frame, media::MediaTime::make(ms, 1000)));
  }
  void pushSound(std::int64_t ms) {
    media::CaptureHandlers h;
    {
      std::lock_guard lock(mutex);
      h = handlers;
    }
    if (h.audio)
      h.audio(media::SampleBuffer::makeWithPCM(std::vector<float>(2048), 2, 44100,
                                               media::MediaTime::make(ms, 1000)));
  }

  bool microphone = true;
  bool lockable = true;
  std::optional<CaptureFailure> openFailure;
  media::CaptureFormat format;
  std::optional<double> zoomSet;
  std::mutex mutex;
  media::CaptureHandlers handlers;
  int starts = 0, stops = 0;
  // Atomic because isRunning() reads it without taking the mutex.
  std::atomic<bool> running{false};
};

// A client that keeps what arrives and where, optionally busy for a while on every picture.
class Client : public live::AVCaptureOutputDelegate {
 public:
  // The client owns its source, so the source must not own the client in return, or neither would
  // ever be freed.
  explicit Client(std::shared_ptr<CaptureBufferSource> source, bool answersDrops = true)
      : source_(std::move(source)), answersDrops_(answersDrops) {}
  void captureOutputVideoWithDidOutput(const SampleBufferRef& buffer) override {
    {
      std::lock_guard lock(mutex);
      video.push_back(buffer->presentationTime.convertScale(1000).value);
      // The flag is sticky: one delivery off the video queue turns it false for good, so a single
      // check at the end of a test covers every picture.
      onVideoQueue = onVideoQueue && source_->videoDataOutputQueue().isCurrent();
    }
    // The sleep comes after the lock is released, so that a test can poll the lists while the
    // client is busy. It still occupies the thread that delivers, which is what makes later frames
    // pile up.
    if (busySeconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(busySeconds));
  }
  void captureOutputAudioWithDidOutput(const SampleBufferRef& buffer) override {
    std::lock_guard lock(mutex);
    audio.push_back(buffer->presentationTime.convertScale(1000).value);
    onAudioQueue = onAudioQueue && source_->audioDataOutputQueue().isCurrent();
  }
  bool respondsToCaptureOutputVideoWithDidDrop() const override { return answersDrops_; }
  void captureOutputVideoWithDidDrop(const SampleBufferRef& buffer) override {
    std::lock_guard lock(mutex);
    dropped.push_back(buffer->presentationTime.convertScale(1000).value);
  }
  // Pictures delivered plus pictures reported as dropped. For a client that answers drops this
  // reaches the number pushed once every frame is accounted for.
  std::size_t seen() {
    std::lock_guard lock(mutex);
    return video.size() + dropped.size();
  }

  std::mutex mutex;
  std::vector<std::int64_t> video, audio, dropped;
  bool onVideoQueue = true, onAudioQueue = true;
  // Read without the lock, so set it before the source starts running.
  double busySeconds = 0;

 private:
  std::shared_ptr<CaptureBufferSource> source_;
  bool answersDrops_;
};

// The same device is handed out whatever camera position is asked for, so the test can keep its
// own pointer and inspect it afterwards.
std::shared_ptr<CaptureBufferSource> sourceOver(std::shared_ptr<media::CaptureDevice> device) {
  return CaptureBufferSource::make([device](media::CameraPosition) { return device; });
}

// Polls every 2 ms for at least 4 s in total, then returns without failing. A caller has to check
// the condition again itself, and a condition that takes a lock must not be called with that lock
// already held.
void waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// The rows fit t = threshold / 4.8 held between minimum and maximum. For 9.6, t is 2, which is
// used as it is in 1...16 but raised to 3 when the minimum is 3; for 96, t is 20 and is cut to 16.
TEST(CaptureZoom, Table) {
  struct Case {
    double threshold, minimum, maximum, zoom;
  } cases[] = {{2.0, 1.0, 16.0, 1.0},  // t about 0.42: the minimum
               {9.6, 1.0, 16.0, 2.0},
               {4.8, 1.0, 16.0, 1.0},
               {96.0, 1.0, 16.0, 16.0},  // t = 20: the maximum
               {9.6, 3.0, 16.0, 3.0}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(live::captureZoomFactor(c.threshold, c.minimum, c.maximum), c.zoom)
        << c.threshold << " in " << c.minimum << "..." << c.maximum;
}

TEST(CaptureBufferSource, ConfigurationPublishesSizeUnrotatedZoomAndOutcome) {
  auto device = std::make_shared<ScriptedDevice>();
  device->format.videoZoomFactorUpscaleThreshold = 9.6;
  device->format.maxAvailableVideoZoomFactor = 16;
  auto source = sourceOver(device);
  EXPECT_EQ(source->bufferSize.get(), graphics::Size{});
  source->configureSession(media::CameraPosition::front);
  EXPECT_EQ(source->bufferSize.get(), (graphics::Size{640, 480}));
  // The threshold of 9.6 set above gives 9.6 / 4.8 = 2, within the device's limits.
  EXPECT_EQ(device->zoomSet, 2.0);
  EXPECT_EQ(source->captureFailure.get(), std::nullopt);

  // A reported failure and a lost device are separate outcomes. A missing microphone is reported,
  // yet the device stays and the size is published; a failed lock reports nothing and keeps the
  // device, but the size stays zero.
  struct Case {
    const char* name;
    bool hasCamera;
    std::optional<CaptureFailure> openFailure;
    bool microphone, lockable;
    std::optional<CaptureFailure> outcome;
    graphics::Size size;
    bool deviceKept;
  } cases[] = {
      {"no camera", false, std::nullopt, true, true, CaptureFailure::noCamera, {}, false},
      {"cannot open",
       true,
       CaptureFailure::cannotOpenCamera,
       true,
       true,
       CaptureFailure::cannotOpenCamera,
       {},
       false},
      {"no microphone",
       true,
       std::nullopt,
       false,
       true,
       CaptureFailure::noMicrophone,
       {640, 480},
       true},
      {"lock fails", true, std::nullopt, true, false, std::nullopt, {}, true},
  };
  for (const auto& c : cases) {
    auto scripted = std::make_shared<ScriptedDevice>();
    scripted->openFailure = c.openFailure;
    scripted->microphone = c.microphone;
    scripted->lockable = c.lockable;
    auto s = CaptureBufferSource::make([&](media::CameraPosition) {
      return c.hasCamera ? std::static_pointer_cast<media::CaptureDevice>(scripted) : nullptr;
    });
    s->configureSession(media::CameraPosition::front);
    EXPECT_EQ(s->captureFailure.get(), c.outcome) << c.name;
    EXPECT_EQ(s->bufferSize.get(), c.size) << c.name;
    EXPECT_EQ(s->device() != nullptr, c.deviceKept) << c.name;
    // Running is requested after every outcome: the start count then shows whether the source
    // really kept the device or only reports so.
    s->setRunning(true);
    EXPECT_EQ(scripted->starts, c.deviceKept ? 1 : 0) << c.name << ": nothing to start";
  }
}

TEST(CaptureBufferSource, RunningTwiceIsOneStartAndOneStop) {
  auto device = std::make_shared<ScriptedDevice>();
  auto source = sourceOver(device);
  source->configureSession(media::CameraPosition::front);
  source->setRunning(true);
  source->setRunning(true);
  EXPECT_TRUE(source->running());
  EXPECT_EQ(device->starts, 1);
  source->setRunning(false);
  source->setRunning(false);
  EXPECT_FALSE(source->running());
  EXPECT_EQ(device->stops, 1);
}

TEST(CaptureBufferSource, DeliversOnItsQueuesAndAReleasedClientGetsNothing) {
  auto device = std::make_shared<ScriptedDevice>();
  auto source = sourceOver(device);
  auto client = std::make_shared<Client>(source);
  source->setDelegate(client);
  source->configureSession(media::CameraPosition::front);
  source->setRunning(true);
  device->pushFrame(0);
  device->pushSound(5);
  waitFor([&] {
    std::lock_guard lock(client->mutex);
    return client->video.size() == 1 && client->audio.size() == 1;
  });
  {
    // This scope must close before client.reset() below, because the mutex being held lives inside
    // the client.
    std::lock_guard lock(client->mutex);
    EXPECT_EQ(client->video, std::vector<std::int64_t>{0});
    EXPECT_EQ(client->audio, std::vector<std::int64_t>{5});
    EXPECT_TRUE(client->onVideoQueue);
    EXPECT_TRUE(client->onAudioQueue);
  }
  std::weak_ptr<Client> gone = client;
  client.reset();
  // Expiry shows that the source holds its delegate weakly: the test's pointer was the last owner.
  EXPECT_TRUE(gone.expired());
  device->pushFrame(33);
  device->pushSound(38);
  std::atomic<bool> drained = false;
  // These blocks are queued behind whatever the two pushes put on the queues, so once both have
  // run, the buffers for the missing client have been dealt with. A crash there would surface
  // before the test ends.
  source->videoDataOutputQueue().async([&] { drained = true; });
  source->audioDataOutputQueue().sync([] {});
  waitFor([&] { return drained.load(); });
  EXPECT_TRUE(drained) << "buffers for a released client are ignored, without a crash";
}

TEST(CaptureBufferSource, ABusyClientDropsButNeverSeesOldFrames) {
  for (bool answersDrops : {true, false}) {
    auto device = std::make_shared<ScriptedDevice>();
    auto source = sourceOver(device);
    auto client = std::make_shared<Client>(source, answersDrops);
    // Each picture takes 20 ms while a new one is pushed about every 2 ms, so the client can keep
    // up with only about one in ten.
    client->busySeconds = 0.02;
    source->setDelegate(client);
    source->configureSession(media::CameraPosition::front);
    source->setRunning(true);
    const int pushed = 60;
    for (int i = 0; i < pushed; ++i) {
      device->pushFrame(i * 33);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Without drop notices the count could never reach 60, and the wait would just run to its time
    // limit.
    if (answersDrops) waitFor([&] { return client->seen() == std::size_t(pushed); });
    // For the client without notices this pause is the only time given to the final frame to
    // arrive; the empty sync that follows then waits for a delivery still in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    source->videoDataOutputQueue().sync([] {});
    std::lock_guard lock(client->mutex);
    EXPECT_LT(client->video.size(), std::size_t(pushed)) << "a slow client sees fewer frames";
    // The last push is i = 59, stamped 59 * 33 = 1947 ms. It has to arrive because no later frame
    // comes to replace it.
    EXPECT_EQ(client->video.back(), (pushed - 1) * 33) << "the newest frame is never dropped";
    for (std::size_t i = 1; i < client->video.size(); ++i)
      EXPECT_GT(client->video[i], client->video[i - 1]) << "never an older frame";
    if (answersDrops) {
      EXPECT_EQ(client->video.size() + client->dropped.size(), std::size_t(pushed))
          << "one drop notice per discarded frame";
    } else {
      EXPECT_TRUE(client->dropped.empty());
    }
  }
}

TEST(CaptureBufferSource, FileCameraWithoutMicrophoneKeepsVideoFlowing) {
  // The process id keeps test programs running at the same time from writing over each other's
  // movie.
  auto movie = std::filesystem::temp_directory_path() /
               ("capture-source-" + std::to_string(getpid()) + ".mov");
  ASSERT_TRUE(testsupport::makeMovie(movie, {160, 120, 0.5, 30, "blue", 440}));
  media::FileCameraOptions options;
  options.withMicrophone = false;
  // The lambda refers to the local movie path and options, so both must outlive any
  // configureSession call that creates the camera.
  auto source = CaptureBufferSource::make(
      [&](media::CameraPosition) { return std::make_shared<media::FileCamera>(movie, options); });
  auto client = std::make_shared<Client>(source);
  source->setDelegate(client);
  source->configureSession(media::CameraPosition::front);
  // The missing microphone is reported but not fatal: the size is still published and the pictures
  // below still arrive.
  EXPECT_EQ(source->captureFailure.get(), CaptureFailure::noMicrophone);
  EXPECT_EQ(source->bufferSize.get(), (graphics::Size{640, 480}));
  source->setRunning(true);
  waitFor([&] {
    std::lock_guard lock(client->mutex);
    return client->video.size() >= 10;
  });
  source->setRunning(false);
  std::lock_guard lock(client->mutex);
  EXPECT_GE(client->video.size(), 10u);
  EXPECT_TRUE(client->audio.empty());
  std::filesystem::remove(movie);
}

}  // namespace

namespace {

TEST(CaptureBufferSource, ACameraThatEndsOrFallsSilentCountsAsStoppedUntilRestarted) {
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "no pictures any more" : "the device says it ended");
    auto device = std::make_shared<ScriptedDevice>();
    auto source = CaptureBufferSource::make([&](media::CameraPosition) { return device; });
    // With 0.2 s the lack of further pictures has to raise the failure by itself. The other case
    // passes 0 and raises it through the ended handler.
    source->setSilenceSeconds(silent ? 0.2 : 0);
    source->configureSession(media::CameraPosition::front);
    source->setRunning(true);
    device->pushFrame(0);
    // The message dereferences the optional, which is fine because gtest evaluates it only when
    // the expectation fails, and then a value is present.
    EXPECT_FALSE(source->captureFailure.get()) << int(*source->captureFailure.get());
    if (silent) {
      waitFor([&] { return source->captureFailure.get().has_value(); });
    } else {
      media::CaptureHandlers h;
      {
        // The handler is copied and called after the lock is released, since the source may react
        // by stopping the device, which takes the same mutex.
        std::lock_guard lock(device->mutex);
        h = device->handlers;
      }
      ASSERT_TRUE(h.ended);
      h.ended();
    }
    EXPECT_EQ(source->captureFailure.get(), CaptureFailure::cameraStopped);
    source->restart();
    // The first start came from setRunning(true) and the second from restart(), with exactly one
    // stop by now: the ended camera is stopped once, not twice.
    EXPECT_EQ(device->starts, 2);
    EXPECT_EQ(device->stops, 1);
    EXPECT_FALSE(source->captureFailure.get()) << "a restart clears it";
    // Restarting applies only while running is wanted. After this call the start count must stay
    // at 2.
    source->setRunning(false);
    source->restart();
    EXPECT_EQ(device->starts, 2) << "a stopped source does not restart";
  }
}

}  // namespace
