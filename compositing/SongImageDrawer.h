#pragma once
// The song label laid over a finished film: a 1024 x 162 strip with the cover picture, the title
// and the subtitle, and the overlay of a whole frame with a dark band at its foot and the strip in
// its lower left corner. Plain values; each call draws afresh.

#include <memory>
#include <optional>
#include <string>

#include "compositing/ImageMerger.h"
#include "foundation/FrameCalculators.h"
#include "platform/graphics/Image.h"

namespace compositing {

struct MusicLabelDrawer {
  static constexpr double width = 1024, height = 162;

  std::string title;
  std::string subTitle;
  std::optional<graphics::Image> coverImage;

  // The strip on a transparent canvas: the cover stretched into (24, 28, 110, 110), the title in
  // 51-point semibold white at (158, 28, 842, 70), the subtitle in 33-point white at 0.8 at
  // (158, 99, 842, 40), each on one line with a tail ellipsis. Nothing when no canvas can be made.
  std::optional<graphics::Image> makeImage() const;
};

struct SongImageDrawer {
  graphics::Size size;
  // Where the dark band goes: only its vertical extent counts, the band spans the full width.
  foundation::ImageFrameCalculator gradientCalculator;
  MusicLabelDrawer musicLabelDrawer;

  // Where the strip goes on a canvas of `size`: 1024 : 162, bottom left, height 0.158 and insets
  // 0.023 of the reference rectangle's height (cut to the canvas width when it would pass it).
  static graphics::Rect stripFrame(graphics::Size size);

  // The overlay of `size` at scale 1: transparent but for the band, black from alpha 0 at its top
  // to 0.58 at its bottom, and the strip over it. Nothing when the strip or the canvas cannot be
  // made.
  std::optional<graphics::Image> makeImage() const;
  // A merger over the overlay, or nullptr when there is none.
  std::shared_ptr<ImageMerger> makeImageMerger() const;
};

}  // namespace compositing
