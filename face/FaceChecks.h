#pragma once
// Whether a face is fit to drive or be animated: the quick face check on one image (one face,
// eyes found and open, mouth found, angle small, optionally confirmed frontal by a landmarks
// request), and the calibrator that checks a face against the calibration frame on the screen.

#include <cstdint>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <variant>

#include "face/FaceInfo.h"
#include "platform/ml/MultiArray.h"
#include "platform/vision/FaceLandmarks.h"

namespace face {

// What the checks read of the remote configuration: a number by key, nothing when absent.
class ConfigNumbers {
 public:
  virtual ~ConfigNumbers() = default;
  virtual std::optional<double> doubleValue(const std::string& key) const = 0;
};

struct FaceCheckOptions {
  static constexpr std::uint32_t eyePositions = 0x02;
  static constexpr std::uint32_t openEyes = 0x04;
  static constexpr std::uint32_t mouthPosition = 0x08;
  static constexpr std::uint32_t frontalLandmarks = 0x10;
  static constexpr std::uint32_t faceAngle = 0x20;
};

struct FaceCheckFailure {
  enum class Kind {
    noFace,
    severalFaces,
    noEyePositions,
    eyeClosed,
    noMouthPosition,
    faceAngle,
    faceTurned
  };
  Kind kind;
  int count = 0;    // severalFaces
  float angle = 0;  // faceAngle
  bool operator==(const FaceCheckFailure&) const = default;
};

// A face as the phone's face detector describes it.
struct FaceFeature {
  graphics::Rect bounds;  // in the image, y down
  bool hasLeftEyePosition = false;
  bool hasRightEyePosition = false;
  bool leftEyeClosed = false;
  bool rightEyeClosed = false;
  bool hasMouthPosition = false;
  bool hasFaceAngle = false;
  float faceAngle = 0;  // degrees
};

using FaceCheckResult = std::variant<graphics::Rect, FaceCheckFailure>;

// The process's face and landmark detector, on the predictor the key-point detector shares
// (landmarkModelPath); made on first use. A predictor that cannot be loaded ends the program.
const vision::FaceLandmarkDetector& landmarkDetector();

class VisionDetector {
 public:
  // Requires a grey 8-bit image. Calls the completion once, before returning, with the face's
  // bounds or the first failing rule. When the landmarks request cannot run, the completion
  // still gets a result (noFace), so a caller is never left waiting.
  static void checkFace(const cv::Mat& gray, std::uint32_t options, std::uint32_t orientation,
                        const std::function<void(const FaceCheckResult&)>& completion);
  // The rule set; nothing or the first failure.
  static std::optional<FaceCheckFailure> evaluateFaceFeatures(
      const std::vector<FaceFeature>& features, std::uint32_t options);
  // The landmarks request's verdict: exactly one face, of yaw exactly 0.
  static FaceCheckResult handleLandmarksResult(
      const std::vector<vision::FaceObservation>& observations, const graphics::Rect& faceRect);
  // The face features of an image (dlib's landmarks in place of the phone's detector).
  static std::vector<FaceFeature> faceFeatures(const cv::Mat& gray);
};

enum class FaceDistance { toFar, toClose, good };

struct FaceCalibrationOptions {
  static constexpr std::uint32_t size = 0x02;
  static constexpr std::uint32_t horizontalPosition = 0x04;
  static constexpr std::uint32_t verticalPosition = 0x08;
  static constexpr std::uint32_t yaw = 0x10;
  static constexpr std::uint32_t roll = 0x20;
  static constexpr std::uint32_t eyePosition = 0x200;
};

class FaceCalibrator {
 public:
  explicit FaceCalibrator(std::shared_ptr<const ConfigNumbers> config)
      : config(std::move(config)) {}

  std::shared_ptr<const ConfigNumbers> config;
  double inBoundsPercentRate = 0;
  double sizePercentMatch = 0;
  double horizontalPercentMatch = 0;
  double verticalPercentMatch = 0;
  double eyeRateMatch = 0;
  graphics::Size calibratorSize;
  double maxYaw = 0;
  double roll = 0;
  graphics::Rect videoFrame;

  // True when every requested check passes. The angles are compared by magnitude: |yaw| at most
  // maxYaw and |roll| at most roll (the vision angles come in quarter-pi steps, so an upright
  // frontal face reads 0). An absent "frame_mask_eye_position_rate" ends the program.
  bool checkFace(
      const FaceInfo& face, std::uint32_t options,
      const std::function<void(FaceDistance)>& distance = nullptr,
      const std::function<void(double value, double reference)>& measure = nullptr) const;
};

// How far the current pose has drifted from a reference pose: 1 while steady, falling to 0.
class FaceFocusDetector {
 public:
  // Reads the eight thresholds; an absent one ends the program.
  explicit FaceFocusDetector(std::shared_ptr<const ConfigNumbers> config);

  std::shared_ptr<const ConfigNumbers> config;
  double kpShiftHigh = 0, kpShiftLow = 0, kpHeuristic1High = 0, kpHeuristic1Low = 0,
         kpZoomInHigh = 0, kpZoomInLow = 0, kpZoomOutHigh = 0, kpZoomOutLow = 0;

  // Requires at least 20 values in each (ten points in point order). A reference whose points 2
  // and 8 coincide counts any size change as fully zoomed (term 0).
  double focusScore(const ml::MultiArray& current, const ml::MultiArray& reference) const;
};

}  // namespace face
