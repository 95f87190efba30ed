#pragma once
// Where an animated head reaches down, read from its head mask film (the mask carried in the
// colour channels), against where it reached on the film's first frame. A face put back into its
// photo through a fixed mask lowers that mask's lower rim by as much, so that a jaw that drops
// (or a head that nods) is not cut off by the mask.

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/graphics/PixelBuffer.h"

namespace compositing {

// In each column of a head mask frame (ARGB, locked), the lowest row where the mask is at least
// half on; -1 where it is off.
std::vector<float> headBottoms(const graphics::PixelBuffer& mask);

// How far the head reaches below its first frame's reach (`now` and `first` from headBottoms of
// frames maskHeight rows high), in each column of a face of faceWidth x faceHeight pixels: the
// mask frame's columns, widened by a fortieth of the width on either side (a jaw's drop reaches
// the columns beside it) and scaled to the face.
std::vector<float> chinDrop(const std::vector<float>& now, const std::vector<float>& first,
                            int faceWidth, int faceHeight, int maskHeight);

// The first frame's reach of each face of a film being composed, taken as the frames are read
// (in order) and read by the frames composed after. Thread-safe.
class FirstHeadReaches {
 public:
  explicit FirstHeadReaches(std::size_t faces) : first_(faces) {}
  // Takes face `face`'s reach from `mask` unless it has one.
  void note(std::size_t face, const graphics::PixelBufferRef& mask);
  // chinDrop of the head in `mask` for face `face`, whose face is width x height pixels; nothing
  // before the face's first reach is known or when the mask has no pixels.
  std::optional<std::vector<float>> dropOf(std::size_t face, const graphics::PixelBufferRef& mask,
                                           int width, int height) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::optional<std::vector<float>>> first_;
};

}  // namespace compositing
