#include "face/FaceChecks.h"

#include <cmath>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "face/ModelParts.h"
#include "foundation/Fatal.h"
#include "foundation/PlaneGeometry.h"

namespace face {

const vision::FaceLandmarkDetector& landmarkDetector() {
  static const std::unique_ptr<vision::FaceLandmarkDetector> detector = [] {
    std::string error;
    auto created = vision::FaceLandmarkDetector::create(landmarkModelPath(), &error);
    if (!created) foundation::fatal("Fatal error: no face detector: " + error);
    return created;
  }();
  return *detector;
}

namespace {

// The image as the orientation tag says it should be seen (EXIF numbering).
cv::Mat oriented(const cv::Mat& gray, std::uint32_t orientation) {
  cv::Mat out;
  switch (orientation) {
    case 3:
      cv::rotate(gray, out, cv::ROTATE_180);
      return out;
    case 6:
      cv::rotate(gray, out, cv::ROTATE_90_CLOCKWISE);
      return out;
    case 8:
      cv::rotate(gray, out, cv::ROTATE_90_COUNTERCLOCKWISE);
      return out;
    default:
      return gray;
  }
}
}  // namespace

std::vector<FaceFeature> VisionDetector::faceFeatures(const cv::Mat& gray) {
  std::vector<FaceFeature> features;
  for (const auto& o : landmarkDetector().detectFaceLandmarks(gray)) {
    FaceFeature f;
    const double w = gray.cols, h = gray.rows;
    f.bounds = graphics::Rect(o.boundingBox.origin.x * w,
                              (1 - o.boundingBox.origin.y - o.boundingBox.size.height) * h,
                              o.boundingBox.size.width * w, o.boundingBox.size.height * h);
    f.hasLeftEyePosition = f.hasRightEyePosition = f.hasMouthPosition = o.landmarks.has_value();
    f.leftEyeClosed = o.leftEyeClosed;
    f.rightEyeClosed = o.rightEyeClosed;
    f.hasFaceAngle = true;
    f.faceAngle = float(o.measuredRoll * 180 / M_PI);
    features.push_back(f);
  }
  return features;
}

std::optional<FaceCheckFailure> VisionDetector::evaluateFaceFeatures(
    const std::vector<FaceFeature>& features, std::uint32_t options) {
  using Kind = FaceCheckFailure::Kind;
  if (features.empty()) return FaceCheckFailure{Kind::noFace};
  if (features.size() > 1) return FaceCheckFailure{Kind::severalFaces, int(features.size())};
  const auto& f = features.front();
  if ((options & FaceCheckOptions::eyePositions) &&
      (!f.hasLeftEyePosition || !f.hasRightEyePosition))
    return FaceCheckFailure{Kind::noEyePositions};
  if ((options & FaceCheckOptions::openEyes) && (f.leftEyeClosed || f.rightEyeClosed))
    return FaceCheckFailure{Kind::eyeClosed};
  if ((options & FaceCheckOptions::mouthPosition) && !f.hasMouthPosition)
    return FaceCheckFailure{Kind::noMouthPosition};
  if ((options & FaceCheckOptions::faceAngle) && (!f.hasFaceAngle || std::fabs(f.faceAngle) > 10))
    return FaceCheckFailure{Kind::faceAngle, 0, f.faceAngle};
  return std::nullopt;
}

FaceCheckResult VisionDetector::handleLandmarksResult(
    const std::vector<vision::FaceObservation>& observations, const graphics::Rect& faceRect) {
  using Kind = FaceCheckFailure::Kind;
  if (observations.empty()) return FaceCheckFailure{Kind::noFace};
  if (observations.size() > 1)
    return FaceCheckFailure{Kind::severalFaces, int(observations.size())};
  const auto& yaw = observations.front().yaw;
  if (yaw && *yaw == 0) return faceRect;
  return FaceCheckFailure{Kind::faceTurned};
}

void VisionDetector::checkFace(const cv::Mat& gray, std::uint32_t options,
                               std::uint32_t orientation,
                               const std::function<void(const FaceCheckResult&)>& completion) {
  if (!completion) return;
  if (gray.empty() || gray.type() != CV_8UC1)
    return completion(FaceCheckFailure{FaceCheckFailure::Kind::noFace});
  auto features = faceFeatures(oriented(gray, orientation));
  if (auto failure = evaluateFaceFeatures(features, options)) return completion(*failure);
  const auto bounds = features.front().bounds;
  if (!(options & FaceCheckOptions::frontalLandmarks)) return completion(bounds);
  // The landmarks request looks at the image turned upside down, as the camera delivers it.
  completion(
      handleLandmarksResult(landmarkDetector().detectFaceLandmarks(oriented(gray, 3)), bounds));
}

bool FaceCalibrator::checkFace(const FaceInfo& face, std::uint32_t options,
                               const std::function<void(FaceDistance)>& distance,
                               const std::function<void(double, double)>& measure) const {
  const graphics::Rect c((videoFrame.size.width - calibratorSize.width) / 2,
                         (videoFrame.size.height - calibratorSize.height) / 2, calibratorSize.width,
                         calibratorSize.height);
  const graphics::Rect& b = face.boundsWithHorizonalLandmarkEdge;
  bool ok = true;
  if ((options & FaceCalibrationOptions::yaw) && face.yaw) ok = std::fabs(*face.yaw) <= maxYaw;
  if (ok && (options & FaceCalibrationOptions::roll) && face.roll)
    ok = std::fabs(*face.roll) <= roll;
  if (c.origin.x == 0 && c.origin.y == 0 && c.size.width == 0 && c.size.height == 0) return ok;
  if (options & FaceCalibrationOptions::size) {
    if (!ok) return false;
    const double q = b.size.width / c.size.width;
    const double r = std::min(q, 1 / q) * 100;
    if (measure) measure(r, 100);
    const double u = sizePercentMatch * 0.01;
    FaceDistance verdict = FaceDistance::good;
    if (q < 1 && q < u)
      verdict = FaceDistance::toFar;
    else if (q > 1 && 1 / q < u)
      verdict = FaceDistance::toClose;
    if (distance) distance(verdict);
    ok = r >= sizePercentMatch;
  }
  if (options & FaceCalibrationOptions::horizontalPosition) {
    if (!ok) return false;
    const double p = foundation::horizontalOverlapPercent(b, c);
    if (measure) measure(p, 100);
    ok = p >= horizontalPercentMatch;
  }
  if (options & FaceCalibrationOptions::verticalPosition) {
    if (!ok) return false;
    const double p = foundation::verticalOverlapPercent(b, c);
    if (measure) measure(p, 100);
    ok = p >= verticalPercentMatch;
  }
  if (!(options & FaceCalibrationOptions::eyePosition) || !ok) return ok;
  auto rate = config ? config->doubleValue("frame_mask_eye_position_rate") : std::nullopt;
  if (!rate)
    foundation::fatal("Fatal error: no remote configuration value frame_mask_eye_position_rate");
  const double eyeLine = c.minY() + std::clamp(c.size.height * *rate, 0.0, c.size.height);
  if (!face.leftEyeCentroid || !face.rightEyeCentroid) return false;
  const double d = std::fabs((face.leftEyeCentroid->y + face.rightEyeCentroid->y) / 2 - eyeLine) /
                   (videoFrame.size.width / 100);
  if (measure) measure(d, 100);
  return d <= eyeRateMatch;
}

FaceFocusDetector::FaceFocusDetector(std::shared_ptr<const ConfigNumbers> configuration)
    : config(std::move(configuration)) {
  auto read = [&](const char* key) {
    auto value = config ? config->doubleValue(key) : std::nullopt;
    if (!value) foundation::fatal(std::string("Fatal error: no remote configuration value ") + key);
    return *value;
  };
  kpShiftHigh = read("kp_shift_high");
  kpShiftLow = read("kp_shift_low");
  kpHeuristic1High = read("kp_heuristic1_high");
  kpHeuristic1Low = read("kp_heuristic1_low");
  kpZoomInHigh = read("kp_zoom_in_high");
  kpZoomInLow = read("kp_zoom_in_low");
  kpZoomOutHigh = read("kp_zoom_out_high");
  kpZoomOutLow = read("kp_zoom_out_low");
}

double FaceFocusDetector::focusScore(const ml::MultiArray& current,
                                     const ml::MultiArray& reference) const {
  float a[20], b[20];
  for (int i = 0; i < 20; ++i) a[i] = float(current.valueAt(i)), b[i] = float(reference.valueAt(i));
  auto length = [](float x, float y) { return std::sqrt(x * x + y * y); };
  float shift = 0;
  for (int i = 0; i < 10; ++i)
    shift = std::max(shift, length(a[2 * i] - b[2 * i], a[2 * i + 1] - b[2 * i + 1]));
  const float heuristic =
      length((a[18] - b[18]) - (a[12] - b[12]), (a[19] - b[19]) - (a[13] - b[13]));
  const float dA = length(a[16] - a[4], a[17] - a[5]), dB = length(b[16] - b[4], b[17] - b[5]);
  const float infinity = std::numeric_limits<float>::infinity();
  const float zoomIn = dB > 0 ? std::max(dA / dB - 1, 0.0f) : (dA > 0 ? infinity : 0.0f);
  const float zoomOut = dA > 0 ? std::max(dB / dA - 1, 0.0f) : (dB > 0 ? infinity : 0.0f);
  auto term = [](double x, double high, double low) {
    double t = (x - high) / (low - high);
    if (t > 1) return 1.0;
    if (!(t > 0)) return 0.0;
    return t;
  };
  return std::min(
      {term(shift, kpShiftHigh, kpShiftLow), term(heuristic, kpHeuristic1High, kpHeuristic1Low),
       term(zoomIn, kpZoomInHigh, kpZoomInLow), term(zoomOut, kpZoomOutHigh, kpZoomOutLow)});
}

}  // namespace face
