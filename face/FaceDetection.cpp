#include "face/FaceDetection.h"

#include <algorithm>
#include <mutex>
#include <opencv2/imgproc.hpp>

#include "face/ModelParts.h"
#include "foundation/Print.h"
#include "platform/dispatch/DispatchQueue.h"

namespace face {

namespace {

std::mutex backendMutex;
FaceDetectorBackend& installedBackend() {
  static FaceDetectorBackend backend;
  return backend;
}

std::optional<FaceObservations> dlibFaces(const cv::Mat& gray, bool withLandmarks,
                                          std::string* error) {
  static std::once_flag once;
  static std::unique_ptr<vision::FaceLandmarkDetector> detector;
  static std::string loadError;
  std::call_once(once, [] {
    // The engine's copy of the predictor: read in milliseconds rather than parsed, and one model
    // for the process, shared with the engine's own detector.
    detector = vision::FaceLandmarkDetector::create(face::landmarkModelPath(), &loadError);
  });
  if (!detector) {
    if (error) *error = loadError;
    return std::nullopt;
  }
  if (withLandmarks) return detector->detectFaceLandmarks(gray);
  FaceObservations faces;
  for (const auto& box : detector->detectFaceRectangles(gray)) {
    vision::FaceObservation face;
    face.boundingBox = box;
    faces.push_back(face);
  }
  return faces;
}

void perform(const ImageRequestHandler& handler, bool withLandmarks,
             FaceRequestCompletion completion) {
  FaceDetectorBackend backend;
  {
    std::lock_guard lock(backendMutex);
    backend = installedBackend();
  }
  std::string error;
  auto faces = backend ? backend(handler.gray, withLandmarks, &error)
                       : dlibFaces(handler.gray, withLandmarks, &error);
  if (!faces) {
    // A request that cannot run finds nothing; the caller still hears of it.
    foundation::printLine("Face detection failed: " + error);
    faces.emplace();
  }
  dispatch::DispatchQueue::main().async([faces = std::move(*faces), completion]() mutable {
    sortFacesLeftToRight(faces);
    if (completion) completion(std::move(faces));
  });
}

cv::Mat grayOf(const cv::Mat& pixels) {
  cv::Mat gray;
  switch (pixels.empty() ? 0 : pixels.channels()) {
    case 1:
      gray = pixels.clone();
      break;
    case 3:
      cv::cvtColor(pixels, gray, cv::COLOR_BGR2GRAY);
      break;
    case 4:
      cv::cvtColor(pixels, gray, cv::COLOR_BGRA2GRAY);
      break;
    default:
      break;
  }
  return gray;
}

}  // namespace

std::optional<ImageRequestHandler> ImageRequestHandler::make(const graphics::Image& image) {
  // The picture as shown: a photo stored turned, with its EXIF orientation, is searched upright,
  // so the faces' boxes and order match the crops made of the upright picture.
  if (!image.cgImage()) return std::nullopt;
  const auto bitmap = image.uprightBitmap();
  if (!bitmap) return std::nullopt;
  auto gray = grayOf(bitmap->pixels());
  if (gray.empty()) return std::nullopt;
  return ImageRequestHandler{gray};
}

std::optional<ImageRequestHandler> ImageRequestHandler::make(const graphics::PixelBuffer& frame) {
  auto gray = vision::grayImage(frame);
  if (gray.empty()) return std::nullopt;
  return ImageRequestHandler{gray};
}

void performFaceLandmarksRequest(const ImageRequestHandler& handler,
                                 FaceRequestCompletion completion) {
  perform(handler, true, std::move(completion));
}

void performFaceRectanglesRequest(const ImageRequestHandler& handler,
                                  FaceRequestCompletion completion) {
  perform(handler, false, std::move(completion));
}

void runVisionRequest(const graphics::Image& image, FaceRequestCompletion completion,
                      FaceRequest request) {
  auto handler = ImageRequestHandler::make(image);
  if (!handler) {
    if (completion) completion({});
    return;
  }
  dispatch::DispatchQueue::global(dispatch::QualityOfService::userInitiated)
      .async(
          [handler = std::move(*handler), completion, request] { request(handler, completion); });
}

void detectFaceLandmarks(const graphics::Image& image, FaceRequestCompletion completion) {
  runVisionRequest(image, std::move(completion), performFaceLandmarksRequest);
}

void detectFaceRectangles(const graphics::Image& image, FaceRequestCompletion completion) {
  runVisionRequest(image, std::move(completion), performFaceRectanglesRequest);
}

void sortFacesLeftToRight(FaceObservations& faces) {
  std::stable_sort(faces.begin(), faces.end(),
                   [](const vision::FaceObservation& a, const vision::FaceObservation& b) {
                     if (a.boundingBox.origin.x != b.boundingBox.origin.x)
                       return a.boundingBox.origin.x < b.boundingBox.origin.x;
                     return a.boundingBox.origin.y < b.boundingBox.origin.y;
                   });
}

void splitFaceObservations(FaceObservations faces,
                           const std::function<void(DetectedFaces)>& completion) {
  if (!completion) return;
  DetectedFaces result;
  result.kind = faces.empty()       ? DetectedFaces::Kind::none
                : faces.size() == 1 ? DetectedFaces::Kind::one
                                    : DetectedFaces::Kind::many;
  result.faces = std::move(faces);
  completion(std::move(result));
}

void setFaceDetectorBackend(FaceDetectorBackend backend) {
  std::lock_guard lock(backendMutex);
  installedBackend() = std::move(backend);
}

}  // namespace face
