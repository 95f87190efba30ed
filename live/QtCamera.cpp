/*
 * Runs a camera and the default microphone through Qt and passes pictures and sound on as sample
 * buffers. Frames go from the video sink through cameraFrameFromImage() to the video handler;
 * microphone bytes are turned into floats, resampled and cut by SoundChunker, then stamped and
 * given to the audio handler. start() builds the Qt objects and stop() tears them down, so a
 * device can be started again afterwards. mutex_ guards the handlers, since a frame may arrive on
 * another thread than the one that starts and stops.
 */
#include "live/QtCamera.h"

#include <QAudioSource>
#include <QCamera>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoSink>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "live/CameraShortcuts.h"
#include "platform/media/FileCamera.h"

namespace live {

namespace {

constexpr int kRate = media::FileCameraOptions::kSampleRate;
constexpr int kFrames = media::FileCameraOptions::kAudioFrames;

// The camera format nearest to 640 x 480.
QCameraFormat nearestVgaFormat(const QCameraDevice& device) {
  // Distance is the width and height differences added: 640 x 360 scores 120 and 1280 x 720 scores
  // 880. The first of equals wins, and a camera that lists no formats gives a null format, which
  // start() then leaves unset.
  QCameraFormat best;
  long bestDistance = -1;
  for (const auto& format : device.videoFormats()) {
    long distance =
        std::abs(format.resolution().width() - 640) + std::abs(format.resolution().height() - 480);
    if (bestDistance < 0 || distance < bestDistance) bestDistance = distance, best = format;
  }
  return best;
}

class QtCaptureDevice : public media::CaptureDevice {
 public:
  explicit QtCaptureDevice(QCameraDevice device) : device_(std::move(device)) {
    format_ = nearestVgaFormat(device_);
  }
  ~QtCaptureDevice() override { stop(); }

  bool hasMicrophone() const override { return !QMediaDevices::defaultAudioInput().isNull(); }

  std::optional<media::CaptureFailure> open() override {
    QCamera probe(device_);
    if (probe.error() != QCamera::NoError) return media::CaptureFailure::cannotOpenCamera;
    return std::nullopt;
  }

  media::CaptureFormat activeFormat() const override {
    media::CaptureFormat format;
    if (!format_.isNull()) {
      // Sensors are landscape; a portrait-first format is turned to the way the platform states
      // its formats.
      int w = format_.resolution().width(), h = format_.resolution().height();
      format.width = std::max(w, h);
      format.height = std::min(w, h);
    }
    // The zoom range comes from the live camera object, so before start() and after stop() the
    // format keeps its default factors.
    if (camera_) {
      format.minAvailableVideoZoomFactor = camera_->minimumZoomFactor();
      format.maxAvailableVideoZoomFactor = camera_->maximumZoomFactor();
    }
    return format;
  }

  bool setVideoZoomFactor(double zoom) override {
    // Kept even without a camera, because start() applies it to the one it creates.
    zoom_ = zoom;
    if (camera_) camera_->setZoomFactor(float(zoom));
    return true;
  }

  std::optional<media::CaptureFailure> start(media::CaptureHandlers handlers) override {
    if (running_) return std::nullopt;
    {
      std::lock_guard lock(mutex_);
      handlers_ = std::move(handlers);
    }
    camera_ = std::make_unique<QCamera>(device_);
    if (!format_.isNull()) camera_->setCameraFormat(format_);
    camera_->setZoomFactor(float(zoom_));
    session_ = std::make_unique<QMediaCaptureSession>();
    sink_ = std::make_unique<QVideoSink>();
    session_->setCamera(camera_.get());
    session_->setVideoSink(sink_.get());
    // The direct connection runs deliverPicture() on the thread that emits the frame. With the
    // sink as context, the connection ends when stop() destroys the sink.
    QObject::connect(
        sink_.get(), &QVideoSink::videoFrameChanged, sink_.get(),
        [this](const QVideoFrame& frame) { deliverPicture(frame); }, Qt::DirectConnection);
    // An unplugged camera errs or goes inactive by itself: the client is told once.
    auto ended = [this] {
      std::function<void()> tell;
      {
        std::lock_guard lock(mutex_);
        // Taking the callback out leaves nothing for a second signal to call. It is called after
        // the lock is released, since mutex_ is not recursive and stop() locks it too.
        tell = std::exchange(handlers_.ended, nullptr);
      }
      if (tell) tell();
    };
    QObject::connect(camera_.get(), &QCamera::errorOccurred, camera_.get(),
                     [ended](QCamera::Error error, const QString&) {
                       if (error != QCamera::NoError) ended();
                     });
    QObject::connect(camera_.get(), &QCamera::activeChanged, camera_.get(),
                     [this, ended](bool active) {
                       // running_ is still false during start(), so an inactive report before its
                       // end is not taken for a lost camera.
                       if (!active && running_) ended();
                     });
    camera_->start();
    if (camera_->error() != QCamera::NoError) {
      stop();
      return media::CaptureFailure::cannotOpenCamera;
    }
    startMicrophone();
    running_ = true;
    return std::nullopt;
  }

  void stop() override {
    {
      // Clearing the handlers first waits for one in progress and keeps an inactive signal caused
      // by camera_->stop() from being reported as an ended camera. A video or audio handler must
      // not call stop(), as it would wait for its own lock.
      std::lock_guard lock(mutex_);
      handlers_ = {};
    }
    if (audio_) audio_->stop();
    if (camera_) camera_->stop();
    audio_.reset();
    audioInput_ = nullptr;
    // The session refers to the sink and the camera, so it goes before them.
    session_.reset();
    sink_.reset();
    camera_.reset();
    running_ = false;
  }

  bool isRunning() const override { return running_; }

 private:
  void deliverPicture(const QVideoFrame& frame) {
    auto pixels = cameraFrameFromImage(frame.toImage());
    if (!pixels) return;
    auto buffer = media::SampleBuffer::makeWithPixelBuffer(pixels, media::captureClockNow());
    std::lock_guard lock(mutex_);
    if (handlers_.video) handlers_.video(buffer);
  }

  void startMicrophone() {
    QAudioDevice input = QMediaDevices::defaultAudioInput();
    if (input.isNull()) return;
    QAudioFormat format;
    format.setSampleRate(kRate);
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Float);
    if (!input.isFormatSupported(format)) format = input.preferredFormat();
    chunker_ = std::make_unique<SoundChunker>(format.sampleRate(), format.channelCount());
    audioFormat_ = format;
    audio_ = std::make_unique<QAudioSource>(input, format);
    audioInput_ = audio_->start();
    if (!audioInput_) return;
    QObject::connect(audioInput_, &QIODevice::readyRead, audio_.get(), [this] { readSound(); });
  }

  void readSound() {
    if (!audioInput_) return;
    QByteArray bytes = audioInput_->readAll();
    const int bytesPerSample = audioFormat_.bytesPerSample();
    const int channels = std::max(1, audioFormat_.channelCount());
    if (bytesPerSample <= 0) return;
    const std::size_t samples = std::size_t(bytes.size()) / std::size_t(bytesPerSample);
    std::vector<float> floats(samples);
    for (std::size_t i = 0; i < samples; ++i)
      floats[i] = audioFormat_.normalizedSampleValue(bytes.constData() + i * bytesPerSample);
    auto now = media::captureClockNow();
    auto buffers = chunker_->push(floats.data(), samples / std::size_t(channels));
    // The newest sound was captured just now: earlier buffers are stamped back from it.
    for (std::size_t i = 0; i < buffers.size(); ++i) {
      // With two buffers the first is stamped 2048 frames (about 46 ms) before now and the second
      // 1024 frames (about 23 ms), each time being the start of its sound.
      auto back = media::MediaTime::make(std::int64_t(buffers.size() - i) * kFrames, kRate);
      auto buffer = media::SampleBuffer::makeWithPCM(std::move(buffers[i]), 2, kRate, now - back);
      std::lock_guard lock(mutex_);
      if (handlers_.audio) handlers_.audio(buffer);
    }
  }

  QCameraDevice device_;
  QCameraFormat format_;
  double zoom_ = 1;
  std::unique_ptr<QCamera> camera_;
  std::unique_ptr<QMediaCaptureSession> session_;
  std::unique_ptr<QVideoSink> sink_;
  std::unique_ptr<QAudioSource> audio_;
  QIODevice* audioInput_ = nullptr;
  QAudioFormat audioFormat_;
  std::unique_ptr<SoundChunker> chunker_;
  std::mutex mutex_;  // held while a handler runs, so that stop() waits for it
  media::CaptureHandlers handlers_;
  bool running_ = false;
};

}  // namespace

media::CameraLookup qtCameraLookup() {
  return [](media::CameraPosition position) -> std::shared_ptr<media::CaptureDevice> {
    auto camera = firstCamera(position == media::CameraPosition::back ? CameraPosition::back
                                                                      : CameraPosition::front);
    if (!camera) return nullptr;
    return std::make_shared<QtCaptureDevice>(*camera);
  };
}

graphics::PixelBufferRef cameraFrameFromImage(const QImage& picture) {
  if (picture.isNull()) return nullptr;
  // ARGB32 is B, G, R, A in memory on the little-endian machines this runs on.
  QImage bgra = picture.convertToFormat(QImage::Format_ARGB32);
  auto buffer =
      graphics::PixelBuffer::create(bgra.width(), bgra.height(), graphics::kPixelFormat32BGRA);
  if (!buffer) return nullptr;
  // Copied row by row because the buffer's rows may lie further apart than four bytes per pixel.
  for (int y = 0; y < bgra.height(); ++y)
    std::memcpy(buffer->row(y), bgra.constScanLine(y), std::size_t(bgra.width()) * 4);
  return media::fillAndMirror(buffer, media::FileCameraOptions::kWidth,
                              media::FileCameraOptions::kHeight);
}

// The lower bound of 1 matters: a rate of 0 would give a step of 0 and an endless loop in push().
SoundChunker::SoundChunker(int sampleRate, int channels)
    : sampleRate_(std::max(1, sampleRate)), channels_(std::max(1, channels)), last_(2, 0.0f) {}

// Walks position_ through the input in steps of sampleRate_ / kRate and interpolates between the
// two neighbouring frames. At 22050 Hz the step is 0.5: four frames yield outputs at 0, 0.5 and so
// on up to 3, and position_ stops at 3.5. Taking off the four frames leaves -0.5, so the next call
// starts halfway between last_ and its first frame. position_ therefore stays above -1, and one
// remembered frame is enough.
std::vector<std::vector<float>> SoundChunker::push(const float* samples, std::size_t frames) {
  auto stereo = [&](std::size_t frame, int channel) {
    const float* f = samples + frame * std::size_t(channels_);
    // One channel serves both sides; channels past the second are not read.
    return channels_ == 1 ? f[0] : f[channel];
  };
  const double step = double(sampleRate_) / kRate;  // input frames per output frame
  // Input frame index -1 is the last frame of the previous call.
  auto value = [&](long index, int channel) {
    return index < 0 ? last_[std::size_t(channel)] : stereo(std::size_t(index), channel);
  };
  if (!haveLast_ && frames > 0) {
    last_ = {stereo(0, 0), stereo(0, 1)};
    haveLast_ = true;
  }
  while (position_ <= double(frames) - 1) {
    long below = long(std::floor(position_));
    double t = position_ - double(below);
    if (below + 1 >= long(frames) && t > 0) break;  // needs the next call's first frame
    for (int channel = 0; channel < 2; ++channel) {
      float a = value(below, channel);
      float b = t > 0 ? value(below + 1, channel) : a;
      pending_.push_back(float(a + (b - a) * t));
    }
    position_ += step;
  }
  if (frames > 0) {
    last_ = {stereo(frames - 1, 0), stereo(frames - 1, 1)};
    position_ -= double(frames);
  }
  std::vector<std::vector<float>> buffers;
  // Two floats per frame, so 2048 for 1024 frames. From 5000 pending floats two buffers leave and
  // 904 wait for the next call.
  const std::size_t whole = std::size_t(kFrames) * 2;
  while (pending_.size() >= whole) {
    buffers.emplace_back(pending_.begin(), pending_.begin() + long(whole));
    pending_.erase(pending_.begin(), pending_.begin() + long(whole));
  }
  return buffers;
}

}  // namespace live
