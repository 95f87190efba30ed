/*
 * Stands in for the services a live session calls, so tests can drive recording, detection,
 * generation, timing and settings by hand and then read back what was asked. The model fake logs a
 * call before doing its work and yields a picture only after source, initial key points and
 * driving pose have been set. Timers queue their work, and it runs inside advance() on the
 * caller's thread. Settings are answered from a test's overrides first and from the bundled
 * defaults after that. Logs that worker threads may fill sit behind mutexes, so a test can read
 * them meanwhile.
 */
#pragma once
// Fakes of live mode's services: recordings that keep what they are given, a model wrapper of
// settable speed, main-queue timers on a hand-moved clock, and the bundled configuration.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compositing/Recording.h"
#include "content/AppResources.h"
#include "content/CloudServices.h"
#include "live/models/LiveEngine.h"
#include "live/models/LiveModelWrapper.h"
#include "live/models/MainTimers.h"
#include "platform/cloud/RemoteConfig.h"

namespace livefakes {

using media::MediaTime;

// A recording that keeps what it is given instead of writing a movie.
class FakeRecording : public compositing::Recording {
 public:
  explicit FakeRecording(const compositing::RecordSettings& settings) : Recording(settings) {}
  // A start while running changes nothing. A fresh start zeroes numberOfFrames but leaves frames
  // and buffers alone, so frameCount() runs on across several recordings.
  void startRecording() override {
    if (started) return;
    started = true;
    startTime.reset();
    numberOfFrames = 0;
  }
  bool appendPixelBuffer(const graphics::PixelBufferRef& buffer, const MediaTime& time) override {
    if (!started) return false;
    // The first buffer offered fixes the start time even when `ready` is false and the buffer
    // itself is refused.
    if (!startTime) startTime = time;
    if (!ready) return false;
    ++numberOfFrames;
    std::lock_guard lock(mutex);
    frames.push_back(time);
    buffers.push_back(buffer);
    return true;
  }
  void stopRecording(StopCompletion completion) override {
    // Without a running recording the completion is not called, so a second stop gets no answer.
    if (!started) return;
    started = false;
    startTime.reset();
    if (completion) completion(std::nullopt);  // at once, as a fake may
  }
  std::size_t frameCount() const {
    std::lock_guard lock(mutex);
    return frames.size();
  }
  bool ready = true;
  mutable std::mutex mutex;
  std::vector<MediaTime> frames;
  std::vector<graphics::PixelBufferRef> buffers;
  std::vector<MediaTime> sound;
};

// A BGRA buffer of one grey level.
inline graphics::PixelBufferRef filledBuffer(int width, int height, std::uint8_t level) {
  auto buffer = graphics::PixelBuffer::create(width, height, graphics::kPixelFormat32BGRA);
  // Equal blue, green and red give the grey; alpha stays 255 so the picture is opaque whatever the
  // level.
  buffer->mat().setTo(cv::Scalar(level, level, level, 255));
  return buffer;
}

// A model wrapper whose detection and generation take `delaySeconds` each. Key points are 24
// floats of the frame's first pixel value (so a frame can be recognised by its pose); every
// detected frame is kept (detectedFrames), the sync's first.
class FakeModel : public live::LiveModelWrapper {
 public:
  std::atomic<double> delaySeconds{0};
  std::atomic<bool> detectionFails{false};
  std::optional<face::Pose> detectedPose;  // of every frame (empty: poseOf the frame); set first

  void setupSourceImage(const graphics::Image&) override {
    record("setupSourceImage", nullptr);
    sourceReady = true;
  }
  bool finishedSetupSourceImage() const override { return sourceReady; }
  graphics::PixelBufferRef sourcePicture() const override { return sourcePictureValue; }
  graphics::PixelBufferRef sourcePictureValue;  // empty: none
  void setFinishedSetupInitialImage(bool finished) override {
    record(finished ? "setFinishedSetupInitialImage true" : "setFinishedSetupInitialImage false",
           nullptr);
    initialReady = finished;
  }
  // The call is logged and the delay taken before the outcome is chosen, so a failing detection
  // costs as much time as a good one. Failure wins over detectedPose, which wins over the frame's
  // own pose.
  std::optional<face::Pose> detectKeypoints(const graphics::PixelBufferRef& frame) override {
    record("detectKeypoints", frame);
    pause();
    if (detectionFails) return std::nullopt;
    if (detectedPose) return *detectedPose;
    return poseOf(frame);
  }
  // Hands the pose back unchanged; an empty pose also clears initialReady, which stops generation.
  std::optional<face::Pose> setInitialKeypoints(std::optional<face::Pose> pose) override {
    record("setInitialKeypoints", nullptr);
    initialReady = pose.has_value();
    return pose;
  }
  void setLastCorrectDriving(const face::Pose& pose) override {
    // record() locks the same non-recursive mutex, so it has to finish before the lock below is
    // taken.
    record("setLastCorrectDriving", nullptr);
    std::lock_guard lock(mutex);
    driving.push_back(pose);
    hasDriving = true;
  }
  std::optional<face::GeneratedFrame> generateFromLastCorrectKeypoints(bool) override {
    record("generateFromLastCorrectKeypoints", nullptr);
    pause();
    // All three flags are needed. A call that yields nothing has still been logged and delayed,
    // but adds nothing to `generated`.
    if (!sourceReady || !initialReady || !hasDriving) return std::nullopt;
    auto frame = filledBuffer(256, 256, 200);
    std::lock_guard lock(mutex);
    generated.push_back(frame);
    return face::GeneratedFrame{frame, nullptr};
  }

  static face::Pose poseOf(const graphics::PixelBufferRef& frame, float shift = 0) {
    // Reads the first byte, blue in BGRA: 51 becomes 51 / 255 = 0.2, plus the shift. Without a
    // frame the value is 0 and the shift is ignored.
    float value = frame ? float(frame->mat().at<cv::Vec4b>(0, 0)[0]) / 255.0f + shift : 0;
    return face::Pose{array({1, 12, 2, 1}, value), array({1, 12, 2, 2}, 1)};
  }
  static ml::MultiArrayRef array(std::vector<std::int64_t> shape, float value) {
    auto made = ml::MultiArray::create(shape, ml::MultiArrayDataType::float32);
    std::fill((*made)->floats(), (*made)->floats() + (*made)->count(), value);
    return *made;
  }

  // Returns a copy made under the lock, so a test can walk it while workers go on logging.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex);
    return calls_;
  }
  std::size_t count(const std::string& call) const {
    std::lock_guard lock(mutex);
    return std::size_t(std::count(calls_.begin(), calls_.end(), call));
  }
  std::vector<graphics::PixelBufferRef> detectedFrames() const {
    std::lock_guard lock(mutex);
    return drivingInputs_;
  }

  // Set by the calls above, and open to tests too: clearing sourceReady makes generation return
  // nothing.
  std::atomic<bool> sourceReady{false}, initialReady{false}, hasDriving{false};
  mutable std::mutex mutex;
  std::vector<graphics::PixelBufferRef> generated;
  std::vector<face::Pose> driving;  // as set for generation

 private:
  void record(const std::string& call, const graphics::PixelBufferRef& frame) {
    std::lock_guard lock(mutex);
    calls_.push_back(call);
    if (call == "detectKeypoints") drivingInputs_.push_back(frame);
  }
  // Sleeps on the calling thread without holding the mutex, so the logs stay readable during a
  // slow detection.
  void pause() const {
    double delay = delaySeconds.load();
    if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
  }
  std::vector<std::string> calls_;
  std::vector<graphics::PixelBufferRef> drivingInputs_;
};

// Main-queue timers on a clock the test moves; work runs on the calling (main) thread.
class FakeTimers : public live::MainTimers {
 public:
  void after(dispatch::Seconds delay, dispatch::Work work) override {
    // Interval 0 marks work that runs once. Its alive flag is shared with nobody, so it cannot be
    // cancelled.
    items_.push_back({now + delay.count(), 0, std::move(work), std::make_shared<bool>(true)});
  }
  // Cancelling only clears the shared flag; the item stays in the list and advance() passes over
  // it.
  Cancel repeating(dispatch::Seconds interval, dispatch::Seconds, dispatch::Work work) override {
    auto alive = std::make_shared<bool>(true);
    items_.push_back({now + interval.count(), interval.count(), std::move(work), alive});
    ++repeatingMade;
    return [alive] { *alive = false; };
  }
  // Moves the clock, running what falls due in time order.
  void advance(double seconds) {
    const double end = now + seconds;
    for (;;) {
      auto next = items_.end();
      // Finds the earliest live item; on a tie the one nearer the front wins. The 1e-9 lets a time
      // such as 0.1 + 0.2, slightly above 0.3 in floating point, still count as due at 0.3.
      for (auto it = items_.begin(); it != items_.end(); ++it)
        if (*it->alive && it->due <= end + 1e-9 && (next == items_.end() || it->due < next->due))
          next = it;
      if (next == items_.end()) break;
      // Copied out and erased before it runs, because the work may add timers and so move the
      // vector's elements.
      Item item = *next;
      items_.erase(next);
      // The clock stands at the item's own due time while it runs, so delays it asks for count
      // from there. With an interval of 1, advance(2.5) runs work at 1 and 2 and leaves the next
      // at 3.
      now = item.due;
      // Queued again before the work runs, sharing the alive flag, so work that cancels its own
      // timer also stops this next turn.
      if (item.interval > 0)
        items_.push_back({now + item.interval, item.interval, item.work, item.alive});
      item.work();
    }
    now = end;
  }
  double now = 0;
  int repeatingMade = 0;

 private:
  struct Item {
    double due;
    double interval;
    dispatch::Work work;
    std::shared_ptr<bool> alive;
  };
  std::vector<Item> items_;
};

// The bundled remote-configuration defaults; remembers every key asked and whether it had a
// value.
class BundledConfig : public face::ConfigNumbers {
 public:
  // Built in a chain: defaults go into remote_, the adapter wraps it and numbers_ reads through
  // the adapter. The members are declared in that order, so they are destroyed in reverse.
  BundledConfig()
      : remote_(std::make_shared<cloud::RemoteConfig>("file:///nonexistent",
                                                      std::make_shared<net::Client>())) {
    if (auto plist = content::resourceURL("RemoteConfigDefaults", "plist"))
      remote_->setDefaultsFromPropertyList(*plist);
    adapter_ = std::make_unique<content::RemoteConfigAdapter>(remote_);
    numbers_ = std::make_unique<live::RemoteConfigNumbers>(*adapter_);
  }
  std::optional<double> doubleValue(const std::string& key) const override {
    std::lock_guard lock(mutex_);
    // An overridden key returns here and is not entered in `asked`, which holds only keys looked
    // up in the configuration.
    if (auto it = overrides.find(key); it != overrides.end()) return it->second;
    auto value = numbers_->doubleValue(key);
    asked[key] = value.has_value();
    return value;
  }
  std::map<std::string, double> overrides;
  mutable std::map<std::string, bool> asked;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<cloud::RemoteConfig> remote_;
  std::unique_ptr<content::RemoteConfigAdapter> adapter_;
  std::unique_ptr<live::RemoteConfigNumbers> numbers_;
};

}  // namespace livefakes
