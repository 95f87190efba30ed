#pragma once
// Capture devices: a camera and a microphone that push sample buffers to their client. Video
// arrives as BGRA pixel buffers, sound as interleaved 32-bit float PCM; both are stamped from one
// monotonic clock (captureClockNow) so that the two streams line up.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/media/MediaTypes.h"

namespace media {

// The capture clock: monotonic nanoseconds since an arbitrary origin, timescale 1000000000.
MediaTime captureClockNow();

// Why a device could not deliver, for the screen to say. `cameraStopped`: it delivered, then
// stopped by itself (a movie at its end, a camera unplugged, no pictures any more).
enum class CaptureFailure { noCamera, cannotOpenCamera, noMicrophone, cameraStopped };
std::string captureFailureName(CaptureFailure failure);

// What a client receives. Each handler is called on a thread of the device (never the main
// queue), one call at a time per stream; a handler missing gets nothing of its stream.
struct CaptureHandlers {
  std::function<void(SampleBufferRef)> video;
  std::function<void(SampleBufferRef)> audio;
  // The device stopped delivering by itself (never after stop()); called once, on a thread of
  // the device.
  std::function<void()> ended;
};

// The camera's active format as a capture session sees it: the sensor's dimensions (landscape,
// before the portrait rotation of the delivered frames) and its zoom range.
struct CaptureFormat {
  int width = 640;
  int height = 480;
  double videoZoomFactorUpscaleThreshold = 4.8;
  double minAvailableVideoZoomFactor = 1;
  double maxAvailableVideoZoomFactor = 1;
};

enum class CameraPosition { unspecified, front, back };

class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;

  // Whether sound can be delivered at all (a camera may have no microphone).
  virtual bool hasMicrophone() const = 0;
  // Whether the camera can be opened, without starting it: nullopt, or why not.
  virtual std::optional<CaptureFailure> open() { return std::nullopt; }
  virtual CaptureFormat activeFormat() const { return {}; }
  // Applies a zoom inside the format's range. Returns false when the camera cannot be locked
  // for configuration (the zoom is then unchanged).
  virtual bool setVideoZoomFactor(double) { return true; }
  // Starts delivering to handlers. Ensures: nullopt and delivery running, or why not (nothing
  // is then delivered). A device without a microphone starts with video only.
  virtual std::optional<CaptureFailure> start(CaptureHandlers handlers) = 0;
  // Ensures: no handler is running or will run once this returns. Must not be called from a
  // handler.
  virtual void stop() = 0;
  virtual bool isRunning() const = 0;
};

// Finds the camera at a position; nullptr when there is none.
using CameraLookup = std::function<std::shared_ptr<CaptureDevice>(CameraPosition)>;

// Which camera the process uses: the movie named by the environment variable
// "VIVICANTO_CAMERA_FILE", else the movie of the "cameraFile" setting, else the real camera
// installed by the program (none installed: no camera at all). A movie plays again from its
// start at its end, as a camera goes on, unless "VIVICANTO_CAMERA_FILE_LOOP" is "0": it then
// stops at its end, as a camera unplugged.
void installRealCameraLookup(CameraLookup lookup);
// The movie chosen as camera, if any; `cameraFileSetting` is the setting's value (empty: unset).
std::optional<std::filesystem::path> chosenCameraFile(const std::string& cameraFileSetting);
// A lookup that follows the choice above, read once when called.
CameraLookup chosenCameraLookup(const std::string& cameraFileSetting);

}  // namespace media
