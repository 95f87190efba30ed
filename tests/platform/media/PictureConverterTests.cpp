#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/media/PictureConverter.h"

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
// same picture converted whole by a converter that has seen nothing before.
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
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
      ASSERT_TRUE(converter.convert(*picture, kept.planes));
      PictureConverter fresh(c.width, c.height, graphics::kPixelFormat32BGRA);
      YUV whole(c.width, c.height);
      ASSERT_TRUE(fresh.convert(*picture, whole.planes));
      EXPECT_TRUE(kept.bytes == whole.bytes);
    }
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
