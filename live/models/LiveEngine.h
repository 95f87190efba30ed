#pragma once
// The live model's dependencies as the program makes them from the services root: the
// process's model wrapper, remote configuration, face detector, built-in avatars and the chosen
// camera (the movie of "VIVICANTO_CAMERA_FILE" or of the "cameraFile" setting, else the real
// camera the program installed).

#include <memory>
#include <string>

#include "content/RemoteConfigValues.h"
#include "face/FaceChecks.h"
#include "live/models/LiveViewModel.h"

namespace services {
class Services;
}

namespace live {

// The remote configuration's numbers for the face checks; a key without a value (neither
// fetched nor among the defaults) reads as nothing.
class RemoteConfigNumbers : public face::ConfigNumbers {
 public:
  explicit RemoteConfigNumbers(const content::RemoteConfigSource& config) : config_(config) {}
  std::optional<double> doubleValue(const std::string& key) const override;

 private:
  const content::RemoteConfigSource& config_;
};

// The user-defaults key naming a movie to play as the camera.
inline constexpr const char* kCameraFileSetting = "cameraFile";

// The quick check of a square on the process's face detector: one face, both eyes found, none
// closed.
void quickFaceCheck(const graphics::PixelBufferRef& square, std::function<void(bool)> completion);

LiveViewModel::Dependencies engineLiveDependencies(services::Services& root);

}  // namespace live
