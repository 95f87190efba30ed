#pragma once
// A video with sound played as camera and microphone: its pictures filled to portrait 480 x 640,
// mirrored like a front camera, as BGRA; its sound as 44.1 kHz stereo float in 1024-frame
// buffers. In real time it plays at the movie's own rate; for tests it can hand out the next
// frame as soon as the handler returns, or at a simulated rate with scripted late frames. At its
// end it plays again (the time stamps going on), or stops and says so (CaptureHandlers::ended).

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "platform/media/CaptureDevice.h"

namespace media {

struct FileCameraOptions {
  enum class Pacing {
    realTime,      // frames and sound when their movie time comes
    afterHandler,  // the next frame (and the sound up to it) as soon as the handler returns
    simulatedRate  // frames stamped at frameRate; the late ones arrive lateBySeconds late
  };
  Pacing pacing = Pacing::realTime;
  double frameRate = 30;       // simulatedRate only
  std::set<int> lateFrames;    // simulatedRate only: frame numbers from 0
  double lateBySeconds = 0.1;  // simulatedRate only
  bool withMicrophone = true;  // false: a camera without a microphone
  bool loops = true;           // false: the camera stops at the movie's end
  static constexpr int kWidth = 480;
  static constexpr int kHeight = 640;
  static constexpr int kAudioFrames = 1024;
  static constexpr int kSampleRate = 44100;
  static constexpr int kChannels = 2;
};

class FileCamera : public CaptureDevice {
 public:
  FileCamera(std::filesystem::path movie, FileCameraOptions options = {});
  ~FileCamera() override;

  bool hasMicrophone() const override;
  // Whether the movie exists (else noCamera) and has a readable picture track.
  std::optional<CaptureFailure> open() override;
  // 640 x 480 before the portrait turn, no zoom.
  CaptureFormat activeFormat() const override;
  std::optional<CaptureFailure> start(CaptureHandlers handlers) override;
  void stop() override;
  bool isRunning() const override { return running_.load(); }

  // The busy-client knob: each delivery holds the device thread this much longer, as a client
  // that keeps the camera's thread does (0: off). May be changed while running.
  void setBusyClientSeconds(double seconds) { busySeconds_.store(seconds); }
  // Whether the movie has been played to its end and the camera stopped (never while looping).
  bool finished() const { return finished_.load(); }
  // Frames and sound buffers handed out since start.
  int deliveredFrames() const { return frames_.load(); }
  int deliveredAudioBuffers() const { return audioBuffers_.load(); }
  const std::filesystem::path& movie() const { return movie_; }
  bool loops() const { return options_.loops; }

 private:
  struct Playback;
  // The movie opened for one pass, reading; nullptr (and why) when it cannot be.
  std::shared_ptr<Playback> openPlayback(std::optional<CaptureFailure>& failure) const;
  void run(std::shared_ptr<Playback> playback, CaptureHandlers handlers);
  bool waitUntil(std::chrono::steady_clock::time_point when);

  std::filesystem::path movie_;
  FileCameraOptions options_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopRequested_ = false;
  std::atomic<bool> running_{false};
  std::atomic<bool> finished_{false};
  std::atomic<double> busySeconds_{0};
  std::atomic<int> frames_{0};
  std::atomic<int> audioBuffers_{0};
};

// The frame a front camera gives for one decoded picture: filled (scaled to cover, centred
// crop) to width x height and mirrored left to right. Ensures: a BGRA buffer, or nullptr when the
// picture is not 32-bit BGRA.
graphics::PixelBufferRef fillAndMirror(const graphics::PixelBufferRef& picture, int width,
                                       int height);

}  // namespace media
