#include "face/PhotoDetailLayer.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "face/ModelParts.h"
#include "platform/imaging/Imaging.h"
#include "platform/vision/FaceLandmarks.h"
#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#endif

namespace face {

namespace {

// The models draw softer than their grid, and the films' pictures pass through encoders on
// the way: even a face shown no larger than it was drawn has lost the photo's finest detail.
// The detail given back is all the photo holds finer than this many photo pixels, or than
// kDrawnFinest pixels of the models' grid where that is coarser.
constexpr double kFinestLowPixel = 2.0;
// Nor do the models keep all they draw on their grid: shrunk to it, a generated frame of the
// unmoved photo matches the photo shrunk there and blurred by kDrawnSoftness (a Gaussian's
// sigma, in grid pixels), which leaves a third of the contrast of lines three grid pixels apart
// and all but wipes out finer ones (an engraving's hatching, a beard's strands, the creases
// round an eye). The photo gives all that is finer than kDrawnFinest grid pixels, and a frame
// that soft agrees with the photo it shows.
constexpr double kDrawnSoftness = 0.7;
constexpr double kDrawnFinest = 1.5;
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
// The flow is first found at a quarter of the low-pass grid, which is enough for a face that
// moves as a whole. Where the face's mean weight stays under this share, the motion is less
// even than that grid follows (a turned head foreshortens one cheek and not the other), and the
// flow is found again at half the grid. The parts the coarse flow loses are small beside the
// face (the eyes, the lips, a beard's edge on a turn) and hold much of its fine detail: a few
// hundredths of the mean are a fifth of the detail.
constexpr double kFinerFlowBelow = 0.98;
// How far around a low pixel (a blur's sigma, in low pixels) the two flows' agreement is
// weighed when one of them is taken there.
constexpr double kChoiceReach = 2.0;
// Where the chosen flow's weight stays under this (of 255), the face still stands apart from the
// photo, and the flow is found once more there, on the low grid's own pixels, over a box grown
// by this share of the grid's width each way: room for the motion between frame and photo.
constexpr std::uint8_t kApartBelow = 128;
constexpr double kFinestFlowMargin = 0.125;
// Where the parts apart cover more than this share of the grid, the frame differs from the photo
// as a whole (a frame far softer than the models draw): no part moved apart, and the flow over
// all of it would cost as much as the layer.
constexpr double kMostApart = 0.25;
// A shut lid reaches this far past the lower lid, in openings of the eye, as the generators draw
// it: its edge, where the lids meet, lies there once the eye is wholly shut.
constexpr float kLidPastLowerLid = 0.3f;
// The generators' shut lid shows the skin this many openings under the place it covers, where
// its detail is taken from.
constexpr float kLidSkinFrom = 1.5f;
// The lash line a shut eye shows where the lids meet, as thick as this share of the eye's half
// width: a person and a landmark detector alike read a shut eye by a dark line there, a few of
// the models' pixels thick, with plain lid skin above it and no other line.
constexpr float kLashOfHalfWidth = 0.14f;
// At the corners the line is this share of its thickness in the middle.
constexpr float kLashAtCorners = 0.35f;
// The line and the lid's detail come in with the lid's closing between these closures, and
// fade out towards the corners over the outer part of the eye's half width from this share.
constexpr float kLashFrom = 0.05f, kLashWhole = 0.6f, kLashTaper = 0.85f;
// The shut lid's tone is the socket's over this share of the eye's half width above the lid's
// top (read at this many places down it), kept within this share of the open eye's distance
// from the skin under the eye, and evened out across in this many passes.
constexpr float kToneReach = 0.15f;
constexpr int kToneSamples = 4;
constexpr double kLidToneNearSkin = 0.3;
constexpr int kToneEvening = 3;
// The lid laid fades out towards the corners from this share of the half width.
constexpr float kLidTaper = 0.92f;
// The lid laid over a shut eye reaches this many lash lines' thickness above the photo's lash
// line, into the skin of the lid's fold.
constexpr float kLidAboveLashes = 2.0f;
// The face detector's square box in a crop made round a face's landmarks: this share of the
// face part's width, its middle this share of the part's height down; fitted to the landmarks
// found in it this many times.
constexpr double kBoxOfFaceWidth = 0.75, kBoxMiddleDown = 0.625;
constexpr int kBoxFits = 2;
// The frame is matched to the photo round the eye at samples this many pixels apart.
constexpr float kRingStep = 2.5f;
// The flow is taken for where the eye has gone where its weight is at least this (of 255).
constexpr std::uint8_t kFlowTrusted = 192;

// A flow of DIS's fast kind ending at 1 / 2^finest of the picture's size, with `refinements`
// variational refinements at each scale. A refinement smooths the flow: the coarse one is the
// better for one, the finer one the worse (it smooths it over the very creases whose detail is
// moved).
cv::Ptr<cv::DISOpticalFlow> makeFlow(int finest, int refinements) {
  auto flow = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_FAST);
  flow->setFinestScale(finest);
  flow->setVariationalRefinementIterations(refinements);
  return flow;
}

// A Gaussian blur of an 8-bit picture over the taps cv::GaussianBlur takes for it (three sigmas
// each way), as one separable filter: as smooth, at a quarter of the work on pictures as small as
// the low-pass.
void blurred(const cv::Mat& in, cv::Mat& out, double sigma) {
  const int taps = int(std::lround(sigma * 6 + 1)) | 1;
  const cv::Mat kernel = cv::getGaussianKernel(taps, sigma, CV_32F);
  cv::sepFilter2D(in, out, CV_8U, kernel, kernel);
}

// `in` shrunk to `size` as cv::resize's INTER_AREA shrinks it: the films' four-channel pictures
// by our own area scale, the same bytes at a fraction of the work (OpenCV sums every source row
// anew for each row it makes, a channel at a time).
void shrunk(const cv::Mat& in, cv::Mat& out, cv::Size size) {
  if (in.type() == CV_8UC4 && size.width <= in.cols && size.height <= in.rows &&
      out.data != in.data) {
    out.create(size, in.type());
    if (imaging::scaleARGB8888({in.data, in.rows, in.cols, in.step},
                               {out.data, out.rows, out.cols, out.step}) == imaging::kNoError)
      return;
  }
  cv::resize(in, out, size, 0, 0, cv::INTER_AREA);
}

// `low` (8-bit) with `lost` (float, as many channels) added, rounded and clipped as a float
// picture converted to 8 bits is: one pass, where three of OpenCV's would each go over it whole.
void withLost(const cv::Mat& low, const cv::Mat& lost, cv::Mat& out) {
  out.create(low.size(), low.type());
  const int count = low.cols * low.channels();
  for (int y = 0; y < low.rows; ++y) {
    const std::uint8_t* __restrict in = low.ptr<std::uint8_t>(y);
    const float* __restrict add = lost.ptr<float>(y);
    std::uint8_t* __restrict to = out.ptr<std::uint8_t>(y);
    int x = 0;
#if defined(__AVX2__) && defined(__FMA__)
    for (; x + 16 <= count; x += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
      const __m256 a =
          _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)), _mm256_loadu_ps(add + x));
      const __m256 b =
          _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8))),
                        _mm256_loadu_ps(add + x + 8));
      // Rounded to nearest, ties to even, then saturated, as OpenCV's conversion rounds.
      const __m256i words = _mm256_packs_epi32(_mm256_cvtps_epi32(a), _mm256_cvtps_epi32(b));
      const __m128i packed =
          _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
      // packs works within lanes: a0-3 b0-3 | a4-7 b4-7, put back in order.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x),
                       _mm_shuffle_epi32(packed, _MM_SHUFFLE(3, 1, 2, 0)));
    }
#endif
    for (; x < count; ++x) to[x] = cv::saturate_cast<std::uint8_t>(float(in[x]) + add[x]);
  }
}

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
  blurred(out, out, kFlowInputBlur);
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

// The weights of agreement between `frame` and `moved` (8-bit, alike), by agreementTable() at
// the largest colour channel difference of each pixel; with `softer`, also `keptWeight`, where
// each channel's difference is the smaller of the frame's from `moved` and from `softer`. One
// pass over the pixels, where a difference, a split and a maximum a channel each went over them.
template <int Channels>
void agreementRows(const cv::Mat& frame, const cv::Mat& moved, const cv::Mat* softer, int alpha,
                   cv::Mat& weight, cv::Mat* keptWeight) {
  const std::uint8_t* table = agreementTable().ptr<std::uint8_t>();
  bool colour[Channels];
  for (int c = 0; c < Channels; ++c) colour[c] = c != alpha;
  for (int y = 0; y < frame.rows; ++y) {
    const std::uint8_t* f = frame.ptr<std::uint8_t>(y);
    const std::uint8_t* m = moved.ptr<std::uint8_t>(y);
    std::uint8_t* w = weight.ptr<std::uint8_t>(y);
    if (!softer) {
      for (int x = 0; x < frame.cols; ++x, f += Channels, m += Channels) {
        int most = 0;
        for (int c = 0; c < Channels; ++c)
          if (colour[c]) most = std::max(most, std::abs(int(f[c]) - int(m[c])));
        w[x] = table[most];
      }
      continue;
    }
    const std::uint8_t* soft = softer->ptr<std::uint8_t>(y);
    std::uint8_t* k = keptWeight->ptr<std::uint8_t>(y);
    for (int x = 0; x < frame.cols; ++x, f += Channels, m += Channels, soft += Channels) {
      int most = 0, mostKept = 0;
      for (int c = 0; c < Channels; ++c) {
        if (!colour[c]) continue;
        const int d = std::abs(int(f[c]) - int(m[c]));
        most = std::max(most, d);
        mostKept = std::max(mostKept, std::min(d, std::abs(int(f[c]) - int(soft[c]))));
      }
      w[x] = table[most];
      k[x] = table[mostKept];
    }
  }
}

void agreementWeights(const cv::Mat& frame, const cv::Mat& moved, const cv::Mat* softer, int alpha,
                      cv::Mat& weight, cv::Mat* keptWeight) {
  weight.create(frame.size(), CV_8U);
  if (keptWeight) keptWeight->create(frame.size(), CV_8U);
  if (frame.channels() == 4)
    agreementRows<4>(frame, moved, softer, alpha, weight, keptWeight);
  else
    agreementRows<3>(frame, moved, softer, alpha, weight, keptWeight);
}

constexpr int kLanes = 8;
// A band laid on a thread of its own is at least this many rows: fewer cost more to hand out
// than they take to lay.
constexpr int kLeastBandRows = 32;

float smooth(float edge0, float edge1, float x) {
  const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// One channel of a picture (8-bit or float) sampled bilinearly, held at its edges.
template <typename Sample>
float sampled(const cv::Mat& picture, float x, float y, int channel = 0) {
  x = std::clamp(x, 0.0f, float(picture.cols) - 1.001f);
  y = std::clamp(y, 0.0f, float(picture.rows) - 1.001f);
  const int x0 = int(x), y0 = int(y), n = picture.channels();
  const float fx = x - float(x0), fy = y - float(y0);
  const Sample* r0 = picture.ptr<Sample>(y0) + x0 * n + channel;
  const Sample* r1 = picture.ptr<Sample>(y0 + 1) + x0 * n + channel;
  return (1 - fy) * ((1 - fx) * float(r0[0]) + fx * float(r0[n])) +
         fy * ((1 - fx) * float(r1[0]) + fx * float(r1[n]));
}

// A lid's curve below the corners' line through its two points (a across from -1 to 1, b down):
// b = (1 - a^2)(p + q a), which meets the corners; a straight run where the points stand above
// one another.
std::array<float, 2> lidCurve(cv::Point2f first, cv::Point2f second) {
  const float u1 = 1 - first.x * first.x, u2 = 1 - second.x * second.x;
  const float det = u1 * u2 * (second.x - first.x);
  if (std::fabs(det) < 1e-4f || u1 <= 0 || u2 <= 0) {
    const float mean = (first.y + second.y) / 2;
    return {mean, 0};
  }
  // u1 (p + q a1) = b1, u2 (p + q a2) = b2.
  const float r1 = first.y / u1, r2 = second.y / u2;
  const float q = (r2 - r1) / (second.x - first.x);
  return {r1 - q * first.x, q};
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

// A row of pixels of `channels` interleaved channels, the colour channels `colour[0 .. colours)`
// laid: out = g + weight (detail + low - g), the weight and each colour's low-pass taken `share`
// of the way from its row in `low0` to its row in `low1`: the weight's first, then a colour's
// each, `stride` floats a row. The other channels stay as they are.
void blendPixels(std::uint8_t* __restrict pixels, int channels, const int* colour, int colours,
                 const float* __restrict low0, const float* __restrict low1, std::size_t stride,
                 float share, const float* __restrict detail, int count) {
  const float keep = 1 - share;
  // Rounded to nearest (what lies below zero is clipped to it either way).
  auto one = [&](float v, float low, float w, float d) {
    return std::uint8_t(std::clamp(int(v + w * (d + low - v) + 0.5f), 0, 255));
  };
  int x = 0;
#if defined(__AVX2__) && defined(__FMA__)
  if (channels == 4 && colours <= 4) {
    // Eight pixels of four 8-bit channels are eight 32-bit lanes: a channel is a lane's byte.
    std::uint32_t laid = 0;
    __m128i shift[4];
    for (int c = 0; c < colours; ++c) {
      laid |= 0xFFu << (8 * colour[c]);
      shift[c] = _mm_cvtsi32_si128(8 * colour[c]);
    }
    const __m256i kept = _mm256_set1_epi32(int(~laid)), byte = _mm256_set1_epi32(0xFF);
    const __m256 keepV = _mm256_set1_ps(keep), shareV = _mm256_set1_ps(share);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256i zero = _mm256_setzero_si256(), most = _mm256_set1_epi32(255);
    auto lay = [&](int c, int at, __m256i p, __m256 w, __m256 d, __m256i& out) {
      const __m256 v = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srl_epi32(p, shift[c]), byte));
      const std::size_t row = std::size_t(c + 1) * stride + std::size_t(at);
      const __m256 low = _mm256_fmadd_ps(shareV, _mm256_loadu_ps(low1 + row),
                                         _mm256_mul_ps(keepV, _mm256_loadu_ps(low0 + row)));
      const __m256 mixed = _mm256_fmadd_ps(w, _mm256_sub_ps(_mm256_add_ps(d, low), v), v);
      __m256i level = _mm256_cvttps_epi32(_mm256_add_ps(mixed, half));
      level = _mm256_min_epi32(_mm256_max_epi32(level, zero), most);
      out = _mm256_or_si256(out, _mm256_sll_epi32(level, shift[c]));
    };
    for (; x + kLanes <= count; x += kLanes) {
      auto* at = reinterpret_cast<__m256i*>(pixels + 4 * x);
      const __m256i p = _mm256_loadu_si256(at);
      const __m256 w0 = _mm256_loadu_ps(low0 + x);
      const __m256 w = _mm256_fmadd_ps(shareV, _mm256_sub_ps(_mm256_loadu_ps(low1 + x), w0), w0);
      const __m256 d = _mm256_loadu_ps(detail + x);
      __m256i out = _mm256_and_si256(p, kept);
      if (colours == 3) {
        // The films' pictures: three colours and an alpha.
        lay(0, x, p, w, d, out);
        lay(1, x, p, w, d, out);
        lay(2, x, p, w, d, out);
      } else {
        for (int c = 0; c < colours; ++c) lay(c, x, p, w, d, out);
      }
      _mm256_storeu_si256(at, out);
    }
  }
#endif
  for (; x < count; ++x) {
    std::uint8_t* px = pixels + std::size_t(x) * std::size_t(channels);
    const float w = low0[x] + share * (low1[x] - low0[x]);
    for (int c = 0; c < colours; ++c) {
      const std::size_t row = std::size_t(c + 1) * stride + std::size_t(x);
      const float low = keep * low0[row] + share * low1[row];
      px[colour[c]] = one(float(px[colour[c]]), low, w, detail[x]);
    }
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

}  // namespace

namespace {

// One row of moveBicubic: `count` positions in, `count` samples out. The positions are `share`
// of the way from x0, y0 to x1, y1.
void moveRow(const cv::Mat& picture, const float* __restrict x0, const float* __restrict x1,
             const float* __restrict y0, const float* __restrict y1, float share,
             float* __restrict out, int count) {
  const int w = picture.cols, h = picture.rows;
  // The positions, a vector's worth at a time (written out for the scalar ways).
  float xs[kLanes], ys[kLanes];
  auto positions = [&](int from, int n) {
    for (int i = 0; i < n; ++i) {
      xs[i] = x0[from + i] + share * (x1[from + i] - x0[from + i]);
      ys[i] = y0[from + i] + share * (y1[from + i] - y0[from + i]);
    }
  };
  auto one = [&](float atX, float atY) {
    const int fx = int(std::floor(atX)), fy = int(std::floor(atY));
    float wx[4], wy[4];
    cubicWeights(atX - float(fx), wx[0], wx[1], wx[2], wx[3]);
    cubicWeights(atY - float(fy), wy[0], wy[1], wy[2], wy[3]);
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
  const __m256 one1 = _mm256_set1_ps(1.0f), a = _mm256_set1_ps(-0.75f);
  const __m256 a2 = _mm256_set1_ps(-0.75f + 2), a3 = _mm256_set1_ps(-0.75f + 3);
  // At fraction t: w0 = a t (t - 1)^2, w3 = -a t^2 (t - 1), w1 = ((a + 2) t - (a + 3)) t^2 + 1,
  // and w2 what makes them one.
  auto weights = [&](__m256 t, __m256& w0, __m256& w1, __m256& w2, __m256& w3) {
    const __m256 t1 = _mm256_sub_ps(t, one1);
    const __m256 at = _mm256_mul_ps(a, _mm256_mul_ps(t, t1));
    w0 = _mm256_mul_ps(at, t1);
    w3 = _mm256_fnmadd_ps(at, t, _mm256_setzero_ps());
    w1 = _mm256_fmadd_ps(_mm256_mul_ps(t, t), _mm256_fmsub_ps(a2, t, a3), one1);
    w2 = _mm256_sub_ps(_mm256_sub_ps(_mm256_sub_ps(one1, w0), w1), w3);
  };
  const int stride = int(picture.step1());
  const float* base = picture.ptr<float>(0);
  const __m256 shareV = _mm256_set1_ps(share);
  auto between = [&](const float* from, const float* to) {
    const __m256 v0 = _mm256_loadu_ps(from);
    return _mm256_fmadd_ps(shareV, _mm256_sub_ps(_mm256_loadu_ps(to), v0), v0);
  };
  for (; x + kLanes <= count; x += kLanes) {
    const __m256 atX = between(x0 + x, x1 + x), atY = between(y0 + x, y1 + x);
    const __m256i fx = _mm256_cvttps_epi32(atX), fy = _mm256_cvttps_epi32(atY);
    const int fx0 = _mm256_cvtsi256_si32(fx), fy0 = _mm256_cvtsi256_si32(fy);
    const __m256i together =
        _mm256_and_si256(_mm256_cmpeq_epi32(fx, _mm256_add_epi32(_mm256_set1_epi32(fx0), lanes)),
                         _mm256_cmpeq_epi32(fy, _mm256_set1_epi32(fy0)));
    // Truncated, which is the floor from the second pixel on: the lanes' rows and columns all
    // inside the picture.
    const bool near = _mm256_movemask_epi8(together) == -1 && fx0 >= 1 && fx0 + kLanes + 2 <= w &&
                      fy0 >= 1 && fy0 + 2 < h;
    if (!near) {
      const __m256i inside =
          _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(fx, _mm256_setzero_si256()),
                                            _mm256_cmpgt_epi32(_mm256_set1_epi32(w - 2), fx)),
                           _mm256_and_si256(_mm256_cmpgt_epi32(fy, _mm256_setzero_si256()),
                                            _mm256_cmpgt_epi32(_mm256_set1_epi32(h - 2), fy)));
      if (_mm256_movemask_epi8(inside) != -1) {
        _mm256_storeu_ps(xs, atX);
        _mm256_storeu_ps(ys, atY);
        for (int i = 0; i < kLanes; ++i) out[x + i] = one(xs[i], ys[i]);
        continue;
      }
    }
    __m256 wx0, wx1, wx2, wx3, wy[4];
    weights(_mm256_sub_ps(atX, _mm256_cvtepi32_ps(fx)), wx0, wx1, wx2, wx3);
    weights(_mm256_sub_ps(atY, _mm256_cvtepi32_ps(fy)), wy[0], wy[1], wy[2], wy[3]);
    __m256 sum = _mm256_setzero_ps();
    if (!near) {
      // Apart: each lane's taps gathered.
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
    const float* row = base + std::ptrdiff_t(fy0 - 1) * stride + fx0 - 1;
    for (int k = 0; k < 4; ++k, row += stride) {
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
    positions(x, kLanes);
    // Truncated, which is the floor wherever the lanes go on together (from the second pixel
    // on); everywhere else each lane is taken on its own.
    for (int i = 0; i < kLanes; ++i) {
      fx[i] = int(xs[i]);
      fy[i] = int(ys[i]);
      tx[i] = xs[i] - float(fx[i]);
      ty[i] = ys[i] - float(fy[i]);
    }
    int apart = 0;
    for (int i = 0; i < kLanes; ++i) apart |= (fx[i] - i - fx[0]) | (fy[i] - fy[0]);
    if (apart != 0 || fx[0] < 1 || fx[0] + kLanes + 2 > w || fy[0] < 1 || fy[0] + 2 >= h) {
      for (int i = 0; i < kLanes; ++i) out[x + i] = one(xs[i], ys[i]);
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
  for (; x < count; ++x) {
    positions(x, 1);
    out[x] = one(xs[0], ys[0]);
  }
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
  std::vector<float> xs(std::size_t(map.cols)), ys(xs.size());
  for (int y = 0; y < map.rows; ++y) {
    const auto* m = map.ptr<cv::Vec2f>(y);
    for (int x = 0; x < map.cols; ++x) xs[std::size_t(x)] = m[x][0], ys[std::size_t(x)] = m[x][1];
    moveRow(picture, xs.data(), xs.data(), ys.data(), ys.data(), 0, moved.ptr<float>(y), map.cols);
  }
}

struct PhotoDetailLayer::Scratch {
  cv::Ptr<cv::DISOpticalFlow> coarse, fine, finest;
  cv::Mat photoSoftened;
  cv::Mat frameLow, frameWeighed, frameSoft, frameFlow, motion, lowMap, photoMoved, weight;
  cv::Mat lostMoved,
      frameGiven;               // the photo's lost contrast moved onto the frame; the frame with it
  cv::Mat choice, otherChoice;  // the weights the flows are chosen by
  cv::Mat apart, partMotion;    // where the chosen flow still disagrees; the flow round it
  cv::Mat otherMap, otherWeight;  // the other flow's, while the two are weighed
  cv::Mat around, otherAround, better;
  // What a run of the frame's rows is laid with, one for each band laid at once.
  struct Rows {
    std::vector<float> wide[2];  // two low rows enlarged across: map x, y, weight, colours
    std::vector<float> lowRow;   // a low row, a plane at a time
    int wideRow[2] = {-1, -1};
    std::vector<float> detailRow;
  };
  std::vector<Rows> rows;
  cv::Mat drawn;  // the frame's area as it came, where a shut lid is laid after the detail
};

PhotoDetailLayer::PhotoDetailLayer(const cv::Mat& photo, cv::Rect face, double enlargement,
                                   int alphaChannel, const std::optional<EyeOutlines>& eyes,
                                   ShutLids lids)
    : shutLids_(lids) {
  if (photo.empty() || photo.depth() != CV_8U || (photo.channels() != 3 && photo.channels() != 4))
    return;
  alpha_ = alphaChannel >= 0 && alphaChannel < photo.channels() ? alphaChannel : -1;
  size_ = photo.size();
  type_ = photo.type();
  const cv::Rect bounds(0, 0, photo.cols, photo.rows);
  face &= bounds;
  if (face.empty() || !(enlargement > 0) || !std::isfinite(enlargement)) return;
  // The low-pass reaches a low pixel's width beyond the face; so does what apply() reads.
  const int reach = int(std::ceil(2 * std::max(enlargement, kFinestLowPixel)));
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
  // The flow is found on that grid, however small the face is shown, and the frame and the
  // moved photo are weighed against each other there, or no finer than kFinestLowPixel: a
  // misplaced crease or eyelid stands out at that grid, and what the frame lost on the way does
  // not. The line between the frame's own picture and the photo's detail lies coarser still,
  // at kDrawnFinest of the models' pixels.
  auto sizeAt = [&](double scale) {
    return scale < lowScale * 0.999 ? cv::Size(std::max(8, int(std::lround(area_.width * scale))),
                                               std::max(8, int(std::lround(area_.height * scale))))
                                    : cv::Size();
  };
  const double weighedScale = std::min(lowScale, 1 / kFinestLowPixel);
  weighedSize_ = sizeAt(weighedScale);
  drawnSoftness_ = kDrawnSoftness * enlargement * lowScale;
  cutSize_ = sizeAt(std::min(weighedScale, 1 / (kDrawnFinest * enlargement)));
  const cv::Mat region = photo(area_);
  shrunk(region, photoLow_, lowSize_);
  photoFlow_ = flowInput(photoLow_, alpha_);
  // What the models' softness takes from the photo on that grid: a frame that shows the photo
  // lacks it, coarser than the line the photo's detail begins at as well as finer.
  {
    cv::Mat low, drawn;
    photoLow_.convertTo(low, CV_32F);
    cv::GaussianBlur(low, drawn, {0, 0}, drawnSoftness_);
    photoLost_ = low - drawn;
  }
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
  inside_ = fade_ == 255;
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
  cv::Mat lowUp, photoSoft;
  softened(photoLow_, cutSize_, photoSoft);
  cv::resize(grey(photoSoft, alpha_, CV_32F), lowUp, area_.size(), 0, 0, cv::INTER_LINEAR);
  // The photo's brightness less its low-pass; detail stronger than 127 levels either way is
  // clipped.
  photoDetail_ = grey(region, alpha_, CV_32F) - lowUp;
  cv::min(cv::max(photoDetail_, -127.0), 127.0, photoDetail_);
  if (eyes) {
    photoArea_ = region.clone();
    setLids(*eyes);
  }
  active_ = true;
}

void PhotoDetailLayer::setLids(const EyeOutlines& eyes) {
  const cv::Mat photoGrey = grey(photoArea_, alpha_);
  const cv::Point2f origin(float(area_.x), float(area_.y));
  for (std::size_t e = 0; e < 2; ++e) {
    const EyeOutline& p = eyes[e];
    Lid lid;
    const cv::Point2f span = p[3] - p[0];
    const float width = std::hypot(span.x, span.y);
    // An eye a few pixels wide has no lid to draw.
    if (!std::isfinite(width) || width < 6) continue;
    lid.across = span / width;
    lid.down = {-lid.across.y, lid.across.x};
    lid.middle = (p[0] + p[3]) * 0.5f;
    lid.halfWidth = width / 2;
    auto local = [&](cv::Point2f q) {
      const cv::Point2f d = q - lid.middle;
      return cv::Point2f(d.dot(lid.across) / lid.halfWidth, d.dot(lid.down));
    };
    const auto upper = lidCurve(local(p[1]), local(p[2]));
    const auto lower = lidCurve(local(p[5]), local(p[4]));
    for (int k = 0; k < kLidColumns; ++k) {
      const float a = -1 + 2 * float(k) / (kLidColumns - 1), u = 1 - a * a;
      lid.upper[std::size_t(k)] = u * (upper[0] + upper[1] * a);
      lid.lower[std::size_t(k)] =
          std::max(lid.upper[std::size_t(k)], u * (lower[0] + lower[1] * a));
    }
    float tallest = 0;
    for (int k = 0; k < kLidColumns; ++k)
      tallest = std::max(tallest, lid.lower[std::size_t(k)] - lid.upper[std::size_t(k)]);
    if (tallest < 1) continue;
    lid.lashHeight = std::max(2.0f, kLashOfHalfWidth * lid.halfWidth);
    // The photo's upper lash line: the darkest of the photo's grey near the upper lid in each
    // column, evened out across.
    std::array<float, kLidColumns> darkest{};
    for (int k = 0; k < kLidColumns; ++k) {
      const float a = -1 + 2 * float(k) / (kLidColumns - 1);
      const float up = lid.upper[std::size_t(k)];
      const float reach = 0.25f * tallest + 1;
      float best = 1e9f, at = up;
      for (float b = up - reach; b <= up + reach; b += 0.5f) {
        const cv::Point2f q = lid.middle + lid.across * (a * lid.halfWidth) + lid.down * b - origin;
        float v = 0;
        for (float t : {-0.5f, 0.0f, 0.5f}) {
          const cv::Point2f r = q + lid.down * t;
          v += sampled<std::uint8_t>(photoGrey, r.x, r.y, 0);
        }
        if (v < best) best = v, at = b;
      }
      darkest[std::size_t(k)] = at;
    }
    for (int k = 0; k < kLidColumns; ++k) {
      float sum = 0;
      int n = 0;
      for (int j = std::max(0, k - 2); j <= std::min(kLidColumns - 1, k + 2); ++j)
        sum += darkest[std::size_t(j)], ++n;
      lid.lash[std::size_t(k)] = sum / float(n);
    }
    lid.known = true;
    lids_[e] = lid;
  }
}

void PhotoDetailLayer::layLids(cv::Mat& frame, const Scratch& s, const EyesShut& shut) const {
  const int channels = frame.channels();
  const cv::Point2f origin(float(area_.x), float(area_.y));
  const float sx = float(area_.width) / float(lowSize_.width);
  const float sy = float(area_.height) / float(lowSize_.height);
  for (std::size_t e = 0; e < 2; ++e) {
    const Lid& lid = lids_[e];
    const float c = std::isfinite(shut[e]) ? std::min(shut[e], 1.0f) : 0;
    if (!lid.known || c <= kLashFrom) continue;
    auto local = [&](cv::Point2f q) {
      const cv::Point2f d = q - lid.middle;
      return cv::Point2f(d.dot(lid.across) / lid.halfWidth, d.dot(lid.down) / lid.halfWidth);
    };
    // Where the eye is in the frame: the head's motion beside its corners and under it, where
    // the flow found the photo (the lid itself it cannot follow). A frame pixel q shows the
    // photo's q + offset.
    cv::Point2f offset(0, 0);
    {
      // The median of the parts where the flow agrees well: the lid's skin comes from under the
      // eye, and the flow may take the one for the other there.
      std::vector<float> xs, ys;
      const float around = 2.5f * lid.halfWidth;
      const int x0 = std::max(0, int((lid.middle.x - around - origin.x) / sx));
      const int x1 = std::min(lowSize_.width, int((lid.middle.x + around - origin.x) / sx) + 1);
      const int y0 = std::max(0, int((lid.middle.y - around - origin.y) / sy));
      const int y1 = std::min(lowSize_.height, int((lid.middle.y + around - origin.y) / sy) + 1);
      for (int y = y0; y < y1; ++y) {
        const auto* m = s.lowMap.ptr<cv::Vec2f>(y);
        const auto* w = s.weight.ptr<std::uint8_t>(y);
        for (int x = x0; x < x1; ++x) {
          if (w[x] < kFlowTrusted) continue;
          const cv::Point2f q(origin.x + (float(x) + 0.5f) * sx - 0.5f,
                              origin.y + (float(y) + 0.5f) * sy - 0.5f);
          const cv::Point2f l = local(q);
          const bool beside =
              std::fabs(l.x) > 1.3f && std::fabs(l.x) < 2.3f && std::fabs(l.y) < 0.6f;
          const bool under = std::fabs(l.x) < 1.5f && l.y > 1.3f && l.y < 2.0f;
          if (!beside && !under) continue;
          xs.push_back((m[x][0] - float(x)) * sx);
          ys.push_back((m[x][1] - float(y)) * sy);
        }
      }
      if (xs.size() >= 4) {
        auto median = [](std::vector<float>& v) {
          std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
          return v[v.size() / 2];
        };
        offset = {median(xs), median(ys)};
      }
    }
    // The flow is found on the low grid and smoothed over the lid's edge; the eye is placed to
    // the pixel and below by the frame itself, beside the eye and under it.
    {
      const float hw = lid.halfWidth;
      std::vector<cv::Point2f> ring;
      std::vector<float> ringGrey;
      for (float v = -0.6f; v <= 2.0f; v += kRingStep / hw)
        for (float u = -2.3f; u <= 2.3f; u += kRingStep / hw) {
          const bool beside = std::fabs(u) > 1.3f && std::fabs(v) < 0.6f;
          const bool under = std::fabs(u) < 1.5f && v > 1.3f;
          if (!beside && !under) continue;
          const cv::Point2f q = lid.middle + lid.across * (u * hw) + lid.down * (v * hw);
          if (!face_.contains(cv::Point(int(q.x), int(q.y)))) continue;
          ring.push_back(q);
          float g = 0;
          for (int ch = 0; ch < channels; ++ch)
            if (ch != alpha_)
              g += sampled<std::uint8_t>(photoArea_, q.x - origin.x, q.y - origin.y, ch);
          ringGrey.push_back(g);
        }
      // The frame's grey over the ring and the search's reach, in the area's pixels.
      const int reachOut = int(std::ceil(2.5f * hw + std::hypot(offset.x, offset.y))) + 4;
      const cv::Rect part =
          cv::Rect(int(lid.middle.x - origin.x) - reachOut, int(lid.middle.y - origin.y) - reachOut,
                   2 * reachOut, 2 * reachOut) &
          cv::Rect(0, 0, area_.width, area_.height);
      if (ring.size() >= 16 && !part.empty()) {
        const cv::Mat drawnGrey = grey(s.drawn(part), alpha_, CV_32F);
        const float shade = float(channels - (alpha_ >= 0 ? 1 : 0));
        const cv::Point2f partAt = origin + cv::Point2f(float(part.x), float(part.y));
        auto cost = [&](cv::Point2f o) {
          double sum = 0;
          for (std::size_t i = 0; i < ring.size(); ++i) {
            const float g = shade * sampled<float>(drawnGrey, ring[i].x - o.x - partAt.x,
                                                   ring[i].y - o.y - partAt.y);
            const double d = double(g) - ringGrey[i];
            sum += d * d;
          }
          return sum;
        };
        constexpr int kSearch = 2;
        double costs[2 * kSearch + 1][2 * kSearch + 1];
        int bi = kSearch, bj = kSearch;
        for (int j = 0; j <= 2 * kSearch; ++j)
          for (int i = 0; i <= 2 * kSearch; ++i) {
            costs[j][i] = cost(offset + cv::Point2f(float(i - kSearch), float(j - kSearch)));
            if (costs[j][i] < costs[bj][bi]) bi = i, bj = j;
          }
        auto vertex = [](double l, double m, double r) {
          const double curve = l - 2 * m + r;
          return curve > 1e-9 ? std::clamp(0.5 * (l - r) / curve, -0.5, 0.5) : 0.0;
        };
        float fx = 0, fy = 0;
        if (bi > 0 && bi < 2 * kSearch)
          fx = float(vertex(costs[bj][bi - 1], costs[bj][bi], costs[bj][bi + 1]));
        if (bj > 0 && bj < 2 * kSearch)
          fy = float(vertex(costs[bj - 1][bi], costs[bj][bi], costs[bj + 1][bi]));
        offset += cv::Point2f(float(bi - kSearch) + fx, float(bj - kSearch) + fy);
      }
    }
    // The frame's part the lid may reach, inside the face's part.
    const float reach = lid.halfWidth * 1.1f + 2;
    const cv::Point2f at = lid.middle - offset;
    cv::Rect box(int(std::floor(at.x - reach)), int(std::floor(at.y - reach)),
                 int(std::ceil(2 * reach)) + 1, int(std::ceil(2 * reach)) + 1);
    box &= face_;
    if (box.empty()) continue;
    const float strength = smooth(kLashFrom, kLashWhole, c);
    const float half = lid.lashHeight / 2;
    // The shut lid's tone across the eye: the frame's own socket just above the lashes, which the
    // lid comes down from without an edge, but no further from the skin under the eye than a
    // share of how far the photo's open eye lies from that skin. A lid paler than the socket
    // above it is a pale almond in a darker ring, which a person and a landmark detector alike
    // read as an eye still open; a lid as dark as a shadowed socket reads as the open eye's dark.
    std::array<std::array<float, 4>, kLidColumns> tone{};
    if (shutLids_ == ShutLids::laid) {
      auto lowAt = [&](const cv::Mat& low, cv::Point2f q, int ch) {
        return sampled<std::uint8_t>(low, (q.x - origin.x + 0.5f) / sx - 0.5f,
                                     (q.y - origin.y + 0.5f) / sy - 0.5f, ch);
      };
      std::array<std::array<float, 4>, kLidColumns> under{};
      std::array<bool, kLidColumns> known{};
      // The open eye's mean colour over its opening and the skin's under it, as a person
      // compares them.
      std::array<double, 4> eyeSum{}, skinSum{};
      int opens = 0;
      for (int k = 0; k < kLidColumns; ++k) {
        const float a = -1 + 2 * float(k) / (kLidColumns - 1);
        const float up = lid.upper[std::size_t(k)], lo = lid.lower[std::size_t(k)];
        const float opening = lo - up;
        if (opening <= 0.25f) continue;
        known[std::size_t(k)] = true;
        const cv::Point2f at = lid.middle + lid.across * (a * lid.halfWidth);
        const float top = std::min(up, lid.lash[std::size_t(k)]) - kLidAboveLashes * lid.lashHeight;
        const bool middle = std::fabs(a) < 0.6f;
        opens += middle ? 1 : 0;
        for (int ch = 0; ch < channels; ++ch) {
          if (ch == alpha_) continue;
          float above = 0;
          for (int j = 0; j < kToneSamples; ++j)
            above +=
                lowAt(s.frameLow,
                      at + lid.down * (top - kToneReach * lid.halfWidth * float(j) / kToneSamples) -
                          offset,
                      ch);
          tone[std::size_t(k)][std::size_t(ch)] = above / kToneSamples;
          under[std::size_t(k)][std::size_t(ch)] =
              lowAt(photoLow_, at + lid.down * (0.5f * (up + lo) + kLidSkinFrom * opening), ch);
          if (!middle) continue;
          for (float share : {0.25f, 0.5f, 0.75f})
            eyeSum[std::size_t(ch)] +=
                lowAt(photoLow_, at + lid.down * (up + share * opening), ch) / 3;
          skinSum[std::size_t(ch)] += under[std::size_t(k)][std::size_t(ch)];
        }
      }
      double open = 0;
      for (int ch = 0; ch < channels; ++ch)
        if (ch != alpha_)
          open += (eyeSum[std::size_t(ch)] - skinSum[std::size_t(ch)]) *
                  (eyeSum[std::size_t(ch)] - skinSum[std::size_t(ch)]);
      open = opens > 0 ? std::sqrt(open) / opens : 0;
      const float nearest = float(kLidToneNearSkin * open);
      for (int k = 0; k < kLidColumns; ++k) {
        if (!known[std::size_t(k)]) continue;
        auto& t = tone[std::size_t(k)];
        const auto& u = under[std::size_t(k)];
        double distance = 0;
        for (int ch = 0; ch < channels; ++ch)
          if (ch != alpha_)
            distance += double(t[std::size_t(ch)] - u[std::size_t(ch)]) *
                        (t[std::size_t(ch)] - u[std::size_t(ch)]);
        distance = std::sqrt(distance);
        if (distance > nearest) {
          const float keep = distance > 0 ? float(nearest / distance) : 0;
          for (int ch = 0; ch < channels; ++ch)
            t[std::size_t(ch)] =
                u[std::size_t(ch)] + keep * (t[std::size_t(ch)] - u[std::size_t(ch)]);
        }
      }
      // Columns too narrow to read take their neighbour's; the tone is then evened out across,
      // so that no column of the socket's detail runs down the lid.
      for (int k = 1; k < kLidColumns; ++k)
        if (!known[std::size_t(k)] && known[std::size_t(k - 1)])
          tone[std::size_t(k)] = tone[std::size_t(k - 1)], known[std::size_t(k)] = true;
      for (int k = kLidColumns - 2; k >= 0; --k)
        if (!known[std::size_t(k)] && known[std::size_t(k + 1)])
          tone[std::size_t(k)] = tone[std::size_t(k + 1)], known[std::size_t(k)] = true;
      for (int pass = 0; pass < kToneEvening; ++pass) {
        auto was = tone;
        for (int k = 0; k < kLidColumns; ++k) {
          const auto& l = was[std::size_t(std::max(0, k - 1))];
          const auto& r = was[std::size_t(std::min(kLidColumns - 1, k + 1))];
          for (int ch = 0; ch < 4; ++ch)
            tone[std::size_t(k)][std::size_t(ch)] = 0.25f * l[std::size_t(ch)] +
                                                    0.5f * was[std::size_t(k)][std::size_t(ch)] +
                                                    0.25f * r[std::size_t(ch)];
        }
      }
    }
    for (int y = box.y; y < box.br().y; ++y) {
      auto* row = frame.ptr<std::uint8_t>(y);
      for (int x = box.x; x < box.br().x; ++x) {
        const cv::Point2f frameAt{float(x), float(y)};
        const cv::Point2f photoAt = frameAt + offset;
        const cv::Point2f d = photoAt - lid.middle;
        const float a = d.dot(lid.across) / lid.halfWidth;
        if (std::fabs(a) >= 1) continue;
        const float b = d.dot(lid.down);
        const float column = (a + 1) / 2 * (kLidColumns - 1);
        const int k = std::min(int(column), kLidColumns - 2);
        const float f = column - float(k);
        auto across = [&](const std::array<float, kLidColumns>& v) {
          return v[std::size_t(k)] + f * (v[std::size_t(k) + 1] - v[std::size_t(k)]);
        };
        const float upper = across(lid.upper), lower = across(lid.lower);
        const float lash = across(lid.lash), opening = lower - upper;
        if (opening <= 0.25f) continue;
        const float meeting = upper + c * (1 + kLidPastLowerLid) * opening;
        const float taper = 1 - smooth(kLashTaper, 1, std::fabs(a));
        // The lid, from just above the photo's lash line down to the line where the lids meet,
        // takes the lid's tone, evened out across, and the photo's detail of the skin it is
        // made of: no edge where it leaves the socket, no lashes or seam of the eye under it.
        const float top = std::min(upper, lash) - kLidAboveLashes * lid.lashHeight;
        const float lidTaper = 1 - smooth(kLidTaper, 1, std::fabs(a));
        const float entering = smooth(top, top + lid.lashHeight, b);
        const float lidShare =
            strength * lidTaper * entering * (1 - smooth(meeting - 2 * half, meeting - half, b));
        // Thinner towards the corners, as lashes are, and soft at its rims.
        const float thick = half * (kLashAtCorners + (1 - kLashAtCorners) * std::sqrt(1 - a * a));
        if (shutLids_ == ShutLids::kept) {
          // The frame's own lid as it came, from the lid's fold down to just past the lashes on
          // its edge.
          const float kept = strength * lidTaper * entering *
                             (1 - smooth(meeting + thick + 0.75f, meeting + 2 * thick + 1.5f, b));
          if (kept <= 0) continue;
          const auto* given =
              s.drawn.ptr<std::uint8_t>(y - area_.y) + std::size_t(x - area_.x) * channels;
          for (int ch = 0; ch < channels; ++ch) {
            if (ch == alpha_) continue;
            const float v = float(row[x * channels + ch]);
            row[x * channels + ch] = cv::saturate_cast<std::uint8_t>(v + kept * (given[ch] - v));
          }
          continue;
        }
        const float line =
            strength * taper * (1 - smooth(0.5f * thick, thick + 0.75f, std::fabs(b - meeting)));
        if (lidShare <= 0 && line <= 0) continue;
        const cv::Point2f skinAt = photoAt + lid.down * (kLidSkinFrom * opening) - origin;
        const float detail = lidShare > 0 ? sampled<float>(photoDetail_, skinAt.x, skinAt.y) : 0;
        // The line is the lashes' own colour, the darkest of the photo's upper lid and a little
        // of its band: the photo's band round it holds the eye's white and the lid's skin too.
        const cv::Point2f lashAt = photoAt + lid.down * (lash + 0.3f * (b - meeting) - b) - origin;
        for (int ch = 0; ch < channels; ++ch) {
          if (ch == alpha_) continue;
          float v = float(row[x * channels + ch]);
          if (lidShare > 0) {
            const float t = tone[std::size_t(k)][std::size_t(ch)] +
                            f * (tone[std::size_t(k) + 1][std::size_t(ch)] -
                                 tone[std::size_t(k)][std::size_t(ch)]);
            v += lidShare * (t - v);
          }
          v += lidShare * detail;
          if (line > 0) v += line * (sampled<std::uint8_t>(photoArea_, lashAt.x, lashAt.y, ch) - v);
          row[x * channels + ch] = cv::saturate_cast<std::uint8_t>(v);
        }
      }
    }
  }
}

PhotoDetailLayer::~PhotoDetailLayer() = default;

void PhotoDetailLayer::softened(const cv::Mat& low, cv::Size grid, cv::Mat& out) const {
  if (grid.empty()) {
    if (out.data != low.data) low.copyTo(out);
    return;
  }
  cv::Mat cut;
  shrunk(low, cut, grid);
  cv::resize(cut, out, lowSize_, 0, 0, cv::INTER_LINEAR);
}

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
  scratch->coarse = makeFlow(2, 1);
  scratch->fine = makeFlow(1, 0);
  scratch->finest = makeFlow(0, 0);
  return scratch;
}

void PhotoDetailLayer::giveBack(std::unique_ptr<Scratch> scratch) const {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(scratch));
}

void PhotoDetailLayer::apply(cv::Mat& frame, const EyesShut& shut, int rowBands) const {
  if (!active_ || frame.size() != size_ || frame.type() != type_) return;
  auto s = takeScratch();
  cv::Mat region = frame(area_);
  const bool lids = shut[0] > kLashFrom || shut[1] > kLashFrom;
  if (lids) region.copyTo(s->drawn);
  const int channels = region.channels();

  // Where each pixel of the frame shows the photo, found between the two low-passed. The frame
  // is shrunk bilinearly: a frame the models drew and that was enlarged bilinearly comes back as
  // they drew it.
  cv::resize(region, s->frameLow, lowSize_, 0, 0, cv::INTER_LINEAR);
  s->frameFlow = flowInput(s->frameLow, alpha_);
  // What the moved photo is weighed against: where that grid is coarser than the low-pass, both
  // are taken no finer than it, for the frame's softness there is no disagreement.
  const bool weighedCoarser = !weighedSize_.empty();
  if (weighedCoarser) softened(s->frameLow, weighedSize_, s->frameWeighed);
  const cv::Mat& frameWeighed = weighedCoarser ? s->frameWeighed : s->frameLow;
  // How well the photo moved by a flow agrees with the frame, as a weight (`kept`: of the
  // photo's detail, which allows for the models' softness), and the weight's mean inside the
  // face. The flows are chosen by the weight that allows for none: a part of the face misplaced
  // by a grid pixel hardly differs from a softer copy of it.
  // The flow is found over `box` (the whole low grid, or a part of it and no motion elsewhere).
  auto agreement = [&](cv::DISOpticalFlow& flow, const cv::Rect& box, cv::Mat& map, cv::Mat& weight,
                       cv::Mat& kept) {
    // DIS starts from a flow it is given: one left from another frame would make a frame's
    // result depend on which frames came before it on this scratch. Each frame starts from none.
    s->motion.create(lowSize_, CV_32FC2);
    s->motion.setTo(cv::Scalar::all(0));
    if (box.size() == lowSize_) {
      flow.calc(s->frameFlow, photoFlow_, s->motion);
    } else {
      s->partMotion.create(box.size(), CV_32FC2);
      s->partMotion.setTo(cv::Scalar::all(0));
      flow.calc(s->frameFlow(box).clone(), photoFlow_(box).clone(), s->partMotion);
      s->partMotion.copyTo(s->motion(box));
    }
    cv::add(s->motion, lowGrid_, map);
    cv::remap(photoLow_, s->photoMoved, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    if (weighedCoarser) softened(s->photoMoved, weighedSize_, s->photoMoved);
    if (weighedCoarser) {
      agreementWeights(frameWeighed, s->photoMoved, nullptr, alpha_, weight, nullptr);
      weight.copyTo(kept);
    } else {
      // The frame may be as soft as the models draw, or sharper.
      blurred(s->photoMoved, s->photoSoftened, drawnSoftness_);
      agreementWeights(frameWeighed, s->photoMoved, &s->photoSoftened, alpha_, weight, &kept);
    }
    return cv::mean(weight, inside_)[0] / 255;
  };
  const cv::Rect grid(0, 0, lowSize_.width, lowSize_.height);
  const double coarse = agreement(*s->coarse, grid, s->lowMap, s->choice, s->weight);
  // Each part of the face takes the flow that agrees better around it: the finer one follows
  // a part that moves apart from its neighbours (a dropped jaw, a turned cheek) and can lose its
  // way where the coarser one did not.
  auto takeTheBetter = [&](const cv::Rect& box) {
    blurred(s->choice, s->around, kChoiceReach);
    blurred(s->otherChoice, s->otherAround, kChoiceReach);
    s->better.create(lowSize_, CV_8U);
    s->better.setTo(cv::Scalar::all(0));
    cv::Mat better = s->better(box);
    cv::compare(s->otherAround(box), s->around(box), better, cv::CMP_GT);
    s->otherMap.copyTo(s->lowMap, s->better);
    s->otherWeight.copyTo(s->weight, s->better);
    s->otherChoice.copyTo(s->choice, s->better);
  };
  if (coarse < kFinerFlowBelow) {
    agreement(*s->fine, grid, s->otherMap, s->otherChoice, s->otherWeight);
    takeTheBetter(grid);
    // Where a part still stands apart from the photo (the lips and the chin round an opening
    // mouth, whose cavity the flows smooth over), it is found once more on the low grid's own
    // pixels, round that part only.
    cv::compare(s->choice, kApartBelow, s->apart, cv::CMP_LT);
    s->apart &= inside_;
    cv::Rect box;
    if (cv::countNonZero(s->apart) <= kMostApart * grid.area()) box = cv::boundingRect(s->apart);
    if (!box.empty()) {
      const int margin = std::max(4, int(std::lround(kFinestFlowMargin * lowSize_.width)));
      box = cv::Rect(box.x - margin, box.y - margin, box.width + 2 * margin,
                     box.height + 2 * margin) &
            grid;
      agreement(*s->finest, box, s->otherMap, s->otherChoice, s->otherWeight);
      takeTheBetter(box);
    }
  }
  // A disagreement reaches a little past itself: the flow is least sure next to it.
  cv::erode(s->weight, s->weight, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
  blurred(s->weight, s->weight, 1.0);
  cv::multiply(s->weight, fade_, s->weight, 1 / 255.0);
  // Past the photo's edge there is no detail to move: what the frame shows there, a continuation
  // of the edge, would get the edge's last row of detail drawn out in streaks. The weight goes to
  // nothing within a low pixel past an edge of the photo; where the source lies inside, it stays
  // as it is.
  {
    constexpr float kNoEdge = 1e30f;
    const float left = area_.x == 0 ? -0.5f : -kNoEdge, top = area_.y == 0 ? -0.5f : -kNoEdge;
    const float right = area_.br().x == size_.width ? float(lowSize_.width) - 0.5f : kNoEdge;
    const float bottom = area_.br().y == size_.height ? float(lowSize_.height) - 0.5f : kNoEdge;
    for (int y = 0; y < lowSize_.height; ++y) {
      const auto* m = s->lowMap.ptr<cv::Vec2f>(y);
      auto* w = s->weight.ptr<std::uint8_t>(y);
      for (int x = 0; x < lowSize_.width; ++x) {
        const float past =
            std::max({left - m[x][0], m[x][0] - right, top - m[x][1], m[x][1] - bottom});
        if (past > 0) w[x] = past >= 1 ? 0 : cv::saturate_cast<std::uint8_t>(w[x] * (1 - past));
      }
    }
  }

  // What the frame keeps of its own, with the contrast the models' softness took from the photo
  // given back where the frame shows it (moved as the photo's detail is, and laid by the same
  // weight): the models draw the photo's lines a few of their pixels apart at a fraction of
  // their contrast, and the frame would keep that fraction just coarser than the photo's detail.
  cv::remap(photoLost_, s->lostMoved, s->lowMap, cv::noArray(), cv::INTER_LINEAR,
            cv::BORDER_REPLICATE);
  withLost(s->frameLow, s->lostMoved, s->frameGiven);
  softened(s->frameGiven, cutSize_, s->frameSoft);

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
  const int lowWidth = lowSize_.width;
  auto widen = [&](Scratch::Rows& rows, int slot, int r) {
    // The low row a plane at a time, each with its last pixel once more after it: the second
    // column of the last pixel's.
    const std::size_t planeWidth = std::size_t(lowWidth + 1);
    float* planes = rows.lowRow.data();
    const auto* m = s->lowMap.ptr<cv::Vec2f>(r);
    const auto* w = s->weight.ptr<std::uint8_t>(r);
    const auto* l = s->frameSoft.ptr<std::uint8_t>(r);
    for (int x = 0; x <= lowWidth; ++x) {
      const int at = std::min(x, lowWidth - 1);
      planes[x] = m[at][0] * sx + shiftX;
      planes[planeWidth + std::size_t(x)] = m[at][1] * sy + shiftY;
      planes[2 * planeWidth + std::size_t(x)] = float(w[at]) * (1 / 255.0f);
      for (int c = 0; c < colours; ++c)
        planes[(3 + std::size_t(c)) * planeWidth + std::size_t(x)] =
            float(l[at * channels + colour[c]]);
    }
    float* out = rows.wide[slot].data();
    for (int p = 0; p < 3 + colours; ++p)
      acrossRow(planes + std::size_t(p) * planeWidth, column0_.data(), columnShare_.data(), count,
                out + std::size_t(p) * n, p >= 3);
    rows.wideRow[slot] = r;
  };

  // The frame's own fine detail gives way to the photo's where they agree. Each row is made from
  // its own two low rows alone, so a band of rows is laid the same whoever lays it.
  const std::size_t pixel = std::size_t(channels);
  auto lay = [&](Scratch::Rows& rows, int from, int to) {
    for (auto& row : rows.wide) row.resize(wideSize);
    rows.wideRow[0] = rows.wideRow[1] = -1;
    rows.lowRow.resize(std::size_t(lowWidth + 1) * std::size_t(3 + colours));
    rows.detailRow.resize(n);
    for (int y = from; y < to; ++y) {
      int first = 0, second = 0;
      float share = 0;
      rowsFor(y, lowSize_.height, area_.height, first, second, share);
      // The rows go down the frame: the row wanted first is most often the one that was second.
      if (rows.wideRow[0] != first) {
        if (rows.wideRow[1] == first) {
          std::swap(rows.wide[0], rows.wide[1]);
          std::swap(rows.wideRow[0], rows.wideRow[1]);
        } else {
          widen(rows, 0, first);
        }
      }
      if (rows.wideRow[1] != second) widen(rows, 1, second);
      const float* row0 = rows.wide[0].data();
      const float* row1 = rows.wide[1].data();
      moveRow(photoDetail_, row0, row1, row0 + n, row1 + n, share, rows.detailRow.data(), count);
      blendPixels(frame.ptr<std::uint8_t>(area_.y + y) + std::size_t(face_.x) * pixel, channels,
                  colour, colours, row0 + 2 * n, row1 + 2 * n, n, share, rows.detailRow.data(),
                  count);
    }
  };
  // The films lay several frames at once, each frame one thread's work; a frame shown as soon as
  // it is made (live mode) is laid in bands side by side.
  const int bands = std::clamp(rowBands, 1, std::max(1, face_.height / kLeastBandRows));
  s->rows.resize(std::size_t(bands));
  if (bands == 1) {
    lay(s->rows.front(), y0, y0 + face_.height);
  } else {
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
      for (int b = range.start; b < range.end; ++b)
        lay(s->rows[std::size_t(b)], y0 + face_.height * b / bands,
            y0 + face_.height * (b + 1) / bands);
    });
  }
  if (lids) layLids(frame, *s, shut);
  giveBack(std::move(s));
}

std::optional<EyeOutlines> findEyes(const cv::Mat& picture, cv::Rect face, int alphaChannel) {
  if (picture.empty() || picture.depth() != CV_8U ||
      (picture.channels() != 3 && picture.channels() != 4))
    return std::nullopt;
  // Grown by a quarter each way: the predictor's box reaches past the face's part.
  const cv::Rect grown = cv::Rect(face.x - face.width / 4, face.y - face.height / 4,
                                  face.width * 3 / 2, face.height * 3 / 2) &
                         cv::Rect(0, 0, picture.cols, picture.rows);
  if (grown.width < 32 || grown.height < 32) return std::nullopt;
  const cv::Mat region = picture(grown);
  const int alpha = alphaChannel >= 0 && alphaChannel < region.channels() ? alphaChannel : -1;
  // Luma, in the channels' order whichever it is: the landmarks read edges, not colours.
  const cv::Mat gray = grey(region, alpha);
  auto model = vision::LandmarkModel::shared(landmarkModelPath());
  if (!model) return std::nullopt;
  // No face search: the face's part of a crop made round the face's landmarks holds the
  // detector's square box about here, and the box the predictor reads best is then the one
  // its mean shape fits the landmarks it found in.
  double size = kBoxOfFaceWidth * face.width;
  double x0 = face.x + face.width / 2.0 - size / 2 - grown.x;
  double y0 = face.y + kBoxMiddleDown * face.height - size / 2 - grown.y;
  auto boxAt = [&] {
    return cv::Rect(int(std::lround(x0)), int(std::lround(y0)), int(std::lround(size)),
                    int(std::lround(size)));
  };
  const auto& mean = model->meanShape();
  for (int pass = 0; pass < kBoxFits; ++pass) {
    const auto found = model->predict(gray, boxAt());
    double lx = 0, ly = 0, mx = 0, my = 0;
    for (std::size_t i = 0; i < found.size(); ++i)
      lx += found[i].x, ly += found[i].y, mx += mean[i].x, my += mean[i].y;
    const double n = double(found.size());
    lx /= n, ly /= n, mx /= n, my /= n;
    double along = 0, spread = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
      along += (found[i].x - lx) * (mean[i].x - mx) + (found[i].y - ly) * (mean[i].y - my);
      spread += (mean[i].x - mx) * (mean[i].x - mx) + (mean[i].y - my) * (mean[i].y - my);
    }
    if (!(spread > 0) || !(along > 0) || !std::isfinite(along / spread)) return std::nullopt;
    size = along / spread;
    x0 = lx - size * mx;
    y0 = ly - size * my;
  }
  if (size < 24) return std::nullopt;
  const auto landmarks = model->predict(gray, boxAt());
  // The predictor's pages these readings touched need not stay beside the film's pictures.
  vision::LandmarkModel::restSharedPages();
  EyeOutlines eyes;
  for (int e = 0; e < 2; ++e)
    for (int i = 0; i < 6; ++i) {
      const auto& q = landmarks[std::size_t(36 + 6 * e + i)];
      eyes[std::size_t(e)][std::size_t(i)] =
          cv::Point2f(float(q.x) + float(grown.x), float(q.y) + float(grown.y));
    }
  return eyes;
}

}  // namespace face
