#include <gtest/gtest.h>

#include <deque>

#include "foundation/RandomIndex.h"
#include "foundation/StaticOrRandom.h"

using namespace foundation;
using nlohmann::json;

TEST(RandomIndex, MultiplyAndRejectFollowsTheRule) {
  struct Case {
    std::uint64_t n;
    std::vector<std::uint64_t> words;
    std::uint64_t expected;
    std::size_t wordsUsed;
  };
  const std::uint64_t top = ~std::uint64_t(0);
  const Case cases[] = {
      // high word of r * n with no rejection
      {10, {top}, 9, 1},
      // 10 * 2^63 has low word 0 < t = 6: rejected, the next word decides
      {10, {std::uint64_t(1) << 63, top}, 9, 2},
      {10, {(std::uint64_t(1) << 63) + 1}, 5, 1},
      // n = 3: t = 2^64 mod 3 = 1; r = 0 gives low 0 < t, rejected; then r = 2^63 gives 1.
      {3, {0, std::uint64_t(1) << 63}, 1, 2},
      // low(m) < n but not below t: accepted at once (n = 3, r = 6148914691236517206 gives low 2)
      {3, {6148914691236517206ULL}, 1, 1},
      {1, {12345}, 0, 1},
  };
  for (const auto& c : cases) {
    std::deque<std::uint64_t> words(c.words.begin(), c.words.end());
    std::size_t used = 0;
    auto result = randomIndexBelow(c.n, [&] {
      ++used;
      auto word = words.front();
      words.pop_front();
      return word;
    });
    EXPECT_EQ(result, c.expected) << "n=" << c.n;
    EXPECT_EQ(used, c.wordsUsed) << "n=" << c.n;
  }
}

TEST(RandomIndex, DrawsAreSpreadAndShufflesArePermutations) {
  std::vector<int> counts(5);
  for (int i = 0; i < 5000; ++i) ++counts[randomIndexBelow(5)];
  for (int count : counts) EXPECT_GT(count, 800);  // 1000 expected; far from any plausible bias
  std::vector<int> items{1, 2, 3, 4, 5, 6};
  shuffleUniformly(items);
  std::sort(items.begin(), items.end());
  EXPECT_EQ(items, (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST(StaticOrRandom, JSONFormsAndDraws) {
  auto fixed = StaticOrRandom<double>::fromJSON(json::parse(R"({"base":"s","data":2.5})"));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(fixed.value(), 2.5);
  auto point = StaticOrRandom<double>::fromJSON(json::parse(R"({"base":"r","data":[1,1]})"));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(point.value(), 1.0);
  auto range = StaticOrRandom<double>::fromJSON(json::parse(R"({"base":"r","data":[0.7,1.2]})"));
  for (int i = 0; i < 100; ++i) {
    double v = range.value();
    EXPECT_GE(v, 0.7);
    EXPECT_LE(v, 1.2);
  }
  auto again = StaticOrRandom<double>::fromJSON(range.toJSON());
  EXPECT_TRUE(again.isRandom());
  EXPECT_EQ(again.lowerBound(), 0.7);
  EXPECT_EQ(again.upperBound(), 1.2);
  EXPECT_EQ(fixed.toJSON().dump(), R"({"base":"s","data":2.5})");

  for (const char* bad : {R"({"base":"r","data":[2,1]})", R"({"base":"x","data":1})",
                          R"({"base":"s"})", R"({"data":1})", R"({"base":"r","data":[1]})"}) {
    EXPECT_ANY_THROW(StaticOrRandom<double>::fromJSON(json::parse(bad))) << bad;
  }
}
