#include "live/models/DrivingPoses.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "face/KeypointSlots.h"

namespace live {

namespace {

// The share of a new value an exponential filter of `cutoff` hertz takes after `seconds`.
double alpha(double cutoff, double seconds) {
  const double tau = 1 / (2 * std::numbers::pi * cutoff);
  return 1 / (1 + tau / seconds);
}

std::vector<double> valuesOf(const face::Pose& pose) {
  std::vector<double> values;
  for (const auto* array : {&pose.kp, &pose.jacobian})
    for (std::int64_t i = 0; i < (*array)->count(); ++i) values.push_back((*array)->valueAt(i));
  return values;
}

ml::MultiArrayRef arrayLike(const ml::MultiArrayRef& shape, const double* values) {
  auto made = ml::MultiArray::create(shape->shape(), ml::MultiArrayDataType::float32);
  if (!made) return shape;
  float* out = (*made)->floats();
  for (std::int64_t i = 0; i < (*made)->count(); ++i) out[i] = float(values[i]);
  return *made;
}

constexpr double kSmallestMotionScale = 0.5, kLargestMotionScale = 2;

// The points' root-mean-square distance from their middle; 0 for too few values.
double spread(const ml::MultiArrayRef& kp) {
  if (!kp || kp->count() < 2 * face::kModelSlotCount) return 0;
  std::vector<float> slots(std::size_t(2 * face::kModelSlotCount));
  for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = float(kp->valueAt(std::int64_t(i)));
  const auto points = face::reorderModelKeypoints(slots, face::KeypointKind::keypoint);
  double mx = 0, my = 0;
  const int n = face::kMotionPointCount;
  for (int k = 0; k < n; ++k) mx += points[2 * k] / n, my += points[2 * k + 1] / n;
  double sum = 0;
  for (int k = 0; k < n; ++k) {
    const double dx = points[2 * k] - mx, dy = points[2 * k + 1] - my;
    sum += dx * dx + dy * dy;
  }
  return std::isfinite(sum) ? std::sqrt(sum / n) : 0;
}

}  // namespace

face::Pose PoseSmoother::smooth(const face::Pose& pose, double seconds) {
  if (!pose.kp || !pose.jacobian) return pose;
  std::vector<double> values = valuesOf(pose);
  const double elapsed = last_ ? seconds - last_->seconds : 0;
  if (!last_ || !(elapsed > 0) || last_->values.size() != values.size()) {
    last_ = State{seconds, values, std::vector<double>(values.size(), 0.0)};
    return pose;
  }
  const double speedShare = alpha(settings_.speedCutoff, elapsed);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i]) || !std::isfinite(last_->values[i])) continue;
    const double speed = (values[i] - last_->values[i]) / elapsed;
    last_->speeds[i] += speedShare * (speed - last_->speeds[i]);
    const double cutoff =
        settings_.minimumCutoff + settings_.speedCoefficient * std::fabs(last_->speeds[i]);
    values[i] = last_->values[i] + alpha(cutoff, elapsed) * (values[i] - last_->values[i]);
  }
  last_->values = values;
  last_->seconds = seconds;
  const auto keypoints = std::size_t(pose.kp->count());
  return face::Pose{arrayLike(pose.kp, values.data()),
                    arrayLike(pose.jacobian, values.data() + keypoints)};
}

double relativeMotionScale(const face::Pose& source, const face::Pose& reference) {
  const double s = spread(source.kp), r = spread(reference.kp);
  constexpr double kNoSpread = 1e-3;  // a tenth of a pixel of the 256 square
  if (!(s > kNoSpread) || !(r > kNoSpread)) return 1;
  return std::clamp(s / r, kSmallestMotionScale, kLargestMotionScale);
}

face::Pose withMotionScaled(const face::Pose& driving, const face::Pose& reference, double scale) {
  if (scale == 1 || !driving.kp || !reference.kp || driving.kp->count() != reference.kp->count())
    return driving;
  auto made = ml::MultiArray::create(driving.kp->shape(), ml::MultiArrayDataType::float32);
  if (!made) return driving;
  float* out = (*made)->floats();
  for (std::int64_t i = 0; i < driving.kp->count(); ++i) {
    const double from = reference.kp->valueAt(i);
    out[i] = float(from + scale * (driving.kp->valueAt(i) - from));
  }
  return face::Pose{*made, driving.jacobian};
}

}  // namespace live
