#pragma once
// The face requests of a still picture, numbered left to right: the preview decides between one
// face, several and none with them, the picker checks a picked photo, the library's face filter
// counts faces, and the live loop runs landmark requests on camera frames.
//
// Detection runs on dlib (the 68-point predictor, loaded once per process). Completions always
// run on the main queue; a picture without pixels, a request that fails and a picture without
// faces all complete with an empty list.

#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Image.h"
#include "platform/vision/FaceLandmarks.h"

namespace face {

using FaceObservations = std::vector<vision::FaceObservation>;
using FaceRequestCompletion = std::function<void(FaceObservations)>;

// The picture a request runs on, in grey: the picture as shown (its bitmap turned upright by
// its orientation), so that boxes are in the coordinates of the upright picture.
struct ImageRequestHandler {
  cv::Mat gray;
  static std::optional<ImageRequestHandler> make(const graphics::Image& image);
  static std::optional<ImageRequestHandler> make(const graphics::PixelBuffer& frame);
};

struct DetectedFaces {
  enum class Kind { one, many, none };
  Kind kind = Kind::none;
  FaceObservations faces;  // one entry for `one`, two or more for `many`, none for `none`
};

// The request functions: run synchronously on the calling thread, complete on the main queue.
using FaceRequest = std::function<void(const ImageRequestHandler&, FaceRequestCompletion)>;
void performFaceLandmarksRequest(const ImageRequestHandler& handler,
                                 FaceRequestCompletion completion);
void performFaceRectanglesRequest(const ImageRequestHandler& handler,
                                  FaceRequestCompletion completion);

// Runs the request on a worker; a picture without pixels completes at once with nothing found.
void runVisionRequest(const graphics::Image& image, FaceRequestCompletion completion,
                      FaceRequest request);
void detectFaceLandmarks(const graphics::Image& image, FaceRequestCompletion completion);
void detectFaceRectangles(const graphics::Image& image, FaceRequestCompletion completion);

// Stable: by the box's minimum x, ties by its minimum y (boxes have a lower-left origin).
void sortFacesLeftToRight(FaceObservations& faces);
void splitFaceObservations(FaceObservations faces,
                           const std::function<void(DetectedFaces)>& completion);

// Tests: the detector behind the requests (nothing: dlib's); it answers the faces of a grey
// picture, or nothing with an error text.
using FaceDetectorBackend = std::function<std::optional<FaceObservations>(
    const cv::Mat& gray, bool withLandmarks, std::string* error)>;
void setFaceDetectorBackend(FaceDetectorBackend backend);

}  // namespace face
