#pragma once
// Live mode's camera and microphone: hands every sample buffer, unchanged, to one client on the
// output's own serial queue ("VideoDataOutput" for pictures, "AudioDataOutput" for sound) and
// publishes the camera format's pixel size. Late pictures are discarded the way a capture
// output does: one picture waits while the client is busy, a newer one replaces it, and the
// replaced one is reported as dropped. A slow client sees fewer pictures, never older ones.
//
// Where the platform would only stop delivering, the source also publishes why
// (`captureFailure`), so that the screen can say so instead of showing a black view: a camera
// that cannot be had, and one that stops while running (it says it ended, or it has delivered no
// picture for kSilenceSeconds).

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/graphics/Geometry.h"
#include "platform/media/CaptureDevice.h"
#include "platform/reactive/Reactive.h"

namespace live {

// The client of a capture source. Called on the source's queues, synchronously.
class AVCaptureOutputDelegate {
 public:
  virtual ~AVCaptureOutputDelegate() = default;
  virtual void captureOutputAudioWithDidOutput(const media::SampleBufferRef& sampleBuffer) = 0;
  virtual void captureOutputVideoWithDidOutput(const media::SampleBufferRef& sampleBuffer) = 0;
  // Optional: a client that does not answer it gets no drop notices.
  virtual bool respondsToCaptureOutputVideoWithDidDrop() const { return false; }
  virtual void captureOutputVideoWithDidDrop(const media::SampleBufferRef&) {}
};

// The zoom of a camera: the format's upscale threshold over the divisor, kept inside the
// camera's available range.
double captureZoomFactor(double upscaleThreshold, double minAvailable, double maxAvailable,
                         double divisor = 4.8);

class CaptureBufferSource : public std::enable_shared_from_this<CaptureBufferSource> {
 public:
  // `cameras` finds the camera at a position (media::chosenCameraLookup in the program).
  static std::shared_ptr<CaptureBufferSource> make(media::CameraLookup cameras);
  ~CaptureBufferSource();
  CaptureBufferSource(const CaptureBufferSource&) = delete;
  CaptureBufferSource& operator=(const CaptureBufferSource&) = delete;

  // The camera format's dimensions as the format states them (640 x 480 for the portrait
  // 480 x 640 frames); zero until configured.
  reactive::Published<graphics::Size> bufferSize{graphics::Size{}};
  // Why capture cannot deliver (no camera, the camera cannot be opened, or no microphone, in
  // which case pictures still flow); nothing while all is well or before configuration.
  reactive::Published<std::optional<media::CaptureFailure>> captureFailure{std::nullopt};

  const double defaultVideoZoomFactorUpscaleThreshold = 4.8;

  // Once per source: takes the camera at the position, zooms it and publishes its size and the
  // outcome. Returns nothing and throws nothing.
  void configureSession(media::CameraPosition position);
  bool isConfigured() const;

  // Setting true while false starts capture, false while true stops it; setting the value it
  // already has does nothing. Synchronous, on the caller's thread (never a delegate call).
  bool running() const;
  void setRunning(bool running);

  // After the camera stopped by itself: starts it again (while running; the failure clears).
  void restart();
  // Pictures may pause this long before a running camera counts as stopped.
  static constexpr double kSilenceSeconds = 3;
  void setSilenceSeconds(double seconds);  // tests; 0: pictures may pause for ever

  // The client, held weakly.
  void setDelegate(std::weak_ptr<AVCaptureOutputDelegate> delegate);
  // A second receiver of every delivered picture, called on "VideoDataOutput" after the client
  // (the screen's own-camera preview). Empty: none.
  void setPreviewSink(std::function<void(const media::SampleBufferRef&)> sink);

  const dispatch::DispatchQueue& videoDataOutputQueue() const { return videoDataOutputQueue_; }
  const dispatch::DispatchQueue& audioDataOutputQueue() const { return audioDataOutputQueue_; }
  // The camera in use (tests and tools); nullptr before configuration or without a camera.
  std::shared_ptr<media::CaptureDevice> device() const;

 private:
  explicit CaptureBufferSource(media::CameraLookup cameras);
  void startDevice(const std::shared_ptr<media::CaptureDevice>& device);
  void receiveVideo(media::SampleBufferRef buffer);
  void receiveAudio(media::SampleBufferRef buffer);
  void drainVideo();
  void cameraStopped(std::uint64_t start);
  void watchForSilence(std::uint64_t start);

  media::CameraLookup cameras_;
  dispatch::DispatchQueue videoDataOutputQueue_;
  dispatch::DispatchQueue audioDataOutputQueue_;
  dispatch::DispatchQueue metaDataOutputQueue_;

  mutable std::mutex mutex_;
  std::shared_ptr<media::CaptureDevice> device_;
  bool configured_ = false;
  bool running_ = false;
  std::weak_ptr<AVCaptureOutputDelegate> delegate_;
  std::function<void(const media::SampleBufferRef&)> previewSink_;
  // The depth-1 mailbox of pictures and the pictures it replaced, not yet reported.
  media::SampleBufferRef waiting_;
  std::deque<media::SampleBufferRef> dropped_;
  bool drainScheduled_ = false;
  // Each start of the device counts: what an earlier one reports is old news.
  std::uint64_t starts_ = 0;
  std::chrono::steady_clock::time_point lastPicture_;
  double silenceSeconds_ = kSilenceSeconds;
};

}  // namespace live
