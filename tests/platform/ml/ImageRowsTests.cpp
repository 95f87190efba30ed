// Image outputs into bytes: the eight-lane rows against the plain loop.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/ml/ImageRows.h"

namespace ml {
namespace {

TEST(ImageRows, ValuesAreHeldAndRoundedToTheNearestByte) {
  const struct {
    float value;
    int byte;
  } cases[] = {{0.0f, 0},       {1.0f, 255},     {0.5f, 128},        {-0.3f, 0},
               {7.0f, 255},     {NAN, 0},        {-INFINITY, 0},     {INFINITY, 255},
               {1.4f / 255, 1}, {1.6f / 255, 2}, {254.4f / 255, 254}};
  for (const auto& c : cases) EXPECT_EQ(toByte(c.value), c.byte) << c.value;
}

TEST(ImageRows, EightAtATimeGivesThePlainLoopsBytes) {
  // Every width around the eight lanes, values inside, outside and at the rounding edges, and
  // non-finite ones in every lane position.
  std::vector<float> values;
  for (int k = -20; k <= 275; ++k)
    for (float offset : {0.0f, 0.4999f, 0.5f, 0.5001f}) values.push_back((k + offset) / 255.0f);
  for (int lane = 0; lane < 8; ++lane) values[std::size_t(lane) * 9] = NAN;
  values[3] = INFINITY, values[12] = -INFINITY;
  const int n = int(values.size());
  for (int width : {1, 7, 8, 9, 15, 16, 17, 64, n - 2}) {
    for (int shift : {0, 1, 2}) {
      const float* r = values.data() + shift;
      const float* g = values.data() + (shift + 5) % 7;
      const float* b = values.data() + (shift + 11) % 13;
      std::vector<std::uint8_t> fast(4 * std::size_t(width) + 4, 7), plain = fast;
      bgraRow(r, g, b, fast.data(), width);
      bgraRowReference(r, g, b, plain.data(), width);
      ASSERT_EQ(fast, plain) << "width " << width << " shift " << shift;
      EXPECT_EQ(fast[3], 255);
      EXPECT_EQ(fast[4 * std::size_t(width)], 7) << "wrote past the row";
    }
  }
}

}  // namespace
}  // namespace ml
