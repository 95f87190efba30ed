// The driving poses' smoothing (tremor out, a mouth opening through within two frames) and their
// motion brought to the photo's face size.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "face/KeypointSlots.h"
#include "live/models/DrivingPoses.h"

namespace {

ml::MultiArrayRef array(std::vector<std::int64_t> shape, const std::vector<float>& values) {
  auto made = ml::MultiArray::create(shape, ml::MultiArrayDataType::float32);
  std::copy(values.begin(), values.end(), (*made)->floats());
  return *made;
}

// A pose whose every key-point value is `kp` and every Jacobian entry `jacobian`.
face::Pose flatPose(float kp, float jacobian = 1) {
  return {array({1, 12, 2, 1}, std::vector<float>(24, kp)),
          array({1, 12, 2, 2}, std::vector<float>(48, jacobian))};
}

// Ten points on a circle of `radius` around (cx, cy), in the models' slots.
face::Pose ring(double radius, double cx = 0, double cy = 0) {
  std::vector<float> points(20);
  for (int k = 0; k < 10; ++k) {
    points[2 * k] = float(cx + radius * std::cos(k * 0.6283));
    points[2 * k + 1] = float(cy + radius * std::sin(k * 0.6283));
  }
  return {
      array({1, 12, 2, 1}, face::placeKeypointsInModelSlots(points, face::KeypointKind::keypoint)),
      array({1, 12, 2, 2}, std::vector<float>(48, 1))};
}

TEST(PoseSmoother, TakesTheTremorOutOfAStillFaceAndFollowsAMouthOpening) {
  live::PoseSmoother smoother;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pixel(-1, 1);
  // A still face whose landmarks tremble by a pixel of the 256 square (2 / 256 model units).
  double t = 0, rawSwing = 0, smoothSwing = 0;
  float rawBefore = 0, smoothBefore = 0;
  for (int i = 0; i < 60; ++i, t += 1.0 / 30) {
    const float raw = 0.2f + pixel(random) * 2.0f / 256;
    const float smooth = float(smoother.smooth(flatPose(raw), t).kp->valueAt(3));
    if (i >= 10) {
      rawSwing += std::fabs(raw - rawBefore);
      smoothSwing += std::fabs(smooth - smoothBefore);
    }
    rawBefore = raw, smoothBefore = smooth;
  }
  EXPECT_LT(smoothSwing, rawSwing / 3) << "frame-to-frame tremor cut to under a third";

  // The lower lip drops by 0.15 units (a wide-open mouth) from one frame to the next.
  const float rest = smoothBefore, open = 0.2f + 0.15f;
  std::vector<double> followed;
  for (int i = 0; i < 3; ++i, t += 1.0 / 30)
    followed.push_back((smoother.smooth(flatPose(open), t).kp->valueAt(3) - rest) / (open - rest));
  EXPECT_GT(followed[1], 0.8) << "80 % of the opening within two frames (" << followed[0] << ", "
                              << followed[1] << ")";
  EXPECT_LE(followed[2], 1.0 + 1e-6) << "without overshoot";
}

TEST(PoseSmoother, StartsAgainAfterAResetAnOutOfOrderTimeOrAnotherSize) {
  live::PoseSmoother smoother;
  smoother.smooth(flatPose(0.1f), 1.0);
  smoother.reset();
  EXPECT_FLOAT_EQ(float(smoother.smooth(flatPose(0.9f), 1.1).kp->valueAt(0)), 0.9f) << "reset";
  smoother.smooth(flatPose(0.1f), 2.0);
  EXPECT_FLOAT_EQ(float(smoother.smooth(flatPose(0.9f), 2.0).kp->valueAt(0)), 0.9f)
      << "a time not after the last";
  face::Pose other{array({1, 10, 2}, std::vector<float>(20, 0.5f)), flatPose(0).jacobian};
  EXPECT_FLOAT_EQ(float(smoother.smooth(other, 2.0).kp->valueAt(0)), 0.5f) << "another size";
}

TEST(RelativeMotion, ScaleIsThePhotosSpreadOverTheReferencesWithinBounds) {
  struct Case {
    double source, reference, scale;
  } cases[] = {{0.3, 0.3, 1}, {0.2, 0.4, 0.5}, {0.45, 0.3, 1.5}, {0.1, 0.4, 0.5}, {0.9, 0.3, 2}};
  for (const auto& c : cases)
    EXPECT_NEAR(live::relativeMotionScale(ring(c.source, 0.1), ring(c.reference, -0.2)), c.scale,
                1e-5)
        << c.source << " over " << c.reference;
  EXPECT_EQ(live::relativeMotionScale(flatPose(0.2f), ring(0.3)), 1) << "no spread: unscaled";
}

TEST(RelativeMotion, ScalesTheDisplacementFromTheReferenceAndKeepsTheJacobians) {
  const auto reference = ring(0.3, 0.1, 0.1);
  auto driving = ring(0.3, 0.1, 0.1);
  driving.kp->floats()[5] += 0.08f;  // one point moved
  driving.jacobian->floats()[0] = 0.4f;
  const auto scaled = live::withMotionScaled(driving, reference, 0.5);
  for (std::int64_t i = 0; i < 24; ++i)
    EXPECT_NEAR(
        scaled.kp->valueAt(i),
        reference.kp->valueAt(i) + 0.5 * (driving.kp->valueAt(i) - reference.kp->valueAt(i)), 1e-6)
        << i;
  EXPECT_EQ(scaled.jacobian, driving.jacobian);
  EXPECT_EQ(live::withMotionScaled(driving, reference, 1).kp, driving.kp) << "1: the pose itself";
}

}  // namespace
