#include "face/PhotoDetailLayer.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#endif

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

// What the flow is found on: the middle colour channel (green in both orders), blurred.
cv::Mat flowInput(const cv::Mat& low, int alpha) {
  int colour = 0, channel = 0;
  for (; channel < low.channels(); ++channel)
    if (channel != alpha && colour++ == 1) break;
  cv::Mat out;
  cv::extractChannel(low, out, channel);
  cv::GaussianBlur(out, out, {}, kFlowInputBlur);
  return out;
}

// The weight of the photo's detail (0 to 255) by the largest channel difference between the
// frame and the moved photo: whole below kAgreed, smoothly to none at kDisagreed.
const cv::Mat& agreementTable() {
  static const cv::Mat table = [] {
    cv::Mat t(1, 256, CV_8U);
    for (int i = 0; i < 256; ++i) {
      const float u = std::clamp((float(i) - kAgreed) / (kDisagreed - kAgreed), 0.0f, 1.0f);
      t.at<std::uint8_t>(i) = cv::saturate_cast<std::uint8_t>(255 * (1 - u * u * (3 - 2 * u)));
    }
    return t;
  }();
  return table;
}

// A row `share` of the way from its first row to its second, times `scale`.
void betweenRows(const float* __restrict row0, const float* __restrict row1, float share,
                 float scale, int count, float* __restrict out) {
  for (int x = 0; x < count; ++x) out[x] = scale * (row0[x] + share * (row1[x] - row0[x]));
}

// A low row enlarged across: out[x] = row[first[x]] + share[x] (row[first[x] + 1] - row[first[x]]),
// `whole` rounded to whole levels, as an 8-bit picture enlarged holds them.
void acrossRow(const float* __restrict row, const int* __restrict first,
               const float* __restrict share, int count, float* __restrict out, bool whole) {
  int x = 0;
#if defined(__AVX2__) && defined(__FMA__)
  for (; x + 8 <= count; x += 8) {
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + x));
    const __m256 a = _mm256_i32gather_ps(row, at, 4), b = _mm256_i32gather_ps(row + 1, at, 4);
    __m256 v = _mm256_fmadd_ps(_mm256_loadu_ps(share + x), _mm256_sub_ps(b, a), a);
    if (whole) v = _mm256_round_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    _mm256_storeu_ps(out + x, v);
  }
#endif
  for (; x < count; ++x) {
    const float v = row[first[x]] + share[x] * (row[first[x] + 1] - row[first[x]]);
    out[x] = whole ? std::nearbyint(v) : v;
  }
}

// The map's row from its two coordinates' rows, each `share` of the way from the first row to
// the second, in pairs.
void mapBetweenRows(const float* __restrict x0, const float* __restrict x1,
                    const float* __restrict y0, const float* __restrict y1, float share, int count,
                    float* __restrict out) {
  for (int x = 0; x < count; ++x) {
    out[2 * x] = x0[x] + share * (x1[x] - x0[x]);
    out[2 * x + 1] = y0[x] + share * (y1[x] - y0[x]);
  }
}

// One colour channel of a row: out = g + weight (detail + low - g), the low-pass taken `share`
// of the way from its first row to its second.
void blendRow(std::uint8_t* __restrict g, const float* __restrict low0,
              const float* __restrict low1, const float* __restrict weight,
              const float* __restrict detail, float share, int count) {
  const float keep = 1 - share;
  // Written without branches on floats, so that the loop is one of vectors.
  for (int x = 0; x < count; ++x) {
    const float low = keep * low0[x] + share * low1[x];
    const float v = float(g[x]);
    // Rounded to nearest (what lies below zero is clipped to it either way).
    g[x] = std::uint8_t(std::clamp(int(v + weight[x] * (detail[x] + low - v) + 0.5f), 0, 255));
  }
}

// The four weights of bicubic interpolation (a = -0.75, as OpenCV's) at fraction t.
inline void cubicWeights(float t, float& w0, float& w1, float& w2, float& w3) {
  constexpr float a = -0.75f;
  const float u = 1 - t;
  w0 = ((a * (t + 1) - 5 * a) * (t + 1) + 8 * a) * (t + 1) - 4 * a;
  w1 = ((a + 2) * t - (a + 3)) * t * t + 1;
  w2 = ((a + 2) * u - (a + 3)) * u * u + 1;
  w3 = 1 - w0 - w1 - w2;
}

constexpr int kLanes = 8;

}  // namespace

namespace {

// One row of moveBicubic: `count` positions in, `count` samples out.
void moveRow(const cv::Mat& picture, const cv::Vec2f* m, float* out, int count) {
  const int w = picture.cols, h = picture.rows;
  auto one = [&](const cv::Vec2f& at) {
    const int fx = int(std::floor(at[0])), fy = int(std::floor(at[1]));
    float wx[4], wy[4];
    cubicWeights(at[0] - float(fx), wx[0], wx[1], wx[2], wx[3]);
    cubicWeights(at[1] - float(fy), wy[0], wy[1], wy[2], wy[3]);
    float sum = 0;
    for (int k = 0; k < 4; ++k) {
      const float* row = picture.ptr<float>(std::clamp(fy - 1 + k, 0, h - 1));
      float across = 0;
      for (int j = 0; j < 4; ++j) across += wx[j] * row[std::clamp(fx - 1 + j, 0, w - 1)];
      sum += wy[k] * across;
    }
    return sum;
  };
  int x = 0;
#if defined(__AVX2__) && defined(__FMA__)
  // Eight positions at a time in vectors, where they take their pixels from eight neighbours of
  // one row.
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 a = _mm256_set1_ps(-0.75f), one1 = _mm256_set1_ps(1.0f);
  const __m256 a2 = _mm256_set1_ps(-0.75f + 2), a3 = _mm256_set1_ps(-0.75f + 3);
  const __m256 a5 = _mm256_set1_ps(5 * -0.75f), a8 = _mm256_set1_ps(8 * -0.75f);
  const __m256 a4 = _mm256_set1_ps(4 * -0.75f);
  auto weights = [&](__m256 t, __m256& w0, __m256& w1, __m256& w2, __m256& w3) {
    const __m256 t1 = _mm256_add_ps(t, one1), u = _mm256_sub_ps(one1, t);
    w0 = _mm256_fmsub_ps(_mm256_fmadd_ps(_mm256_fmsub_ps(a, t1, a5), t1, a8), t1, a4);
    w1 = _mm256_fmadd_ps(_mm256_mul_ps(_mm256_fmsub_ps(a2, t, a3), t), t, one1);
    w2 = _mm256_fmadd_ps(_mm256_mul_ps(_mm256_fmsub_ps(a2, u, a3), u), u, one1);
    w3 = _mm256_sub_ps(_mm256_sub_ps(_mm256_sub_ps(one1, w0), w1), w2);
  };
  for (; x + kLanes <= count; x += kLanes) {
    const float* at = &m[x][0];
    const __m256 p = _mm256_loadu_ps(at), q = _mm256_loadu_ps(at + kLanes);
    const __m256 xs = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(p, q, _MM_SHUFFLE(2, 0, 2, 0))),
                              _MM_SHUFFLE(3, 1, 2, 0)));
    const __m256 ys = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(p, q, _MM_SHUFFLE(3, 1, 3, 1))),
                              _MM_SHUFFLE(3, 1, 2, 0)));
    const __m256i fx = _mm256_cvttps_epi32(xs), fy = _mm256_cvttps_epi32(ys);
    const int fx0 = _mm256_cvtsi256_si32(fx), fy0 = _mm256_cvtsi256_si32(fy);
    const __m256i together =
        _mm256_and_si256(_mm256_cmpeq_epi32(fx, _mm256_add_epi32(_mm256_set1_epi32(fx0), lanes)),
                         _mm256_cmpeq_epi32(fy, _mm256_set1_epi32(fy0)));
    // Each lane's four rows and four columns inside the picture: (truncated, so from 1 on).
    const __m256i inside =
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(fx, _mm256_setzero_si256()),
                                          _mm256_cmpgt_epi32(_mm256_set1_epi32(w - 2), fx)),
                         _mm256_and_si256(_mm256_cmpgt_epi32(fy, _mm256_setzero_si256()),
                                          _mm256_cmpgt_epi32(_mm256_set1_epi32(h - 2), fy)));
    if (_mm256_movemask_epi8(inside) != -1) {
      for (int i = 0; i < kLanes; ++i) out[x + i] = one(m[x + i]);
      continue;
    }
    __m256 wx0, wx1, wx2, wx3, wy[4];
    weights(_mm256_sub_ps(xs, _mm256_cvtepi32_ps(fx)), wx0, wx1, wx2, wx3);
    weights(_mm256_sub_ps(ys, _mm256_cvtepi32_ps(fy)), wy[0], wy[1], wy[2], wy[3]);
    __m256 sum = _mm256_setzero_ps();
    if (_mm256_movemask_epi8(together) != -1 || fx0 + kLanes + 2 > w) {
      // Apart: each lane's taps gathered.
      const int stride = int(picture.step1());
      const float* base = picture.ptr<float>(0);
      __m256i index = _mm256_add_epi32(
          _mm256_mullo_epi32(_mm256_sub_epi32(fy, _mm256_set1_epi32(1)), _mm256_set1_epi32(stride)),
          _mm256_sub_epi32(fx, _mm256_set1_epi32(1)));
      for (int k = 0; k < 4; ++k) {
        __m256 across = _mm256_mul_ps(wx0, _mm256_i32gather_ps(base, index, 4));
        across = _mm256_fmadd_ps(wx1, _mm256_i32gather_ps(base + 1, index, 4), across);
        across = _mm256_fmadd_ps(wx2, _mm256_i32gather_ps(base + 2, index, 4), across);
        across = _mm256_fmadd_ps(wx3, _mm256_i32gather_ps(base + 3, index, 4), across);
        sum = _mm256_fmadd_ps(wy[k], across, sum);
        index = _mm256_add_epi32(index, _mm256_set1_epi32(stride));
      }
      _mm256_storeu_ps(out + x, sum);
      continue;
    }
    for (int k = 0; k < 4; ++k) {
      const float* row = picture.ptr<float>(fy0 - 1 + k) + fx0 - 1;
      __m256 across = _mm256_mul_ps(wx0, _mm256_loadu_ps(row));
      across = _mm256_fmadd_ps(wx1, _mm256_loadu_ps(row + 1), across);
      across = _mm256_fmadd_ps(wx2, _mm256_loadu_ps(row + 2), across);
      across = _mm256_fmadd_ps(wx3, _mm256_loadu_ps(row + 3), across);
      sum = _mm256_fmadd_ps(wy[k], across, sum);
    }
    _mm256_storeu_ps(out + x, sum);
  }
#endif
  // Where eight neighbours take their pixels from eight neighbours of one row (the map moves
  // smoothly, so almost everywhere) their sixteen taps are vectors of loads.
  for (; x + kLanes <= count; x += kLanes) {
    float tx[kLanes], ty[kLanes];
    int fx[kLanes], fy[kLanes];
    // Truncated, which is the floor wherever the lanes go on together (from the second pixel
    // on); everywhere else each lane is taken on its own.
    for (int i = 0; i < kLanes; ++i) {
      fx[i] = int(m[x + i][0]);
      fy[i] = int(m[x + i][1]);
      tx[i] = m[x + i][0] - float(fx[i]);
      ty[i] = m[x + i][1] - float(fy[i]);
    }
    int apart = 0;
    for (int i = 0; i < kLanes; ++i) apart |= (fx[i] - i - fx[0]) | (fy[i] - fy[0]);
    if (apart != 0 || fx[0] < 1 || fx[0] + kLanes + 2 > w || fy[0] < 1 || fy[0] + 2 >= h) {
      for (int i = 0; i < kLanes; ++i) out[x + i] = one(m[x + i]);
      continue;
    }
    float wx[4][kLanes], wy[4][kLanes], sum[kLanes] = {};
    for (int i = 0; i < kLanes; ++i) {
      cubicWeights(tx[i], wx[0][i], wx[1][i], wx[2][i], wx[3][i]);
      cubicWeights(ty[i], wy[0][i], wy[1][i], wy[2][i], wy[3][i]);
    }
    for (int k = 0; k < 4; ++k) {
      const float* row = picture.ptr<float>(fy[0] - 1 + k) + fx[0] - 1;
      float across[kLanes];
      for (int i = 0; i < kLanes; ++i)
        across[i] = wx[0][i] * row[i] + wx[1][i] * row[i + 1] + wx[2][i] * row[i + 2] +
                    wx[3][i] * row[i + 3];
      for (int i = 0; i < kLanes; ++i) sum[i] += wy[k][i] * across[i];
    }
    for (int i = 0; i < kLanes; ++i) out[x + i] = sum[i];
  }
  for (; x < count; ++x) out[x] = one(m[x]);
}

// Where row y of a picture enlarged bilinearly from `low` rows to `rows` rows takes its two
// rows and the second one's share (as cv::resize does, the edges repeated).
void rowsFor(int y, int low, int rows, int& first, int& second, float& share) {
  const float v = (float(y) + 0.5f) * float(low) / float(rows) - 0.5f;
  const int f = int(std::floor(v));
  share = v - float(f);
  first = std::clamp(f, 0, low - 1);
  second = std::clamp(f + 1, 0, low - 1);
  if (f < 0) share = 0;
}

}  // namespace

void moveBicubic(const cv::Mat& picture, const cv::Mat& map, cv::Mat& moved) {
  CV_Assert(picture.type() == CV_32F && map.type() == CV_32FC2);
  moved.create(map.size(), CV_32F);
  for (int y = 0; y < map.rows; ++y)
    moveRow(picture, map.ptr<cv::Vec2f>(y), moved.ptr<float>(y), map.cols);
}

struct PhotoDetailLayer::Scratch {
  cv::Ptr<cv::DISOpticalFlow> flow;
  cv::Mat frameLow, frameFlow, motion, lowMap, photoMoved, difference, weight;
  std::vector<cv::Mat> planes, facePlanes;
  std::vector<float> wide[2];  // two low rows enlarged across: map x, y, weight, colours
  std::vector<float> lowRow;   // a low row, a plane at a time
  int wideRow[2] = {-1, -1};
  std::vector<cv::Vec2f> mapRow;
  std::vector<float> detailRow, weightRow;
};

PhotoDetailLayer::PhotoDetailLayer(const cv::Mat& photo, cv::Rect face, double enlargement,
                                   int alphaChannel) {
  if (photo.empty() || photo.depth() != CV_8U || (photo.channels() != 3 && photo.channels() != 4))
    return;
  alpha_ = alphaChannel >= 0 && alphaChannel < photo.channels() ? alphaChannel : -1;
  size_ = photo.size();
  type_ = photo.type();
  const cv::Rect bounds(0, 0, photo.cols, photo.rows);
  face &= bounds;
  if (face.empty() || !(enlargement >= kLeastEnlargement) || !std::isfinite(enlargement)) return;
  // The low-pass reaches a low pixel's width beyond the face; so does what apply() reads.
  const int reach = int(std::ceil(2 * enlargement));
  area_ =
      cv::Rect(face.x - reach, face.y - reach, face.width + 2 * reach, face.height + 2 * reach) &
      bounds;
  face_ = face;
  // The low-pass is the picture at the size the models drew it: shrunk to exactly that grid, a
  // generated frame gives back what the models drew, and no fine pattern of resampling is left
  // to be taken for its detail.
  const double lowScale = std::min(
      1.0, std::max(1 / enlargement, double(kLeastLowSide) / std::min(area_.width, area_.height)));
  lowSize_ = cv::Size(std::max(8, int(std::lround(area_.width * lowScale))),
                      std::max(8, int(std::lround(area_.height * lowScale))));
  const cv::Mat region = photo(area_);
  cv::resize(region, photoLow_, lowSize_, 0, 0, cv::INTER_AREA);
  photoFlow_ = flowInput(photoLow_, alpha_);
  // The detail fades in over an eighth of the face's shorter side from its edges: no seam where
  // the detail ends.
  fade_.create(lowSize_, CV_8U);
  const float lowX = float(lowSize_.width) / float(area_.width);
  const float lowY = float(lowSize_.height) / float(area_.height);
  const float left = float(face_.x - area_.x) * lowX, right = left + float(face_.width) * lowX;
  const float top = float(face_.y - area_.y) * lowY, bottom = top + float(face_.height) * lowY;
  const float ramp = std::max(1.0f, std::min(right - left, bottom - top) / 8);
  for (int y = 0; y < lowSize_.height; ++y)
    for (int x = 0; x < lowSize_.width; ++x) {
      const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
      const float inside = std::min({cx - left, right - cx, cy - top, bottom - cy});
      fade_.at<std::uint8_t>(y, x) =
          cv::saturate_cast<std::uint8_t>(255 * std::clamp(inside / ramp, 0.0f, 1.0f));
    }
  // The first of the two low columns each column of the face is enlarged from, and the second
  // one's share.
  const int columns = face_.width;
  column0_.resize(std::size_t(columns));
  columnShare_.resize(std::size_t(columns));
  for (int x = 0, second = 0; x < columns; ++x)
    rowsFor(face_.x - area_.x + x, lowSize_.width, area_.width, column0_[std::size_t(x)], second,
            columnShare_[std::size_t(x)]);
  lowGrid_.create(lowSize_, CV_32FC2);
  for (int y = 0; y < lowSize_.height; ++y)
    for (int x = 0; x < lowSize_.width; ++x) lowGrid_.at<cv::Vec2f>(y, x) = {float(x), float(y)};
  cv::Mat lowUp;
  cv::resize(grey(photoLow_, alpha_, CV_32F), lowUp, area_.size(), 0, 0, cv::INTER_LINEAR);
  // The photo's brightness less its low-pass; detail stronger than 127 levels either way is
  // clipped.
  photoDetail_ = grey(region, alpha_, CV_32F) - lowUp;
  cv::min(cv::max(photoDetail_, -127.0), 127.0, photoDetail_);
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

  // Where each pixel of the frame shows the photo, found between the two low-passed. The frame
  // is shrunk bilinearly: a frame the models drew and that was enlarged bilinearly comes back as
  // they drew it.
  cv::resize(region, s->frameLow, lowSize_, 0, 0, cv::INTER_LINEAR);
  s->frameFlow = flowInput(s->frameLow, alpha_);
  // DIS starts from a flow it is given: one left from another frame would make a frame's result
  // depend on which frames came before it on this scratch. Each frame starts from none.
  s->motion.create(lowSize_, CV_32FC2);
  s->motion.setTo(cv::Scalar::all(0));
  s->flow->calc(s->frameFlow, photoFlow_, s->motion);
  cv::add(s->motion, lowGrid_, s->lowMap);

  // How well the moved photo agrees with the frame: the largest colour channel difference.
  cv::remap(photoLow_, s->photoMoved, s->lowMap, cv::noArray(), cv::INTER_LINEAR,
            cv::BORDER_REPLICATE);
  cv::absdiff(s->frameLow, s->photoMoved, s->difference);
  cv::split(s->difference, s->planes);
  cv::Mat most = cv::Mat::zeros(lowSize_, CV_8U);
  for (int c = 0; c < channels; ++c)
    if (c != alpha_) cv::max(most, s->planes[std::size_t(c)], most);
  cv::LUT(most, agreementTable(), s->weight);
  // A disagreement reaches a little past itself: the flow is least sure next to it.
  cv::erode(s->weight, s->weight, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
  cv::GaussianBlur(s->weight, s->weight, {}, 1.0);
  cv::multiply(s->weight, fade_, s->weight, 1 / 255.0);

  // The map into the photo's detail: in frame pixels a low pixel's centre x lies at
  // (x + 0.5) sx - 0.5, and its motion is sx times as long. Enlarged linearly, the still part
  // stays exact.
  const float sx = float(area_.width) / float(lowSize_.width);
  const float sy = float(area_.height) / float(lowSize_.height);
  const float shiftX = 0.5f * sx - 0.5f, shiftY = 0.5f * sy - 0.5f;
  // The map, the frame's low-pass and the weight are enlarged across a low row at a time, as the
  // frame's rows come to need it, each colour a row of its own: each row of the frame is then made
  // from two of these rows, within the caches, the whole picture never held.
  const int y0 = face_.y - area_.y, count = face_.width;
  const std::size_t n = std::size_t(count);
  int colours = 0;
  int colour[4] = {};
  for (int c = 0; c < channels; ++c)
    if (c != alpha_) colour[colours++] = c;
  const std::size_t wideSize = n * std::size_t(3 + colours);
  for (auto& row : s->wide) row.resize(wideSize);
  s->wideRow[0] = s->wideRow[1] = -1;
  const int lowWidth = lowSize_.width;
  s->lowRow.resize(std::size_t(lowWidth + 1) * std::size_t(3 + colours));
  auto widen = [&](int slot, int r) {
    // The low row a plane at a time, each with its last pixel once more after it: the second
    // column of the last pixel's.
    const std::size_t planeWidth = std::size_t(lowWidth + 1);
    float* planes = s->lowRow.data();
    const auto* m = s->lowMap.ptr<cv::Vec2f>(r);
    const auto* w = s->weight.ptr<std::uint8_t>(r);
    const auto* l = s->frameLow.ptr<std::uint8_t>(r);
    for (int x = 0; x <= lowWidth; ++x) {
      const int at = std::min(x, lowWidth - 1);
      planes[x] = m[at][0] * sx + shiftX;
      planes[planeWidth + std::size_t(x)] = m[at][1] * sy + shiftY;
      planes[2 * planeWidth + std::size_t(x)] = float(w[at]) * (1 / 255.0f);
      for (int c = 0; c < colours; ++c)
        planes[(3 + std::size_t(c)) * planeWidth + std::size_t(x)] =
            float(l[at * channels + colour[c]]);
    }
    float* out = s->wide[slot].data();
    for (int p = 0; p < 3 + colours; ++p)
      acrossRow(planes + std::size_t(p) * planeWidth, column0_.data(), columnShare_.data(), count,
                out + std::size_t(p) * n, p >= 3);
    s->wideRow[slot] = r;
  };

  // The frame's own fine detail gives way to the photo's where they agree, a colour plane at a
  // time; the alpha's plane goes back as it was.
  cv::Mat face = frame(face_);
  cv::split(face, s->facePlanes);
  // One frame is one thread's work: the films lay several frames at once.
  s->mapRow.resize(n);
  s->detailRow.resize(n);
  s->weightRow.resize(n);
  auto& map = s->mapRow;
  auto& detail = s->detailRow;
  auto& weight = s->weightRow;
  for (int y = y0; y < y0 + face_.height; ++y) {
    int first = 0, second = 0;
    float share = 0;
    rowsFor(y, lowSize_.height, area_.height, first, second, share);
    // The rows go down the frame: the row wanted first is most often the one that was second.
    if (s->wideRow[0] != first) {
      if (s->wideRow[1] == first) {
        std::swap(s->wide[0], s->wide[1]);
        std::swap(s->wideRow[0], s->wideRow[1]);
      } else {
        widen(0, first);
      }
    }
    if (s->wideRow[1] != second) widen(1, second);
    const float* row0 = s->wide[0].data();
    const float* row1 = s->wide[1].data();
    mapBetweenRows(row0, row1, row0 + n, row1 + n, share, count, &map[0][0]);
    moveRow(photoDetail_, map.data(), detail.data(), count);
    betweenRows(row0 + 2 * n, row1 + 2 * n, share, 1, count, weight.data());
    for (int c = 0; c < colours; ++c) {
      const std::size_t at = (3 + std::size_t(c)) * n;
      blendRow(s->facePlanes[std::size_t(colour[c])].ptr<std::uint8_t>(y - y0), row0 + at,
               row1 + at, weight.data(), detail.data(), share, count);
    }
  }
  cv::merge(s->facePlanes, face);
  giveBack(std::move(s));
}

}  // namespace face
