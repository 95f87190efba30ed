#pragma once
// The device's accelerometer as the camera's orientation watcher reads it. A computer has none:
// its source reports the device held upright (portrait) once when started, and nothing else.

#include <functional>
#include <memory>

#include "platform/dispatch/DispatchQueue.h"

namespace desktop {

// In units of gravity; portrait upright is (0, -1, 0).
struct Acceleration {
  double x = 0, y = 0, z = 0;
};

class AccelerometerSource {
 public:
  using Handler = std::function<void(Acceleration)>;
  virtual ~AccelerometerSource() = default;
  // Ensures: `handler` runs on `queue` for each sample, about every `interval`, until stopped.
  virtual void startAccelerometerUpdates(dispatch::Seconds interval, dispatch::DispatchQueue queue,
                                         Handler handler) = 0;
  virtual void stopAccelerometerUpdates() = 0;
  virtual bool isAccelerometerActive() const = 0;
};

// The computer's source: one portrait sample per start.
class FixedPortraitAccelerometer : public AccelerometerSource {
 public:
  void startAccelerometerUpdates(dispatch::Seconds, dispatch::DispatchQueue queue,
                                 Handler handler) override {
    active_ = true;
    queue.async([handler = std::move(handler)] { handler(Acceleration{0, -1, 0}); });
  }
  void stopAccelerometerUpdates() override { active_ = false; }
  bool isAccelerometerActive() const override { return active_; }

 private:
  bool active_ = false;
};

}  // namespace desktop
