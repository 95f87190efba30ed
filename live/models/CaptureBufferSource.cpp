/*
 * Takes buffers from the camera's callbacks and hands them to the client on serial queues.
 * Pictures pass through a one-place mailbox that receiveVideo fills and drainVideo empties, while
 * sound buffers are queued one by one. configureSession and setRunning may come in either order:
 * the later one finds both the camera and the running flag and starts the device. Each start takes
 * a new number from starts_, by which end reports and silence checks of earlier starts are
 * ignored. mutex_ guards the shared state and is released before the device, the client or the
 * preview is called.
 */
#include "live/models/CaptureBufferSource.h"

#include <algorithm>

#include "foundation/Print.h"

namespace live {

double captureZoomFactor(double upscaleThreshold, double minAvailable, double maxAvailable,
                         double divisor) {
  // With the default divisor 4.8, a threshold of 2.4 gives 0.5, which a minimum of 1 raises to 1.
  double t = upscaleThreshold / divisor;
  return std::min(maxAvailable, std::max(minAvailable, t));
}

std::shared_ptr<CaptureBufferSource> CaptureBufferSource::make(media::CameraLookup cameras) {
  // The constructor is private, so std::make_shared cannot reach it. Shared ownership is required,
  // because the callbacks rely on weak_from_this.
  return std::shared_ptr<CaptureBufferSource>(new CaptureBufferSource(std::move(cameras)));
}

CaptureBufferSource::CaptureBufferSource(media::CameraLookup cameras)
    : cameras_(std::move(cameras)),
      videoDataOutputQueue_("VideoDataOutput", dispatch::DispatchQueue::Kind::serial,
                            dispatch::QualityOfService::userInitiated),
      audioDataOutputQueue_("AudioDataOutput", dispatch::DispatchQueue::Kind::serial,
                            dispatch::QualityOfService::userInitiated),
      metaDataOutputQueue_("MetaDataOutput", dispatch::DispatchQueue::Kind::serial,
                           dispatch::QualityOfService::userInitiated) {}

CaptureBufferSource::~CaptureBufferSource() {
  std::shared_ptr<media::CaptureDevice> device;
  {
    std::lock_guard lock(mutex_);
    if (running_) device = device_;
    running_ = false;
  }
  // The handlers hold weak pointers, which no longer lock at this point, so a buffer arriving
  // during the stop is ignored.
  if (device) device->stop();
}

void CaptureBufferSource::configureSession(media::CameraPosition position) {
  {
    std::lock_guard lock(mutex_);
    if (configured_) return;
    // Set before the camera is looked for, so a failed attempt also counts as configured and later
    // calls do not retry it.
    configured_ = true;
  }
  auto camera = cameras_ ? cameras_(position) : nullptr;
  if (!camera) {
    captureFailure = media::CaptureFailure::noCamera;
    return;
  }
  if (auto failure = camera->open()) {
    captureFailure = *failure;
    return;
  }
  media::CaptureFormat format = camera->activeFormat();
  double zoom =
      captureZoomFactor(format.videoZoomFactorUpscaleThreshold, format.minAvailableVideoZoomFactor,
                        format.maxAvailableVideoZoomFactor, defaultVideoZoomFactorUpscaleThreshold);
  // The size is published only when the zoom could be set. Otherwise it stays as it was, and the
  // camera is still put to use below.
  if (camera->setVideoZoomFactor(zoom)) {
    bufferSize = graphics::Size{double(format.width), double(format.height)};
  } else {
    foundation::printLine("CaptureBufferSource: could not lock the camera for configuration");
  }
  bool alreadyRunning = false;
  {
    std::lock_guard lock(mutex_);
    // Storing the camera and reading running_ under one lock means that a concurrent
    // setRunning(true) either sees the device and starts it, or has set the flag that is read
    // here.
    device_ = camera;
    alreadyRunning = running_;
  }
  if (!camera->hasMicrophone()) captureFailure = media::CaptureFailure::noMicrophone;
  // A session that was already running delivers from the moment it has its camera (access is
  // often granted while the screen shows).
  if (alreadyRunning) startDevice(camera);
}

bool CaptureBufferSource::isConfigured() const {
  std::lock_guard lock(mutex_);
  return configured_;
}

bool CaptureBufferSource::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void CaptureBufferSource::setRunning(bool running) {
  std::shared_ptr<media::CaptureDevice> device;
  {
    std::lock_guard lock(mutex_);
    if (running_ == running) return;
    running_ = running;
    device = device_;
  }
  // Without a camera only the flag is kept, and configureSession acts on it later.
  if (!device) return;
  if (!running) {
    device->stop();
    return;
  }
  startDevice(device);
}

void CaptureBufferSource::startDevice(const std::shared_ptr<media::CaptureDevice>& device) {
  std::weak_ptr<CaptureBufferSource> weak = weak_from_this();
  std::uint64_t start = 0;
  {
    std::lock_guard lock(mutex_);
    // Both are set before the device starts, since its callbacks may come at once. Counting the
    // silence from now gives the camera the whole allowed pause to deliver its first picture.
    start = ++starts_;
    lastPicture_ = std::chrono::steady_clock::now();
  }
  media::CaptureHandlers handlers;
  // Weak, so that handlers kept by the device do not in turn keep alive the source that owns the
  // device.
  handlers.video = [weak](media::SampleBufferRef buffer) {
    if (auto self = weak.lock()) self->receiveVideo(std::move(buffer));
  };
  handlers.audio = [weak](media::SampleBufferRef buffer) {
    if (auto self = weak.lock()) self->receiveAudio(std::move(buffer));
  };
  handlers.ended = [weak, start] {
    if (auto self = weak.lock()) self->cameraStopped(start);
  };
  if (auto failure = device->start(std::move(handlers))) {
    // running_ stays true after a failed start, so restart() can try again.
    captureFailure = *failure;
    return;
  }
  // Only the stopped state is cleared; a missing microphone is still missing after a successful
  // start.
  if (captureFailure.get() == media::CaptureFailure::cameraStopped) captureFailure = std::nullopt;
  watchForSilence(start);
}

void CaptureBufferSource::restart() {
  std::shared_ptr<media::CaptureDevice> device;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    device = device_;
  }
  if (!device) return;
  device->stop();
  startDevice(device);
}

void CaptureBufferSource::setSilenceSeconds(double seconds) {
  std::lock_guard lock(mutex_);
  silenceSeconds_ = seconds;
}

void CaptureBufferSource::cameraStopped(std::uint64_t start) {
  {
    std::lock_guard lock(mutex_);
    // setRunning(false) clears running_ before it stops the device, so an end reported because of
    // that stop is not published as a failure.
    if (!running_ || start != starts_) return;
  }
  // The device's end report and the silence watch can both get here for one start; the second does
  // not publish again.
  if (captureFailure.get() != media::CaptureFailure::cameraStopped)
    captureFailure = media::CaptureFailure::cameraStopped;
}

void CaptureBufferSource::watchForSilence(std::uint64_t start) {
  double wait = 0;
  {
    std::lock_guard lock(mutex_);
    // A limit of 0 ends the watch for this start, and raising it later takes effect only with the
    // next start.
    if (!running_ || start != starts_ || !(silenceSeconds_ > 0)) return;
    const double quiet =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - lastPicture_).count();
    // The watch sleeps for just the time left instead of being reset by each picture: with a limit
    // of 3 and the last picture 1 second ago, it looks again in 2 seconds.
    if (quiet < silenceSeconds_) wait = silenceSeconds_ - quiet;
  }
  if (wait <= 0) {
    cameraStopped(start);  // the watch ends here; a restart begins a new one
    return;
  }
  std::weak_ptr<CaptureBufferSource> weak = weak_from_this();
  videoDataOutputQueue_.asyncAfter(dispatch::Seconds(wait), [weak, start] {
    if (auto self = weak.lock()) self->watchForSilence(start);
  });
}

void CaptureBufferSource::setDelegate(std::weak_ptr<AVCaptureOutputDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void CaptureBufferSource::setPreviewSink(std::function<void(const media::SampleBufferRef&)> sink) {
  std::lock_guard lock(mutex_);
  previewSink_ = std::move(sink);
}

std::shared_ptr<media::CaptureDevice> CaptureBufferSource::device() const {
  std::lock_guard lock(mutex_);
  return device_;
}

void CaptureBufferSource::receiveVideo(media::SampleBufferRef buffer) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    // Taken on arrival, not on delivery, so a slow client is not mistaken for a silent camera.
    lastPicture_ = std::chrono::steady_clock::now();
    if (waiting_) dropped_.push_back(std::move(waiting_));
    waiting_ = std::move(buffer);
    // Only the picture that finds no drain pending schedules one; the running loop picks up the
    // others.
    schedule = !std::exchange(drainScheduled_, true);
  }
  if (!schedule) return;
  std::weak_ptr<CaptureBufferSource> weak = weak_from_this();
  videoDataOutputQueue_.async([weak] {
    if (auto self = weak.lock()) self->drainVideo();
  });
}

// If A, B and C arrive while the client is busy, the next pass reports A and B as dropped and then
// delivers C.
void CaptureBufferSource::drainVideo() {
  for (;;) {
    media::SampleBufferRef frame;
    std::deque<media::SampleBufferRef> dropped;
    std::shared_ptr<AVCaptureOutputDelegate> delegate;
    std::function<void(const media::SampleBufferRef&)> preview;
    {
      std::lock_guard lock(mutex_);
      frame = std::move(waiting_);
      waiting_.reset();
      dropped.swap(dropped_);
      if (!frame && dropped.empty()) {
        // Cleared under the same lock that found the mailbox empty, so a picture arriving just
        // afterwards schedules a new drain and is not stranded.
        drainScheduled_ = false;
        return;
      }
      // The client and the sink are copied for this pass, so either may be replaced from within a
      // callback without a deadlock; the change applies from the next pass.
      delegate = delegate_.lock();
      preview = previewSink_;
    }
    if (delegate && delegate->respondsToCaptureOutputVideoWithDidDrop()) {
      for (const auto& late : dropped) delegate->captureOutputVideoWithDidDrop(late);
    }
    if (!frame) continue;
    if (delegate) delegate->captureOutputVideoWithDidOutput(frame);
    if (preview) preview(frame);
  }
}

void CaptureBufferSource::receiveAudio(media::SampleBufferRef buffer) {
  std::weak_ptr<CaptureBufferSource> weak = weak_from_this();
  audioDataOutputQueue_.async([weak, buffer = std::move(buffer)] {
    auto self = weak.lock();
    if (!self) return;
    std::shared_ptr<AVCaptureOutputDelegate> delegate;
    {
      std::lock_guard lock(self->mutex_);
      // Looked up at delivery, so sound already queued goes to the client set by then, or nowhere
      // if it is gone.
      delegate = self->delegate_.lock();
    }
    if (delegate) delegate->captureOutputAudioWithDidOutput(buffer);
  });
}

}  // namespace live
