#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/media/PictureConverter.h"

extern "C" {
#include <libswscale/swscale.h>
}

using namespace media;

namespace {

struct YUV {
  std::vector<std::uint8_t> bytes;
  PictureConverter::Planes planes{};
  YUV(int width, int height) : bytes(std::size_t(width) * height * 3 / 2) {
    planes.data[0] = bytes.data();
    planes.data[1] = bytes.data() + std::size_t(width) * height;
    planes.data[2] = planes.data[1] + std::size_t(width) * height / 4;
    planes.stride[0] = width;
    planes.stride[1] = planes.stride[2] = width / 2;
  }
};

// Smooth colour with noise on top, so that every filter tap shows in the result.
void paint(graphics::PixelBuffer& picture, int left, int top, int right, int bottom,
           std::mt19937& random) {
  for (int y = top; y < bottom; ++y) {
    std::uint8_t* row = picture.row(y);
    for (int x = left; x < right; ++x) {
      row[4 * x + 0] = std::uint8_t(x * 3 + random() % 32);
      row[4 * x + 1] = std::uint8_t(y * 5 + random() % 32);
      row[4 * x + 2] = std::uint8_t((x + y) + random() % 64);
      row[4 * x + 3] = 255;
    }
  }
}

// A picture converted after others, where only a part of it changed, gives the planes of the
// same picture converted whole by a converter that has seen nothing before: whether the
// converter finds the changed part itself or is told it.
TEST(PictureConverter, ConvertingOnlyWhatChangedGivesTheWholeConversion) {
  struct Change {
    int left, top, right, bottom;
  };
  struct Case {
    const char* name;
    int width, height;
    std::vector<Change> changes;
  } cases[] = {
      {"small, inside", 96, 64, {{40, 20, 60, 41}, {41, 21, 43, 22}}},
      {"small, at the edges", 96, 64, {{0, 0, 13, 9}, {83, 50, 96, 64}, {0, 31, 96, 33}}},
      {"small, unchanged and then all", 96, 64, {{0, 0, 0, 0}, {0, 0, 96, 64}}},
      {"large, a face moving", 1024, 768, {{300, 200, 701, 655}, {305, 190, 712, 660}}},
      {"large, one odd pixel", 1024, 768, {{511, 383, 512, 384}}},
  };
  for (const auto& c : cases)
    for (bool told : {false, true}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(told ? "told" : "compared");
      std::mt19937 random(7);
      auto picture = graphics::PixelBuffer::create(c.width, c.height, graphics::kPixelFormat32BGRA);
      ASSERT_TRUE(picture);
      paint(*picture, 0, 0, c.width, c.height, random);
      PictureConverter converter(c.width, c.height, graphics::kPixelFormat32BGRA);
      YUV kept(c.width, c.height);
      ASSERT_TRUE(converter.convert(*picture, kept.planes));
      for (std::size_t n = 0; n < c.changes.size(); ++n) {
        SCOPED_TRACE(n);
        const auto& change = c.changes[n];
        paint(*picture, change.left, change.top, change.right, change.bottom, random);
        ASSERT_TRUE(told ? converter.convertWithin(*picture, kept.planes, change.left, change.top,
                                                   change.right, change.bottom)
                         : converter.convert(*picture, kept.planes));
        PictureConverter fresh(c.width, c.height, graphics::kPixelFormat32BGRA);
        YUV whole(c.width, c.height);
        ASSERT_TRUE(fresh.convert(*picture, whole.planes));
        EXPECT_TRUE(kept.bytes == whole.bytes);
      }
    }
}

// Large pictures and large parts are converted in bands at once: the planes are still those of
// one bilinear conversion of the whole picture (bands of every height the split gives, the last
// one shorter), whether the picture comes first or after one with a large part changed.
// A part changed and told, then changed back and given to be compared: the converter does not
// compare with a picture from before the told change.
TEST(PictureConverter, APictureAfterAToldChangeIsNotComparedWithAnOlderOne) {
  constexpr int kWidth = 96, kHeight = 64;
  std::mt19937 random(3);
  auto picture = graphics::PixelBuffer::create(kWidth, kHeight, graphics::kPixelFormat32BGRA);
  ASSERT_TRUE(picture);
  paint(*picture, 0, 0, kWidth, kHeight, random);
  auto original = graphics::PixelBuffer::create(kWidth, kHeight, graphics::kPixelFormat32BGRA);
  for (int y = 0; y < kHeight; ++y)
    std::copy(picture->row(y), picture->row(y) + kWidth * 4, original->row(y));
  PictureConverter converter(kWidth, kHeight, graphics::kPixelFormat32BGRA);
  YUV kept(kWidth, kHeight);
  ASSERT_TRUE(converter.convert(*picture, kept.planes));
  paint(*picture, 20, 10, 50, 40, random);
  ASSERT_TRUE(converter.convertWithin(*picture, kept.planes, 20, 10, 50, 40));
  ASSERT_TRUE(converter.convert(*original, kept.planes));
  YUV whole(kWidth, kHeight);
  PictureConverter fresh(kWidth, kHeight, graphics::kPixelFormat32BGRA);
  ASSERT_TRUE(fresh.convert(*original, whole.planes));
  EXPECT_TRUE(kept.bytes == whole.bytes);
}

TEST(PictureConverter, PicturesConvertedInBandsAreOneWholeConversion) {
  struct Case {
    int width, height;
  } cases[] = {{1024, 1024}, {1000, 998}, {640, 480}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    std::mt19937 random(5);
    auto picture = graphics::PixelBuffer::create(c.width, c.height, graphics::kPixelFormat32ARGB);
    ASSERT_TRUE(picture);
    paint(*picture, 0, 0, c.width, c.height, random);
    PictureConverter converter(c.width, c.height, graphics::kPixelFormat32ARGB);
    YUV converted(c.width, c.height), whole(c.width, c.height);
    for (int n = 0; n < 3; ++n) {
      if (n == 1) paint(*picture, 8, 6, c.width - 20, c.height - 2, random);  // whole again
      if (n == 2) paint(*picture, 100, 50, c.width / 2 + 200, c.height / 2 + 200, random);
      ASSERT_TRUE(converter.convert(*picture, converted.planes));
      SwsContext* scaler =
          sws_getContext(c.width, c.height, AV_PIX_FMT_ARGB, c.width, c.height, AV_PIX_FMT_YUV420P,
                         SWS_BILINEAR, nullptr, nullptr, nullptr);
      ASSERT_TRUE(scaler);
      const std::uint8_t* from[4] = {picture->baseAddress(), nullptr, nullptr, nullptr};
      const int fromStrides[4] = {int(picture->bytesPerRow()), 0, 0, 0};
      sws_scale(scaler, from, fromStrides, 0, c.height, whole.planes.data, whole.planes.stride);
      sws_freeContext(scaler);
      EXPECT_TRUE(converted.bytes == whole.bytes) << "picture " << n;
    }
  }
}

// The conversion as plainly as it can be written: every sample from its own formula, the taps of
// a chroma sample clamped to the picture.
void referenceTo420(const std::uint8_t* rows, std::size_t bytesPerRow, int width, int height,
                    ChannelOffsets channels, YUV& out) {
  auto pixel = [&](int x, int y) { return rows + bytesPerRow * std::size_t(y) + 4 * x; };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = pixel(x, y);
      const int fine = (8414 * p[channels.red] + 16519 * p[channels.green] +
                        3208 * p[channels.blue] + 524288 + 256) >>
                       9;
      out.planes.data[0][y * out.planes.stride[0] + x] =
          std::uint8_t(std::min(255, (fine + 32) >> 6));
    }
  // A pair's chroma (14 bits), as the two rows' filter sees it (doubled, 15 bits).
  auto pair = [&](int plane, int x, int y) {
    const int weights[2][3] = {{-4865, -9528, 14392}, {14392, -12061, -2332}};
    const std::uint8_t *p = pixel(2 * x, y), *q = p + 4;
    const int* w = weights[plane - 1];
    const int sum = w[0] * (p[channels.red] + q[channels.red]) +
                    w[1] * (p[channels.green] + q[channels.green]) +
                    w[2] * (p[channels.blue] + q[channels.blue]) + (256 << 15) + (1 << 9);
    return 2 * (sum >> 10);
  };
  for (int plane = 1; plane < 3; ++plane)
    for (int y = 0; y < height / 2; ++y)
      for (int x = 0; x < width / 2; ++x) {
        // Rows 2y-1, 2y, 2y+1, 2y+2 weighted 512, 1536, 1536, 512 (of 4096), clamped.
        int taps[4], weights[4] = {512, 1536, 1536, 512};
        for (int k = 0; k < 4; ++k) taps[k] = std::clamp(2 * y - 1 + k, 0, height - 1);
        if (taps[0] == taps[1]) {
          weights[1] += weights[0];
          weights[0] = 0;
        }
        if (taps[3] == taps[2]) {
          weights[2] += weights[3];
          weights[3] = 0;
        }
        int value;
        if (y == height / 2 - 1) {
          // The last row: exact rounding.
          long sum = 64 << 12;
          for (int k = 0; k < 4; ++k) sum += long(pair(plane, x, taps[k])) * weights[k];
          value = int(sum >> 19);
        } else {
          // The others: each tap rounded down in 16 bits, then a fixed rounding.
          int sum = 5;
          for (int k = 0; k < 4; ++k)
            if (weights[k]) sum += (pair(plane, x, taps[k]) * weights[k]) >> 16;
          value = sum >> 3;
        }
        out.planes.data[plane][y * out.planes.stride[plane] + x] =
            std::uint8_t(std::clamp(value, 0, 255));
      }
}

struct Order {
  const char* name;
  graphics::FourCC format;
  AVPixelFormat library;
  ChannelOffsets channels;
};
const Order kOrders[] = {
    {"ARGB", graphics::kPixelFormat32ARGB, AV_PIX_FMT_ARGB, {1, 2, 3}},
    {"BGRA", graphics::kPixelFormat32BGRA, AV_PIX_FMT_BGRA, {2, 1, 0}},
    {"RGBA", graphics::kPixelFormat32RGBA, AV_PIX_FMT_RGBA, {0, 1, 2}},
    {"ABGR", graphics::kPixelFormat32ABGR, AV_PIX_FMT_ABGR, {3, 2, 1}},
};

// Noise over the whole range, with runs of black and white that reach the planes' limits.
void fillWithNoise(graphics::PixelBuffer& picture, std::mt19937& random) {
  for (int y = 0; y < picture.height(); ++y) {
    std::uint8_t* row = picture.row(y);
    for (int x = 0; x < picture.width() * 4; ++x)
      row[x] =
          (y / 5 + x / 40) % 3 == 0 ? std::uint8_t(random() % 2 * 255) : std::uint8_t(random());
  }
}

// Parts of a picture converted on their own, anywhere and in any channel order, give the planes
// of the plain conversion there and leave the rest of the planes alone.
TEST(PictureConverter, PartsAreConvertedAsThePlainConversionDoes) {
  struct Case {
    int width, height;
    int left, top, right, bottom;
  } cases[] = {
      {16, 16, 0, 0, 16, 16},   {18, 20, 0, 0, 18, 20},       {96, 64, 0, 0, 96, 64},
      {96, 64, 40, 20, 60, 42}, {96, 64, 0, 0, 30, 2},        {96, 64, 66, 62, 96, 64},
      {96, 64, 2, 60, 94, 64},  {1022, 100, 0, 0, 1022, 100}, {96, 64, 10, 30, 12, 32},
  };
  for (const auto& order : kOrders)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(order.name) + " " + std::to_string(c.width) + " x " +
                   std::to_string(c.height) + ", part " + std::to_string(c.left) + "," +
                   std::to_string(c.top) + " to " + std::to_string(c.right) + "," +
                   std::to_string(c.bottom));
      std::mt19937 random(9);
      auto picture = graphics::PixelBuffer::create(c.width, c.height, order.format);
      ASSERT_TRUE(picture);
      fillWithNoise(*picture, random);
      YUV plain(c.width, c.height), converted(c.width, c.height);
      referenceTo420(picture->baseAddress(), picture->bytesPerRow(), c.width, c.height,
                     order.channels, plain);
      std::fill(converted.bytes.begin(), converted.bytes.end(), 7);
      convertPixelsTo420(picture->baseAddress(), picture->bytesPerRow(), c.height, order.channels,
                         converted.planes, c.left, c.top, c.right, c.bottom);
      for (int plane = 0; plane < 3; ++plane) {
        const int shift = plane == 0 ? 0 : 1;
        for (int y = 0; y < c.height >> shift; ++y)
          for (int x = 0; x < c.width >> shift; ++x) {
            const bool inside = x >= c.left >> shift && x < c.right >> shift &&
                                y >= c.top >> shift && y < c.bottom >> shift;
            const int index = y * converted.planes.stride[plane] + x;
            const int expected = inside ? plain.planes.data[plane][index] : 7;
            ASSERT_EQ(int(converted.planes.data[plane][index]), expected)
                << "plane " << plane << " at " << x << "," << y;
          }
      }
    }
}

// The conversion is libswscale's bilinear one of the whole picture, byte for byte, in every
// channel order, for the smallest pictures and for chroma rows of odd length.
TEST(PictureConverter, PicturesAreConvertedAsLibswscaleConvertsThem) {
  struct Case {
    int width, height;
  } cases[] = {{16, 16}, {18, 20}, {34, 16}, {1022, 770}, {544, 544}};
  for (const auto& order : kOrders)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(order.name) + " " + std::to_string(c.width) + " x " +
                   std::to_string(c.height));
      std::mt19937 random(4);
      auto picture = graphics::PixelBuffer::create(c.width, c.height, order.format);
      ASSERT_TRUE(picture);
      fillWithNoise(*picture, random);
      YUV converted(c.width, c.height), library(c.width, c.height);
      PictureConverter converter(c.width, c.height, order.format);
      ASSERT_TRUE(converter.convert(*picture, converted.planes));
      SwsContext* scaler =
          sws_getContext(c.width, c.height, order.library, c.width, c.height, AV_PIX_FMT_YUV420P,
                         SWS_BILINEAR, nullptr, nullptr, nullptr);
      ASSERT_TRUE(scaler);
      const std::uint8_t* from[4] = {picture->baseAddress(), nullptr, nullptr, nullptr};
      const int fromStrides[4] = {int(picture->bytesPerRow()), 0, 0, 0};
      sws_scale(scaler, from, fromStrides, 0, c.height, library.planes.data, library.planes.stride);
      sws_freeContext(scaler);
      EXPECT_TRUE(converted.bytes == library.bytes);
    }
}

// Planes written by someone else since the last picture are not trusted.
TEST(PictureConverter, ForgottenPlanesAreConvertedWhole) {
  std::mt19937 random(3);
  auto picture = graphics::PixelBuffer::create(64, 32, graphics::kPixelFormat32BGRA);
  ASSERT_TRUE(picture);
  paint(*picture, 0, 0, 64, 32, random);
  PictureConverter converter(64, 32, graphics::kPixelFormat32BGRA);
  YUV kept(64, 32), whole(64, 32);
  ASSERT_TRUE(converter.convert(*picture, kept.planes));
  whole.bytes = kept.bytes;
  std::fill(kept.bytes.begin(), kept.bytes.end(), 0);
  converter.forget();
  ASSERT_TRUE(converter.convert(*picture, kept.planes));
  EXPECT_TRUE(kept.bytes == whole.bytes);
  auto other = graphics::PixelBuffer::create(64, 16, graphics::kPixelFormat32BGRA);
  EXPECT_FALSE(converter.convert(*other, kept.planes));
}

}  // namespace
