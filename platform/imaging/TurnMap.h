#pragma once
// The turn rotateAboutPointARGB8888 makes, over chosen parts of its destination only, with that
// turn's pixels there byte for byte. OpenCV's affine warp finds each destination pixel's source
// through fixed-point coordinates made from the pixel's own row and column, then samples through
// them with its remap; the map holds the same coordinates for the pixels of the parts, made once,
// so a turn repeated on every frame of a film (a face put back into a photo) costs only the
// sampling, and only where the turned pixels are used. Given where the source is clear, the map
// also leaves out the pixels the turn makes clear from clear source pixels alone.

#include <cstdint>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/imaging/Imaging.h"

namespace imaging {

// A rectangle of whole pixels.
struct Part {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Part&) const = default;
};

class TurnMap {
 public:
  TurnMap() = default;
  // The turn rotateAboutPointARGB8888(src, dst, radians, pivot, target, ...) makes onto a dst of
  // dstWidth x dstHeight, over `parts` (each clipped to dst; parts left empty are dropped).
  // `coverage`, when given, is an 8-bit plane of the source's size, 0 where the source's alpha is
  // 0: a pixel whose four source pixels are all clear there (or outside the source) is left out,
  // as the turn makes it clear (alpha 0) with a clear background.
  TurnMap(double radians, graphics::Point pivot, graphics::Point target, int dstWidth,
          int dstHeight, const std::vector<Part>& parts, const Buffer* coverage = nullptr);

  // Turns src into the pixels of dst the map holds (dst of the map's size), with `background`
  // where src does not reach, as the whole turn does there; the rest of dst is left as it is.
  // Requires: src of the coverage's size and, where the coverage is 0, of alpha 0. Uses memory
  // of the map's own: one call at a time.
  Error apply(const Buffer& src, const Buffer& dst, const std::uint8_t background[4]) const;

  // The parts, clipped.
  const std::vector<Part>& parts() const { return parts_; }

 private:
  int width_ = 0, height_ = 0;
  std::vector<Part> parts_;
  // Runs of destination pixels (row, first column, count), in the order of the samples below.
  struct Run {
    int y, x, count;
  };
  std::vector<Run> runs_;
  // Per pixel of the runs: its source pixel (x, y) and the index of its bilinear weights (the
  // fraction of y, then of x, in 32ths); laid out as rows of kRowLength for the sampling.
  std::vector<std::int16_t> coordinates_;
  std::vector<std::uint16_t> weights_;
  mutable std::vector<std::uint8_t> sampled_;
};

}  // namespace imaging
