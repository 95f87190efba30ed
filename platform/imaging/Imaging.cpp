#include "platform/imaging/Imaging.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#endif
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/imaging/AreaScale.h"
#include "platform/imaging/LinearScale.h"

namespace imaging {

namespace {

inline int mul255(int a, int b) {
  int t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}

Error check(const Buffer& b, int bytesPerPixel) {
  if (!b.data) return kNullPointerArgument;
  if (b.width < 1 || b.height < 1) return kInvalidParameter;
  if (b.rowBytes < std::size_t(b.width) * bytesPerPixel) return kInvalidRowBytes;
  return kNoError;
}

// Rows of large buffers run in parallel (on TBB); small ones stay on the calling thread.
template <typename Row>
void forEachRow(const Buffer& b, Row row) {
  if (std::size_t(b.width) * b.height < (1u << 16)) {
    for (int y = 0; y < b.height; ++y) row(y);
    return;
  }
  cv::parallel_for_(cv::Range(0, b.height), [&](const cv::Range& range) {
    for (int y = range.start; y < range.end; ++y) row(y);
  });
}

bool sameSize(const Buffer& a, const Buffer& b) {
  return a.width == b.width && a.height == b.height;
}

// Both buffers valid at `bytesPerPixel` and of one size.
Error checkPair(const Buffer& src, const Buffer& dst, int bytesPerPixel) {
  if (Error e = check(src, bytesPerPixel)) return e;
  if (Error e = check(dst, bytesPerPixel)) return e;
  if (!sameSize(src, dst)) return kBufferSizeMismatch;
  return kNoError;
}

std::uint8_t* rowAt(const Buffer& b, int y) {
  return static_cast<std::uint8_t*>(b.data) + std::size_t(y) * b.rowBytes;
}

// A premultiplied component back at full strength. Requires: a > 0.
inline int unpremultiplied(int c, int a) {
  return std::min(255, (c * 255 + a / 2) / a);
}

cv::Mat mat(const Buffer& b, int type) {
  return cv::Mat(b.height, b.width, type, b.data, b.rowBytes);
}

// Pixel-centre convention of OpenCV's warps: index i is the continuous coordinate i + 0.5.
cv::Matx23d warpMatrix(const graphics::AffineTransform& continuous) {
  auto t = graphics::AffineTransform::translation(0.5, 0.5)
               .concatenating(continuous)
               .concatenating(graphics::AffineTransform::translation(-0.5, -0.5));
  return {t.a, t.c, t.tx, t.b, t.d, t.ty};
}

}  // namespace

const char* errorName(Error error) {
  static const char* names[] = {"kvImageRoiLargerThanInputBuffer",
                                "kvImageInvalidKernelSize",
                                "kvImageInvalidEdgeStyle",
                                "kvImageInvalidOffset_X",
                                "kvImageInvalidOffset_Y",
                                "kvImageMemoryAllocationError",
                                "kvImageNullPointerArgument",
                                "kvImageInvalidParameter",
                                "kvImageBufferSizeMismatch",
                                "kvImageUnknownFlagsBit",
                                "kvImageInternalError",
                                "kvImageInvalidRowBytes",
                                "kvImageInvalidImageFormat",
                                "kvImageColorSyncIsAbsent",
                                "kvImageOutOfPlaceOperationRequired",
                                "kvImageInvalidImageObject",
                                "kvImageInvalidCVImageFormat",
                                "kvImageUnsupportedConversion",
                                "kvImageCoreVideoIsAbsent"};
  if (error > kRoiLargerThanInputBuffer || error < kCoreVideoIsAbsent) return nullptr;
  return names[kRoiLargerThanInputBuffer - error];
}

Buffer view(graphics::PixelBuffer& buffer) {
  return {buffer.baseAddress(), buffer.height(), buffer.width(), buffer.bytesPerRow()};
}

std::optional<Buffer> region(const Buffer& buffer, int x, int y, int width, int height,
                             int bytesPerPixel) {
  if (!buffer.data || x < 0 || y < 0 || width < 1 || height < 1 || x > buffer.width - width ||
      y > buffer.height - height)
    return std::nullopt;
  auto* start = static_cast<std::uint8_t*>(buffer.data) + std::size_t(y) * buffer.rowBytes +
                std::size_t(x) * bytesPerPixel;
  return Buffer{start, height, width, buffer.rowBytes};
}

Error allocate(Buffer& buffer, int width, int height, int bitsPerPixel) {
  if (width < 1 || height < 1 || bitsPerPixel % 8 != 0 || bitsPerPixel < 8)
    return kInvalidParameter;
  std::size_t row = (std::size_t(width) * (bitsPerPixel / 8) + 63) / 64 * 64;
  void* memory = std::malloc(row * std::size_t(height));
  if (!memory) return kMemoryAllocationError;
  buffer = {memory, height, width, row};
  return kNoError;
}

void release(Buffer& buffer) {
  std::free(buffer.data);
  buffer = {};
}

Error copyBuffer(const Buffer& src, const Buffer& dst, int bytesPerPixel) {
  if (bytesPerPixel < 1) return kInvalidParameter;
  if (Error e = checkPair(src, dst, bytesPerPixel)) return e;
  std::size_t n = std::size_t(src.width) * bytesPerPixel;
  for (int y = 0; y < src.height; ++y) std::memmove(rowAt(dst, y), rowAt(src, y), n);
  return kNoError;
}

Error permuteChannelsARGB8888(const Buffer& src, const Buffer& dst, const std::uint8_t map[4]) {
  if (!map) return kNullPointerArgument;
  if (Error e = checkPair(src, dst, 4)) return e;
  for (int i = 0; i < 4; ++i)
    if (map[i] > 3) return kInvalidParameter;
  bool identity = map[0] == 0 && map[1] == 1 && map[2] == 2 && map[3] == 3;
  if (identity) return copyBuffer(src, dst, 4);
  // Pixels as little-endian words: byte i of the result is byte map[i] of the source.
  const unsigned from[4] = {8u * map[0], 8u * map[1], 8u * map[2], 8u * map[3]};
  forEachRow(src, [&](int y) {
    const auto* s = rowAt(src, y);
    auto* d = rowAt(dst, y);
    for (int x = 0; x < src.width; ++x) {
      std::uint32_t p;
      std::memcpy(&p, s + x * 4, 4);
      std::uint32_t q = ((p >> from[0]) & 0xFF) | (((p >> from[1]) & 0xFF) << 8) |
                        (((p >> from[2]) & 0xFF) << 16) | (((p >> from[3]) & 0xFF) << 24);
      std::memcpy(d + x * 4, &q, 4);
    }
  });
  return kNoError;
}

Error overwriteChannelsARGB8888(const Buffer& newSrc, const Buffer& origSrc, const Buffer& dst,
                                std::uint8_t copyMask) {
  if (Error e = check(newSrc, 1)) return e;
  if (Error e = check(origSrc, 4)) return e;
  if (Error e = check(dst, 4)) return e;
  if (!sameSize(newSrc, origSrc) || !sameSize(origSrc, dst)) return kBufferSizeMismatch;
  if (copyMask > 15) return kInvalidParameter;
  // Pixels as little-endian words: byte c of a pixel is channel c; the taken bytes come from
  // the plane, replicated into every byte of the word.
  std::uint32_t taken = 0;
  for (int c = 0; c < 4; ++c)
    if (copyMask & (8 >> c)) taken |= 0xFFu << (8 * c);
  forEachRow(dst, [&](int y) {
    const auto* n = rowAt(newSrc, y);
    const auto* o = rowAt(origSrc, y);
    auto* d = rowAt(dst, y);
    // Locals, so that the stores below cannot be taken to change them (and the loop vectorises).
    const std::uint32_t kept = ~taken, replaced = taken;
    const int width = dst.width;
    for (int x = 0; x < width; ++x) {
      std::uint32_t p;
      std::memcpy(&p, o + x * 4, 4);
      std::uint32_t q = (p & kept) | ((std::uint32_t(n[x]) * 0x01010101u) & replaced);
      std::memcpy(d + x * 4, &q, 4);
    }
  });
  return kNoError;
}

namespace {

constexpr int kBlendChunk = 64;

// The blend's arithmetic. The sums weight·cT + keep·cB and the alpha 255·r are whole numbers
// below 2^24, exact in floats in any order; the product by the rounded inverse, plus the half
// that rounds to nearest, gives the same bytes fused or in two steps (tried on every input), so
// the compiler's contracting of these into fused multiply-adds changes nothing.
inline int blendedAlpha(float scaledAlpha) {
  return int(scaledAlpha * (1.0f / 255) + 0.5f);
}
inline int blendedColor(float weight, int top, float keep, int bottom, float inverse) {
  int v = int((weight * float(top) + keep * float(bottom)) * inverse + 0.5f);
  return v > 255 ? 255 : v;
}

// The blend of `n` pixels (at most kBlendChunk) of `t` over `b` into `d`, one pixel at a time
// (d may be b). 255·r = aT·255 + keep is exact, so colours divide by it rather than by the
// rounded alpha.
inline void blendChunk(const std::uint8_t* t, const std::uint8_t* b, std::uint8_t* d, int n) {
  std::uint8_t tt[kBlendChunk * 4], bb[kBlendChunk * 4], out[kBlendChunk * 4];
  std::memcpy(tt, t, n * 4);
  std::memcpy(bb, b, n * 4);
  for (int i = 0; i < n; ++i) {
    float aT = tt[i * 4], aB = bb[i * 4];
    float keep = (255 - aT) * aB;
    float weight = aT * 255;
    float scaledAlpha = weight + keep;
    float inverse = 1.0f / (scaledAlpha > 1.0f ? scaledAlpha : 1.0f);
    out[i * 4] = std::uint8_t(blendedAlpha(scaledAlpha));
    for (int c = 1; c < 4; ++c)
      out[i * 4 + c] =
          std::uint8_t(blendedColor(weight, tt[i * 4 + c], keep, bb[i * 4 + c], inverse));
  }
  std::memcpy(d, out, n * 4);
}

#if defined(__AVX2__) && defined(__FMA__)
// The same arithmetic on eight pixels at once, one pixel to a 32-bit lane.
inline void blendEight(const std::uint8_t* t, const std::uint8_t* b, std::uint8_t* d) {
  const __m256i low = _mm256_set1_epi32(0xFF);
  const __m256 k255 = _mm256_set1_ps(255.f), one = _mm256_set1_ps(1.f), half = _mm256_set1_ps(0.5f),
               by255 = _mm256_set1_ps(1.0f / 255);
  const __m256i above = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t));
  const __m256i below = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
  auto channel = [&](__m256i pixels, __m256i shift) {
    return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srlv_epi32(pixels, shift), low));
  };
  const __m256 aT = channel(above, _mm256_setzero_si256());
  const __m256 aB = channel(below, _mm256_setzero_si256());
  const __m256 keep = _mm256_mul_ps(_mm256_sub_ps(k255, aT), aB);
  const __m256 weight = _mm256_mul_ps(aT, k255);
  const __m256 scaledAlpha = _mm256_add_ps(weight, keep);
  const __m256 inverse = _mm256_div_ps(one, _mm256_max_ps(scaledAlpha, one));
  __m256i out =
      _mm256_and_si256(_mm256_cvttps_epi32(_mm256_fmadd_ps(scaledAlpha, by255, half)), low);
  for (int c = 1; c < 4; ++c) {
    const __m256i shift = _mm256_set1_epi32(8 * c);
    const __m256 sum = _mm256_add_ps(_mm256_mul_ps(weight, channel(above, shift)),
                                     _mm256_mul_ps(keep, channel(below, shift)));
    __m256i v = _mm256_cvttps_epi32(_mm256_fmadd_ps(sum, inverse, half));
    v = _mm256_min_epi32(v, low);
    out = _mm256_or_si256(out, _mm256_sllv_epi32(v, shift));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), out);
}
#endif

// The blend of `n` pixels, eight at a time where the machine can (d may be b).
inline void blendPixels(const std::uint8_t* t, const std::uint8_t* b, std::uint8_t* d, int n) {
#if defined(__AVX2__) && defined(__FMA__)
  int i = 0;
  for (; i + 8 <= n; i += 8) blendEight(t + i * 4, b + i * 4, d + i * 4);
  if (i < n) blendChunk(t + i * 4, b + i * 4, d + i * 4, n - i);
#else
  blendChunk(t, b, d, n);
#endif
}

// Whether the formula gives each of `n` pixels exactly as its top pixel (opaque top) or its
// bottom pixel (clear top over an opaque bottom); if so the chunk is made by choosing.
inline bool eachPixelIsTopOrBottom(const std::uint8_t* t, const std::uint8_t* b, int n) {
  bool all = true;
  for (int i = 0; i < n; ++i) all &= t[i * 4] == 255 || (t[i * 4] == 0 && b[i * 4] == 255);
  return all;
}

inline void chooseTopOrBottom(const std::uint8_t* t, const std::uint8_t* b, std::uint8_t* d,
                              int n) {
  for (int i = 0; i < n; ++i) {
    std::uint32_t above, below;
    std::memcpy(&above, t + i * 4, 4);
    std::memcpy(&below, b + i * 4, 4);
    std::uint32_t chosen = (above & 0xFF) == 0xFF ? above : below;
    std::memcpy(d + i * 4, &chosen, 4);
  }
}

Error checkBlend(const Buffer& top, const Buffer& bottom, const Buffer& dst) {
  if (Error e = check(top, 4)) return e;
  if (Error e = check(bottom, 4)) return e;
  if (Error e = check(dst, 4)) return e;
  if (!sameSize(top, bottom) || !sameSize(top, dst)) return kBufferSizeMismatch;
  return kNoError;
}

}  // namespace

Error alphaBlendARGB8888Reference(const Buffer& top, const Buffer& bottom, const Buffer& dst) {
  if (Error e = checkBlend(top, bottom, dst)) return e;
  for (int y = 0; y < dst.height; ++y)
    for (int x0 = 0; x0 < dst.width; x0 += kBlendChunk)
      blendChunk(rowAt(top, y) + x0 * 4, rowAt(bottom, y) + x0 * 4, rowAt(dst, y) + x0 * 4,
                 std::min(kBlendChunk, dst.width - x0));
  return kNoError;
}

Error alphaBlendARGB8888(const Buffer& top, const Buffer& bottom, const Buffer& dst) {
  if (Error e = checkBlend(top, bottom, dst)) return e;
  // A face put into a photo is mostly opaque or clear over an opaque photo: a chunk of such
  // pixels is chosen from the two, the formula runs on the others.
  forEachRow(dst, [&](int y) {
    const auto* t = rowAt(top, y);
    const auto* b = rowAt(bottom, y);
    auto* d = rowAt(dst, y);
    for (int x0 = 0; x0 < dst.width; x0 += kBlendChunk) {
      const int n = std::min(kBlendChunk, dst.width - x0);
      const auto *tc = t + x0 * 4, *bc = b + x0 * 4;
      auto* dc = d + x0 * 4;
      if (eachPixelIsTopOrBottom(tc, bc, n))
        chooseTopOrBottom(tc, bc, dc, n);
      else
        blendPixels(tc, bc, dc, n);
    }
  });
  return kNoError;
}

namespace {
// Runs `pixel(s, d)` on each source pixel and its destination pixel (4 bytes each, in the same
// place, which may be the same memory) of two buffers of one size.
template <typename Pixel>
Error forEachPixelPair(const Buffer& src, const Buffer& dst, Pixel pixel) {
  if (Error e = checkPair(src, dst, 4)) return e;
  for (int y = 0; y < src.height; ++y) {
    const auto* s = rowAt(src, y);
    auto* d = rowAt(dst, y);
    for (int x = 0; x < src.width; ++x, s += 4, d += 4) pixel(s, d);
  }
  return kNoError;
}
}  // namespace

Error premultiplyDataARGB8888(const Buffer& src, const Buffer& dst) {
  return forEachPixelPair(src, dst, [](const std::uint8_t* s, std::uint8_t* d) {
    int a = s[0];
    d[1] = std::uint8_t(mul255(s[1], a));
    d[2] = std::uint8_t(mul255(s[2], a));
    d[3] = std::uint8_t(mul255(s[3], a));
    d[0] = std::uint8_t(a);
  });
}

Error unpremultiplyDataARGB8888(const Buffer& src, const Buffer& dst) {
  return forEachPixelPair(src, dst, [](const std::uint8_t* s, std::uint8_t* d) {
    int a = s[0];
    for (int c = 1; c < 4; ++c) d[c] = a == 0 ? 0 : std::uint8_t(unpremultiplied(s[c], a));
    d[0] = std::uint8_t(a);
  });
}

namespace {
Error scale(const Buffer& src, const Buffer& dst, int bytesPerPixel, int type, int bands = 1) {
  if (Error e = check(src, bytesPerPixel)) return e;
  if (Error e = check(dst, bytesPerPixel)) return e;
  cv::Mat s = mat(src, type), d = mat(dst, type);
  bool shrinks = dst.width <= src.width && dst.height <= src.height;
  if (sameSize(src, dst)) {
    return copyBuffer(src, dst, bytesPerPixel);
  }
  if (!shrinks && bytesPerPixel == 4) {
    // The runtime's linear resize, byte for byte, with its horizontal step in lanes.
    scaleLinear4(src, dst);
    return kNoError;
  }
  // The runtime's area resize, byte for byte.
  if (shrinks && bytesPerPixel == 4 && scaleArea4(src, dst, bands)) return kNoError;
  cv::resize(s, d, d.size(), 0, 0, shrinks ? cv::INTER_AREA : cv::INTER_LINEAR);
  return d.data == dst.data ? kNoError : kInternalError;
}
}  // namespace

Error scaleARGB8888(const Buffer& src, const Buffer& dst, int bands) {
  return scale(src, dst, 4, CV_8UC4, bands);
}
Error scalePlanar8(const Buffer& src, const Buffer& dst) {
  return scale(src, dst, 1, CV_8UC1);
}

Error rotateAboutPointARGB8888(const Buffer& src, const Buffer& dst, double radians,
                               graphics::Point pivot, graphics::Point target,
                               const std::uint8_t background[4], Edge edge) {
  if (Error e = check(src, 4)) return e;
  if (Error e = check(dst, 4)) return e;
  if (edge == Edge::backgroundColorFill && !background) return kNullPointerArgument;
  if (!std::isfinite(radians) || !std::isfinite(pivot.x) || !std::isfinite(pivot.y) ||
      !std::isfinite(target.x) || !std::isfinite(target.y))
    return kInvalidParameter;
  if (src.data == dst.data) return kOutOfPlaceOperationRequired;
  // Counter-clockwise on a y-down screen is the clockwise-positive rotation by −radians.
  auto forward = graphics::AffineTransform::translation(-pivot.x, -pivot.y)
                     .concatenating(graphics::AffineTransform::rotation(-radians))
                     .concatenating(graphics::AffineTransform::translation(target.x, target.y));
  cv::Mat s = mat(src, CV_8UC4), d = mat(dst, CV_8UC4);
  cv::Scalar fill = background
                        ? cv::Scalar(background[0], background[1], background[2], background[3])
                        : cv::Scalar();
  cv::warpAffine(s, d, warpMatrix(forward), d.size(), cv::INTER_LINEAR,
                 edge == Edge::edgeExtend ? cv::BORDER_REPLICATE : cv::BORDER_CONSTANT, fill);
  return d.data == dst.data ? kNoError : kInternalError;
}

Error rotateARGB8888(const Buffer& src, const Buffer& dst, double radians,
                     const std::uint8_t background[4], Edge edge) {
  return rotateAboutPointARGB8888(src, dst, radians, {src.width / 2.0, src.height / 2.0},
                                  {dst.width / 2.0, dst.height / 2.0}, background, edge);
}

Error rotate90ARGB8888(const Buffer& src, const Buffer& dst, std::uint8_t rotationConstant,
                       const std::uint8_t background[4]) {
  (void)background;  // a quarter turn of the whole buffer covers every pixel
  if (Error e = check(src, 4)) return e;
  if (Error e = check(dst, 4)) return e;
  if (rotationConstant > 3) return kInvalidParameter;
  bool odd = rotationConstant % 2 == 1;
  if (odd ? (dst.width != src.height || dst.height != src.width) : !sameSize(src, dst))
    return kBufferSizeMismatch;
  if (src.data == dst.data) return kOutOfPlaceOperationRequired;
  cv::Mat s = mat(src, CV_8UC4), d = mat(dst, CV_8UC4);
  switch (rotationConstant) {
    case 0:
      return copyBuffer(src, dst, 4);
    case 1:
      cv::rotate(s, d, cv::ROTATE_90_COUNTERCLOCKWISE);
      break;
    case 2:
      cv::rotate(s, d, cv::ROTATE_180);
      break;
    case 3:
      cv::rotate(s, d, cv::ROTATE_90_CLOCKWISE);
      break;
  }
  return d.data == dst.data ? kNoError : kInternalError;
}

Error convertARGB8888toPlanar8(const Buffer& src, const Buffer& dest0, const Buffer& dest1,
                               const Buffer& dest2, const Buffer& dest3) {
  const Buffer* planes[4] = {&dest0, &dest1, &dest2, &dest3};
  if (Error e = check(src, 4)) return e;
  for (auto* p : planes) {
    if (Error e = check(*p, 1)) return e;
    if (!sameSize(src, *p)) return kBufferSizeMismatch;
  }
  for (int y = 0; y < src.height; ++y) {
    const auto* s = rowAt(src, y);
    std::uint8_t* d[4];
    for (int c = 0; c < 4; ++c) d[c] = rowAt(*planes[c], y);
    for (int x = 0; x < src.width; ++x)
      for (int c = 0; c < 4; ++c) d[c][x] = s[x * 4 + c];
  }
  return kNoError;
}

Error convertPlanar8toARGB8888(const Buffer& src0, const Buffer& src1, const Buffer& src2,
                               const Buffer& src3, const Buffer& dst) {
  const Buffer* planes[4] = {&src0, &src1, &src2, &src3};
  if (Error e = check(dst, 4)) return e;
  for (auto* p : planes) {
    if (Error e = check(*p, 1)) return e;
    if (!sameSize(dst, *p)) return kBufferSizeMismatch;
  }
  for (int y = 0; y < dst.height; ++y) {
    auto* d = rowAt(dst, y);
    const std::uint8_t* s[4];
    for (int c = 0; c < 4; ++c) s[c] = rowAt(*planes[c], y);
    for (int x = 0; x < dst.width; ++x)
      for (int c = 0; c < 4; ++c) d[x * 4 + c] = s[c][x];
  }
  return kNoError;
}

namespace {
// The byte positions of B, G, R, A in a 32-bit pixel of `bitmapInfo`, and whether alpha is
// premultiplied or skipped; false for words we do not read.
struct Layout {
  int blue, green, red, alpha;
  bool premultiplied;
  bool skip;
};
std::optional<Layout> layoutOf(std::uint32_t bitmapInfo) {
  std::uint32_t alpha = bitmapInfo & graphics::kBitmapAlphaInfoMask;
  bool little = (bitmapInfo & 0x7000) == graphics::kBitmapByteOrder32Little;
  bool first = alpha == graphics::kImageAlphaFirst ||
               alpha == graphics::kImageAlphaPremultipliedFirst ||
               alpha == graphics::kImageAlphaNoneSkipFirst;
  bool last = alpha == graphics::kImageAlphaLast ||
              alpha == graphics::kImageAlphaPremultipliedLast ||
              alpha == graphics::kImageAlphaNoneSkipLast;
  if (!first && !last) return std::nullopt;
  bool premultiplied = alpha == graphics::kImageAlphaPremultipliedFirst ||
                       alpha == graphics::kImageAlphaPremultipliedLast;
  bool skip =
      alpha == graphics::kImageAlphaNoneSkipFirst || alpha == graphics::kImageAlphaNoneSkipLast;
  // Big-endian order as the word reads: first = A R G B, last = R G B A; little-endian reverses.
  Layout l =
      first ? Layout{3, 2, 1, 0, premultiplied, skip} : Layout{2, 1, 0, 3, premultiplied, skip};
  if (little) l = {3 - l.blue, 3 - l.green, 3 - l.red, 3 - l.alpha, premultiplied, skip};
  return l;
}
}  // namespace

Error initWithBitmap(Buffer& buffer, const graphics::Bitmap& bitmap, const ImageFormat& format) {
  if (format.bitsPerComponent != 8) return kInvalidImageFormat;
  bool gray = format.colorSpace == graphics::ColorSpace::deviceGray;
  if (gray ? format.bitsPerPixel != 8 : format.bitsPerPixel != 32) return kInvalidImageFormat;
  std::optional<Layout> layout;
  if (!gray && !(layout = layoutOf(format.bitmapInfo))) return kInvalidImageFormat;
  Buffer out;
  if (Error e = allocate(out, bitmap.width(), bitmap.height(), format.bitsPerPixel)) return e;
  const cv::Mat& p = bitmap.pixels();
  bool sourceGray = bitmap.colorSpace() == graphics::ColorSpace::deviceGray;
  for (int y = 0; y < bitmap.height(); ++y) {
    const auto* s = p.ptr<std::uint8_t>(y);
    auto* d = rowAt(out, y);
    for (int x = 0; x < bitmap.width(); ++x) {
      int b, g, r, a;
      if (sourceGray) {
        b = g = r = s[x];
        a = 255;
      } else {
        b = s[x * 4];
        g = s[x * 4 + 1];
        r = s[x * 4 + 2];
        a = bitmap.hasAlpha() ? s[x * 4 + 3] : 255;
      }
      if (gray) {
        d[x] = std::uint8_t((r * 299 + g * 587 + b * 114 + 500) / 1000);
        continue;
      }
      if (layout->skip) a = 255;
      if (layout->premultiplied) {
        b = mul255(b, a);
        g = mul255(g, a);
        r = mul255(r, a);
      }
      std::uint8_t* q = d + x * 4;
      q[layout->blue] = std::uint8_t(b);
      q[layout->green] = std::uint8_t(g);
      q[layout->red] = std::uint8_t(r);
      q[layout->alpha] = std::uint8_t(a);
    }
  }
  buffer = out;
  return kNoError;
}

graphics::BitmapRef createBitmap(const Buffer& buffer, const ImageFormat& format) {
  if (format.bitsPerComponent != 8 || !buffer.data || buffer.width < 1 || buffer.height < 1)
    return nullptr;
  if (format.colorSpace == graphics::ColorSpace::deviceGray) {
    if (format.bitsPerPixel != 8 || check(buffer, 1)) return nullptr;
    return graphics::Bitmap::makeGray(mat(buffer, CV_8UC1).clone());
  }
  auto layout = layoutOf(format.bitmapInfo);
  if (format.bitsPerPixel != 32 || !layout || check(buffer, 4)) return nullptr;
  // Bytes already in the bitmap's own order are copied a row at a time (every shown frame of
  // live mode passes here).
  if (layout->blue == 0 && layout->green == 1 && layout->red == 2 && layout->alpha == 3 &&
      !layout->premultiplied && !layout->skip)
    return graphics::Bitmap::makeBGRA(mat(buffer, CV_8UC4).clone(), true);
  cv::Mat out(buffer.height, buffer.width, CV_8UC4);
  for (int y = 0; y < buffer.height; ++y) {
    const auto* s = rowAt(buffer, y);
    auto* d = out.ptr<std::uint8_t>(y);
    for (int x = 0; x < buffer.width; ++x, s += 4, d += 4) {
      int a = layout->skip ? 255 : s[layout->alpha];
      int b = s[layout->blue], g = s[layout->green], r = s[layout->red];
      if (layout->premultiplied && a != 0 && a != 255) {
        b = unpremultiplied(b, a);
        g = unpremultiplied(g, a);
        r = unpremultiplied(r, a);
      }
      d[0] = std::uint8_t(b);
      d[1] = std::uint8_t(g);
      d[2] = std::uint8_t(r);
      d[3] = std::uint8_t(a);
    }
  }
  return graphics::Bitmap::makeBGRA(out, !layout->skip);
}

}  // namespace imaging
