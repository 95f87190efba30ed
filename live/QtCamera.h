#pragma once
// The real camera and microphone on Qt Multimedia, behind the capture-device interface: the
// camera's frames filled to portrait 480 x 640, mirrored, BGRA, and the microphone's sound as
// 44.1 kHz stereo float in 1024-frame buffers, both stamped on the capture clock. The program
// installs it as the real camera (media::installRealCameraLookup(live::qtCameraLookup())).

#include <QImage>
#include <memory>
#include <vector>

#include "platform/media/CaptureDevice.h"

namespace live {

// The cameras of the machine: the first one facing the position (one that does not say where
// it faces counts as a front camera); nullptr when there is none. Call on the main thread.
media::CameraLookup qtCameraLookup();

// A camera picture as a front camera's frame: filled to 480 x 640 and mirrored, BGRA; nullptr
// for an empty picture.
graphics::PixelBufferRef cameraFrameFromImage(const QImage& picture);

// Cuts interleaved float sound of any rate and channel count into 1024-frame stereo buffers at
// 44.1 kHz (linear resampling; one channel is doubled, more than two are mixed to the first
// two).
class SoundChunker {
 public:
  SoundChunker(int sampleRate, int channels);
  // Feeds samples; returns the whole buffers now complete (each 2048 floats).
  std::vector<std::vector<float>> push(const float* samples, std::size_t frames);

 private:
  int sampleRate_;
  int channels_;
  double position_ = 0;      // in input frames, of the next output frame
  std::vector<float> last_;  // the last input frame (stereo), for interpolation across calls
  bool haveLast_ = false;
  std::vector<float> pending_;
};

}  // namespace live
