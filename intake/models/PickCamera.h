#pragma once
// The camera tab's rules that need no camera: the shot's picture work (upright, size cap, square
// cut), the flash cycle, the zoom clamp, the device orientation from the accelerometer and the
// one shared orientation watcher.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "intake/models/ImagePickerConfiguration.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/graphics/Image.h"
#include "platform/system/MotionSource.h"

namespace intake {

// The phone's device orientations, by their raw values.
enum class DeviceOrientation {
  unknown = 0,
  portrait = 1,
  portraitUpsideDown = 2,
  landscapeLeft = 3,
  landscapeRight = 4,
  faceUp = 5,
  faceDown = 6
};
// The capture connection's orientations, by their raw values.
enum class VideoOrientation {
  portrait = 1,
  portraitUpsideDown = 2,
  landscapeRight = 3,
  landscapeLeft = 4
};

// The picture turned upright (drawn anew); an upright picture is returned as it is.
graphics::Image fixedOrientation(const graphics::Image& image);
// Caps the long side at the configuration's `targetImageSize` (the scale kept); `original`, or a
// picture already within the cap, comes back as it is.
graphics::Image downscaledToMaximumSide(const graphics::Image& image,
                                        const PickImageSize& targetImageSize);
// The square of the short side cut from the centre of the long side of the stored bitmap
// (a shot in landscape has its long side the other way); the orientation and scale are kept.
std::optional<graphics::Image> cropToSquare(const graphics::Image& image);

// off -> auto -> on -> off.
PickFlashMode nextFlashMode(PickFlashMode mode);
// The zoom a pinch asks for: initial x scale, within [deviceMinimum, min(deviceMaximum,
// configuredMaximum)].
double clampedZoomFactor(double initialFactor, double scale, double deviceMinimum,
                         double deviceMaximum, double configuredMaximum);
// The orientation an accelerometer sample shows (in order: x >= limit landscape right, x <=
// -limit landscape left, y <= -limit portrait, y >= limit upside down), or none.
std::optional<DeviceOrientation> orientationForAcceleration(double x, double y, double limit = 0.6);
// The capture orientation of a shot taken with the device held so.
VideoOrientation videoOrientationFor(DeviceOrientation orientation);

// The shared accelerometer watcher. Every camera screen starts it when made and stops it when
// gone; the updates run while at least one screen wants them.
class PickDeviceOrientationHelper {
 public:
  static constexpr double motionLimit = 0.6;
  static constexpr double updateInterval = 0.2;  // seconds

  // The process's watcher, the one an intake::PickerInstances holds (over the computer's fixed
  // portrait source); reading it while none lives ends the program.
  static PickDeviceOrientationHelper& shared();
  explicit PickDeviceOrientationHelper(std::shared_ptr<desktop::AccelerometerSource> source);
  // Waits for the samples already queued for it: they refer to this helper.
  ~PickDeviceOrientationHelper();

  DeviceOrientation currentDeviceOrientation() const { return current_.load(); }
  // Replaces the action (queued on the main queue for every change) and counts one more user.
  void startDeviceOrientationNotifier(std::function<void(DeviceOrientation)> action);
  // One user fewer; the updates stop with the last.
  void stopDeviceOrientationNotifier();
  int users() const;
  void handleAcceleration(const desktop::Acceleration& acceleration);

 private:
  std::shared_ptr<desktop::AccelerometerSource> source_;
  dispatch::DispatchQueue queue_;
  std::atomic<DeviceOrientation> current_{DeviceOrientation::portrait};
  mutable std::mutex mutex_;
  std::function<void(DeviceOrientation)> action_;
  int users_ = 0;
};

}  // namespace intake
