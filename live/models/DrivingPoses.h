#pragma once
// What live mode does to the poses it detects before they drive the photo: the tremor taken out.
// (The models themselves bring the motion to the photo's face size.)
//
// PoseSmoother takes the tremor out of a stream of driving poses. The landmarks under the key
// points move by a pixel or so from frame to frame on a still face, and the photo trembled with
// them; each value of the pose passes a one-euro filter, whose cut-off rises with the value's own
// speed: a value that holds still is averaged over a few frames, one that moves (a mouth opening, a
// blink) passes nearly at once.
//
// Not locked: one thread at a time (live mode's key-point queue; reset under its caller's lock).

#include <optional>
#include <vector>

#include "face/ModelWrapper.h"

namespace live {

class PoseSmoother {
 public:
  struct Settings {
    double minimumCutoff = 1.5;    // hertz, for a value at rest
    double speedCoefficient = 12;  // hertz more per unit a second of the value's speed
    double speedCutoff = 2;        // hertz, for the speed itself
  };
  PoseSmoother() = default;
  explicit PoseSmoother(Settings settings) : settings_(settings) {}

  // The pose smoothed with those before it; `seconds` is its frame's time. The first pose, one
  // not later than the one before, or one of other sizes (the filter starts again with it)
  // passes unchanged. Ensures: new arrays of the pose's shapes.
  face::Pose smooth(const face::Pose& pose, double seconds);
  // The next pose starts the filter again (a new reference, a face found again).
  void reset() { last_.reset(); }

 private:
  struct State {
    double seconds = 0;
    std::vector<double> values, speeds;
  };
  Settings settings_;
  std::optional<State> last_;
};

}  // namespace live
