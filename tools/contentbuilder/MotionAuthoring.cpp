#include "tools/contentbuilder/MotionAuthoring.h"

#include <algorithm>
#include <cmath>

namespace contentbuilder {
namespace {

struct Matrix3 {
  double m[3][3];
  Matrix3 operator*(const Matrix3& o) const {
    Matrix3 r{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) r.m[i][j] += m[i][k] * o.m[k][j];
    return r;
  }
};

Matrix3 headRotation(double yaw, double pitch, double roll) {
  const double cy = std::cos(yaw), sy = std::sin(yaw);
  const double cp = std::cos(pitch), sp = std::sin(pitch);
  const double cr = std::cos(roll), sr = std::sin(roll);
  // z points towards the camera: a point in front of the pivot moves with the turn.
  const Matrix3 turn{{{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}}};
  const Matrix3 nod{{{1, 0, 0}, {0, cp, sp}, {0, -sp, cp}}};
  const Matrix3 tilt{{{cr, -sr, 0}, {sr, cr, 0}, {0, 0, 1}}};
  return tilt * turn * nod;
}

// The displacement and local linear map that an expression gives a point, before the head moves.
struct LocalMotion {
  Point2 shift;
  Matrix2 local;
};

LocalMotion expression(PointRole role, double mouth, double smile, double blink, double brow) {
  LocalMotion motion;
  const double side =
      (role == PointRole::leftEye || role == PointRole::leftBrow || role == PointRole::mouthLeft)
          ? -1.0
          : 1.0;
  switch (role) {
    case PointRole::leftEye:
    case PointRole::rightEye:
      // Closing lids squash the eye towards its centre; raised brows open it a little.
      motion.shift = {0, 0.01 * blink};
      motion.local = {1, 0, 0, std::max(0.1, (1 - 0.85 * blink) * (1 + 0.12 * brow))};
      break;
    case PointRole::leftBrow:
    case PointRole::rightBrow:
      // A blink leaves the brows where they are: the head's fit holds on to them while the
      // eyes shut, so brows lowered with every blink dipped the whole head.
      motion.shift = {0, -0.07 * brow};
      motion.local = {1, 0, 0, 1 + 0.1 * brow};
      break;
    case PointRole::noseTip:
      motion.shift = {0, 0.01 * mouth};
      break;
    case PointRole::mouthLeft:
    case PointRole::mouthRight:
      motion.shift = {side * (0.06 * smile - 0.02 * mouth), 0.02 * mouth - 0.05 * smile};
      motion.local = {1 + 0.15 * smile - 0.1 * mouth, -side * 0.2 * smile, 0, 1 + 0.3 * mouth};
      break;
    // Speech and song drop the jaw: the lower lip and the chin go down together, the upper lip
    // stays with the face.
    case PointRole::upperLip:
      motion.shift = {0, -0.015 * mouth - 0.015 * smile};
      motion.local = {1 + 0.1 * smile, 0, 0, 1 + 0.25 * mouth};
      break;
    case PointRole::lowerLip:
      motion.shift = {0, 0.15 * mouth - 0.01 * smile};
      motion.local = {1 + 0.1 * smile - 0.05 * mouth, 0, 0, 1 + 0.6 * mouth};
      break;
    case PointRole::chin:
      motion.shift = {0, 0.15 * mouth};
      motion.local = {1, 0, 0, 1 + 0.15 * mouth};
      break;
  }
  return motion;
}

}  // namespace

// The model set's point order (face/FeatureNameTables.h): eye centres, brow middles, nose tip,
// mouth corners, lip middles, chin, left before right as the viewer sees the image. Positions
// are those of a face filling the models' 256 x 256 crop; the motion is relative to them, so
// only its displacements reach the animated face.
const FaceLayout& modelSetLayout() {
  static const FaceLayout layout = [] {
    FaceLayout result;
    result.roles = {PointRole::leftEye,    PointRole::rightEye, PointRole::leftBrow,
                    PointRole::rightBrow,  PointRole::noseTip,  PointRole::mouthLeft,
                    PointRole::mouthRight, PointRole::upperLip, PointRole::lowerLip,
                    PointRole::chin};
    const Point2 positions[kPointCount] = {{-0.3, -0.2}, {0.3, -0.2},  {-0.3, -0.4}, {0.3, -0.4},
                                           {0, 0.1},     {-0.22, 0.4}, {0.22, 0.4},  {0, 0.35},
                                           {0, 0.47},    {0, 0.8}};
    const double depths[kPointCount] = {0.1, 0.1, 0.12, 0.12, 0.35, 0.12, 0.12, 0.18, 0.16, 0.1};
    for (int i = 0; i < kPointCount; ++i) {
      result.neutral.keypoints[i] = positions[i];
      result.depth[i] = depths[i];
    }
    result.pivot = {0, 0.2};
    result.pivotDepth = -0.6;
    return result;
  }();
  return layout;
}

int frameCount(double duration) {
  return std::max(0, int(std::lround(duration * kFramesPerSecond)));
}

Pose poseAt(const MotionDescription& motion, double t, const FaceLayout& layout) {
  const double mouth = std::clamp(motion.mouthOpen(t), 0.0, 1.0);
  const double smile = std::clamp(motion.smile(t), 0.0, 1.0);
  const double blink = std::clamp(motion.blink(t), 0.0, 1.0);
  const double brow = std::clamp(motion.browRaise(t), 0.0, 1.0);
  const Matrix3 rotation = headRotation(motion.yaw(t), motion.pitch(t), motion.roll(t));
  // A small patch of the face plane moves with the rotation's image-plane block.
  const Matrix2 head{rotation.m[0][0], rotation.m[0][1], rotation.m[1][0], rotation.m[1][1]};
  const Point2 shift{motion.shiftX(t), motion.shiftY(t)};

  Pose pose;
  for (int i = 0; i < kPointCount; ++i) {
    const LocalMotion local = expression(layout.roles[i], mouth, smile, blink, brow);
    const Point2 moved{layout.neutral.keypoints[i].x + local.shift.x,
                       layout.neutral.keypoints[i].y + local.shift.y};
    const double p[3] = {moved.x - layout.pivot.x, moved.y - layout.pivot.y,
                         layout.depth[i] - layout.pivotDepth};
    double turned[2] = {0, 0};
    for (int row = 0; row < 2; ++row) {
      for (int k = 0; k < 3; ++k) turned[row] += rotation.m[row][k] * p[k];
    }
    pose.keypoints[i] = {layout.pivot.x + turned[0] + shift.x,
                         layout.pivot.y + turned[1] + shift.y};
    pose.jacobians[i] = head * local.local * layout.neutral.jacobians[i];
  }
  return pose;
}

AuthoredMotion author(const MotionDescription& motion, const FaceLayout& layout) {
  AuthoredMotion authored;
  authored.duration = motion.duration;
  authored.initial = layout.neutral;
  const int frames = frameCount(motion.duration);
  authored.frames.reserve(std::size_t(frames));
  for (int k = 0; k < frames; ++k) {
    authored.frames.push_back(poseAt(motion, double(k) / kFramesPerSecond, layout));
  }
  return authored;
}

}  // namespace contentbuilder
