#pragma once
// Capture devices: a camera and a microphone that push sample buffers to their client. Video
// arrives as BGRA pixel buffers, sound as interleaved 32-bit float PCM; both are stamped from one
// monotonic clock (captureClockNow) so that the two streams line up.

#include <functional>
#include <optional>
#include <string>

#include "platform/media/MediaTypes.h"

namespace media {

// The capture clock: monotonic nanoseconds since an arbitrary origin, timescale 1000000000.
MediaTime captureClockNow();

// Why a device could not deliver, for the screen to say.
enum class CaptureFailure { noCamera, cannotOpenCamera, noMicrophone };
std::string captureFailureName(CaptureFailure failure);

// What a client receives. Each handler is called on a thread of the device (never the main
// queue), one call at a time per stream; a handler missing gets nothing of its stream.
struct CaptureHandlers {
  std::function<void(SampleBufferRef)> video;
  std::function<void(SampleBufferRef)> audio;
};

class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;

  // Whether sound can be delivered at all (a camera may have no microphone).
  virtual bool hasMicrophone() const = 0;
  // Starts delivering to handlers. Ensures: nullopt and delivery running, or why not (nothing
  // is then delivered). A device without a microphone starts with video only.
  virtual std::optional<CaptureFailure> start(CaptureHandlers handlers) = 0;
  // Ensures: no handler is running or will run once this returns. Must not be called from a
  // handler.
  virtual void stop() = 0;
  virtual bool isRunning() const = 0;
};

}  // namespace media
