#include "face/PhotoDetailLayer.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

namespace face {

namespace {

// A face shown no more than this much larger than it was drawn has lost nothing worth the work.
constexpr double kLeastEnlargement = 1.15;
// Where the moved, low-passed photo differs from the frame by less than the first of these
// levels (of 255) in every channel the photo's detail is laid whole, past the second not at all.
constexpr float kAgreed = 16, kDisagreed = 40;
// The low-pass is the picture at about the size the models drew at, enlarged again; the flow is
// found there too, never on fewer pixels across than this.
constexpr int kLeastLowSide = 64;
// Both pictures are blurred by this much (in low-pass pixels) before the flow is found: the
// generated one is softer than the photo even at the models' size, and patches of different
// sharpness match each other poorly.
constexpr double kFlowInputBlur = 1.5;
// The detail is held offset by this much in 8 bits; detail stronger than that is clipped.
constexpr int kDetailZero = 128;

// The mean of the colour channels: the layer does not know which colour is which.
cv::Mat grey(const cv::Mat& image, int alpha, int depth = CV_8U) {
  cv::Mat out;
  if (image.channels() == 3) {
    cv::transform(image, out, cv::Matx13f(1 / 3.0f, 1 / 3.0f, 1 / 3.0f));
  } else {
    cv::Matx14f share(0.25f, 0.25f, 0.25f, 0.25f);
    if (alpha >= 0)
      share = cv::Matx14f(1 / 3.0f, 1 / 3.0f, 1 / 3.0f, 1 / 3.0f), share(0, alpha) = 0;
    cv::transform(image, out, share);
  }
  if (depth != out.depth()) out.convertTo(out, depth);
  return out;
}

cv::Mat flowInput(const cv::Mat& low, int alpha) {
  cv::Mat out = grey(low, alpha);
  cv::GaussianBlur(out, out, {}, kFlowInputBlur);
  return out;
}

}  // namespace

struct PhotoDetailLayer::Scratch {
  cv::Ptr<cv::DISOpticalFlow> flow;
  cv::Mat frameLow, frameFlow, motion, lowMap, photoMoved, weight, map, fixedMap, fixedFractions,
      frameLowUp, weightLow8, weightUp, detailMoved;
};

PhotoDetailLayer::PhotoDetailLayer(const cv::Mat& photo, cv::Rect face, double drawnSide,
                                   int alphaChannel) {
  if (photo.empty() || photo.depth() != CV_8U || (photo.channels() != 3 && photo.channels() != 4))
    return;
  alpha_ = alphaChannel >= 0 && alphaChannel < photo.channels() ? alphaChannel : -1;
  size_ = photo.size();
  type_ = photo.type();
  face &= cv::Rect(0, 0, photo.cols, photo.rows);
  const double side = std::max(face.width, face.height);
  if (face.empty() || !(drawnSide > 0) || side < kLeastEnlargement * drawnSide) return;
  const double enlargement = side / drawnSide;
  // The low-pass reaches a low pixel's width beyond the face; so does what apply() reads.
  const int reach = int(std::ceil(2 * enlargement));
  area_ =
      cv::Rect(face.x - reach, face.y - reach, face.width + 2 * reach, face.height + 2 * reach) &
      cv::Rect(0, 0, photo.cols, photo.rows);
  face_ = face;
  const double lowScale = std::min(
      1.0, std::max(1 / enlargement, double(kLeastLowSide) / std::min(area_.width, area_.height)));
  lowSize_ = cv::Size(std::max(8, int(std::lround(area_.width * lowScale))),
                      std::max(8, int(std::lround(area_.height * lowScale))));
  const cv::Mat region = photo(area_);
  cv::resize(region, photoLow_, lowSize_, 0, 0, cv::INTER_AREA);
  photoFlow_ = flowInput(photoLow_, alpha_);
  cv::Mat lowUp;
  cv::resize(grey(photoLow_, alpha_, CV_32F), lowUp, area_.size(), 0, 0, cv::INTER_LINEAR);
  // The photo's brightness less its low-pass, offset into 8 bits.
  cv::Mat detail = grey(region, alpha_, CV_32F) - lowUp;
  detail.convertTo(photoDetail_, CV_8U, 1, kDetailZero);
  active_ = true;
}

PhotoDetailLayer::~PhotoDetailLayer() = default;

std::unique_ptr<PhotoDetailLayer::Scratch> PhotoDetailLayer::takeScratch() const {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto scratch = std::move(idle_.back());
      idle_.pop_back();
      return scratch;
    }
  }
  auto scratch = std::make_unique<Scratch>();
  scratch->flow = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_FAST);
  return scratch;
}

void PhotoDetailLayer::giveBack(std::unique_ptr<Scratch> scratch) const {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(scratch));
}

void PhotoDetailLayer::apply(cv::Mat& frame) const {
  if (!active_ || frame.size() != size_ || frame.type() != type_) return;
  auto s = takeScratch();
  cv::Mat region = frame(area_);
  const int channels = region.channels();

  // Where each pixel of the frame shows the photo, found between the two low-passed.
  cv::resize(region, s->frameLow, lowSize_, 0, 0, cv::INTER_AREA);
  s->frameFlow = flowInput(s->frameLow, alpha_);
  // DIS starts from a flow it is given: one left from another frame would make a frame's result
  // depend on which frames came before it on this scratch.
  s->motion.release();
  s->flow->calc(s->frameFlow, photoFlow_, s->motion);

  // How well the moved photo agrees with the frame: the largest channel difference.
  s->lowMap.create(lowSize_, CV_32FC2);
  for (int y = 0; y < lowSize_.height; ++y) {
    const auto* m = s->motion.ptr<cv::Vec2f>(y);
    auto* out = s->lowMap.ptr<cv::Vec2f>(y);
    for (int x = 0; x < lowSize_.width; ++x) out[x] = {float(x) + m[x][0], float(y) + m[x][1]};
  }
  cv::remap(photoLow_, s->photoMoved, s->lowMap, cv::noArray(), cv::INTER_LINEAR,
            cv::BORDER_REPLICATE);
  s->weight.create(lowSize_, CV_32F);
  const float span = kDisagreed - kAgreed;
  for (int y = 0; y < lowSize_.height; ++y) {
    const auto* a = s->frameLow.ptr<std::uint8_t>(y);
    const auto* b = s->photoMoved.ptr<std::uint8_t>(y);
    auto* w = s->weight.ptr<float>(y);
    for (int x = 0; x < lowSize_.width; ++x) {
      int most = 0;
      for (int c = 0; c < channels; ++c)
        if (c != alpha_)
          most = std::max(most, std::abs(int(a[x * channels + c]) - int(b[x * channels + c])));
      const float t = std::clamp((float(most) - kAgreed) / span, 0.0f, 1.0f);
      w[x] = 1 - t * t * (3 - 2 * t);
    }
  }
  // A disagreement reaches a little past itself: the flow is least sure next to it.
  cv::erode(s->weight, s->weight, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
  cv::GaussianBlur(s->weight, s->weight, {}, 1.0);

  // The map at the frame's size, enlarged from the low one: in frame pixels, a low pixel's
  // centre x lies at (x + 0.5) sx - 0.5, and its motion is sx times as long.
  const float sx = float(area_.width) / float(lowSize_.width);
  const float sy = float(area_.height) / float(lowSize_.height);
  for (int y = 0; y < lowSize_.height; ++y) {
    const auto* m = s->motion.ptr<cv::Vec2f>(y);
    auto* out = s->lowMap.ptr<cv::Vec2f>(y);
    for (int x = 0; x < lowSize_.width; ++x)
      out[x] = {(float(x) + 0.5f + m[x][0]) * sx - 0.5f, (float(y) + 0.5f + m[x][1]) * sy - 0.5f};
  }
  cv::resize(s->lowMap, s->map, area_.size(), 0, 0, cv::INTER_LINEAR);
  cv::convertMaps(s->map, cv::noArray(), s->fixedMap, s->fixedFractions, CV_16SC2);
  // Bicubic: a detail moved by a fraction of a pixel loses less of itself than bilinearly.
  cv::remap(photoDetail_, s->detailMoved, s->fixedMap, s->fixedFractions, cv::INTER_CUBIC,
            cv::BORDER_REPLICATE);
  cv::resize(s->frameLow, s->frameLowUp, area_.size(), 0, 0, cv::INTER_LINEAR);
  s->weight.convertTo(s->weightLow8, CV_8U, 256);
  cv::resize(s->weightLow8, s->weightUp, area_.size(), 0, 0, cv::INTER_LINEAR);

  // The frame's own fine detail gives way to the photo's where they agree.
  const int x0 = face_.x - area_.x, x1 = x0 + face_.width;
  const int y0 = face_.y - area_.y;
  cv::parallel_for_(cv::Range(y0, y0 + face_.height), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      auto* g = region.ptr<std::uint8_t>(y);
      const auto* low = s->frameLowUp.ptr<std::uint8_t>(y);
      const auto* d = s->detailMoved.ptr<std::uint8_t>(y);
      const auto* w = s->weightUp.ptr<std::uint8_t>(y);
      for (int x = x0; x < x1; ++x) {
        const int k = w[x];
        const int detail = int(d[x]) - kDetailZero;
        for (int c = 0; c < channels; ++c) {
          const int i = x * channels + c;
          const int change = c == alpha_ ? 0 : detail - int(g[i]) + int(low[i]);
          g[i] = std::uint8_t(std::clamp(int(g[i]) + ((k * change + 128) >> 8), 0, 255));
        }
      }
    }
  });
  giveBack(std::move(s));
}

}  // namespace face
