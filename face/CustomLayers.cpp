#include "face/CustomLayers.h"

#include <algorithm>
#include <cmath>
#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#endif
#include <map>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "face/DenseMotionLayer.h"
#include "face/FaceMotionField.h"
#include "face/FeatureNameTables.h"
#include "face/KernelLayer.h"
#include "face/OcclusionGainLayer.h"
#include "face/RowScale.h"
#include "face/ScaleTap.h"
#include "foundation/Fatal.h"

namespace face {

ml::DispatchSize textureSize(const std::vector<int>& shape) {
  if (shape.size() != 4) return {0, 0, 0};
  return {shape[3], shape[2], (shape[1] + 3) / 4};
}

std::vector<std::vector<int>> sparseMotionOutputShapes(const std::vector<std::vector<int>>&) {
  return {{1, 44, 64, 64}, {1, 44, 64, 64}};
}

std::vector<std::vector<int>> gridSampleOutputShapes(const std::vector<std::vector<int>>& inputs) {
  return inputs;
}

namespace kernels {

namespace {

// Bilinear sample of one plane at pixel coordinates, clamped to the border.
inline float sample(const float* plane, int w, int h, float px, float py) {
  px = std::min(std::max(px, 0.0f), float(w - 1));
  py = std::min(std::max(py, 0.0f), float(h - 1));
  int x0 = int(px), y0 = int(py);
  int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  float fx = px - x0, fy = py - y0;
  const float* r0 = plane + std::size_t(y0) * w;
  const float* r1 = plane + std::size_t(y1) * w;
  float top = r0[x0] + (r0[x1] - r0[x0]) * fx;
  float bottom = r1[x0] + (r1[x1] - r1[x0]) * fx;
  return top + (bottom - top) * fy;
}

}  // namespace

namespace {

// The planes of one grid sample and the plain arithmetic of one pixel, which the reference runs
// everywhere and the eight-lane kernel at the end of a row.
struct GridSampleRun {
  GridSampleRun(const cv::Mat& features, cv::Mat& output)
      : channels(features.size[1]),
        h(features.size[2]),
        w(features.size[3]),
        in(features.ptr<float>()),
        out(output.ptr<float>()),
        plane(std::size_t(h) * w) {}

  void pixel(std::size_t at, float u, float v, int firstChannel, int lastChannel) const {
    bool finite = std::isfinite(u) && std::isfinite(v);
    float px = ((u + 1) * w - 1) * 0.5f, py = ((v + 1) * h - 1) * 0.5f;
    for (int c = firstChannel; c < lastChannel; ++c)
      out[c * plane + at] = finite ? sample(in + c * plane, w, h, px, py) : 0.0f;
  }

  // The first `width` pixels of row `y` at the coordinates `u` and `v` of that row.
  void rowReference(int y, int firstChannel, int lastChannel, int width, const float* u,
                    const float* v) const {
    for (int x = 0; x < width; ++x)
      pixel(std::size_t(y) * w + x, u[x], v[x], firstChannel, lastChannel);
  }
  void row(int y, int firstChannel, int lastChannel, int width, const float* u,
           const float* v) const;

  const int channels, h, w;
  const float* in;
  float* out;
  const std::size_t plane;
  // The features packed by packFeatures(), or null: the eight-lane rows then gather each corner
  // from the planes.
  const float* packed = nullptr;
};

#if defined(__AVX2__) && defined(__FMA__)
// The packed features: a slice of four channels at a time, the four channels of a pixel side
// by side, with one more column and one more row repeating the last ones. A pixel's corners are
// then two loads, one in each row, and a corner past the last column or row is the one before
// it, as in the plain kernel.
constexpr int kPackedChannels = 4;

std::size_t packedRow(const GridSampleRun& run) {
  return std::size_t(run.w + 1) * kPackedChannels;
}
std::size_t packedSlice(const GridSampleRun& run) {
  return packedRow(run) * std::size_t(run.h + 1);
}

// Eight pixels of four channels side by side (one vector of each channel) packed in place.
inline void packEight(const __m256 c[4], float* to) {
  const __m256 lo01 = _mm256_unpacklo_ps(c[0], c[1]), hi01 = _mm256_unpackhi_ps(c[0], c[1]);
  const __m256 lo23 = _mm256_unpacklo_ps(c[2], c[3]), hi23 = _mm256_unpackhi_ps(c[2], c[3]);
  // Pixels 0 and 4, 1 and 5, 2 and 6, 3 and 7.
  const __m256 p04 = _mm256_shuffle_ps(lo01, lo23, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 p15 = _mm256_shuffle_ps(lo01, lo23, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 p26 = _mm256_shuffle_ps(hi01, hi23, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 p37 = _mm256_shuffle_ps(hi01, hi23, _MM_SHUFFLE(3, 2, 3, 2));
  _mm256_storeu_ps(to, _mm256_permute2f128_ps(p04, p15, 0x20));
  _mm256_storeu_ps(to + 8, _mm256_permute2f128_ps(p26, p37, 0x20));
  _mm256_storeu_ps(to + 16, _mm256_permute2f128_ps(p04, p15, 0x31));
  _mm256_storeu_ps(to + 24, _mm256_permute2f128_ps(p26, p37, 0x31));
}

// Packs the run's features into `packed` (resized to fit).
void packFeatures(const GridSampleRun& run, std::vector<float>& packed) {
  const int slices = (run.channels + kPackedChannels - 1) / kPackedChannels;
  packed.resize(packedSlice(run) * std::size_t(slices));
  const std::size_t rowLength = packedRow(run);
  for (int slice = 0; slice < slices; ++slice) {
    const int first = slice * kPackedChannels;
    const int count = std::min(kPackedChannels, run.channels - first);
    for (int y = 0; y <= run.h; ++y) {
      const int from = std::min(y, run.h - 1);
      const float* planes[kPackedChannels] = {};
      for (int c = 0; c < count; ++c)
        planes[c] = run.in + std::size_t(first + c) * run.plane + std::size_t(from) * run.w;
      float* to =
          packed.data() + std::size_t(slice) * packedSlice(run) + std::size_t(y) * rowLength;
      int x = 0;
      for (; x + 8 <= run.w; x += 8, to += 8 * kPackedChannels) {
        __m256 c[kPackedChannels];
        for (int k = 0; k < kPackedChannels; ++k)
          c[k] = k < count ? _mm256_loadu_ps(planes[k] + x) : _mm256_setzero_ps();
        packEight(c, to);
      }
      for (; x <= run.w; ++x, to += kPackedChannels) {
        const int column = std::min(x, run.w - 1);
        for (int k = 0; k < kPackedChannels; ++k) to[k] = k < count ? planes[k][column] : 0.0f;
      }
    }
  }
}

// Eight pixels' two neighbouring corners, each pixel's eight floats [c0 c1 c2 c3 | c0 c1 c2 c3]
// as loaded from the packed features, turned into one vector a channel of the first corner and
// one of the second.
inline void cornerChannels(const __m256 pixel[8], __m256 first[4], __m256 second[4]) {
  __m256 q[8];
  for (int half = 0; half < 2; ++half) {
    const __m256* p = pixel + 4 * half;
    const __m256 lo01 = _mm256_unpacklo_ps(p[0], p[1]), hi01 = _mm256_unpackhi_ps(p[0], p[1]);
    const __m256 lo23 = _mm256_unpacklo_ps(p[2], p[3]), hi23 = _mm256_unpackhi_ps(p[2], p[3]);
    q[4 * half + 0] = _mm256_shuffle_ps(lo01, lo23, _MM_SHUFFLE(1, 0, 1, 0));
    q[4 * half + 1] = _mm256_shuffle_ps(lo01, lo23, _MM_SHUFFLE(3, 2, 3, 2));
    q[4 * half + 2] = _mm256_shuffle_ps(hi01, hi23, _MM_SHUFFLE(1, 0, 1, 0));
    q[4 * half + 3] = _mm256_shuffle_ps(hi01, hi23, _MM_SHUFFLE(3, 2, 3, 2));
  }
  for (int c = 0; c < 4; ++c) {
    first[c] = _mm256_permute2f128_ps(q[c], q[c + 4], 0x20);
    second[c] = _mm256_permute2f128_ps(q[c], q[c + 4], 0x31);
  }
}
#endif

void GridSampleRun::row(int y, int firstChannel, int lastChannel, int width, const float* gu,
                        const float* gv) const {
  int x = 0;
#if defined(__AVX2__) && defined(__FMA__)
  const __m256 one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 infinity = _mm256_set1_ps(INFINITY);
  const __m256 signless = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 wide = _mm256_set1_ps(float(w)), high = _mm256_set1_ps(float(h));
  const __m256 lastX = _mm256_set1_ps(float(w - 1)), lastY = _mm256_set1_ps(float(h - 1));
  const __m256i lastColumn = _mm256_set1_epi32(w - 1), lastRow = _mm256_set1_epi32(h - 1);
  const __m256i stride = _mm256_set1_epi32(w), step = _mm256_set1_epi32(1);
  // The packed features hold whole slices of four channels.
  const bool packs = packed && firstChannel % kPackedChannels == 0 &&
                     lastChannel - firstChannel <= kPackedChannels;
  const __m256i packedStride = _mm256_set1_epi32(w + 1);
  const std::size_t rowLength = packedRow(*this);
  const float* slice =
      packs ? packed + std::size_t(firstChannel / kPackedChannels) * packedSlice(*this) : nullptr;
  for (; x + 8 <= width; x += 8) {
    const std::size_t at = std::size_t(y) * w + x;
    const __m256 u = _mm256_loadu_ps(gu + x), v = _mm256_loadu_ps(gv + x);
    // |u| < inf is false for an infinity and for NaN.
    const __m256 finite =
        _mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(u, signless), infinity, _CMP_LT_OQ),
                      _mm256_cmp_ps(_mm256_and_ps(v, signless), infinity, _CMP_LT_OQ));
    __m256 px = _mm256_mul_ps(_mm256_fmsub_ps(_mm256_add_ps(u, one), wide, one), half);
    __m256 py = _mm256_mul_ps(_mm256_fmsub_ps(_mm256_add_ps(v, one), high, one), half);
    // max(NaN, 0) is 0: every lane gathers inside the plane, the non-finite ones are zeroed.
    px = _mm256_min_ps(_mm256_max_ps(px, zero), lastX);
    py = _mm256_min_ps(_mm256_max_ps(py, zero), lastY);
    const __m256i x0 = _mm256_cvttps_epi32(px), y0 = _mm256_cvttps_epi32(py);
    const __m256i x1 = _mm256_min_epi32(_mm256_add_epi32(x0, step), lastColumn);
    const __m256i y1 = _mm256_min_epi32(_mm256_add_epi32(y0, step), lastRow);
    const __m256 fx = _mm256_sub_ps(px, _mm256_cvtepi32_ps(x0));
    const __m256 fy = _mm256_sub_ps(py, _mm256_cvtepi32_ps(y0));
    const auto blend = [&](int c, __m256 a, __m256 b, __m256 d, __m256 e) {
      const __m256 top = _mm256_fmadd_ps(_mm256_sub_ps(b, a), fx, a);
      const __m256 bottom = _mm256_fmadd_ps(_mm256_sub_ps(e, d), fx, d);
      const __m256 value = _mm256_fmadd_ps(_mm256_sub_ps(bottom, top), fy, top);
      _mm256_storeu_ps(out + c * plane + at, _mm256_and_ps(value, finite));
    };
    if (packs) {
      alignas(32) int corner[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(corner),
                         _mm256_add_epi32(_mm256_mullo_epi32(y0, packedStride), x0));
      __m256 upper[8], lower[8];
      for (int i = 0; i < 8; ++i) {
        const float* p = slice + std::size_t(corner[i]) * kPackedChannels;
        upper[i] = _mm256_loadu_ps(p);
        lower[i] = _mm256_loadu_ps(p + rowLength);
      }
      __m256 a[4], b[4], d[4], e[4];
      cornerChannels(upper, a, b);
      cornerChannels(lower, d, e);
      for (int c = firstChannel; c < lastChannel; ++c) {
        const int k = c - firstChannel;
        blend(c, a[k], b[k], d[k], e[k]);
      }
      continue;
    }
    const __m256i row0 = _mm256_mullo_epi32(y0, stride), row1 = _mm256_mullo_epi32(y1, stride);
    const __m256i i00 = _mm256_add_epi32(row0, x0), i01 = _mm256_add_epi32(row0, x1);
    const __m256i i10 = _mm256_add_epi32(row1, x0), i11 = _mm256_add_epi32(row1, x1);
    for (int c = firstChannel; c < lastChannel; ++c) {
      const float* p = in + c * plane;
      blend(c, _mm256_i32gather_ps(p, i00, 4), _mm256_i32gather_ps(p, i01, 4),
            _mm256_i32gather_ps(p, i10, 4), _mm256_i32gather_ps(p, i11, 4));
    }
  }
#endif
  for (; x < width; ++x) pixel(std::size_t(y) * w + x, gu[x], gv[x], firstChannel, lastChannel);
}

// Runs `row(y, firstChannel, lastChannel, width)` for every row and slice of the dispatch.
template <typename Row>
void sampleRows(const GridSampleRun& run, const ml::DispatchGrid& dispatch, const Row& row) {
  ml::dispatchThreadgroups(dispatch, [&](int y, int z, int threadsWide) {
    if (y >= run.h) return;
    const int firstChannel = 4 * z;
    row(y, firstChannel, std::min(run.channels, firstChannel + 4), std::min(threadsWide, run.w));
  });
}

// Indices into a plane (and a packed one) are 32-bit integers.
bool gathers(const GridSampleRun& run) {
  return std::size_t(run.h + 1) * std::size_t(run.w + 1) < std::size_t(1) << 31;
}

// The eight-lane kernel's run: with the features packed where the processor has the lanes.
struct FastRun {
  FastRun(const cv::Mat& features, cv::Mat& output) : run(features, output) {
#if defined(__AVX2__) && defined(__FMA__)
    thread_local std::vector<float> packed;
    packFeatures(run, packed);
    run.packed = packed.data();
#endif
  }
  GridSampleRun run;
};

// The identity grid's coordinate of sample `at` of `size`.
inline float identity(int at, int size) {
  return (2.0f * at + 1) / size - 1;
}

// One row of the scaled-up grid: the coarse grid's displacement from its identity, scaled up
// (between the coarse rows first, then along the row), plus the identity of the row.
struct CoarseGrid {
  CoarseGrid(const cv::Mat& grid, int width, int height)
      : w(grid.size[3]),
        h(grid.size[2]),
        width(width),
        height(height),
        gx(grid.ptr<float>()),
        gy(gx + std::size_t(w) * h),
        across(static_cast<std::size_t>(width)),
        columns(static_cast<std::size_t>(w)),
        identities(static_cast<std::size_t>(width)),
        scaled(width, w) {
    for (int x = 0; x < width; ++x) {
      across[std::size_t(x)] = scaleTap(x, width, w);
      identities[std::size_t(x)] = identity(x, width);
    }
    for (int j = 0; j < w; ++j) columns[std::size_t(j)] = identity(j, w);
  }

  // Needs room for `w` floats in each of `du` and `dv`. The products are fused in so many
  // words, so that the eight-lane row (rowEight) gives the same coordinates.
  void row(int y, float* u, float* v, float* du, float* dv) const {
    const Rows r = rows(y);
    for (int j = 0; j < w; ++j) {
      const float ix = columns[std::size_t(j)];
      const float a = r.x0[j] - ix, b = r.x1[j] - ix;
      const float c = r.y0[j] - r.top, d = r.y1[j] - r.bottom;
      du[j] = std::fma(b - a, r.weight, a);
      dv[j] = std::fma(d - c, r.weight, c);
    }
    acrossFrom(0, u, v, du, dv, identity(y, height));
  }

  // The same row eight values at a time where the processor has the lanes; needs room for
  // `w` + 8 floats in each of `du` and `dv`.
  void rowEight(int y, float* u, float* v, float* du, float* dv) const;

  const int w, h, width, height;
  const float* gx;
  const float* gy;
  std::vector<ScaleTap> across;
  std::vector<float> columns, identities;
  RowScale scaled;

 private:
  struct Rows {
    const float *x0, *x1, *y0, *y1;
    float top, bottom, weight;
  };
  Rows rows(int y) const {
    const ScaleTap down = scaleTap(y, height, h);
    return {gx + std::size_t(down.first) * w,
            gx + std::size_t(down.next) * w,
            gy + std::size_t(down.first) * w,
            gy + std::size_t(down.next) * w,
            identity(down.first, h),
            identity(down.next, h),
            down.weight};
  }
  void acrossFrom(int x, float* u, float* v, const float* du, const float* dv, float iy) const {
    for (; x < width; ++x) {
      const ScaleTap& t = across[std::size_t(x)];
      u[x] = std::fma(du[t.next] - du[t.first], t.weight, du[t.first]) + identities[std::size_t(x)];
      v[x] = std::fma(dv[t.next] - dv[t.first], t.weight, dv[t.first]) + iy;
    }
  }
};

void CoarseGrid::rowEight(int y, float* u, float* v, float* du, float* dv) const {
#if defined(__AVX2__) && defined(__FMA__)
  const Rows r = rows(y);
  const __m256 top = _mm256_set1_ps(r.top), bottom = _mm256_set1_ps(r.bottom);
  const __m256 weight = _mm256_set1_ps(r.weight);
  int j = 0;
  for (; j + 8 <= w; j += 8) {
    const __m256 ix = _mm256_loadu_ps(columns.data() + j);
    const __m256 a = _mm256_sub_ps(_mm256_loadu_ps(r.x0 + j), ix);
    const __m256 b = _mm256_sub_ps(_mm256_loadu_ps(r.x1 + j), ix);
    const __m256 c = _mm256_sub_ps(_mm256_loadu_ps(r.y0 + j), top);
    const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(r.y1 + j), bottom);
    _mm256_storeu_ps(du + j, _mm256_fmadd_ps(_mm256_sub_ps(b, a), weight, a));
    _mm256_storeu_ps(dv + j, _mm256_fmadd_ps(_mm256_sub_ps(d, c), weight, c));
  }
  for (; j < w; ++j) {
    const float ix = columns[std::size_t(j)];
    const float a = r.x0[j] - ix, b = r.x1[j] - ix;
    const float c = r.y0[j] - r.top, d = r.y1[j] - r.bottom;
    du[j] = std::fma(b - a, r.weight, a);
    dv[j] = std::fma(d - c, r.weight, c);
  }
  // Scaled along the row, then the identity added: the same two roundings as the plain row.
  scaled.apply(du, u, identities.data());
  scaled.apply(dv, v, identity(y, height));
#else
  row(y, u, v, du, dv);
#endif
}

}  // namespace

void gridSampleReference(const cv::Mat& features, const cv::Mat& grid, cv::Mat& output,
                         const ml::DispatchGrid& dispatch) {
  const GridSampleRun run(features, output);
  const float* gx = grid.ptr<float>();
  const float* gy = gx + run.plane;
  sampleRows(run, dispatch, [&](int y, int first, int last, int width) {
    const std::size_t at = std::size_t(y) * run.w;
    run.rowReference(y, first, last, width, gx + at, gy + at);
  });
}

void gridSample(const cv::Mat& features, const cv::Mat& grid, cv::Mat& output,
                const ml::DispatchGrid& dispatch) {
  if (!gathers(GridSampleRun(features, output)))
    return gridSampleReference(features, grid, output, dispatch);
  const FastRun fast(features, output);
  const GridSampleRun& run = fast.run;
  const float* gx = grid.ptr<float>();
  const float* gy = gx + run.plane;
  sampleRows(run, dispatch, [&](int y, int first, int last, int width) {
    const std::size_t at = std::size_t(y) * run.w;
    run.row(y, first, last, width, gx + at, gy + at);
  });
}

void coarseGridSampleReference(const cv::Mat& features, const cv::Mat& grid, cv::Mat& output,
                               const ml::DispatchGrid& dispatch) {
  const GridSampleRun run(features, output);
  const CoarseGrid coarse(grid, run.w, run.h);
  // The whole grid scaled up first, then sampled.
  int shape[4] = {1, 2, run.h, run.w};
  cv::Mat full(4, shape, CV_32F);
  std::vector<float> du(std::size_t(coarse.w)), dv(std::size_t(coarse.w));
  for (int y = 0; y < run.h; ++y)
    coarse.row(y, full.ptr<float>() + std::size_t(y) * run.w,
               full.ptr<float>() + run.plane + std::size_t(y) * run.w, du.data(), dv.data());
  gridSampleReference(features, full, output, dispatch);
}

void coarseGridSample(const cv::Mat& features, const cv::Mat& grid, cv::Mat& output,
                      const ml::DispatchGrid& dispatch) {
  if (!gathers(GridSampleRun(features, output)))
    return coarseGridSampleReference(features, grid, output, dispatch);
  const FastRun fast(features, output);
  const GridSampleRun& run = fast.run;
  const CoarseGrid coarse(grid, run.w, run.h);
  sampleRows(run, dispatch, [&](int y, int first, int last, int width) {
    // Each row's coordinates made where they are sampled; small rows on the stack.
    // A little longer than 4 KB apart, so that loads of one do not wait on stores to another.
    constexpr int kRow = 1024 + 16;
    if (run.w > kRow || coarse.w + 8 > kRow) {
      std::vector<float> u(std::size_t(run.w)), v(u), du(std::size_t(coarse.w) + 8), dv(du);
      coarse.rowEight(y, u.data(), v.data(), du.data(), dv.data());
      return run.row(y, first, last, width, u.data(), v.data());
    }
    float u[kRow], v[kRow], du[kRow], dv[kRow];
    coarse.rowEight(y, u, v, du, dv);
    run.row(y, first, last, width, u, v);
  });
}

namespace {

// One row of a slice of the identity motion over a source of the grid's size: the grid's own
// positions, no head, no shading, and the source's pixels themselves.
void identityRow(int y, int size, const float* image, float* const motion[4],
                 float* const feature[4]) {
  const std::size_t plane = std::size_t(size) * size;
  for (int x = 0; x < size; ++x) motion[0][x] = (2.0f * x + 1) / size - 1;
  std::fill_n(motion[1], size, (2.0f * y + 1) / size - 1);
  std::fill_n(motion[2], size, 0.0f);
  std::fill_n(motion[3], size, 0.0f);
  for (int c = 0; c < 3; ++c)
    std::copy_n(image + c * plane + std::size_t(y) * size, size, feature[c]);
  std::fill_n(feature[3], size, 0.0f);
}

}  // namespace

void createSparseMotions(SparseLayout layout, const cv::Mat& sourceImage, const cv::Mat& kpSource,
                         const cv::Mat& kpDriving, const cv::Mat& relativeJacobian,
                         cv::Mat& features, cv::Mat& motions, const ml::DispatchGrid& dispatch) {
  constexpr int kSize = 64, kMotions = 11;
  const int iw = sourceImage.size[3], ih = sourceImage.size[2];
  const std::size_t imagePlane = std::size_t(iw) * ih;
  const float* image = sourceImage.ptr<float>();
  const FaceMotionField field(kpSource.ptr<float>(), kpDriving.ptr<float>(),
                              relativeJacobian.ptr<float>());
  float* featureOut = features.ptr<float>();
  float* motionOut = motions.ptr<float>();
  constexpr std::size_t plane = std::size_t(kSize) * kSize;
  ml::dispatchThreadgroups(dispatch, [&](int y, int m, int threadsWide) {
    if (y >= kSize || m >= kMotions) return;
    // The face's motion sits where the first point's would; the other slices hold the identity.
    const int point = layout == SparseLayout::obfuscated ? m - 1 : (m == kMotions - 1 ? -1 : m);
    float *motion[4], *feature[4];
    for (int c = 0; c < 4; ++c) {
      const int channel = layout == SparseLayout::plain ? 4 * m + c : kMotions * c + m;
      motion[c] = motionOut + channel * plane + std::size_t(y) * kSize;
      feature[c] = featureOut + channel * plane + std::size_t(y) * kSize;
    }
    if (point != 0 && iw == kSize && ih == kSize && threadsWide >= kSize)
      return identityRow(y, kSize, image, motion, feature);
    const float zy = (2.0f * y + 1) / kSize - 1;
    for (int x = 0; x < threadsWide && x < kSize; ++x) {
      const float zx = (2.0f * x + 1) / kSize - 1;
      FaceMotionField::Sample s{zx, zy, 0, 0};
      if (point == 0) {
        s = field.at(zx, zy, 1.0f / kSize);
      }
      motion[0][x] = s.x;
      motion[1][x] = s.y;
      motion[2][x] = s.head;
      motion[3][x] = s.shading;
      if (point != 0 && iw == kSize && ih == kSize) {
        // The identity motion meets the source's pixel centres: the pixels themselves.
        for (int c = 0; c < 3; ++c)
          feature[c][x] = image[c * imagePlane + std::size_t(y) * kSize + std::size_t(x)];
      } else {
        const float sx = ((s.x + 1) * iw - 1) * 0.5f, sy = ((s.y + 1) * ih - 1) * 0.5f;
        for (int c = 0; c < 3; ++c) feature[c][x] = sample(image + c * imagePlane, iw, ih, sx, sy);
      }
      feature[3][x] = 0;
    }
  });
}

}  // namespace kernels

namespace {

using cv::dnn::LayerParams;
using MatShape = std::vector<int>;

// The default kernel library: every kernel a layer may name.
bool kernelExists(const std::string& name) {
  return name == "grid_sample" || name == "create_sparse_motions" ||
         name == "create_sparse_motions_transposed" ||
         name == "create_sparse_motions_transposed_obfuscated";
}

ml::ComputePipeline makePipeline(const std::string& function) {
  if (!kernelExists(function)) foundation::fatal("Fatal error: no kernel named " + function);
  return ml::ComputePipeline{function, 32, 1024};
}

std::vector<int> shapeOf(const cv::Mat& m) {
  return std::vector<int>(m.size.p, m.size.p + m.dims);
}

class GridSampleLayer : public KernelLayer {
 public:
  explicit GridSampleLayer(const LayerParams& params)
      : KernelLayer(params),
        gridSamplePipeline(makePipeline("grid_sample")),
        coarse_(params.get<int>(kCoarseGridParameter, 0) != 0) {}
  static cv::Ptr<cv::dnn::Layer> create(LayerParams& params) {
    return cv::makePtr<GridSampleLayer>(params);
  }

  bool getMemoryShapes(const std::vector<MatShape>& inputs, const int,
                       std::vector<MatShape>& outputs, std::vector<MatShape>&) const override {
    outputs = gridSampleOutputShapes(inputs);
    return false;
  }

  void run(const std::vector<cv::Mat>& inputs, std::vector<cv::Mat>& outputs) override {
    if (inputs.size() < 2 || outputs.empty())
      CV_Error(cv::Error::StsBadArg, name + ": grid sample needs two inputs and an output");
    const cv::Mat &features = inputs[0], &grid = inputs[1];
    if (features.dims != 4 || grid.dims != 4 || features.type() != CV_32F ||
        grid.type() != CV_32F || grid.size[1] != 2 || grid.size[2] < 1 || grid.size[3] < 1 ||
        grid.size[2] > features.size[2] || grid.size[3] > features.size[3] ||
        shapeOf(outputs[0]) != shapeOf(features))
      CV_Error(cv::Error::StsBadArg,
               name + ": grid sample needs features [1, C, H, W] and a grid [1, 2, H, W]");
    const bool same = grid.size[2] == features.size[2] && grid.size[3] == features.size[3];
    if (!same && !coarse_)
      CV_Error(cv::Error::StsBadArg, name + ": the grid is smaller than the features");
    auto dispatch = ml::threadgroupsFor(gridSamplePipeline, textureSize(shapeOf(features)));
    if (same)
      kernels::gridSample(features, grid, outputs[0], dispatch);
    else
      kernels::coarseGridSample(features, grid, outputs[0], dispatch);
  }

 private:
  ml::ComputePipeline gridSamplePipeline;
  bool coarse_;
};

// The same work as GridSample, under the name the other models use.
class OcclusionMaskModifierLayer : public GridSampleLayer {
 public:
  using GridSampleLayer::GridSampleLayer;
  static cv::Ptr<cv::dnn::Layer> create(LayerParams& params) {
    return cv::makePtr<OcclusionMaskModifierLayer>(params);
  }
};

template <kernels::SparseLayout Layout>
class SparseMotionsLayer : public cv::dnn::Layer {
 public:
  explicit SparseMotionsLayer(const LayerParams& params)
      : Layer(params), pipeline(makePipeline(function())) {}
  static cv::Ptr<cv::dnn::Layer> create(LayerParams& params) {
    return cv::makePtr<SparseMotionsLayer>(params);
  }

  static const char* function() {
    switch (Layout) {
      case kernels::SparseLayout::plain:
        return "create_sparse_motions";
      case kernels::SparseLayout::transposed:
        return "create_sparse_motions_transposed";
      case kernels::SparseLayout::obfuscated:
        return "create_sparse_motions_transposed_obfuscated";
    }
    return "";
  }

  bool getMemoryShapes(const std::vector<MatShape>& inputs, const int,
                       std::vector<MatShape>& outputs, std::vector<MatShape>&) const override {
    outputs = sparseMotionOutputShapes(inputs);
    return false;
  }

  void forward(cv::InputArrayOfArrays inputsArray, cv::OutputArrayOfArrays outputsArray,
               cv::OutputArrayOfArrays) override {
    std::vector<cv::Mat> inputs, outputs;
    inputsArray.getMatVector(inputs);
    outputsArray.getMatVector(outputs);
    if (inputs.size() < 4 || outputs.size() < 2)
      CV_Error(cv::Error::StsBadArg, name + ": sparse motions need four inputs and two outputs");
    const cv::Mat &image = inputs[0], &kpSource = inputs[1], &kpDriving = inputs[2],
                  &jacobian = inputs[3];
    auto fits = [](const cv::Mat& m, std::size_t count) {
      return m.type() == CV_32F && m.total() >= count;
    };
    if (image.dims != 4 || image.size[1] < 3 || !fits(kpSource, 20) || !fits(kpDriving, 20) ||
        !fits(jacobian, 40) || outputs[0].total() != 44 * 64 * 64 ||
        outputs[1].total() != 44 * 64 * 64)
      CV_Error(cv::Error::StsBadArg, name + ": sparse motions got inputs of the wrong shape");
    ml::DispatchSize size = Layout == kernels::SparseLayout::plain
                                ? textureSize(shapeOf(outputs[0]))
                                : kTransposedSparseMotionGrid;
    auto dispatch = ml::threadgroupsFor(pipeline, size);
    kernels::createSparseMotions(Layout, image, kpSource, kpDriving, jacobian, outputs[0],
                                 outputs[1], dispatch);
  }

 private:
  ml::ComputePipeline pipeline;
};

// The key-point detector: HOG face detection and dlib's landmarks on the 256 x 256 image, then
// the ten points with their local affine Jacobians, in pose slots. Without a face every value
// is NaN, which the runtime reports as absent outputs.
class FaceKeypointDetectorLayer : public cv::dnn::Layer {
 public:
  explicit FaceKeypointDetectorLayer(const LayerParams& params) : Layer(params) {
    std::string path = params.get<std::string>("predictor", "");
    std::string error;
    model_ = vision::LandmarkModel::shared(path, &error);
    if (!model_) CV_Error(cv::Error::StsError, "FaceKeypointDetector: " + error);
    detector_ = std::make_unique<vision::FaceDetector>(*model_);
  }
  static cv::Ptr<cv::dnn::Layer> create(LayerParams& params) {
    return cv::makePtr<FaceKeypointDetectorLayer>(params);
  }

  bool getMemoryShapes(const std::vector<MatShape>&, const int, std::vector<MatShape>& outputs,
                       std::vector<MatShape>&) const override {
    outputs = {{1, 12, 2, 1}, {1, 12, 2, 2}};
    return false;
  }

  void forward(cv::InputArrayOfArrays inputsArray, cv::OutputArrayOfArrays outputsArray,
               cv::OutputArrayOfArrays) override {
    std::vector<cv::Mat> inputs, outputs;
    inputsArray.getMatVector(inputs);
    outputsArray.getMatVector(outputs);
    if (inputs.empty() || outputs.size() < 2 || inputs[0].dims != 4 || inputs[0].size[1] != 3 ||
        outputs[0].total() != 24 || outputs[1].total() != 48)
      CV_Error(cv::Error::StsBadArg, "FaceKeypointDetector needs an image [1, 3, H, W]");
    const int h = inputs[0].size[2], w = inputs[0].size[3];
    const float* planes = inputs[0].ptr<float>();
    const std::size_t plane = std::size_t(w) * h;
    cv::Mat gray(h, w, CV_8U);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        std::size_t at = std::size_t(y) * w + x;
        float v =
            (0.299f * planes[at] + 0.587f * planes[plane + at] + 0.114f * planes[2 * plane + at]) *
            255.0f;
        gray.at<unsigned char>(y, x) =
            cv::saturate_cast<unsigned char>(std::isfinite(v) ? v : 0.0f);
      }
    auto faces = findFaces(gray);
    float* kp = outputs[0].ptr<float>();
    float* jacobian = outputs[1].ptr<float>();
    if (faces.empty()) {
      std::fill(kp, kp + 24, NAN);
      std::fill(jacobian, jacobian + 48, NAN);
      return;
    }
    const auto landmarks = model_->predict(gray, faces.front());
    auto pose = poseFromLandmarks(landmarks, model_->meanShape(), w, h);
    std::fill(kp, kp + 24, 0.0f);
    std::fill(jacobian, jacobian + 48, 0.0f);
    for (int i = 0; i < 10; ++i) {
      int slot = tables::kPointSlots[i];
      kp[2 * slot] = pose.points[i][0];
      kp[2 * slot + 1] = pose.points[i][1];
      for (int e = 0; e < 4; ++e) jacobian[4 * slot + e] = pose.jacobians[i][e];
    }
    // What the generators need beyond the points goes into the spare slots' Jacobians, and where
    // each shut lid takes its skin from into their key points.
    const auto details = packSourceFaceDetails(faceDetailsFromLandmarks(landmarks, w, h));
    for (int e = 0; e < 4; ++e) {
      jacobian[4 * tables::kSpareSlots[0] + e] = details[e];
      jacobian[4 * tables::kSpareSlots[1] + e] = details[4 + e];
    }
    const auto skin = lidSkin(gray, landmarks);
    for (int eye = 0; eye < 2; ++eye) {
      kp[2 * tables::kSpareSlots[eye]] = skin[eye].from;
      kp[2 * tables::kSpareSlots[eye] + 1] = skin[eye].to;
    }
  }

 private:
  // The detector finds faces of 80 pixels and more; its cost grows with the pixels searched. A
  // stream of frames shows the face where the last frame had it, so the search starts there,
  // at the scale that makes its box 80 pixels wide (the detector's window, so the box keeps its
  // size); then the whole frame at half size (faces from 160 of 256 pixels) and at full size. Every
  // frame is still a detection.
  std::vector<cv::Rect> findFaces(const cv::Mat& gray) {
    auto searchAt = [&](const cv::Rect& region, double scale) {
      cv::Mat part = gray(region), scaled = part;
      if (scale < 1.0)
        cv::resize(
            part, scaled,
            cv::Size(std::max(1, int(part.cols * scale)), std::max(1, int(part.rows * scale))), 0,
            0, cv::INTER_AREA);
      // Back by the scale the resize really made, or boxes drift from frame to frame.
      const double sx = double(part.cols) / scaled.cols, sy = double(part.rows) / scaled.rows;
      auto found = detector_->detect(scaled);
      for (auto& f : found)
        f = cv::Rect(region.x + int(std::lround(f.x * sx)), region.y + int(std::lround(f.y * sy)),
                     int(std::lround(f.width * sx)), int(std::lround(f.height * sy)));
      return found;
    };
    const cv::Rect whole(0, 0, gray.cols, gray.rows);
    std::vector<cv::Rect> faces;
    if (lastFace_.area() > 0) {
      const int grow = lastFace_.width / 8 + 4;
      cv::Rect region = cv::Rect(lastFace_.x - grow, lastFace_.y - grow, lastFace_.width + 2 * grow,
                                 lastFace_.height + 2 * grow) &
                        whole;
      if (region.width >= 40 && region.height >= 40)
        faces = searchAt(region, 80.0 / lastFace_.width);
    }
    if (faces.empty()) faces = searchAt(whole, 0.5);
    if (faces.empty()) faces = searchAt(whole, 1.0);
    lastFace_ = faces.empty() ? cv::Rect() : faces.front();
    return faces;
  }

  std::shared_ptr<const vision::LandmarkModel> model_;
  std::unique_ptr<vision::FaceDetector> detector_;
  cv::Rect lastFace_;  // guarded by the model's lock: a model runs one prediction at a time
};

}  // namespace

void registerCustomLayers() {
  static std::once_flag once;
  std::call_once(once, [] {
    ml::registerCustomLayer("GridSample", GridSampleLayer::create);
    ml::registerCustomLayer("OcclusionMaskModifier", OcclusionMaskModifierLayer::create);
    ml::registerCustomLayer("SparseMotionsGenerator",
                            SparseMotionsLayer<kernels::SparseLayout::plain>::create);
    ml::registerCustomLayer("SparseMotionsGeneratorTransposed",
                            SparseMotionsLayer<kernels::SparseLayout::transposed>::create);
    ml::registerCustomLayer("CanonicalRepresentationExtractor",
                            SparseMotionsLayer<kernels::SparseLayout::obfuscated>::create);
    ml::registerCustomLayer("FaceKeypointDetector", FaceKeypointDetectorLayer::create);
  });
  registerOcclusionGainLayer();
  registerDenseMotionLayer();
}

// --- the face points ---------------------------------------------------------------------------

namespace {

struct PointDefinition {
  std::vector<int> at;             // the point: mean of these landmarks
  std::vector<int> neighbourhood;  // the landmarks of its local affine fit
};

const std::array<PointDefinition, 10>& pointDefinitions() {
  static const std::array<PointDefinition, 10> definitions = {{
      {{36, 37, 38, 39, 40, 41}, {36, 37, 38, 39, 40, 41}},
      {{42, 43, 44, 45, 46, 47}, {42, 43, 44, 45, 46, 47}},
      {{19}, {17, 18, 19, 20, 21}},
      {{24}, {22, 23, 24, 25, 26}},
      {{30}, {27, 28, 29, 30, 31, 32, 33, 34, 35}},
      {{48}, {48, 49, 59, 60, 61, 67}},
      {{54}, {54, 53, 55, 64, 63, 65}},
      {{51}, {49, 50, 51, 52, 53, 61, 62, 63}},
      {{57}, {55, 56, 57, 58, 59, 65, 66, 67}},
      {{8}, {5, 6, 7, 8, 9, 10, 11}},
  }};
  return definitions;
}

using Matrix2 = std::array<double, 4>;

// The affine map A minimising sum |A m_i - p_i|^2 + lambda n |A - prior|^2 over centred points;
// the prior keeps the fit sound where a neighbourhood is nearly a line (the brows).
Matrix2 affineFit(const std::vector<graphics::Point>& m, const std::vector<graphics::Point>& p,
                  const Matrix2& prior, double lambda) {
  const std::size_t n = m.size();
  graphics::Point mc, pc;
  for (std::size_t i = 0; i < n; ++i)
    mc.x += m[i].x, mc.y += m[i].y, pc.x += p[i].x, pc.y += p[i].y;
  mc.x /= n, mc.y /= n, pc.x /= n, pc.y /= n;
  double mm[4] = {0, 0, 0, 0}, pm[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    double mx = m[i].x - mc.x, my = m[i].y - mc.y, px = p[i].x - pc.x, py = p[i].y - pc.y;
    mm[0] += mx * mx, mm[1] += mx * my, mm[2] += my * mx, mm[3] += my * my;
    pm[0] += px * mx, pm[1] += px * my, pm[2] += py * mx, pm[3] += py * my;
  }
  double reg = lambda * double(n);
  mm[0] += reg, mm[3] += reg;
  for (int e = 0; e < 4; ++e) pm[e] += reg * prior[e];
  double det = mm[0] * mm[3] - mm[1] * mm[2];
  if (std::fabs(det) < 1e-18) return prior;
  double inv[4] = {mm[3] / det, -mm[1] / det, -mm[2] / det, mm[0] / det};
  return {pm[0] * inv[0] + pm[1] * inv[2], pm[0] * inv[1] + pm[1] * inv[3],
          pm[2] * inv[0] + pm[3] * inv[2], pm[2] * inv[1] + pm[3] * inv[3]};
}

}  // namespace

FacePose poseFromLandmarks(const vision::Landmarks68& landmarks,
                           const vision::Landmarks68& meanShape, int imageWidth, int imageHeight) {
  std::vector<graphics::Point> detected(68), mean(meanShape.begin(), meanShape.end());
  for (int i = 0; i < 68; ++i)
    detected[i] = {(2 * landmarks[i].x + 1) / imageWidth - 1,
                   (2 * landmarks[i].y + 1) / imageHeight - 1};
  const Matrix2 global = affineFit(mean, detected, {0, 0, 0, 0}, 0);
  FacePose pose;
  const auto& definitions = pointDefinitions();
  for (int k = 0; k < 10; ++k) {
    graphics::Point point;
    for (int i : definitions[k].at) point.x += detected[i].x, point.y += detected[i].y;
    pose.points[k] = {float(point.x / definitions[k].at.size()),
                      float(point.y / definitions[k].at.size())};
    std::vector<graphics::Point> m, p;
    for (int i : definitions[k].neighbourhood) m.push_back(mean[i]), p.push_back(detected[i]);
    auto a = affineFit(m, p, global, 0.002);
    pose.jacobians[k] = {float(a[0]), float(a[1]), float(a[2]), float(a[3])};
  }
  return pose;
}

SourceFaceDetails faceDetailsFromLandmarks(const vision::Landmarks68& p, int imageWidth,
                                           int imageHeight) {
  auto x = [&](int i) { return float((2 * p[i].x + 1) / imageWidth - 1); };
  auto y = [&](int i) { return float((2 * p[i].y + 1) / imageHeight - 1); };
  auto distance = [&](int i, int j) { return std::hypot(x(i) - x(j), y(i) - y(j)); };
  SourceFaceDetails d;
  d.partingX = (x(62) + x(66)) / 2;
  d.partingY = (y(62) + y(66)) / 2;
  d.innerGap = distance(62, 66);
  for (int eye = 0; eye < 2; ++eye) {
    const int o = eye == 0 ? 36 : 42;
    d.eyeOpening[eye] = (distance(o + 1, o + 5) + distance(o + 2, o + 4)) / 2;
    d.eyeWidth[eye] = distance(o, o + 3);
    // The corners against the lids' middle, across the eye (its line from corner to corner).
    const float ux = (x(o + 3) - x(o)) / d.eyeWidth[eye], uy = (y(o + 3) - y(o)) / d.eyeWidth[eye];
    const float cx = (x(o) + x(o + 3)) / 2, cy = (y(o) + y(o + 3)) / 2;
    const float lx = (x(o + 1) + x(o + 2) + x(o + 4) + x(o + 5)) / 4;
    const float ly = (y(o + 1) + y(o + 2) + y(o + 4) + y(o + 5)) / 4;
    if (d.eyeWidth[eye] > 0) d.eyeCornerDrop += ((cx - lx) * -uy + (cy - ly) * ux) / 2;
  }
  return d;
}

std::array<LidSkin, 2> lidSkin(const cv::Mat& gray, const vision::Landmarks68& p) {
  // A shut lid takes its skin from this far under the eye's middle, in openings, down to the
  // last; the skin it starts from is the mean over the first stretch.
  constexpr float kFrom = 0.8f, kStart = 1.1f, kLast = 2.3f;
  // Lighter or darker than the skin it starts from by these factors: not the lid's skin. Across
  // the faces without glasses the skin there stays within 0.64 to 1.45 of it.
  constexpr float kLighter = 1.6f, kDarker = 0.55f;
  // Skin past such a change is one stretch while it is no darker than this factor of its
  // lightest (a rim across it is darker; past a thin lit line the skin is too).
  constexpr float kStretchDarker = 0.8f;
  // The lid's skin keeps this far from a change (openings) and is at least the second tall.
  constexpr float kMargin = 0.1f, kTallest = 1.3f, kLeast = 0.15f;
  // Past the stretch beyond the change (and the rim that ends it) the cheek, over this far.
  constexpr float kRim = 0.4f, kCheek = 0.4f;
  std::array<LidSkin, 2> skin{};
  if (gray.cols < 2 || gray.rows < 2) return skin;
  auto at = [&](float x, float y) {  // bilinear, held at the edges
    x = std::clamp(x, 0.0f, gray.cols - 1.001f), y = std::clamp(y, 0.0f, gray.rows - 1.001f);
    const int x0 = int(x), y0 = int(y);
    const float fx = x - x0, fy = y - y0;
    auto v = [&](int row, int column) { return float(gray.at<unsigned char>(row, column)); };
    return (1 - fy) * ((1 - fx) * v(y0, x0) + fx * v(y0, x0 + 1)) +
           fy * ((1 - fx) * v(y0 + 1, x0) + fx * v(y0 + 1, x0 + 1));
  };
  auto middle = [&](int first) {
    graphics::Point m;
    for (int i = first; i < first + 6; ++i) m.x += p[i].x / 6, m.y += p[i].y / 6;
    return m;
  };
  const graphics::Point left = middle(36), right = middle(42);
  const double eyeDistance = std::hypot(right.x - left.x, right.y - left.y);
  for (int eye = 0; eye < 2; ++eye) {
    const int o = eye == 0 ? 36 : 42;
    const graphics::Point centre = eye == 0 ? left : right;
    const double width = std::hypot(p[o + 3].x - p[o].x, p[o + 3].y - p[o].y);
    if (width < 1) continue;
    const double ux = (p[o + 3].x - p[o].x) / width, uy = (p[o + 3].y - p[o].y) / width;
    const double opening = (std::hypot(p[o + 1].x - p[o + 5].x, p[o + 1].y - p[o + 5].y) +
                            std::hypot(p[o + 2].x - p[o + 4].x, p[o + 2].y - p[o + 4].y)) /
                               2 +
                           0.01 * eyeDistance;  // as the lid measures it
    // Down the middle half of the eye, each column in openings of the lid's outline there.
    std::vector<float> froms, tos;
    for (float a : {-0.45f, -0.2f, 0.0f, 0.2f, 0.45f}) {
      const float h = float(opening) * std::sqrt(1 - a * a), step = 0.5f / h;
      const double cx = centre.x + a * 0.55 * width * ux, cy = centre.y + a * 0.55 * width * uy;
      auto under = [&](float u) { return at(float(cx - u * h * uy), float(cy + u * h * ux)); };
      auto mean = [&](float from, float to) {
        float sum = 0;
        int count = 0;
        for (float u = from; u <= to; u += step) sum += under(u), ++count;
        return sum / std::max(1, count);
      };
      const float start = mean(kFrom, kStart);
      float change = 0;
      for (float u = kStart; u <= kLast && change == 0; u += step) {
        const float v = under(u);
        if (v > kLighter * start || v < kDarker * start) change = u;
      }
      if (change == 0) continue;
      // The skin from under the eye to the change, and the stretch past it: whichever is nearer
      // the cheek's past that stretch and its end, the skin that lies open to the light as a shut
      // lid does (the shadow under an eye read as an eye still open, a lit line as a rim).
      const float aboveTo = change - kMargin, aboveFrom = std::max(kFrom, aboveTo - kTallest);
      const float beyondFrom = change + kMargin, first = under(beyondFrom);
      float beyondTo = beyondFrom, lightest = first;
      for (float u = beyondFrom; u <= kLast + kMargin; u += step) {
        const float v = under(u);
        if (v < kStretchDarker * lightest) break;
        beyondTo = u, lightest = std::max(lightest, v);
      }
      beyondTo = std::min(beyondTo - kMargin, beyondFrom + kTallest);
      const float cheekFrom = beyondTo + kMargin + kRim,
                  cheek = mean(cheekFrom, cheekFrom + kCheek);
      const bool beyond =
          beyondTo - beyondFrom >= kLeast && std::fabs(mean(beyondFrom, beyondTo) - cheek) <
                                                 std::fabs(mean(aboveFrom, aboveTo) - cheek);
      froms.push_back(beyond ? beyondFrom : aboveFrom);
      tos.push_back(beyond ? beyondTo : std::max(aboveTo, aboveFrom + kLeast));
    }
    // Where most columns see a change; the middle column's of them.
    if (froms.size() < 3) continue;
    std::sort(froms.begin(), froms.end());
    std::sort(tos.begin(), tos.end());
    skin[eye] = {froms[froms.size() / 2], tos[tos.size() / 2]};
  }
  return skin;
}

}  // namespace face
