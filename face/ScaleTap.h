#pragma once
// Where a position of a scaled-up map falls in the map: bilinear scaling with half-pixel centres,
// held at the map's edges (as the runtime's linear Resize scales).

#include <algorithm>
#include <cmath>

namespace face::kernels {

// The first (left or top) sample, the next one and the weight of the next.
struct ScaleTap {
  int first, next;
  float weight;
};

// Position `at` of `size` positions over a map of `mapSize` samples.
inline ScaleTap scaleTap(int at, int size, int mapSize) {
  const float position = (float(at) + 0.5f) * float(mapSize) / float(size) - 0.5f;
  int first = int(std::floor(position));
  float weight = position - float(first);
  if (first < 0) first = 0, weight = 0;
  if (first >= mapSize - 1) first = mapSize - 1, weight = 0;
  return {first, std::min(first + 1, mapSize - 1), weight};
}

}  // namespace face::kernels
