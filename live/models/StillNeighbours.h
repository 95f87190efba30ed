#pragma once
// The photo's other faces stay still while its face sings. The models carry the head's
// surroundings along with it, fading out nearly two eye distances to either side of the eyes:
// a face standing beside the animated one in the photo, nearer than that, was bent and swirled
// with every turn of the singer's head. Where the photo shows another face, the animated frame
// takes the photo's own picture back, fading into the animated frame over the space between the
// two; the animated face keeps the whole of its own head.
//
// Usage: make one for each photo the models are set up with, then apply() it to every frame they
// generate for it. Not locked: apply() only reads.

#include <opencv2/core.hpp>
#include <optional>
#include <vector>

namespace live {

class StillNeighbours {
 public:
  // `photo`: the picture as the models take it (8-bit BGRA, the size of their frames). `faces`:
  // the faces seen in it, each the box of its landmarks (brows to chin, across the jaw; pixels,
  // top-left origin); the largest is the animated one. Ensures: nothing when the photo is empty
  // or shows no other face.
  static std::optional<StillNeighbours> make(const cv::Mat& photo,
                                             const std::vector<cv::Rect2f>& faces);

  // Requires: `frame` of the photo's size and type, else it stays as it is. Ensures: the photo's
  // pixels laid over it by weights().
  void apply(cv::Mat& frame) const;
  // How much of the photo each pixel takes, 0 to 1 (32-bit floats, the photo's size).
  const cv::Mat& weights() const { return weights_; }

 private:
  cv::Mat photo_, weights_;
  cv::Rect reach_;  // where any weight is above 0
};

}  // namespace live
