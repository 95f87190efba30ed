#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/imaging/Imaging.h"
#include "platform/imaging/VectorMath.h"

using namespace imaging;

namespace {

// Owned pixels with a padded row, so that row bytes are honoured.
struct Pixels {
  int width, height, channels;
  std::size_t rowBytes;
  std::vector<std::uint8_t> bytes;
  Pixels(int w, int h, int c = 4)
      : width(w),
        height(h),
        channels(c),
        rowBytes(std::size_t(w) * c + 12),
        bytes(rowBytes * h, 0) {}
  Buffer buffer() { return {bytes.data(), height, width, rowBytes}; }
  std::uint8_t* at(int x, int y) { return bytes.data() + y * rowBytes + x * channels; }
};

// The plain formula of a non-premultiplied blend, in floating point.
std::vector<int> referenceBlend(const std::uint8_t t[4], const std::uint8_t b[4]) {
  double aT = t[0] / 255.0, aB = b[0] / 255.0;
  double r = aT + (1 - aT) * aB;
  std::vector<int> out{int(std::lround(r * 255))};
  for (int c = 1; c < 4; ++c)
    out.push_back(r == 0 ? 0 : int(std::lround((aT * t[c] + (1 - aT) * aB * b[c]) / r)));
  return out;
}

const std::uint8_t kClear[4] = {0, 0, 0, 0};

}  // namespace

TEST(Imaging, ScaleHalvesByAveragingAndKeepsRowBytes) {
  // 4 x 2 ramp -> 2 x 1: each result pixel is the mean of its 2 x 2 block.
  Pixels src(4, 2), dst(2, 1);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 4; ++c) src.at(x, y)[c] = std::uint8_t(10 * x + 40 * y + c);
  ASSERT_EQ(scaleARGB8888(src.buffer(), dst.buffer()), kNoError);
  for (int x = 0; x < 2; ++x)
    for (int c = 0; c < 4; ++c) {
      int mean = (src.at(2 * x, 0)[c] + src.at(2 * x + 1, 0)[c] + src.at(2 * x, 1)[c] +
                  src.at(2 * x + 1, 1)[c] + 2) /
                 4;
      EXPECT_NEAR(dst.at(x, 0)[c], mean, 1) << "x " << x << " channel " << c;
    }
  // Upscaling a flat picture stays flat; the padding after each row stays untouched.
  Pixels flat(3, 3), big(7, 5);
  std::memset(flat.bytes.data(), 77, flat.bytes.size());
  ASSERT_EQ(scaleARGB8888(flat.buffer(), big.buffer()), kNoError);
  EXPECT_EQ(big.at(6, 4)[3], 77);
  EXPECT_EQ(big.bytes[7 * 4], 0);
}

TEST(Imaging, PermuteAndOverwriteChannels) {
  Pixels src(2, 1), dst(2, 1), mask(2, 1, 1);
  const std::uint8_t p[4] = {1, 2, 3, 4};
  std::memcpy(src.at(0, 0), p, 4);
  std::memcpy(src.at(1, 0), p, 4);
  struct Case {
    std::uint8_t map[4];
    std::uint8_t expect[4];
  } cases[] = {
      {{0, 1, 2, 3}, {1, 2, 3, 4}}, {{3, 2, 1, 0}, {4, 3, 2, 1}}, {{1, 2, 3, 0}, {2, 3, 4, 1}}};
  for (auto& c : cases) {
    ASSERT_EQ(permuteChannelsARGB8888(src.buffer(), dst.buffer(), c.map), kNoError);
    EXPECT_EQ(std::memcmp(dst.at(1, 0), c.expect, 4), 0) << int(c.map[0]) << int(c.map[1]);
  }
  const std::uint8_t bad[4] = {0, 1, 2, 4};
  EXPECT_EQ(permuteChannelsARGB8888(src.buffer(), dst.buffer(), bad), kInvalidParameter);

  mask.at(0, 0)[0] = 200;
  mask.at(1, 0)[0] = 9;
  ASSERT_EQ(overwriteChannelsARGB8888(mask.buffer(), src.buffer(), dst.buffer(), 8), kNoError);
  const std::uint8_t first[4] = {200, 2, 3, 4}, second[4] = {9, 2, 3, 4};
  EXPECT_EQ(std::memcmp(dst.at(0, 0), first, 4), 0);
  EXPECT_EQ(std::memcmp(dst.at(1, 0), second, 4), 0);
  ASSERT_EQ(overwriteChannelsARGB8888(mask.buffer(), src.buffer(), dst.buffer(), 1), kNoError);
  EXPECT_EQ(dst.at(0, 0)[3], 200);
  EXPECT_EQ(dst.at(0, 0)[0], 1);
}

namespace {
// The blend of `top` over `bottom` into another buffer and in place (`bottom` is overwritten),
// byte for byte against the reference, whose pixels are left in `expected`.
::testing::AssertionResult blendsAsTheReference(Pixels& top, Pixels& bottom, Pixels& expected) {
  Pixels apart(top.width, top.height);
  if (alphaBlendARGB8888Reference(top.buffer(), bottom.buffer(), expected.buffer()) != kNoError ||
      alphaBlendARGB8888(top.buffer(), bottom.buffer(), apart.buffer()) != kNoError ||
      alphaBlendARGB8888(top.buffer(), bottom.buffer(), bottom.buffer()) != kNoError)
    return ::testing::AssertionFailure() << "a blend reports an error";
  for (auto* made : {&apart, &bottom})
    for (int y = 0; y < top.height; ++y)
      if (std::memcmp(made->at(0, y), expected.at(0, y), std::size_t(top.width) * 4) != 0)
        return ::testing::AssertionFailure()
               << (made == &apart ? "into another buffer" : "in place") << ", row " << y;
  return ::testing::AssertionSuccess();
}
}  // namespace

TEST(Imaging, AlphaBlendMatchesTheFormula) {
  const std::uint8_t cases[][2][4] = {
      {{255, 10, 20, 30}, {255, 200, 200, 200}},  // opaque top wins
      {{0, 10, 20, 30}, {255, 200, 100, 50}},     // clear top shows the bottom
      {{128, 255, 0, 0}, {255, 0, 0, 255}},       // half over opaque
      {{128, 255, 0, 0}, {64, 0, 255, 0}},        // half over faint
      {{1, 255, 255, 255}, {0, 9, 9, 9}},         // faint over clear
      {{0, 50, 50, 50}, {0, 9, 9, 9}},            // clear over clear
  };
  for (auto& c : cases) {
    Pixels top(1, 1), bottom(1, 1);
    std::memcpy(top.at(0, 0), c[0], 4);
    std::memcpy(bottom.at(0, 0), c[1], 4);
    ASSERT_EQ(alphaBlendARGB8888(top.buffer(), bottom.buffer(), bottom.buffer()), kNoError);
    auto expect = referenceBlend(c[0], c[1]);
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(bottom.at(0, 0)[k], expect[k], 1)
          << "top alpha " << int(c[0][0]) << " bottom alpha " << int(c[1][0]) << " channel " << k;
  }
}

TEST(Imaging, AlphaBlendShortcutsGiveTheFormulasBytes) {
  // A face over a photo: rows of 300 pixels (not a whole number of the blend's chunks) whose
  // stretches are opaque, clear, faint or mixed, over a photo that is opaque but for a clear
  // stretch and a faint one. Every colour value meets every other one somewhere.
  struct Stretch {
    int from, to;
    int topAlpha;  // -1: varies pixel by pixel
  } tops[] = {{0, 64, 255},  {64, 128, 0},  {128, 140, 200}, {140, 192, 255},
              {192, 193, 3}, {193, 256, 0}, {256, 300, -1}};
  const int width = 300, height = 256;
  Pixels top(width, height), bottom(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int alpha = 0;
      for (auto& s : tops)
        if (x >= s.from && x < s.to) alpha = s.topAlpha < 0 ? (x * 37 + y) & 0xFF : s.topAlpha;
      const std::uint8_t t[4] = {std::uint8_t(alpha), std::uint8_t(x), std::uint8_t(y),
                                 std::uint8_t(x * 7 + y)};
      const bool clearBelow = x >= 100 && x < 130 && y < 64;
      const bool faintBelow = (x >= 230 && y >= 128) || (x >= 64 && x < 90 && y >= 200);
      const std::uint8_t b[4] = {std::uint8_t(clearBelow   ? 0
                                              : faintBelow ? 90
                                                           : 255),
                                 std::uint8_t(y), std::uint8_t(255 - x), std::uint8_t(x + y)};
      std::memcpy(top.at(x, y), t, 4);
      std::memcpy(bottom.at(x, y), b, 4);
    }
  Pixels expected(width, height);
  ASSERT_TRUE(blendsAsTheReference(top, bottom, expected));
  // Clear over clear is no copy of either: the formula makes it all zero.
  EXPECT_EQ(expected.at(110, 10)[0], 0);
  EXPECT_EQ(expected.at(110, 10)[1], 0);
}

TEST(Imaging, AlphaBlendGivesTheFormulasBytesForEveryPairOfAlphas) {
  // Top alpha x over bottom alpha y, every pair, with colours that differ from pixel to pixel and
  // from round to round; rows of 261 pixels, so that some are left over from eight at a time.
  const int width = 261, height = 256;
  for (int round = 0; round < 4; ++round) {
    Pixels top(width, height), bottom(width, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const int k = x * 31 + y * 17 + round * 101;
        const std::uint8_t t[4] = {std::uint8_t(x), std::uint8_t(k), std::uint8_t(255 - k),
                                   std::uint8_t(k * 3 + round)};
        const std::uint8_t b[4] = {std::uint8_t(y), std::uint8_t(k * 5), std::uint8_t(x + round),
                                   std::uint8_t(y * 7 - x)};
        std::memcpy(top.at(x, y), t, 4);
        std::memcpy(bottom.at(x, y), b, 4);
      }
    Pixels expected(width, height);
    ASSERT_TRUE(blendsAsTheReference(top, bottom, expected)) << "round " << round;
  }
}

TEST(Imaging, PremultiplyRoundTrips) {
  Pixels p(1, 1);
  const std::uint8_t v[4] = {128, 200, 100, 0};
  std::memcpy(p.at(0, 0), v, 4);
  ASSERT_EQ(premultiplyDataARGB8888(p.buffer(), p.buffer()), kNoError);
  EXPECT_EQ(p.at(0, 0)[1], 100);
  ASSERT_EQ(unpremultiplyDataARGB8888(p.buffer(), p.buffer()), kNoError);
  EXPECT_NEAR(p.at(0, 0)[1], 200, 1);
  EXPECT_NEAR(p.at(0, 0)[2], 100, 1);
}

TEST(Imaging, QuarterTurnsByConstant) {
  // 3 x 2 with each pixel numbered; a turn counter-clockwise moves the top-right corner to the
  // top-left.
  Pixels src(3, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) src.at(x, y)[0] = std::uint8_t(y * 3 + x);
  struct Case {
    std::uint8_t constant;
    int width, height;
    std::vector<int> reading;  // first bytes in reading order
  } cases[] = {{kRotate0DegreesClockwise, 3, 2, {0, 1, 2, 3, 4, 5}},
               {kRotate90DegreesCounterClockwise, 2, 3, {2, 5, 1, 4, 0, 3}},
               {kRotate180DegreesClockwise, 3, 2, {5, 4, 3, 2, 1, 0}},
               {kRotate90DegreesClockwise, 2, 3, {3, 0, 4, 1, 5, 2}}};
  for (auto& c : cases) {
    Pixels dst(c.width, c.height);
    ASSERT_EQ(rotate90ARGB8888(src.buffer(), dst.buffer(), c.constant, kClear), kNoError);
    std::vector<int> reading;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) reading.push_back(dst.at(x, y)[0]);
    EXPECT_EQ(reading, c.reading) << "constant " << int(c.constant);
  }
  Pixels wrong(3, 2);
  EXPECT_EQ(rotate90ARGB8888(src.buffer(), wrong.buffer(), 1, kClear), kBufferSizeMismatch);
  EXPECT_EQ(rotate90ARGB8888(src.buffer(), wrong.buffer(), 4, kClear), kInvalidParameter);
}

TEST(Imaging, PositiveAnglesTurnCounterClockwiseOnScreen) {
  // A bright pixel right of the centre of a 21 x 21 picture lands above the centre after +90°.
  Pixels src(21, 21), dst(21, 21);
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 21; ++x) src.at(x, y)[0] = 255;  // opaque
  src.at(15, 10)[1] = 250;
  ASSERT_EQ(rotateARGB8888(src.buffer(), dst.buffer(), M_PI / 2, kClear), kNoError);
  EXPECT_GT(dst.at(10, 5)[1], 200);
  EXPECT_LT(dst.at(10, 15)[1], 10);
  // The continuous turn by a quarter agrees with the exact quarter turn of the same direction.
  Pixels exact(21, 21);
  ASSERT_EQ(
      rotate90ARGB8888(src.buffer(), exact.buffer(), kRotate90DegreesCounterClockwise, kClear),
      kNoError);
  for (int y = 1; y < 20; ++y)
    for (int x = 1; x < 20; ++x)
      ASSERT_NEAR(dst.at(x, y)[1], exact.at(x, y)[1], 1) << x << "," << y;
}

TEST(Imaging, RotationFillsUncoveredPixelsWithTheBackground) {
  Pixels src(4, 4), dst(8, 8);
  std::memset(src.bytes.data(), 255, src.bytes.size());
  const std::uint8_t red[4] = {255, 255, 0, 0};
  ASSERT_EQ(rotateARGB8888(src.buffer(), dst.buffer(), 0.3, red), kNoError);
  EXPECT_EQ(std::memcmp(dst.at(0, 0), red, 4), 0);
  EXPECT_EQ(dst.at(4, 4)[2], 255);  // the centre is the picture
  // The same with a pivot: the source's corner pixel lands on the target, unturned at angle 0.
  Pixels marked(4, 4), moved(8, 8);
  marked.at(0, 0)[0] = 255;
  marked.at(0, 0)[1] = 99;
  ASSERT_EQ(rotateAboutPointARGB8888(marked.buffer(), moved.buffer(), 0, {0, 0}, {5, 6}, kClear),
            kNoError);
  EXPECT_EQ(moved.at(5, 6)[1], 99);
  EXPECT_EQ(rotateARGB8888(src.buffer(), src.buffer(), 0.3, red), kOutOfPlaceOperationRequired);
}

TEST(Imaging, PlanesSplitAndJoin) {
  Pixels src(2, 2), back(2, 2);
  for (std::size_t i = 0; i < src.bytes.size(); ++i) src.bytes[i] = std::uint8_t(i);
  Pixels p0(2, 2, 1), p1(2, 2, 1), p2(2, 2, 1), p3(2, 2, 1);
  ASSERT_EQ(
      convertARGB8888toPlanar8(src.buffer(), p0.buffer(), p1.buffer(), p2.buffer(), p3.buffer()),
      kNoError);
  EXPECT_EQ(p1.at(1, 1)[0], src.at(1, 1)[1]);
  ASSERT_EQ(
      convertPlanar8toARGB8888(p0.buffer(), p1.buffer(), p2.buffer(), p3.buffer(), back.buffer()),
      kNoError);
  for (int y = 0; y < 2; ++y) EXPECT_EQ(std::memcmp(back.at(0, y), src.at(0, y), 8), 0);
}

TEST(Imaging, ErrorsAndRegions) {
  Pixels a(4, 4), b(3, 4);
  EXPECT_EQ(copyBuffer(a.buffer(), b.buffer(), 4), kBufferSizeMismatch);
  EXPECT_EQ(copyBuffer(Buffer{}, a.buffer(), 4), kNullPointerArgument);
  Buffer narrow = a.buffer();
  narrow.rowBytes = 8;
  EXPECT_EQ(copyBuffer(narrow, narrow, 4), kInvalidRowBytes);
  struct Case {
    int x, y, w, h;
    bool inside;
  } regions[] = {{0, 0, 4, 4, true},       {1, 2, 3, 2, true},  {-1, 0, 2, 2, false},
                 {0, 3, 4, 2, false},      {3, 0, 2, 1, false}, {0, 0, 0, 1, false},
                 {2, 2, 1 << 30, 1, false}};
  for (auto& r : regions)
    EXPECT_EQ(region(a.buffer(), r.x, r.y, r.w, r.h, 4).has_value(), r.inside)
        << r.x << ", " << r.y << ", " << r.w << " x " << r.h;
  EXPECT_STREQ(errorName(kInvalidParameter), "kvImageInvalidParameter");
  EXPECT_STREQ(errorName(kRoiLargerThanInputBuffer), "kvImageRoiLargerThanInputBuffer");
  EXPECT_STREQ(errorName(kCoreVideoIsAbsent), "kvImageCoreVideoIsAbsent");
  EXPECT_EQ(errorName(0), nullptr);
  EXPECT_EQ(errorName(-21785), nullptr);
}

TEST(Imaging, BitmapsConvertToARGBAndGray) {
  cv::Mat bgra(1, 2, CV_8UC4);
  bgra.at<cv::Vec4b>(0, 0) = {30, 20, 10, 128};  // B, G, R, A
  bgra.at<cv::Vec4b>(0, 1) = {255, 255, 255, 255};
  auto bitmap = graphics::Bitmap::makeBGRA(bgra, true);
  Buffer argb;
  ASSERT_EQ(initWithBitmap(argb, *bitmap, kARGBImageFormat), kNoError);
  const auto* p = static_cast<std::uint8_t*>(argb.data);
  EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{128, 10, 20, 30}));
  auto back = createBitmap(argb, kARGBImageFormat);
  EXPECT_EQ(back->pixels().at<cv::Vec4b>(0, 0), (cv::Vec4b{30, 20, 10, 128}));
  release(argb);

  Buffer gray;
  ASSERT_EQ(initWithBitmap(gray, *bitmap, kMaskImageFormat), kNoError);
  EXPECT_EQ(static_cast<std::uint8_t*>(gray.data)[1], 255);
  release(gray);
  ImageFormat unreadable{8, 32, graphics::ColorSpace::deviceRGB, graphics::kImageAlphaNone};
  EXPECT_EQ(initWithBitmap(gray, *bitmap, unreadable), kInvalidImageFormat);
}

// A bitmap made from pixels of every byte order holds them as B, G, R, A at full strength,
// whatever the rows' padding: alpha 0, half and whole, premultiplied or not, or skipped.
TEST(Imaging, BitmapsAreMadeFromEveryByteOrder) {
  const std::uint8_t pixels[3][4] = {{30, 20, 10, 128}, {200, 100, 50, 255}, {0, 0, 0, 0}};
  struct Case {
    std::uint32_t info;
    int blue, green, red, alpha;  // where each byte lies
    bool premultiplied, skip;
  };
  const std::uint32_t little = graphics::kBitmapByteOrder32Little;
  const std::uint32_t big = graphics::kBitmapByteOrder32Big;
  for (const Case c :
       {Case{graphics::kImageAlphaFirst | little, 0, 1, 2, 3, false, false},
        Case{graphics::kImageAlphaFirst | big, 3, 2, 1, 0, false, false},
        Case{graphics::kImageAlphaLast | big, 2, 1, 0, 3, false, false},
        Case{graphics::kImageAlphaPremultipliedFirst | little, 0, 1, 2, 3, true, false},
        Case{graphics::kImageAlphaNoneSkipFirst | little, 0, 1, 2, 3, false, true},
        Case{graphics::kImageAlphaNoneSkipLast | big, 2, 1, 0, 3, false, true}}) {
    constexpr int kWidth = 3, kHeight = 2;
    constexpr std::size_t kRowBytes = kWidth * 4 + 8;  // padded rows
    std::vector<std::uint8_t> bytes(kRowBytes * kHeight, 99);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const auto& p = pixels[(x + y) % 3];
        std::uint8_t* q = bytes.data() + std::size_t(y) * kRowBytes + std::size_t(x) * 4;
        const int a = p[3];
        auto stored = [&](int v) { return c.premultiplied ? (v * a + 127) / 255 : v; };
        q[c.blue] = std::uint8_t(stored(p[0]));
        q[c.green] = std::uint8_t(stored(p[1]));
        q[c.red] = std::uint8_t(stored(p[2]));
        q[c.alpha] = std::uint8_t(a);
      }
    const Buffer buffer{bytes.data(), kHeight, kWidth, kRowBytes};
    ImageFormat format = kARGBImageFormat;
    format.bitmapInfo = c.info;
    auto bitmap = createBitmap(buffer, format);
    ASSERT_TRUE(bitmap) << c.info;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const auto& p = pixels[(x + y) % 3];
        const cv::Vec4b got = bitmap->pixels().at<cv::Vec4b>(y, x);
        const int alpha = c.skip ? 255 : p[3];
        EXPECT_EQ(got[3], alpha) << c.info << " at " << x << ", " << y;
        if (alpha == 0) continue;  // no colour to go by
        for (int k = 0; k < 3; ++k)
          EXPECT_NEAR(got[k], p[k], c.premultiplied ? 2 : 0)
              << c.info << " at " << x << ", " << y << " channel " << k;
      }
  }
}

TEST(VectorMath, WeightsAndRounding) {
  const std::uint8_t bytes[4] = {0, 51, 255, 128};
  float r[4], w[4], out[4];
  std::uint8_t back[4];
  convertToFloat(bytes, r, 4);
  divideByScalar(r, 255, r, 4);
  multiply(r, r, w, 4);
  multiplyAddScalar(w, w, 0.000001f, w, 4);  // (r / 255)^4 + 1e-6
  EXPECT_NEAR(w[1], std::pow(0.2, 4) + 1e-6, 1e-7);
  add(w, w, out, 4);
  divide(w, out, out, 4);
  EXPECT_FLOAT_EQ(out[2], 0.5f);
  const float values[4] = {-3, 2.5f, 254.49f, 300};
  float clipped[4];
  clip(values, 0, 255, clipped, 4);
  convertToByteRounded(clipped, back, 4);
  EXPECT_EQ((std::vector<int>{back[0], back[1], back[2], back[3]}),
            (std::vector<int>{0, 3, 254, 255}));
}
