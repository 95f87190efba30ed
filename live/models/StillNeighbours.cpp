#include "live/models/StillNeighbours.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace live {

namespace {

// A head around the box of a face's landmarks: the hair rises above the brows by more than half
// the face's height, the ears and hair stand out beside the jaw.
struct Head {
  float x, y, halfWidth, halfHeight;
};
constexpr float kHairAboveBrows = 0.6f, kHeadOfJawWidth = 0.6f;

Head headAround(const cv::Rect2f& face) {
  const float top = face.y - kHairAboveBrows * face.height, bottom = face.y + face.height;
  return {face.x + face.width / 2, (top + bottom) / 2, kHeadOfJawWidth * face.width,
          (bottom - top) / 2};
}

// Over these spans of a head's radius (its ellipse at 1) a neighbour's head goes from the photo
// to the animated frame, and the animated head from its own frame to what is around it.
constexpr float kNeighbourFadeFrom = 0.8f, kNeighbourFadeTo = 1.1f;
constexpr float kAnimatedFadeFrom = 1.0f, kAnimatedFadeTo = 1.3f;

float smoothstep(float from, float to, float x) {
  const float t = std::clamp((x - from) / (to - from), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

float radius(const Head& head, float x, float y) {
  const float u = (x - head.x) / head.halfWidth, v = (y - head.y) / head.halfHeight;
  return std::sqrt(u * u + v * v);
}

}  // namespace

std::optional<StillNeighbours> StillNeighbours::make(const cv::Mat& photo,
                                                     const std::vector<cv::Rect2f>& faces) {
  if (photo.empty() || photo.type() != CV_8UC4 || faces.size() < 2) return std::nullopt;
  auto area = [](const cv::Rect2f& r) { return r.width * r.height; };
  const auto animated = std::max_element(
      faces.begin(), faces.end(), [&](const auto& a, const auto& b) { return area(a) < area(b); });
  const Head own = headAround(*animated);
  StillNeighbours made;
  made.weights_ = cv::Mat::zeros(photo.size(), CV_32F);
  bool any = false;
  for (auto face = faces.begin(); face != faces.end(); ++face) {
    if (face == animated || !(face->width > 0) || !(face->height > 0)) continue;
    const Head neighbour = headAround(*face);
    for (int y = 0; y < photo.rows; ++y) {
      float* row = made.weights_.ptr<float>(y);
      for (int x = 0; x < photo.cols; ++x) {
        const float px = float(x) + 0.5f, py = float(y) + 0.5f;
        const float still =
            (1 - smoothstep(kNeighbourFadeFrom, kNeighbourFadeTo, radius(neighbour, px, py))) *
            smoothstep(kAnimatedFadeFrom, kAnimatedFadeTo, radius(own, px, py));
        if (still > row[x]) row[x] = still, any = true;
      }
    }
  }
  if (!any) return std::nullopt;
  cv::Mat mask = made.weights_ > 0;
  made.reach_ = cv::boundingRect(mask);
  made.photo_ = photo.clone();
  return made;
}

void StillNeighbours::apply(cv::Mat& frame) const {
  if (frame.size() != photo_.size() || frame.type() != photo_.type()) return;
  for (int y = reach_.y; y < reach_.y + reach_.height; ++y) {
    const float* weight = weights_.ptr<float>(y);
    const cv::Vec4b* still = photo_.ptr<cv::Vec4b>(y);
    cv::Vec4b* out = frame.ptr<cv::Vec4b>(y);
    for (int x = reach_.x; x < reach_.x + reach_.width; ++x) {
      const float w = weight[x];
      if (w <= 0) continue;
      for (int c = 0; c < 3; ++c)
        out[x][c] = cv::saturate_cast<std::uint8_t>(out[x][c] + w * (still[x][c] - out[x][c]));
    }
  }
}

}  // namespace live
