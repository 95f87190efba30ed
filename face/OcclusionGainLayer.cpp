#include "face/OcclusionGainLayer.h"

#include <algorithm>
#include <cmath>
#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#endif
#include <limits>
#include <mutex>
#include <vector>

#include "face/CustomLayers.h"
#include "face/KernelLayer.h"
#include "face/RowScale.h"
#include "face/ScaleTap.h"

namespace face {

namespace kernels {

namespace {

struct GainRun {
  GainRun(const cv::Mat& features, const cv::Mat& codes, cv::Mat& output)
      : channels(features.size[1]),
        h(features.size[2]),
        w(features.size[3]),
        mapH(codes.size[2]),
        mapW(codes.size[3]),
        in(features.ptr<float>()),
        map(codes.ptr<float>()),
        out(output.ptr<float>()),
        plane(std::size_t(h) * w) {}

  // The scaled-up code: along the rows first, then between them.
  float code(const ScaleTap& across, const ScaleTap& down) const {
    const float* top = map + std::size_t(down.first) * mapW;
    const float* bottom = map + std::size_t(down.next) * mapW;
    const float upper = top[across.first] + (top[across.next] - top[across.first]) * across.weight;
    const float lower =
        bottom[across.first] + (bottom[across.next] - bottom[across.first]) * across.weight;
    return upper + (lower - upper) * down.weight;
  }

  const int channels, h, w, mapH, mapW;
  const float* in;
  const float* map;
  float* out;
  const std::size_t plane;
};

}  // namespace

void occlusionGainReference(const cv::Mat& features, const cv::Mat& codes,
                            const OcclusionRamps& ramps, cv::Mat& output,
                            const ml::DispatchGrid& dispatch) {
  const GainRun run(features, codes, output);
  ml::dispatchThreadgroups(dispatch, [&](int y, int z, int threadsWide) {
    if (y >= run.h) return;
    const ScaleTap down = scaleTap(y, run.h, run.mapH);
    const int lastChannel = std::min(run.channels, 4 * z + 4);
    for (int x = 0; x < threadsWide && x < run.w; ++x) {
      const float code = run.code(scaleTap(x, run.w, run.mapW), down);
      const std::size_t at = std::size_t(y) * run.w + x;
      for (int c = 4 * z; c < lastChannel; ++c) {
        float gain = ramps.firsts[c];
        for (int k = 0; k < ramps.count; ++k)
          gain += ramps.slopes[c * ramps.count + k] * std::max(0.0f, code - ramps.knots[k]);
        run.out[c * run.plane + at] = run.in[c * run.plane + at] * gain;
      }
    }
  });
}

void occlusionGain(const cv::Mat& features, const cv::Mat& codes, const OcclusionRamps& ramps,
                   cv::Mat& output, const ml::DispatchGrid& dispatch) {
  const GainRun run(features, codes, output);
  const int w = run.w;
  // Rows a little longer than 4 KB apart, so that loads of one do not wait on stores to another.
  constexpr int kRow = 1024 + 16, kChannels = 4;
  if (w > kRow || run.mapW + 8 > kRow)
    return occlusionGainReference(features, codes, ramps, output, dispatch);
  // The horizontal taps are the same for every row.
  const RowScale across(w, run.mapW);
  ml::dispatchThreadgroups(dispatch, [&](int y, int z, int threadsWide) {
    if (y >= run.h) return;
    const int width = std::min(threadsWide, w);
    const int firstChannel = 4 * z, channels = std::min(run.channels, firstChannel + 4) - 4 * z;
    // The map's row between its two rows, then the codes along it; a row of gains a channel.
    const ScaleTap down = scaleTap(y, run.h, run.mapH);
    const float* top = run.map + std::size_t(down.first) * run.mapW;
    const float* bottom = run.map + std::size_t(down.next) * run.mapW;
    float between[kRow], code[kRow], ramp[kRow], gain[kChannels][kRow];
    for (int j = 0; j < run.mapW; ++j) between[j] = top[j] + (bottom[j] - top[j]) * down.weight;
    across.apply(between, code);
    int from = 0;
    const std::size_t rowAt = std::size_t(y) * w;
#if defined(__AVX2__) && defined(__FMA__)
    // Three channels eight pixels at a time, every ramp's sum held in registers and applied to
    // the colour at once.
    if (channels == 3) {
      for (; from + 8 <= width; from += 8) {
        const __m256 value = _mm256_loadu_ps(code + from);
        __m256 sums[3];
        for (int c = 0; c < 3; ++c) sums[c] = _mm256_set1_ps(ramps.firsts[firstChannel + c]);
        for (int k = 0; k < ramps.count; ++k) {
          const __m256 ramp = _mm256_max_ps(_mm256_setzero_ps(),
                                            _mm256_sub_ps(value, _mm256_set1_ps(ramps.knots[k])));
          for (int c = 0; c < 3; ++c)
            sums[c] = _mm256_fmadd_ps(
                _mm256_set1_ps(ramps.slopes[(firstChannel + c) * ramps.count + k]), ramp, sums[c]);
        }
        for (int c = 0; c < 3; ++c) {
          const std::size_t at = (firstChannel + c) * run.plane + rowAt + from;
          _mm256_storeu_ps(run.out + at, _mm256_mul_ps(_mm256_loadu_ps(run.in + at), sums[c]));
        }
      }
    }
#endif
    for (int c = 0; c < channels; ++c)
      std::fill(gain[c] + from, gain[c] + width, ramps.firsts[firstChannel + c]);
    for (int k = 0; k < ramps.count && from < width; ++k) {
      const float knot = ramps.knots[k];
      for (int x = from; x < width; ++x) ramp[x] = std::max(0.0f, code[x] - knot);
      for (int c = 0; c < channels; ++c) {
        const float slope = ramps.slopes[(firstChannel + c) * ramps.count + k];
        float* g = gain[c];
        for (int x = from; x < width; ++x) g[x] += slope * ramp[x];
      }
    }
    for (int c = 0; c < channels; ++c) {
      const std::size_t at = (firstChannel + c) * run.plane + rowAt;
      const float* in = run.in + at;
      float* out = run.out + at;
      const float* g = gain[c];
      for (int x = from; x < width; ++x) out[x] = in[x] * g[x];
    }
  });
}

float colourAroundTheMouth(const cv::Mat& features, const cv::Mat& codes, float mouthCode) {
  // A black-and-white photo's face, as its JPEG stores it, is within a few hundredths of no
  // saturation; the skin and lips of a colour photo's, however pale or dim, well above a tenth.
  constexpr float kGreyFace = 0.04f, kColourFace = 0.1f;
  // Too dark a pixel has no saturation worth the name.
  constexpr float kLitEnough = 0.06f;
  if (features.size[1] < 3) return 1;
  const int mapH = codes.size[2], mapW = codes.size[3];
  const float* map = codes.ptr<float>();
  int left = mapW, right = -1, top = mapH, bottom = -1;
  for (int y = 0; y < mapH; ++y)
    for (int x = 0; x < mapW; ++x)
      if (map[std::size_t(y) * mapW + x] > mouthCode) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  if (right < 0) return 1;
  const int h = features.size[2], w = features.size[3];
  const float sx = float(w) / mapW, sy = float(h) / mapH;
  const float grow = 0.5f * (right + 1 - left) * sx;
  const int x0 = std::max(0, int(left * sx - grow));
  const int x1 = std::min(w, int(std::ceil((right + 1) * sx + grow)));
  const int y0 = std::max(0, int(top * sy - grow));
  const int y1 = std::min(h, int(std::ceil((bottom + 1) * sy + grow)));
  const std::size_t plane = std::size_t(h) * w;
  const float* colour = features.ptr<float>();
  double saturation = 0;
  std::size_t counted = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const std::size_t at = std::size_t(y) * w + x;
      const float r = colour[at], g = colour[plane + at], b = colour[2 * plane + at];
      const float most = std::max({r, g, b}), least = std::min({r, g, b});
      if (!(most >= kLitEnough) || !std::isfinite(most) || !std::isfinite(least)) continue;
      saturation += (most - least) / most;
      ++counted;
    }
  if (counted == 0) return 1;
  const float t =
      std::clamp((float(saturation / counted) - kGreyFace) / (kColourFace - kGreyFace), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

}  // namespace kernels

namespace {

using MatShape = std::vector<int>;

class OcclusionGainLayer : public KernelLayer {
 public:
  explicit OcclusionGainLayer(const cv::dnn::LayerParams& params)
      : KernelLayer(params),
        pipeline{"occlusion_gain", 32, 1024},
        mouthCode_(params.get<float>("mouth_code", std::numeric_limits<float>::infinity())) {}
  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) {
    return cv::makePtr<OcclusionGainLayer>(params);
  }

  bool getMemoryShapes(const std::vector<MatShape>& inputs, const int,
                       std::vector<MatShape>& outputs, std::vector<MatShape>&) const override {
    if (inputs.empty()) return false;
    outputs = {inputs[0]};
    return false;
  }

  void run(const std::vector<cv::Mat>& inputs, std::vector<cv::Mat>& outputs) override {
    if (inputs.size() < 2 || outputs.empty() || blobs.size() < 3)
      CV_Error(cv::Error::StsBadArg,
               name + ": occlusion gain needs colour, codes, three constants and an output");
    const cv::Mat &features = inputs[0], &codes = inputs[1];
    const cv::Mat &knots = blobs[0], &slopes = blobs[1], &firsts = blobs[2];
    const bool shapes = features.dims == 4 && codes.dims == 4 && features.type() == CV_32F &&
                        codes.type() == CV_32F && codes.size[1] == 1 && codes.size[2] > 0 &&
                        codes.size[3] > 0 && outputs[0].total() == features.total();
    const int channels = shapes ? features.size[1] : 0;
    const int count = int(knots.total());
    const int rows = int(firsts.total());
    if (!shapes || knots.type() != CV_32F || slopes.type() != CV_32F || firsts.type() != CV_32F ||
        (rows != channels && rows != channels + 1) || int(slopes.total()) != rows * count)
      CV_Error(cv::Error::StsBadArg,
               name +
                   ": occlusion gain needs colour [1, C, H, W], codes [1, 1, h, w], knots [K], "
                   "slopes [C, K] or [C + 1, K] and first values [C] or [C + 1]");
    kernels::OcclusionRamps ramps{knots.ptr<float>(), slopes.ptr<float>(), firsts.ptr<float>(),
                                  count};
    std::vector<float> slopesOfFace, firstsOfFace;
    // The channels' gains as far as the face's colour carries them, the rest the grey's.
    const float colour =
        rows > channels ? kernels::colourAroundTheMouth(features, codes, mouthCode_) : 1;
    if (colour < 1) {
      const float *slope = slopes.ptr<float>(), *first = firsts.ptr<float>();
      const float* greySlope = slope + std::size_t(channels) * count;
      const float greyFirst = first[channels];
      for (int c = 0; c < channels; ++c) {
        for (int k = 0; k < count; ++k)
          slopesOfFace.push_back(greySlope[k] + colour * (slope[c * count + k] - greySlope[k]));
        firstsOfFace.push_back(greyFirst + colour * (first[c] - greyFirst));
      }
      ramps.slopes = slopesOfFace.data();
      ramps.firsts = firstsOfFace.data();
    }
    auto dispatch = ml::threadgroupsFor(
        pipeline, textureSize(std::vector<int>(features.size.p, features.size.p + 4)));
    kernels::occlusionGain(features, codes, ramps, outputs[0], dispatch);
  }

 private:
  ml::ComputePipeline pipeline;
  float mouthCode_;  // above it the codes draw the inside of the mouth
};

}  // namespace

void registerOcclusionGainLayer() {
  static std::once_flag once;
  std::call_once(once,
                 [] { ml::registerCustomLayer("OcclusionGain", OcclusionGainLayer::create); });
}

}  // namespace face
