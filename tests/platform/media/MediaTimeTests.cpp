#include <gtest/gtest.h>

#include <limits>

#include "platform/media/MediaTime.h"

using media::MediaTime;

namespace {

struct CompareCase {
  MediaTime a;
  MediaTime b;
  int expected;
};

TEST(MediaTime, ComparesExactlyAcrossTimescales) {
  const CompareCase cases[] = {
      {MediaTime::make(1, 2), MediaTime::make(300, 600), 0},
      {MediaTime::make(1, 3), MediaTime::make(333, 1000), 1},
      {MediaTime::make(1, 3), MediaTime::make(334, 1000), -1},
      {MediaTime::make(42, 600), MediaTime::make(3087, 44100), 0},  // both 0.07 s
      {MediaTime::make(42, 600), MediaTime::make(3086, 44100), 1},
      {MediaTime::make(7, 100), MediaTime::make(42, 600), 0},
      {MediaTime::make(-1, 30), MediaTime::make(0, 1), -1},
      // Values whose cross products overflow 64 bits still compare correctly.
      {MediaTime::make(INT64_C(9000000000000000000), 1000000000),
       MediaTime::make(INT64_C(8999999999999999999), 1000000000), 1},
      {MediaTime::make(INT64_C(9000000000000000000), 1999999999),
       MediaTime::make(INT64_C(9000000000000000000), 2000000000), 1},
      {MediaTime::invalid(), MediaTime::negativeInfinity(), -1},
      {MediaTime::negativeInfinity(), MediaTime::make(-1000000, 1), -1},
      {MediaTime::positiveInfinity(), MediaTime::make(INT64_MAX, 1), 1},
      {MediaTime::positiveInfinity(), MediaTime::positiveInfinity(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.description() + " vs " + c.b.description());
    EXPECT_EQ(media::compare(c.a, c.b), c.expected);
    EXPECT_EQ(media::compare(c.b, c.a), -c.expected);
    EXPECT_EQ(c.a == c.b, c.expected == 0);
    EXPECT_EQ(c.a < c.b, c.expected < 0);
  }
}

TEST(MediaTime, ArithmeticAndRounding) {
  // 1/30 + 1/44100 is exact in the common scale.
  MediaTime sum = MediaTime::make(1, 30) + MediaTime::make(1, 44100);
  EXPECT_EQ(sum, MediaTime::make(1471, 44100));
  EXPECT_EQ(MediaTime::make(5, 2) - MediaTime::make(600, 600), MediaTime::make(3, 2));
  EXPECT_EQ(MediaTime::makeWithSeconds(0.07, 600).value, 42);
  EXPECT_EQ(MediaTime::makeWithSeconds(12.5, 600).value, 7500);
  EXPECT_EQ(MediaTime::makeWithSeconds(-0.0025, 600).value, -2);  // halves away from zero
  EXPECT_EQ(MediaTime::make(1, 3).convertScale(600).value, 200);
  EXPECT_EQ(MediaTime::make(1, 1200).convertScale(600).value, 1);
  EXPECT_DOUBLE_EQ(MediaTime::make(7500, 600).seconds(), 12.5);
  EXPECT_FALSE((MediaTime::invalid() + MediaTime::zero()).isValid());
  EXPECT_EQ(MediaTime::make(3, 1) + MediaTime::positiveInfinity(), MediaTime::positiveInfinity());
  EXPECT_FALSE(MediaTime::make(1, 0).isValid());
}

// Near the type's limits a result is the infinity it runs off to, never a wrapped number: a
// fragment at the end of time stays after every other one.
TEST(MediaTime, ArithmeticBeyondTheRangeSaturates) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const MediaTime late = MediaTime::make(kMax - 5, 600);
  const media::TimeRange fragment{late, MediaTime::make(10, 600)};
  EXPECT_EQ(fragment.end(), MediaTime::positiveInfinity());
  EXPECT_TRUE(fragment.containsTime(late));
  EXPECT_EQ(MediaTime::make(kMin + 1, 1) - MediaTime::make(2, 1), MediaTime::negativeInfinity());
  EXPECT_EQ(MediaTime::make(kMax, 1) + MediaTime::make(-1, 1), MediaTime::make(kMax - 1, 1));
  // Across scales: the smaller one is scaled up past the range before the sum.
  EXPECT_EQ(MediaTime::make(kMax / 2, 1) + MediaTime::make(1, 600), MediaTime::positiveInfinity());
  EXPECT_EQ(MediaTime::make(kMax / 2, 1).convertScale(600), MediaTime::positiveInfinity());
  EXPECT_EQ(MediaTime::make(kMin / 2, 1).convertScaleQuickTime(600), MediaTime::negativeInfinity());
  EXPECT_EQ(MediaTime::makeWithSeconds(1e300, 600), MediaTime::positiveInfinity());
  EXPECT_EQ(MediaTime::makeWithSeconds(-1e17, 600), MediaTime::negativeInfinity());
  EXPECT_EQ(MediaTime::makeWithSeconds(1e15, 600).value, 600000000000000000);
}

// QuickTime rounding: shrinking truncates, growing rounds away from zero, and a negative time
// keeps its sign however small it is.
TEST(MediaTime, ConvertsWithQuickTimeRounding) {
  struct Case {
    MediaTime from;
    std::int32_t scale;
    std::int64_t expected;
  };
  const Case cases[] = {
      {MediaTime::make(44099, 44100), 600, 599},    // shrink: 599.98 -> 599
      {MediaTime::make(-44099, 44100), 600, -599},  // shrink, negative: toward zero
      {MediaTime::make(-1, 44100), 600, -1},        // small negative: -1/600, never 0
      {MediaTime::make(1, 44100), 600, 0},          // small positive truncates to 0
      {MediaTime::make(1, 7), 600, 86},             // grow: 85.7 -> 86
      {MediaTime::make(-1, 7), 600, -86},           // grow, negative: away from zero
      {MediaTime::make(3, 30), 600, 60},            // exact
      {MediaTime::make(1001, 30000), 600, 20},      // shrink: 20.02 -> 20
      {MediaTime::make(0, 44100), 600, 0},
  };
  for (const Case& c : cases) {
    MediaTime t = c.from.convertScaleQuickTime(c.scale);
    EXPECT_EQ(t.value, c.expected) << c.from.description();
    EXPECT_EQ(t.timescale, c.scale);
  }
  EXPECT_FALSE(MediaTime::make(1, 600).convertScaleQuickTime(0).isValid());
  EXPECT_EQ(MediaTime::positiveInfinity().convertScaleQuickTime(600),
            MediaTime::positiveInfinity());
}

}  // namespace
