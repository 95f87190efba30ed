#pragma once
// Where a generated face meets its photo: the models draw the face at their own small size, so
// shown larger it is softer than the photo. This layer gives it back the photo's own fine
// detail. The generated frame keeps its low frequencies (the motion, the drawn mouth and lids);
// the photo's high frequencies (the photo less its blur), moved onto the frame by a dense optical
// flow from the frame to the photo, take the place of the frame's own, weighted by how well the
// moved, low-passed photo agrees with the frame there: what the photo never showed (the inside
// of an open mouth, a shut lid) keeps the generated pixels. Nothing here knows how the frames
// were generated.
//
// Usage: make one layer per photo and face (it prepares the photo once), then apply() it to
// every generated frame shown over that photo, at the size it is shown.

#include <array>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

namespace face {

// An eye's outline in a picture, in its pixels, as the 68-point landmarks give it: the corner on
// the viewer's left, the upper lid's two points, the other corner, the lower lid's two points
// (from that corner back).
using EyeOutline = std::array<cv::Point2f, 6>;
using EyeOutlines = std::array<EyeOutline, 2>;  // the viewer's left eye first
// How far each eye of a frame is shut (0 open, 1 shut), the viewer's left eye first.
using EyesShut = std::array<float, 2>;
// What a layer that knows the eyes does over a shut eye: lays the lid itself (frames as the
// models drew them), or keeps the lid the frames come with (frames of a face film whose lids
// were laid before, put back into a larger picture of the photo), where the photo's open eye
// would otherwise be laid back over the lid.
enum class ShutLids { laid, kept };

// The eyes of the face whose part of `picture` (a crop made round the face's landmarks, 8-bit,
// 3 or 4 channels, `alphaChannel` as for the layer) is `face`, by the process's landmark
// predictor (no face search); nullopt where it cannot place them.
std::optional<EyeOutlines> findEyes(const cv::Mat& picture, cv::Rect face, int alphaChannel);

class PhotoDetailLayer {
 public:
  // `photo`: the picture the generated frames show when the face is still, at the size and in
  // the place and channel order of the frames to come (8-bit, 3 or 4 channels). `face`: the part
  // of it that gets the detail (clipped to the photo); the detail fades out towards its edges.
  // `enlargement`: how many times larger than the models drew it the face is shown (544 / 256
  // for the bundled models' face frames; below 1 where it is shown smaller): detail finer than
  // one and a half of the models' pixels (which they draw soft), and never less than the photo's
  // finest couple of pixels, is the photo's.
  // `alphaChannel`: the channel that is alpha, which is left as it is (-1: none; 0 for ARGB, 3
  // for BGRA). The detail is the photo's brightness, laid alike on the colour channels, whose
  // order does not matter. `eyes`: the photo's eyes, where known: a shut eye's lid then gets the
  // photo's detail and the photo's own upper lash line where the lids meet (`lids` laid), or
  // keeps the frame's own lid (`lids` kept). Nothing of the caller's is kept.
  PhotoDetailLayer(const cv::Mat& photo, cv::Rect face, double enlargement, int alphaChannel = -1,
                   const std::optional<EyeOutlines>& eyes = std::nullopt,
                   ShutLids lids = ShutLids::laid);
  ~PhotoDetailLayer();
  PhotoDetailLayer(const PhotoDetailLayer&) = delete;
  PhotoDetailLayer& operator=(const PhotoDetailLayer&) = delete;

  // False when the layer leaves frames as they are: the face lies outside the photo, the photo
  // is empty or unfit, or no enlargement is known.
  bool isActive() const { return active_; }
  // Requires: `frame` of the photo's size and type (a view into a larger picture is fine).
  // Ensures: the photo's detail laid over the frame inside the face's part; no pixel outside it
  // changes. Thread-safe: frames of one layer may be laid at once on several threads.
  // `shut`: how far the frame's eyes are shut. Over an eye shut by any amount, where the eyes
  // are known, the lid coming down shows the photo's skin detail and carries the photo's upper
  // lash line on its edge, which leaves its place in the open eye, in proportion to how far it
  // has come (or, where the lids are kept, shows the frame's own lid as it came, down to past
  // its edge); open eyes are left as the rest of the face.
  // `rowBands`: the full-size rows are laid in up to this many bands side by side, on OpenCV's
  // workers, for a frame waited on as it is laid (one: all on the calling thread, for callers
  // that lay several frames at once). The frame comes out the same either way.
  void apply(cv::Mat& frame, const EyesShut& shut = {}, int rowBands = 1) const;
  bool knowsEyes() const { return lids_[0].known || lids_[1].known; }

  // The part of the frame apply() may change (empty when the layer is not active).
  const cv::Rect& face() const { return face_; }

 private:
  struct Scratch;
  std::unique_ptr<Scratch> takeScratch() const;
  void giveBack(std::unique_ptr<Scratch> scratch) const;
  // `low` at the low size with nothing finer than `grid` (a copy where that is empty).
  void softened(const cv::Mat& low, cv::Size grid, cv::Mat& out) const;

  // An eye as the photo shows it, for its shut lid: across the eye from corner to corner, in
  // kLidColumns even steps, how far below the corners' line the upper lid, the lower lid and
  // the middle of the photo's upper lash line lie (pixels).
  static constexpr int kLidColumns = 33;
  struct Lid {
    bool known = false;
    cv::Point2f middle, across, down;  // the corners' midpoint; unit vectors
    float halfWidth = 0;
    std::array<float, kLidColumns> upper{}, lower{}, lash{};
    float lashHeight = 0;  // the lash line's thickness
  };
  void setLids(const EyeOutlines& eyes);
  // Lays the shut lids over the frame, the flow's map and weight at hand.
  void layLids(cv::Mat& frame, const Scratch& s, const EyesShut& shut) const;

  bool active_ = false;
  cv::Size size_;
  int type_ = 0;
  cv::Rect face_;
  cv::Rect area_;             // the face grown by the blur's reach: what apply() reads
  cv::Size lowSize_;          // the area at about the size the models drew it
  cv::Size weighedSize_;      // the grid the frame and the moved photo are weighed on, if coarser
  cv::Size cutSize_;          // the grid the photo's detail begins below, if coarser (else empty)
  double drawnSoftness_ = 0;  // the models' blur (a sigma) in low pixels
  cv::Mat photoLow_;          // the photo's area at that size
  cv::Mat photoFlow_;         // the same, grey and blurred, for the flow
  cv::Mat photoLost_;         // the same less its copy blurred as the models draw (float)
  cv::Mat lowGrid_;           // each low pixel's own position
  cv::Mat fade_;              // 255 inside the face, down to 0 at its edges, at the low size
  cv::Mat inside_;            // where the fade is whole
  cv::Mat photoDetail_;       // the photo's brightness less its low-pass (float)
  cv::Mat photoArea_;         // the photo's area itself, for the lash lines (only with the eyes)
  std::array<Lid, 2> lids_;
  ShutLids shutLids_ = ShutLids::laid;
  // Each column of the face enlarged from two low columns: the first, and the second's share.
  std::vector<int> column0_;
  std::vector<float> columnShare_;
  int alpha_ = -1;
  mutable std::mutex mutex_;
  mutable std::vector<std::unique_ptr<Scratch>> idle_;
};

// `picture` (one float channel) sampled bicubically at the positions of `map` (x, y a pixel,
// in the picture's pixels; outside it, its edge), as cv::remap with INTER_CUBIC samples, with
// exact weights. Used for the detail; public for its tests.
void moveBicubic(const cv::Mat& picture, const cv::Mat& map, cv::Mat& moved);

}  // namespace face
