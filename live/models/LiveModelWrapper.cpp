/*
 * Converts a model's key-point output into the app's ten-point array by copying the slots out as
 * floats and reordering them.
 */
#include "live/models/LiveModelWrapper.h"

#include <vector>

#include "face/KeypointSlots.h"

namespace live {

ml::MultiArrayRef tenPointKeypoints(const ml::MultiArrayRef& modelKeypoints) {
  constexpr int kSlotFloats = face::kModelSlotCount * 2;
  // A longer output is accepted, but only its first kSlotFloats values are used.
  if (!modelKeypoints || modelKeypoints->count() < kSlotFloats) return nullptr;
  std::vector<float> floats(kSlotFloats);
  for (int i = 0; i < kSlotFloats; ++i) floats[i] = float(modelKeypoints->valueAt(i));
  auto points = face::reorderModelKeypoints(floats, face::KeypointKind::keypoint);
  auto array =
      ml::MultiArray::create({1, face::kMotionPointCount, 2}, ml::MultiArrayDataType::float32);
  if (!array) return nullptr;
  std::copy(points.begin(), points.end(), (*array)->floats());
  return *array;
}

}  // namespace live
