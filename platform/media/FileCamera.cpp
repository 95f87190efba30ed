#include "platform/media/FileCamera.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>

#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "platform/media/FFmpegSupport.h"

namespace media {

namespace {

constexpr std::int32_t kClockScale = 1000000000;

MediaTime clockAt(std::chrono::steady_clock::time_point when) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  return MediaTime::make(ns, kClockScale);
}

std::chrono::steady_clock::duration durationOf(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::max(0.0, seconds)));
}

}  // namespace

MediaTime captureClockNow() {
  return clockAt(std::chrono::steady_clock::now());
}

std::string captureFailureName(CaptureFailure failure) {
  switch (failure) {
    case CaptureFailure::noCamera:
      return "no camera";
    case CaptureFailure::cannotOpenCamera:
      return "cannot open the camera";
    case CaptureFailure::noMicrophone:
      return "no microphone";
    case CaptureFailure::cameraStopped:
      return "the camera stopped";
  }
  return "unknown";
}

graphics::PixelBufferRef fillAndMirror(const graphics::PixelBufferRef& picture, int width,
                                       int height) {
  if (!picture || picture->pixelFormat() != graphics::kPixelFormat32BGRA || width < 1 || height < 1)
    return nullptr;
  int sourceWidth = picture->width(), sourceHeight = picture->height();
  double scale = std::max(double(width) / sourceWidth, double(height) / sourceHeight);
  int coverWidth = std::max(width, int(std::ceil(sourceWidth * scale - 1e-9)));
  int coverHeight = std::max(height, int(std::ceil(sourceHeight * scale - 1e-9)));

  auto cover = graphics::PixelBuffer::create(coverWidth, coverHeight, graphics::kPixelFormat32BGRA);
  auto out = graphics::PixelBuffer::create(width, height, graphics::kPixelFormat32BGRA);
  if (!cover || !out) return nullptr;
  SwsContext* scaler =
      sws_getContext(sourceWidth, sourceHeight, AV_PIX_FMT_BGRA, coverWidth, coverHeight,
                     AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!scaler) return nullptr;
  picture->lockBaseAddress(graphics::LockFlags::readOnly);
  const std::uint8_t* sourcePlanes[4] = {picture->baseAddress(), nullptr, nullptr, nullptr};
  int sourceStrides[4] = {int(picture->bytesPerRow()), 0, 0, 0};
  std::uint8_t* coverPlanes[4] = {cover->baseAddress(), nullptr, nullptr, nullptr};
  int coverStrides[4] = {int(cover->bytesPerRow()), 0, 0, 0};
  sws_scale(scaler, sourcePlanes, sourceStrides, 0, sourceHeight, coverPlanes, coverStrides);
  picture->unlockBaseAddress(graphics::LockFlags::readOnly);
  sws_freeContext(scaler);

  int left = (coverWidth - width) / 2, top = (coverHeight - height) / 2;
  for (int y = 0; y < height; ++y) {
    const auto* from = reinterpret_cast<const std::uint32_t*>(cover->row(top + y)) + left;
    auto* to = reinterpret_cast<std::uint32_t*>(out->row(y));
    for (int x = 0; x < width; ++x) to[x] = from[width - 1 - x];
  }
  return out;
}

struct FileCamera::Playback {
  AssetReaderRef reader;
  AssetReaderTrackOutputRef video;
  AssetReaderTrackOutputRef audio;  // null without sound
  double frameDuration = 1.0 / 30;
};

FileCamera::FileCamera(std::filesystem::path movie, FileCameraOptions options)
    : movie_(std::move(movie)), options_(std::move(options)) {}

FileCamera::~FileCamera() {
  stop();
}

bool FileCamera::hasMicrophone() const {
  return options_.withMicrophone;
}

std::optional<CaptureFailure> FileCamera::open() {
  std::error_code error;
  if (!std::filesystem::is_regular_file(movie_, error)) return CaptureFailure::noCamera;
  auto asset = Asset::make(movie_);
  auto videoTracks = asset->tracksWithMediaType(MediaType::video);
  if (videoTracks.empty() || !AssetReader::make(asset)) return CaptureFailure::cannotOpenCamera;
  return std::nullopt;
}

CaptureFormat FileCamera::activeFormat() const {
  CaptureFormat format;
  format.width = FileCameraOptions::kHeight;
  format.height = FileCameraOptions::kWidth;
  return format;
}

std::shared_ptr<FileCamera::Playback> FileCamera::openPlayback(
    std::optional<CaptureFailure>& failure) const {
  std::error_code error;
  if (!std::filesystem::is_regular_file(movie_, error)) {
    failure = CaptureFailure::noCamera;
    return nullptr;
  }
  failure = CaptureFailure::cannotOpenCamera;
  auto asset = Asset::make(movie_);
  auto videoTracks = asset->tracksWithMediaType(MediaType::video);
  if (videoTracks.empty()) return nullptr;
  auto reader = AssetReader::make(asset);
  if (!reader) return nullptr;

  auto playback = std::make_shared<Playback>();
  playback->reader = reader.value();
  playback->video = AssetReaderTrackOutput::make(videoTracks.front(),
                                                 VideoDecodeSettings{graphics::kPixelFormat32BGRA});
  playback->reader->addOutput(playback->video);
  if (videoTracks.front()->nominalFrameRate() > 0)
    playback->frameDuration = 1.0 / videoTracks.front()->nominalFrameRate();
  auto audioTracks = asset->tracksWithMediaType(MediaType::audio);
  if (options_.withMicrophone && !audioTracks.empty()) {
    playback->audio = AssetReaderTrackOutput::make(
        audioTracks.front(),
        AudioDecodeSettings{FileCameraOptions::kSampleRate, FileCameraOptions::kChannels});
    playback->reader->addOutput(playback->audio);
  }
  if (!playback->reader->startReading()) return nullptr;
  failure.reset();
  return playback;
}

std::optional<CaptureFailure> FileCamera::start(CaptureHandlers handlers) {
  if (running_.load()) return std::nullopt;
  if (thread_.joinable()) thread_.join();  // a playback that ran to its end
  std::optional<CaptureFailure> failure;
  auto playback = openPlayback(failure);
  if (!playback) return failure;

  {
    std::lock_guard lock(mutex_);
    stopRequested_ = false;
  }
  frames_ = 0;
  audioBuffers_ = 0;
  finished_ = false;
  running_ = true;
  thread_ = std::thread([this, playback, handlers = std::move(handlers)] {
    run(playback, handlers);
    running_ = false;
  });
  return std::nullopt;
}

void FileCamera::stop() {
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  running_ = false;
}

bool FileCamera::waitUntil(std::chrono::steady_clock::time_point when) {
  std::unique_lock lock(mutex_);
  wake_.wait_until(lock, when, [&] { return stopRequested_; });
  return !stopRequested_;
}

void FileCamera::run(std::shared_ptr<Playback> playback, CaptureHandlers handlers) {
  using Clock = std::chrono::steady_clock;
  const auto startedAt = Clock::now();
  const MediaTime origin = clockAt(startedAt);
  const bool simulated = options_.pacing == FileCameraOptions::Pacing::simulatedRate;
  const bool paced = options_.pacing != FileCameraOptions::Pacing::afterHandler;
  const double frameDuration =
      simulated && options_.frameRate > 0 ? 1.0 / options_.frameRate : playback->frameDuration;

  auto stamp = [&](double movieSeconds) {
    return origin + MediaTime::make(std::llround(movieSeconds * kClockScale), kClockScale);
  };
  auto stopping = [&] {
    std::lock_guard lock(mutex_);
    return stopRequested_;
  };
  auto holdForBusyClient = [&] {
    double busy = busySeconds_.load();
    if (busy > 0) waitUntil(Clock::now() + durationOf(busy));
  };

  // Each pass plays the movie once; a pass after the first starts where the one before ended,
  // so that the time stamps go on as a camera's do.
  double passStart = 0;  // movie seconds of the pass's first picture
  int pictureNumber = 0;
  while (playback) {
    // The next picture and the sound not yet handed out.
    SampleBufferRef nextPicture = playback->video->copyNextSampleBuffer();
    const double firstPictureTime = nextPicture ? nextPicture->presentationTime.seconds() : 0;
    double passEnd = passStart;
    std::deque<float> sound;
    bool soundEnded = playback->audio == nullptr;
    long long soundFramesOut = 0;
    double soundStart = 0;
    bool soundStarted = false;

    auto pullSound = [&] {
      while (!soundEnded && sound.size() < std::size_t(FileCameraOptions::kAudioFrames) *
                                               FileCameraOptions::kChannels) {
        auto buffer = playback->audio->copyNextSampleBuffer();
        if (!buffer) {
          soundEnded = true;
          break;
        }
        if (!soundStarted) {
          soundStart = std::max(0.0, buffer->presentationTime.seconds() - firstPictureTime);
          soundStarted = true;
        }
        sound.insert(sound.end(), buffer->pcm.begin(), buffer->pcm.end());
      }
    };

    while (!stopping()) {
      pullSound();
      bool haveSound = !sound.empty();
      if (!nextPicture && !haveSound) break;
      double pictureTime =
          simulated
              ? pictureNumber * frameDuration
              : passStart +
                    (nextPicture ? nextPicture->presentationTime.seconds() - firstPictureTime : 0);
      double soundTime =
          passStart + soundStart + double(soundFramesOut) / FileCameraOptions::kSampleRate;
      bool soundFirst = haveSound && (!nextPicture || soundTime < pictureTime);

      if (soundFirst) {
        std::size_t frames = std::min<std::size_t>(FileCameraOptions::kAudioFrames,
                                                   sound.size() / FileCameraOptions::kChannels);
        std::vector<float> pcm(sound.begin(),
                               sound.begin() + long(frames * FileCameraOptions::kChannels));
        sound.erase(sound.begin(), sound.begin() + long(frames * FileCameraOptions::kChannels));
        if (paced && !waitUntil(startedAt + durationOf(soundTime))) break;
        if (handlers.audio) {
          handlers.audio(SampleBuffer::makeWithPCM(std::move(pcm), FileCameraOptions::kChannels,
                                                   FileCameraOptions::kSampleRate,
                                                   stamp(soundTime)));
          ++audioBuffers_;
        }
        soundFramesOut += long(frames);
        passEnd = std::max(passEnd, soundTime + double(frames) / FileCameraOptions::kSampleRate);
        continue;
      }

      double arrival = pictureTime;
      if (simulated && options_.lateFrames.count(pictureNumber)) arrival += options_.lateBySeconds;
      auto frame = fillAndMirror(nextPicture->imageBuffer, FileCameraOptions::kWidth,
                                 FileCameraOptions::kHeight);
      if (paced && !waitUntil(startedAt + durationOf(arrival))) break;
      if (frame && handlers.video) {
        handlers.video(SampleBuffer::makeWithPixelBuffer(
            frame, stamp(pictureTime),
            MediaTime::make(std::llround(frameDuration * kClockScale), kClockScale)));
        ++frames_;
        holdForBusyClient();
      }
      ++pictureNumber;
      passEnd = std::max(passEnd, pictureTime + frameDuration);
      nextPicture = playback->video->copyNextSampleBuffer();
    }
    playback->reader->cancelReading();
    if (stopping() || !options_.loops) break;
    std::optional<CaptureFailure> failure;
    playback = passEnd > passStart ? openPlayback(failure) : nullptr;
    passStart = passEnd;
  }
  if (stopping()) return;
  finished_ = true;
  if (handlers.ended) handlers.ended();
}

}  // namespace media
