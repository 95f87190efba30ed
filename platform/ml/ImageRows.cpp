#include "platform/ml/ImageRows.h"

#include <cmath>
#include <cstring>
#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#endif

namespace ml {

std::uint8_t toByte(float value) {
  float held = value > 0.0f ? value : 0.0f;
  held = held < 1.0f ? held : 1.0f;
#if defined(__FMA__)
  // One rounding, as the eight-lane rows make it.
  return std::uint8_t(int(std::fma(held, 255.0f, 0.5f)));
#else
  return std::uint8_t(int(held * 255.0f + 0.5f));
#endif
}

void bgraRowReference(const float* red, const float* green, const float* blue, std::uint8_t* row,
                      int count) {
  for (int x = 0; x < count; ++x) {
    const std::uint32_t pixel = std::uint32_t(toByte(blue[x])) |
                                std::uint32_t(toByte(green[x])) << 8 |
                                std::uint32_t(toByte(red[x])) << 16 | 0xff000000u;
    std::memcpy(row + 4 * std::size_t(x), &pixel, 4);
  }
}

void bgraRow(const float* red, const float* green, const float* blue, std::uint8_t* row,
             int count) {
  int x = 0;
#if defined(__AVX2__) && defined(__FMA__)
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256 full = _mm256_set1_ps(255.0f), half = _mm256_set1_ps(0.5f);
  const __m256i alpha = _mm256_set1_epi32(int(0xff000000u));
  // max(NaN, 0) is 0, as in toByte.
  auto bytes = [&](const float* p) {
    const __m256 held = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(p), zero), one);
    return _mm256_cvttps_epi32(_mm256_fmadd_ps(held, full, half));
  };
  for (; x + 8 <= count; x += 8) {
    const __m256i pixels =
        _mm256_or_si256(_mm256_or_si256(bytes(blue + x), _mm256_slli_epi32(bytes(green + x), 8)),
                        _mm256_or_si256(_mm256_slli_epi32(bytes(red + x), 16), alpha));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 4 * std::size_t(x)), pixels);
  }
#endif
  bgraRowReference(red + x, green + x, blue + x, row + 4 * std::size_t(x), count - x);
}

}  // namespace ml
