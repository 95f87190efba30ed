#pragma once
// Faces and their landmarks in the manner of the platform's vision framework, on dlib: face
// rectangles from the HOG detector, the 68 landmarks of dlib's shape predictor grouped into the
// regions the system reads, head angles and eye closure estimated from the landmarks.
// Observations are normalised to the image, with the origin at the lower left; the points of a
// region are normalised to the face's bounding box, also from its lower left.

#include <array>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/graphics/PixelBuffer.h"

namespace vision {

struct LandmarkRegion2D {
  std::vector<graphics::Point> normalizedPoints;
  std::size_t pointCount() const { return normalizedPoints.size(); }
  // The points in an image of the given size, top-left origin, for a face box in that image.
  std::vector<graphics::Point> pointsInImage(const graphics::Rect& boundingBox,
                                             graphics::Size imageSize) const;
};

// Left and right as the viewer sees the image.
struct FaceLandmarks2D {
  LandmarkRegion2D faceContour, leftEyebrow, rightEyebrow, noseCrest, nose, medianLine, leftEye,
      rightEye, leftPupil, rightPupil, outerLips, innerLips, allPoints;
};

struct FaceObservation {
  graphics::Rect boundingBox;  // normalised, lower-left origin
  std::optional<FaceLandmarks2D> landmarks;
  // Head angles as the phone's vision framework reports them: radians in steps of pi / 4, so a
  // face within 22.5 degrees of upright and frontal reads exactly 0.
  std::optional<double> yaw;   // positive when the nose turns to the image's right
  std::optional<double> roll;  // positive when the eye line turns clockwise on screen
  // The same angles as measured, in radians.
  double measuredYaw = 0;
  double measuredRoll = 0;
  double leftEyeAspectRatio = 0;  // eye height over eye width; about 0.3 open, below 0.2 closed
  double rightEyeAspectRatio = 0;
  bool leftEyeClosed = false;
  bool rightEyeClosed = false;
  std::array<graphics::Point, 68> imagePoints{};  // pixels, top-left origin
};

// The predictor's 68 landmarks in pixels of the image it ran on.
using Landmarks68 = std::array<graphics::Point, 68>;

// dlib's 68-point shape predictor, from dlib's own file or from its compact copy. dlib's file
// takes about a second to parse; the compact copy (the same trees as flat arrays, with a digest
// of its contents) maps in milliseconds. A file is loaded once per process and kept; predicting
// is thread-safe and gives dlib's landmarks exactly.
class LandmarkModel {
 public:
  // Ensures: the model of the file, dlib's format or the compact one (loaded on first use, kept
  // for the process; the file's other names share it); nullptr and an error text when the file
  // cannot be read as a 68-point predictor or a compact copy does not match its digest.
  static std::shared_ptr<const LandmarkModel> shared(const std::string& path,
                                                     std::string* error = nullptr);
  // The same, read afresh and kept by no one else (tools and fuzzing).
  static std::shared_ptr<const LandmarkModel> load(const std::string& path,
                                                   std::string* error = nullptr);
  // Lets go of the pages of the shared models' compact files that loading and predicting
  // brought into the process (some 64 MB); the system's cache keeps them, and the next
  // prediction brings back what it reads. For the end of a stretch of predictions (a film's
  // faces found), not between the frames of a camera. Safe from any thread, beside predictions.
  static void restSharedPages();
  // The digest a compact copy holds of its payload (the bytes after its header).
  static std::uint64_t compactDigest(const unsigned char* payload, std::size_t size);
  static constexpr std::size_t kCompactHeaderBytes = 48;
  static const char* defaultPath() {
    return "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";
  }
  // Writes the compact copy of dlib's predictor file `dlibPath`, with dlib's face detector, to
  // `compactPath` (replaced whole, never left half written). Ensures: true, or false and an
  // error text.
  static bool writeCompact(const std::string& dlibPath, const std::string& compactPath,
                           std::string* error = nullptr);
  ~LandmarkModel();

  // Requires a grey 8-bit image. The landmarks of the face inside `face` (pixels).
  Landmarks68 predict(const cv::Mat& gray, const cv::Rect& face) const;
  // The predictor's mean shape: 68 points normalised to the face rectangle (0 to 1, top-left).
  const Landmarks68& meanShape() const { return meanShape_; }
  // Whether the file carried the face detector (compact copies do).
  bool hasStoredFaceDetector() const;

  struct Predictor;  // the loaded arrays, private to the implementation

 private:
  friend class FaceDetector;
  LandmarkModel() = default;
  std::unique_ptr<const Predictor> predictor_;
  Landmarks68 meanShape_{};
};

// The HOG frontal face detector. One object serves one thread at a time (it locks).
class FaceDetector {
 public:
  // What a search leaves behind: the HOG features of every level of its picture's pyramid (about
  // 7 MB for a 1024 x 1024 photo), kept for the next search of a picture of the same size, or let
  // go once its faces are found.
  enum class SearchMemory { kept, released };
  // dlib's built-in detector, decoded once per process (about 0.6 s the first time).
  FaceDetector();
  // The detector stored in a compact predictor file (read in milliseconds with it), else the
  // built-in one. A detector of frame after frame keeps its search memory; one of a photo now
  // and then (and its faces' checks) lets it go before the photo's film is made.
  explicit FaceDetector(const LandmarkModel& model, SearchMemory memory = SearchMemory::kept);
  ~FaceDetector();
  // Requires a grey 8-bit image. Faces of about 80 pixels and larger, largest first; with
  // `upsample` the image is doubled first (finds faces of 40 pixels, four times slower).
  std::vector<cv::Rect> detect(const cv::Mat& gray, bool upsample = false) const;
  // The HOG features of every level of the pyramid a search of `gray` looks at, plane by plane;
  // with `asDlibMakesIt`, those of dlib's own scanner, made one level after another (for tests:
  // the two are the same to the bit).
  std::vector<std::vector<cv::Mat>> pyramidFeatures(const cv::Mat& gray,
                                                    bool asDlibMakesIt = false) const;

 private:
  friend class LandmarkModel;
  struct Detector;
  std::unique_ptr<Detector> detector_;
  mutable std::mutex mutex_;
};

// A grey copy of a 32-bit or one-component pixel buffer; empty for other formats.
cv::Mat grayImage(const graphics::PixelBuffer& buffer);

// Builds the observation of one face from its 68 landmarks in an image of the given size.
FaceObservation makeObservation(const Landmarks68& points, const cv::Rect& face,
                                cv::Size imageSize);

// Finds the faces of a photo with their landmarks, largest first. Small photos (shorter side
// below 600 pixels) are searched at twice their size so that faces of 40 pixels are found;
// large ones (over kLongestSearchSide a side) on a copy scaled down to that, with the boxes
// mapped back and the landmarks found at full size. A search's memory goes once it has ended.
class FaceLandmarkDetector {
 public:
  static constexpr int kLongestSearchSide = 2048;
  // Ensures: nullptr and an error text when the predictor file cannot be loaded.
  static std::unique_ptr<FaceLandmarkDetector> create(
      const std::string& predictorPath = LandmarkModel::defaultPath(),
      std::string* error = nullptr);
  std::vector<FaceObservation> detectFaceLandmarks(const cv::Mat& gray) const;
  std::vector<FaceObservation> detectFaceLandmarks(const graphics::PixelBuffer& buffer) const;
  // Face rectangles only (normalised, lower-left origin).
  std::vector<graphics::Rect> detectFaceRectangles(const cv::Mat& gray) const;
  const LandmarkModel& landmarkModel() const { return *model_; }

 private:
  FaceLandmarkDetector() = default;
  std::vector<cv::Rect> findFaces(const cv::Mat& gray) const;
  std::shared_ptr<const LandmarkModel> model_;
  std::unique_ptr<FaceDetector> detector_;
};

}  // namespace vision
