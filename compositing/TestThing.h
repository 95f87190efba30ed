#pragma once
// The layer compositor of a group of overlapping heads: colour layers of one size mixed pixel by
// pixel, each weighted by the R channel of its alpha layer: w = (R / 255)^4 + 0.000001, and
// out = round(clip(Σ w_k·c_k / Σ w_k, 0, 255)) for every channel, alpha included.

#include <vector>

#include "platform/graphics/PixelBuffer.h"
#include "platform/imaging/Imaging.h"

namespace compositing {

class TestThing {
 public:
  TestThing() = default;
  ~TestThing();
  TestThing(const TestThing&) = delete;
  TestThing& operator=(const TestThing&) = delete;

  // Requires: equally many colour and alpha layers (at least one), all locked, ARGB, of one
  // size. Ensures: the mix as an ARGB buffer over the compositor's own memory, valid until the
  // next call; nullptr when the lists differ or are empty, a layer has no pixels or the sizes
  // differ.
  graphics::PixelBufferRef blendLayers(const std::vector<graphics::PixelBufferRef>& colorLayers,
                                       const std::vector<graphics::PixelBufferRef>& alphaLayers);

 private:
  imaging::Buffer destinationBuffer_;
  std::vector<float> weightSum_;
  std::vector<float> sums_[4];
};

}  // namespace compositing
