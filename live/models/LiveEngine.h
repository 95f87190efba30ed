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

// The faces of a camera frame with their landmarks, largest first. Camera faces are large, so
// the frame is searched at its own size (a photo's search doubles small pictures first, four
// times the work), and each calibration thread has a detector of its own: calibrations of
// successive frames run side by side instead of queueing behind one detector's lock.
std::vector<vision::FaceObservation> cameraFaceLandmarks(const vision::LandmarkModel& model,
                                                         const graphics::PixelBuffer& frame);

// The faces of an avatar's picture as the photo's search finds them (a small picture searched at
// twice its size), each the box of its 68 landmarks, largest first.
std::vector<cv::Rect2f> photoFaceBoxes(const vision::FaceLandmarkDetector& detector,
                                       const graphics::PixelBuffer& picture);

LiveViewModel::Dependencies engineLiveDependencies(services::Services& root);

}  // namespace live
