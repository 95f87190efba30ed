#pragma once
// A live model over fakes: scripted camera frames, a fake model wrapper and recordings, a
// serial calibration queue, timers on a hand-moved clock and the bundled configuration.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "flow/models/ProcessingViewModel.h"
#include "foundation/Print.h"
#include "live/models/LiveViewModel.h"
#include "tests/live/LiveFakes.h"
#include "tests/support/FakeServices.h"

namespace livetest {

// The processing screen's model over fakes, as the live model hands a finished recording on.
struct ProcessingFakes {
  fakes::Generation generation;
  fakes::Settings settings;
  fakes::Analytics analytics;
  std::shared_ptr<flow::ProcessingViewModel> processingModel(planning::ProcessingInfo info) {
    flow::ProcessingServices services{generation,
                                      settings,
                                      analytics,
                                      [] {},
                                      nullptr,
                                      [] { return true; },
                                      [] { return 0.0; },
                                      [](const std::string& key) { return key; }};
    return flow::ProcessingViewModel::make(std::move(info), services);
  }
};

using live::LiveViewModel;
using ViewKind = LiveViewModel::ViewState::Kind;

// A camera of the file camera's format that never delivers by itself; end() makes it stop
// the way a movie at its end or an unplugged camera does.
class SilentCamera : public media::CaptureDevice {
 public:
  bool hasMicrophone() const override { return true; }
  std::optional<media::CaptureFailure> start(media::CaptureHandlers handlers) override {
    ++starts;
    std::lock_guard lock(mutex);
    ended = std::move(handlers.ended);
    return std::nullopt;
  }
  void stop() override {
    ++stops;
    std::lock_guard lock(mutex);
    ended = nullptr;
  }
  bool isRunning() const override { return false; }
  void end() {
    std::function<void()> tell;
    {
      std::lock_guard lock(mutex);
      tell = std::exchange(ended, nullptr);
    }
    if (tell) tell();
  }
  std::atomic<int> starts{0}, stops{0};
  std::mutex mutex;
  std::function<void()> ended;
};

// One face of the given width in pixels of a 480 x 640 camera frame, centred horizontally, its
// eyes on the mask's eye line (the model's calibration frame is the camera frame itself, see
// LiveFixture::calibrateOverTheWholeFrame).
inline vision::FaceObservation faceOfWidth(double width, double centreX = 240) {
  vision::FaceObservation face;
  const double top = 170, height = 300;  // the mask is (110, 150, 260, 340)
  face.boundingBox = graphics::Rect((centreX - width / 2) / 480, 1 - (top + height) / 640,
                                    width / 480, height / 640);
  vision::FaceLandmarks2D landmarks;
  const double eyeY = 1 - (286 - top) / height;  // 0.4 of the mask's height
  landmarks.leftEye.normalizedPoints = {{0.25, eyeY}, {0.35, eyeY}};
  landmarks.rightEye.normalizedPoints = {{0.65, eyeY}, {0.75, eyeY}};
  face.landmarks = landmarks;
  // Brows, eyes and chin in pixels, as a face of that box has them: well inside the centred
  // square of the frame.
  auto& p = face.imagePoints;
  for (int i : {19, 24}) p[i] = {centreX + (i == 19 ? -0.25 : 0.25) * width, 240};
  for (int i = 36; i <= 47; ++i) p[i] = {centreX + (i < 42 ? -0.2 : 0.2) * width, 286};
  p[8] = {centreX, top + height - 10};
  face.yaw = 0.0;
  face.roll = 0.0;
  return face;
}

class LiveFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::MainLoop::adoptCurrentThread();
    dispatch::MainLoop::pump();
    foundation::setPrintSink([this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    });
  }
  void TearDown() override {
    live.reset();
    dispatch::MainLoop::pump();
    foundation::setPrintSink(nullptr);
  }

  LiveViewModel::Dependencies dependencies() {
    LiveViewModel::Dependencies d;
    d.model = fakeModel;
    d.config = config;
    auto camera = this->camera;
    d.cameras = [camera](media::CameraPosition) { return camera; };
    d.syncRecordingManager = recorder;
    d.faceLandmarks = [this](const graphics::PixelBuffer&) {
      std::lock_guard lock(mutex);
      ++landmarkChecks;
      return faces;
    };
    d.quickFaceCheck = [this](const graphics::PixelBufferRef&, std::function<void(bool)> done) {
      std::unique_lock lock(mutex);
      ++quickChecks;
      if (holdQuickChecks) {
        heldQuickChecks.push_back(std::move(done));
        return;
      }
      bool passes = quickCheckPasses;
      lock.unlock();
      done(passes);
    };
    d.photoFaces = [this](const graphics::PixelBuffer&) {
      std::lock_guard lock(mutex);
      return photoFaces;
    };
    d.timers = timers;
    d.now = [this] { return clock.load(); };
    d.calibrationQueue = calibrationQueue;
    return d;
  }
  void make() {
    live = LiveViewModel::make(dependencies());
    // The fake cameras deliver only when told: pauses are no stop here.
    live->source()->setSilenceSeconds(0);
  }

  // The camera frame is the calibration frame: bounds of the frame's own size.
  void calibrateOverTheWholeFrame() {
    live->updateCalibrationFrame(graphics::Rect(0, 0, 480, 640), graphics::Size{640, 480});
  }

  static media::SampleBufferRef cameraFrame(std::int64_t ms, std::uint8_t level = 100) {
    return media::SampleBuffer::makeWithPixelBuffer(livefakes::filledBuffer(480, 640, level),
                                                    media::MediaTime::make(ms, 1000));
  }
  static graphics::PixelBufferRef square(std::uint8_t level = 90) {
    return livefakes::filledBuffer(256, 256, level);
  }

  // Runs what the frames started to its end: calibrations, both inference queues, the main
  // queue and the recorder.
  void settle() {
    for (int round = 0; round < 3; ++round) {
      calibrationQueue.sync([] {});
      live->modelKPDetectorManager()->queue().sync([] {});
      live->modelVivicantoModelManager()->queue().sync([] {});
      dispatch::MainLoop::pump();
    }
    recorder->drain();
  }

  // From calibration to animating: a sync on `syncSquare`, then one camera frame.
  void animate(const graphics::PixelBufferRef& syncSquare, std::int64_t ms = 1000) {
    live->enterSyncStateIfIdle(true, syncSquare);
    ASSERT_EQ(live->state().kind, ViewKind::sync);
    live->handleVideoFrame(cameraFrame(ms));
    ASSERT_EQ(live->state().kind, ViewKind::startCapturing);
  }

  bool printed(const std::string& text) {
    std::lock_guard lock(mutex);
    for (const auto& line : lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  std::shared_ptr<livefakes::FakeModel> fakeModel = std::make_shared<livefakes::FakeModel>();
  std::shared_ptr<livefakes::BundledConfig> config = std::make_shared<livefakes::BundledConfig>();
  std::shared_ptr<SilentCamera> camera = std::make_shared<SilentCamera>();
  std::shared_ptr<livefakes::FakeRecording> modified =
      std::make_shared<livefakes::FakeRecording>(compositing::RecordSettings::modified());
  std::shared_ptr<livefakes::FakeRecording> original =
      std::make_shared<livefakes::FakeRecording>(compositing::RecordSettings::original());
  std::shared_ptr<live::SyncRecordingManager> recorder = live::SyncRecordingManager::make(
      modified, original, [](compositing::Recording&, const media::SampleBufferRef&) {});
  std::shared_ptr<livefakes::FakeTimers> timers = std::make_shared<livefakes::FakeTimers>();
  dispatch::DispatchQueue calibrationQueue{"calibration-test"};
  std::atomic<double> clock{1000};

  std::mutex mutex;
  std::vector<std::string> lines;
  std::optional<std::vector<vision::FaceObservation>> faces;
  std::vector<cv::Rect2f> photoFaces;  // of the avatar's picture
  int landmarkChecks = 0;
  int quickChecks = 0;
  bool quickCheckPasses = true;
  bool holdQuickChecks = false;
  std::vector<std::function<void(bool)>> heldQuickChecks;
  std::shared_ptr<LiveViewModel> live;
};

}  // namespace livetest
