#include "platform/imaging/AreaScale.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <opencv2/core/utility.hpp>
#include <vector>
#if defined(__SSE4_1__)
#include <immintrin.h>
#endif

namespace imaging {

namespace {

struct Tap {
  int destination, source;
  float weight;
};

// The source pixels under each destination pixel of one direction and their shares, in order:
// a partly covered first pixel, the whole ones, a partly covered last one.
// The runtime's scale: the inverse of the destination's share of the source.
double scaleOf(int sourceSize, int destinationSize) {
  return 1.0 / (double(destinationSize) / sourceSize);
}

bool whole(double scale) {
  return std::fabs(scale - double(std::lround(scale))) < 2.220446049250313e-16;
}

std::vector<Tap> areaTaps(int sourceSize, int destinationSize) {
  const double scale = scaleOf(sourceSize, destinationSize);
  std::vector<Tap> taps;
  taps.reserve(std::size_t(sourceSize) * 2);
  for (int d = 0; d < destinationSize; ++d) {
    const double from = d * scale, to = from + scale;
    const double cell = std::min(scale, sourceSize - from);
    int first = int(std::ceil(from)), last = int(std::floor(to));
    last = std::min(last, sourceSize - 1);
    first = std::min(first, last);
    if (first - from > 1e-3) taps.push_back({d, first - 1, float((first - from) / cell)});
    for (int s = first; s < last; ++s) taps.push_back({d, s, float(1.0 / cell)});
    if (to - last > 1e-3)
      taps.push_back({d, last, float(std::min(std::min(to - last, 1.0), cell) / cell)});
  }
  return taps;
}

// One source row summed across into `out` (four floats a destination pixel). Each channel's sum
// starts at zero and adds its taps' products one by one, as the runtime adds them; a destination
// pixel's taps are neighbours in the list, so its sum is held while they are added.
void sumAcross(const std::uint8_t* row, const std::vector<Tap>& taps, float* out) {
#if defined(__SSE4_1__)
  __m128 sum = _mm_setzero_ps();
  int at = taps.empty() ? 0 : taps.front().destination;
  for (const Tap& tap : taps) {
    if (tap.destination != at) {
      _mm_storeu_ps(out + at * 4, sum);
      sum = _mm_setzero_ps();
      at = tap.destination;
    }
    int bytes;
    std::memcpy(&bytes, row + tap.source * 4, 4);
    const __m128 value = _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes)));
    sum = _mm_add_ps(sum, _mm_mul_ps(value, _mm_set1_ps(tap.weight)));
  }
  if (!taps.empty()) _mm_storeu_ps(out + at * 4, sum);
#else
  float sum[4] = {};
  int at = taps.empty() ? 0 : taps.front().destination;
  for (const Tap& tap : taps) {
    if (tap.destination != at) {
      std::copy(sum, sum + 4, out + at * 4);
      std::fill(sum, sum + 4, 0.0f);
      at = tap.destination;
    }
    const std::uint8_t* pixel = row + tap.source * 4;
    for (int c = 0; c < 4; ++c) {
      const float product = float(pixel[c]) * tap.weight;
      sum[c] = sum[c] + product;
    }
  }
  if (!taps.empty()) std::copy(sum, sum + 4, out + at * 4);
#endif
}

std::uint8_t rounded(float v) {
  const long n = std::lrint(v);  // to the nearest, halves to even, as the runtime rounds
  return std::uint8_t(std::clamp(n, 0L, 255L));
}

}  // namespace

bool scaleArea4(const Buffer& src, const Buffer& dst, int bands) {
  if (whole(scaleOf(src.width, dst.width)) && whole(scaleOf(src.height, dst.height))) return false;
  const auto across = areaTaps(src.width, dst.width);
  const auto down = areaTaps(src.height, dst.height);
  const std::size_t n = std::size_t(dst.width) * 4;
  // The destination rows of a run of taps: each row is summed from its own taps alone, so a
  // band of rows comes out the same whoever shrinks it.
  auto shrink = [&](std::vector<Tap>::const_iterator from, std::vector<Tap>::const_iterator to) {
    std::vector<float> row(n), sum(n);
    auto write = [&](int y) {
      auto* out = static_cast<std::uint8_t*>(dst.data) + std::size_t(y) * dst.rowBytes;
      std::size_t i = 0;
#if defined(__SSE4_1__)
      // Sixteen at a time: rounded to the nearest (halves to even), then saturated to bytes.
      for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_cvtps_epi32(_mm_loadu_ps(&sum[i]));
        const __m128i b = _mm_cvtps_epi32(_mm_loadu_ps(&sum[i + 4]));
        const __m128i c = _mm_cvtps_epi32(_mm_loadu_ps(&sum[i + 8]));
        const __m128i d = _mm_cvtps_epi32(_mm_loadu_ps(&sum[i + 12]));
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
      }
#endif
      for (; i < n; ++i) out[i] = rounded(sum[i]);
    };
    int current = -1, summed = -1;
    for (auto it = from; it != to; ++it) {
      const Tap& tap = *it;
      // A source row under two destination rows is summed across once.
      if (tap.source != summed) {
        sumAcross(
            static_cast<const std::uint8_t*>(src.data) + std::size_t(tap.source) * src.rowBytes,
            across, row.data());
        summed = tap.source;
      }
      const float weight = tap.weight;
      if (tap.destination != current) {
        if (current >= 0) write(current);
        for (std::size_t i = 0; i < n; ++i) sum[i] = weight * row[i];
        current = tap.destination;
      } else {
        for (std::size_t i = 0; i < n; ++i) {
          const float product = weight * row[i];
          sum[i] = sum[i] + product;
        }
      }
    }
    if (current >= 0) write(current);
  };
  bands = std::clamp(bands, 1, dst.height);
  if (bands == 1) {
    shrink(down.begin(), down.end());
    return true;
  }
  auto firstOf = [&](int destination) {
    return std::lower_bound(down.begin(), down.end(), destination,
                            [](const Tap& tap, int d) { return tap.destination < d; });
  };
  cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
    for (int b = range.start; b < range.end; ++b)
      shrink(firstOf(dst.height * b / bands), firstOf(dst.height * (b + 1) / bands));
  });
  return true;
}

}  // namespace imaging
