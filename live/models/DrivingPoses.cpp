/*
 * Smooths a pose by flattening its key points and Jacobians into one list, filtering each number
 * by itself against the previous result, and cutting the list back into two arrays.
 */
#include "live/models/DrivingPoses.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace live {

namespace {

// The share of a new value an exponential filter of `cutoff` hertz takes after `seconds`.
double alpha(double cutoff, double seconds) {
  // At 1.5 hertz and 1/30 second, tau is about 0.106 and the share about 0.24.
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
  // If no array can be made, the unsmoothed input stands in.
  if (!made) return shape;
  float* out = (*made)->floats();
  for (std::int64_t i = 0; i < (*made)->count(); ++i) out[i] = float(values[i]);
  return *made;
}

}  // namespace

face::Pose PoseSmoother::smooth(const face::Pose& pose, double seconds) {
  if (!pose.kp || !pose.jacobian) return pose;
  std::vector<double> values = valuesOf(pose);
  const double elapsed = last_ ? seconds - last_->seconds : 0;
  // Written as a negation so that a NaN time also starts the filter again.
  if (!last_ || !(elapsed > 0) || last_->values.size() != values.size()) {
    last_ = State{seconds, values, std::vector<double>(values.size(), 0.0)};
    return pose;
  }
  const double speedShare = alpha(settings_.speedCutoff, elapsed);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A non-finite value passes unfiltered and is stored, so the next finite one passes unfiltered
    // too and the filter resumes after it.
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
  // The Jacobians follow the key points in the list, in the order valuesOf wrote them.
  return face::Pose{arrayLike(pose.kp, values.data()),
                    arrayLike(pose.jacobian, values.data() + keypoints)};
}

}  // namespace live
