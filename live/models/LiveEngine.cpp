/*
 * Connects the live model to the process's services. engineLiveDependencies gathers them into one
 * structure whose callbacks lead to the face functions above it. Camera frames go through a
 * detector kept per thread, while avatar pictures go through the shared one from the services
 * root.
 */
#include "live/models/LiveEngine.h"

#include <algorithm>

#include "content/CloudServices.h"
#include "content/OfflineCatalogue.h"
#include "content/UserAvatarController.h"
#include "platform/defaults/UserDefaults.h"
#include "services/Services.h"

namespace live {

std::optional<double> RemoteConfigNumbers::doubleValue(const std::string& key) const {
  // Tested first, so that a missing key is reported as nothing and not as whatever number the
  // conversion would yield.
  if (config_.configValueData(key).empty()) return std::nullopt;
  return content::configNumberValue(config_, key);
}

void quickFaceCheck(const graphics::PixelBufferRef& square, std::function<void(bool)> completion) {
  cv::Mat gray = square ? vision::grayImage(*square) : cv::Mat();
  if (gray.empty()) {
    completion(false);
    return;
  }
  // The callback holds `completion` by reference, so this relies on checkFace calling it before
  // returning.
  face::VisionDetector::checkFace(
      gray, face::FaceCheckOptions::eyePositions | face::FaceCheckOptions::openEyes, 1,
      [&](const face::FaceCheckResult& result) {
        // The result is a variant, and only a face rectangle counts as a pass.
        completion(std::holds_alternative<graphics::Rect>(result));
      });
}

std::vector<vision::FaceObservation> cameraFaceLandmarks(const vision::LandmarkModel& model,
                                                         const graphics::PixelBuffer& frame) {
  std::vector<vision::FaceObservation> observations;
  cv::Mat gray = vision::grayImage(frame);
  if (gray.empty()) return observations;
  thread_local std::unique_ptr<vision::FaceDetector> detector;
  thread_local const vision::LandmarkModel* detectorModel = nullptr;
  // Models are told apart by address, so a thread builds its detector once and again only when it
  // is handed another model.
  if (!detector || detectorModel != &model) {
    detector = std::make_unique<vision::FaceDetector>(model);
    detectorModel = &model;
  }
  for (const auto& face : detector->detect(gray, false))
    observations.push_back(vision::makeObservation(model.predict(gray, face), face, gray.size()));
  return observations;
}

std::vector<cv::Rect2f> photoFaceBoxes(const vision::FaceLandmarkDetector& detector,
                                       const graphics::PixelBuffer& picture) {
  std::vector<cv::Rect2f> boxes;
  for (const auto& face : detector.detectFaceLandmarks(picture)) {
    // The box grows from the first landmark, so each face must have at least one. Points spanning
    // x 10 to 50 and y 20 to 80 give a box at (10, 20), 40 wide and 60 high.
    float left = face.imagePoints[0].x, right = left, top = face.imagePoints[0].y, bottom = top;
    for (const auto& point : face.imagePoints) {
      left = std::min(left, float(point.x)), right = std::max(right, float(point.x));
      top = std::min(top, float(point.y)), bottom = std::max(bottom, float(point.y));
    }
    boxes.emplace_back(left, top, right - left, bottom - top);
  }
  return boxes;
}

LiveViewModel::Dependencies engineLiveDependencies(services::Services& root) {
  LiveViewModel::Dependencies dependencies;
  dependencies.model = std::make_shared<EngineModelWrapper>(root.modelWrapper());
  dependencies.config = std::make_shared<RemoteConfigNumbers>(content::remoteConfig());
  dependencies.cameras = media::chosenCameraLookup(
      root.userDefaults().stringForKey(kCameraFileSetting).value_or(std::string()));
  // The callbacks keep this reference, and the model wrapper and analytics are also held without
  // ownership, so the services root must outlive the dependencies.
  const vision::FaceLandmarkDetector& detector = root.faceDetector();
  dependencies.faceLandmarks = [&detector](const graphics::PixelBuffer& frame)
      -> std::optional<std::vector<vision::FaceObservation>> {
    // Nothing means the frame could not be read in this format, as distinct from an empty list,
    // which means no face was found.
    if (frame.pixelFormat() != graphics::kPixelFormat32BGRA) return std::nullopt;
    return cameraFaceLandmarks(detector.landmarkModel(), frame);
  };
  dependencies.quickFaceCheck = quickFaceCheck;
  dependencies.photoFaces = [&detector](const graphics::PixelBuffer& picture) {
    return photoFaceBoxes(detector, picture);
  };
  dependencies.builtInAvatars = content::liveOfflineAvatarItems();
  // The model's own controller of the user's avatars, not the program's shared one.
  dependencies.userAvatarController = content::UserAvatarController::make();
  dependencies.analytics = &root.analytics();
  return dependencies;
}

}  // namespace live
