#include "live/models/EyeOpenings.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "face/KeypointSlots.h"
#include "platform/vision/FaceLandmarks.h"

namespace live {

namespace {

// Where the opening and the skin are read, in eye distances from the eye's point along the eye
// line (u) and down the face (v): the opening between the eye's corners and lids, the skin of
// the cheek's top under the lower lid.
constexpr double kOpeningHalfWidth = 0.2, kOpeningHalfHeight = 0.07;
constexpr double kSkinHalfWidth = 0.18, kSkinFrom = 0.3, kSkinTo = 0.42;
// An eye keeping this share of the reference's dark reads as open, one keeping the lower share
// shut. Open eyes read within about a tenth of their reference through the singing, the nods and
// the turns; a shut lid takes away a third of the dark or more (the lashes' line and the lids'
// shadow stay).
constexpr double kOpenDark = 0.85, kShutDark = 0.65;
// The models shut an eye whose vertical scale falls to 0.3 of the reference's; a shut eye's
// scale stops short of 0, where the Jacobian could not be inverted.
constexpr double kShutScale = 0.2;

struct Point {
  double x, y;
};

}  // namespace

std::optional<std::array<double, 2>> eyeDarkness(const graphics::PixelBuffer& square,
                                                 const face::Pose& pose) {
  if (!pose.kp || pose.kp->count() < 2 * face::kModelSlotCount) return std::nullopt;
  const cv::Mat gray = vision::grayImage(square);
  if (gray.empty()) return std::nullopt;
  std::array<Point, 2> eyes;
  for (int eye = 0; eye < 2; ++eye) {
    const int slot = face::slotOfPoint(eye);
    // The models' [-1, 1] square, as the key-point detector maps the landmarks into it.
    eyes[std::size_t(eye)] = {(pose.kp->valueAt(2 * slot) + 1) * gray.cols / 2 - 0.5,
                              (pose.kp->valueAt(2 * slot + 1) + 1) * gray.rows / 2 - 0.5};
  }
  const double dx = eyes[1].x - eyes[0].x, dy = eyes[1].y - eyes[0].y;
  const double distance = std::hypot(dx, dy);
  if (!(distance > 4)) return std::nullopt;
  const Point across{dx / distance, dy / distance}, down{-across.y, across.x};
  auto sample = [&](const Point& eye, double u, double v) -> std::optional<double> {
    const double x = eye.x + distance * (u * across.x + v * down.x);
    const double y = eye.y + distance * (u * across.y + v * down.y);
    const int ix = int(std::lround(x)), iy = int(std::lround(y));
    if (ix < 0 || iy < 0 || ix >= gray.cols || iy >= gray.rows) return std::nullopt;
    return double(gray.at<std::uint8_t>(iy, ix));
  };
  // About a pixel a sample on the camera's face.
  const int steps = std::clamp(int(distance * 2 * kOpeningHalfWidth), 4, 40);
  std::array<double, 2> darkness{};
  for (std::size_t eye = 0; eye < 2; ++eye) {
    std::vector<double> skin;
    for (int i = 0; i <= steps; ++i)
      for (int j = 0; j <= steps / 4; ++j)
        if (auto s = sample(eyes[eye], kSkinHalfWidth * (2.0 * i / steps - 1),
                            kSkinFrom + (kSkinTo - kSkinFrom) * j / std::max(1, steps / 4)))
          skin.push_back(*s);
    if (skin.empty()) return std::nullopt;
    std::nth_element(skin.begin(), skin.begin() + long(skin.size() / 2), skin.end());
    const double skinLevel = std::max(1.0, skin[skin.size() / 2]);
    double sum = 0;
    int count = 0;
    for (int i = 0; i <= steps; ++i)
      for (int j = 0; j <= steps / 2; ++j)
        if (auto s = sample(eyes[eye], kOpeningHalfWidth * (2.0 * i / steps - 1),
                            kOpeningHalfHeight * (4.0 * j / steps - 1))) {
          sum += std::max(0.0, skinLevel - *s) / skinLevel;
          ++count;
        }
    if (count == 0) return std::nullopt;
    darkness[eye] = sum / count;
  }
  return darkness;
}

std::array<double, 2> eyeOpenings(const std::array<double, 2>& darkness,
                                  const std::array<double, 2>& reference) {
  // A blink brings both lids down together, and the two eyes' readings differ with the light on
  // either side of the face: the more shut eye's reading serves both.
  double kept = 1;
  for (std::size_t eye = 0; eye < 2; ++eye)
    if (reference[eye] > 1e-3 && std::isfinite(darkness[eye]))
      kept = std::min(kept, darkness[eye] / reference[eye]);
  const double opening = std::clamp((kept - kShutDark) / (kOpenDark - kShutDark), 0.0, 1.0);
  return {opening, opening};
}

face::Pose withEyesOpenedTo(const face::Pose& pose, const std::array<double, 2>& opening) {
  if (!pose.jacobian || pose.jacobian->count() < 4 * face::kModelSlotCount ||
      (opening[0] >= 1 && opening[1] >= 1))
    return pose;
  auto made = ml::MultiArray::create(pose.jacobian->shape(), ml::MultiArrayDataType::float32);
  if (!made) return pose;
  float* out = (*made)->floats();
  for (std::int64_t i = 0; i < pose.jacobian->count(); ++i)
    out[i] = float(pose.jacobian->valueAt(i));
  for (int eye = 0; eye < 2; ++eye) {
    const int slot = face::slotOfPoint(eye);
    const double open = std::clamp(opening[std::size_t(eye)], 0.0, 1.0);
    const float scale = float(kShutScale + (1 - kShutScale) * open);
    out[4 * slot + 2] *= scale, out[4 * slot + 3] *= scale;  // the vertical row
  }
  return face::Pose{pose.kp, *made};
}

}  // namespace live
