// The driving poses' smoothing: tremor out, a mouth opening through within two frames.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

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

}  // namespace
