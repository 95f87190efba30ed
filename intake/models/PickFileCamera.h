#pragma once
// A movie standing in for the camera tab's camera (VIVICANTO_CAMERA_FILE): played by the
// platform's file camera on the tab's serial session queue, its newest frame handed to the
// screen on the main queue, and the frame on screen taken as the shot.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/graphics/Image.h"

namespace intake {

class PickFileCamera {
 public:
  static constexpr const char* kSessionQueueName = "PickCameraVCSerialQueue";

  explicit PickFileCamera(std::filesystem::path movie);
  // Stops the movie (waits for the session queue).
  ~PickFileCamera();
  PickFileCamera(const PickFileCamera&) = delete;
  PickFileCamera& operator=(const PickFileCamera&) = delete;

  // Plays the movie (again from the start once it has ended). `frame` gets the newest frame on
  // the main queue; frames that come while one waits there replace it. `completion` runs on the
  // main queue, also when the movie could not be played.
  void start(std::function<void(const graphics::Image&)> frame, std::function<void()> completion);
  void stop();
  // Whether the movie plays.
  bool hasInput() const;
  // The frame last handed over, as JPEG data; nothing before the first frame.
  std::optional<std::vector<std::uint8_t>> shotJPEG() const;

 private:
  struct State;
  std::filesystem::path movie_;
  dispatch::DispatchQueue sessionQueue_;
  std::shared_ptr<State> state_;
};

}  // namespace intake
