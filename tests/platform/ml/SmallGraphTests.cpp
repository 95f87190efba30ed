// Graphs of a few element-wise operators run by our own loop: the network's values bit for bit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <opencv2/dnn.hpp>
#include <random>

#include "platform/ml/SmallGraph.h"
#include "tools/modelset/Graph.h"

namespace ml {
namespace {

using modelset::Graph;
using Shape = std::vector<std::int64_t>;

// Values of every kind the operators meet: ordinary ones, both zeros, the smallest and the
// largest, infinities and NaN.
std::vector<float> valuesFor(std::int64_t count, unsigned seed) {
  // A fixed seed gives the same values on every run, so the seed printed with a failure is enough
  // to repeat it.
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, 2.0f);
  const float specials[] = {0.0f,
                            -0.0f,
                            1.0f,
                            -1.0f,
                            std::numeric_limits<float>::denorm_min(),
                            -std::numeric_limits<float>::min(),
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
  std::vector<float> values(static_cast<std::size_t>(count));
  // Elements 1, 4, 7 and so on take a special value, the rest a random one. Seed 1 over 12
  // elements puts -0.0, 1, -1 and the smallest denormal at 1, 4, 7 and 10; seed 8 puts -infinity,
  // NaN, 0.0 and -0.0 there, so two inputs bring unlike specials together.
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = i % 3 == 1 ? specials[(i / 3 + seed) % std::size(specials)] : normal(random);
  return values;
}

// An empty shape counts as one element, since the product starts at 1.
std::int64_t countOf(const Shape& shape) {
  std::int64_t n = 1;
  for (auto size : shape) n *= size;
  return n;
}

struct Case {
  const char* what;
  std::vector<Shape> inputs;  // named "a", "b", ...
  // Writes the graph's nodes over the inputs; returns the output's name and its shape.
  std::function<std::pair<std::string, Shape>(Graph&)> build;
};

// The builders below write these letters out, so the order of a case's inputs decides which shape
// "a" and "b" get.
std::string name(std::size_t input) {
  return std::string(1, char('a' + input));
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"add of one shape",
       {{1, 12, 2, 1}, {1, 12, 2, 1}},
       [](Graph& g) {
         return std::pair{g.op("Add", {"a", "b"}), Shape{1, 12, 2, 1}};
       }},
      {"sub, mul and div of two inputs",
       {{1, 12, 1, 1}, {1, 12, 1, 1}},
       [](Graph& g) {
         // The quotient x is read by two later nodes, so its values must outlast the first use.
         // With a = 1 and b = 3, x is 3 / 2 = 1.5 and the result is (1 - 1.5) / 1.5, about -0.33.
         auto x = g.op("Div", {g.op("Mul", {"a", "b"}), g.op("Sub", {"b", "a"})});
         return std::pair{g.op("Div", {g.op("Sub", {"a", x}), x}), Shape{1, 12, 1, 1}};
       }},
      {"a scalar constant on either side of each operator",
       {{1, 12, 1, 1}, {1, 12, 1, 1}},
       [](Graph& g) {
         // Each beside the other input: the network folds a constant into the next one's.
         auto beside = [&](const std::string& x) { return g.op("Mul", {x, "b"}); };
         std::string x = beside(g.op("Add", {"a", g.scalar(-10.0f)}));
         x = beside(g.op("Add", {g.scalar(0.75f), x}));
         x = beside(g.op("Mul", {g.scalar(-1.0f), x}));
         x = beside(g.op("Mul", {x, g.scalar(1.5f)}));
         // For a difference the side matters: with x = 1 this line gives 1 - (-2) = 3, while 0.5 -
         // x on the next would give -0.5.
         x = beside(g.op("Sub", {x, g.scalar(-2.0f)}));
         x = beside(g.op("Sub", {g.scalar(0.5f), x}));
         return std::pair{g.op("Div", {x, g.scalar(3.0f)}), Shape{1, 12, 1, 1}};
       }},
      {"a constant broadcast over the last dimensions",
       {{1, 2, 4, 4}},
       [](Graph& g) {
         // One factor for each channel. Times -0.0, a positive value of the second channel becomes
         // -0.0 and a negative one 0.0, while infinities become NaN.
         auto x = g.op("Mul", {"a", g.constant({1, 2, 1, 1}, {2.5f, -0.0f})});
         // The four values line up with the last dimension. Adding 0.0 turns -0.0 into 0.0 but
         // adding -0.0 keeps it, so an addition of zero left out would show in the bits.
         return std::pair{g.op("Add", {x, g.constant({4}, {0.0f, -0.0f, 1e-10f, -3.0f})}),
                          Shape{1, 2, 4, 4}};
       }},
      {"relu of a sum with a constant",
       {{1, 4, 8, 8}},
       [](Graph& g) {
         return std::pair{g.op("Relu", {g.op("Add", {"a", g.scalar(0.25f)})}), Shape{1, 4, 8, 8}};
       }},
      {"square roots of an input and of a product",
       {{1, 12, 2, 1}, {1, 12, 2, 1}},
       [](Graph& g) {
         // The product a * a has no negative values to take a root of, but "b" goes to its root
         // directly, so negative numbers and the NaN they give are covered too.
         auto root = g.op("Sqrt", {g.op("Mul", {"a", "a"})});
         return std::pair{g.op("Add", {g.op("Sqrt", {"b"}), root}), Shape{1, 12, 2, 1}};
       }},
      {"slices of the last two dimensions, joined back the other way round",
       {{1, 12, 2, 2}},
       [](Graph& g) {
         // Cuts one row and one column out of dimensions 2 and 3; the ends are exclusive, so each
         // piece is {1, 12, 1, 1}.
         auto slice = [&](int row, int column) {
           return g.op("Slice", {"a", g.constantInts({row, column}),
                                 g.constantInts({row + 1, column + 1}), g.constantInts({2, 3})});
         };
         // Axis 3 here and axis -1 below both mean the last of four dimensions. A channel holding
         // 1 2 over 3 4 comes out as 4 2 over 3 1.
         auto top = g.op("Concat", {slice(1, 1), slice(0, 1)}, {{"axis", std::int64_t(3)}});
         auto bottom = g.op("Concat", {slice(1, 0), slice(0, 0)}, {{"axis", std::int64_t(-1)}});
         return std::pair{g.op("Concat", {top, bottom}, {{"axis", std::int64_t(2)}}),
                          Shape{1, 12, 2, 2}};
       }},
      {"slices of channels",
       {{1, 44, 3, 3}},
       [](Graph& g) {
         auto front =
             g.op("Slice", {"a", g.constantInts({1}), g.constantInts({2}), g.constantInts({1})});
         // Channels 42 and 43 are the last of 44, so the slice ends exactly at the edge; with
         // channel 1 in front the result has three.
         auto back =
             g.op("Slice", {"a", g.constantInts({42}), g.constantInts({44}), g.constantInts({1})});
         return std::pair{g.op("Concat", {front, back}, {{"axis", std::int64_t(1)}}),
                          Shape{1, 3, 3, 3}};
       }},
  };
  return all;
}

TEST(SmallGraph, GivesTheNetworksValuesBitForBit) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.what);
    Graph g(c.what);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < c.inputs.size(); ++i) {
      names.push_back(name(i));
      g.input(names.back(), c.inputs[i]);
    }
    auto [output, shape] = c.build(g);
    g.output(output, shape);
    // Both sides read these same bytes, so a difference in values can't come from two differently
    // built graphs.
    const std::string bytes = g.bytes();

    auto small = SmallGraph::parse(bytes, names, c.inputs, {output});
    ASSERT_TRUE(small.has_value());
    cv::dnn::Net net = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);

    // Input i is filled from seed + 7 * i: seeds 1 to 3 for "a" and 8 to 10 for "b", so the two
    // never share a sequence. The same parsed graph serves all three rounds.
    for (unsigned seed : {1u, 2u, 3u}) {
      std::vector<std::vector<float>> values;
      std::vector<const float*> pointers;
      for (std::size_t i = 0; i < c.inputs.size(); ++i) {
        // Growing the outer vector moves the inner ones but not their heap buffers, so the
        // pointers taken for earlier inputs stay good.
        values.push_back(valuesFor(countOf(c.inputs[i]), seed + 7 * unsigned(i)));
        std::vector<int> sizes(c.inputs[i].begin(), c.inputs[i].end());
        net.setInput(cv::Mat(int(sizes.size()), sizes.data(), CV_32F, values.back().data()),
                     names[i]);
        pointers.push_back(values.back().data());
      }
      cv::Mat expected = net.forward(output);
      auto got = small->run(pointers);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].shape, shape);
      // Both counts are checked before the memory is compared, or the comparison could read past
      // the shorter buffer.
      ASSERT_EQ(std::int64_t(expected.total()), countOf(shape));
      ASSERT_EQ(got[0].values.size(), expected.total());
      // Comparing bytes tells -0.0 from 0.0 and accepts a NaN with the same bits, where == would
      // do the opposite on both.
      EXPECT_EQ(std::memcmp(got[0].values.data(), expected.ptr<float>(),
                            expected.total() * sizeof(float)),
                0)
          << "seed " << seed;
    }
  }
}

// Each graph here must make parse return nothing rather than a SmallGraph.
TEST(SmallGraph, LeavesOtherGraphsToTheNetwork) {
  struct Other {
    const char* what;
    std::function<std::string(Graph&)> build;
  };
  const Other others[] = {
      {"an operator it does not run", [](Graph& g) { return g.op("Sigmoid", {"a"}); }},
      {"a relu of an input", [](Graph& g) { return g.op("Relu", {"a"}); }},
      {"a slice with steps",
       [](Graph& g) {
         return g.op("Slice", {"a", g.constantInts({0}), g.constantInts({4}), g.constantInts({1}),
                               g.constantInts({2})});
       }},
      {"a slice from the end",
       [](Graph& g) {
         // On four channels, -2 counts from the end and means channel 2.
         return g.op("Slice",
                     {"a", g.constantInts({-2}), g.constantInts({4}), g.constantInts({1})});
       }},
      {"an empty slice",
       [](Graph& g) {
         return g.op("Slice", {"a", g.constantInts({3}), g.constantInts({2}), g.constantInts({1})});
       }},
      {"a quotient by a constant of several values",
       [](Graph& g) {
         return g.op("Div", {"a", g.constant({1, 4, 1, 1}, {1, 2, 3, 4})});
       }},
      {"inputs each broadcast over the other",
       [](Graph& g) {
         // Each side would have to grow: {1, 4, 2, 2} and {3, 1, 1, 1} make {3, 4, 2, 2}.
         return g.op("Add", {"a", g.constant({3, 1, 1, 1}, {1, 2, 3})});
       }},
      {"shapes that do not broadcast",
       [](Graph& g) {
         // The constant's 3 meets a last dimension of 2, and neither is 1.
         return g.op("Add", {"a", g.constant({3}, {1, 2, 3})});
       }},
  };
  for (const auto& other : others) {
    SCOPED_TRACE(other.what);
    Graph g(other.what);
    g.input("a", {1, 4, 2, 2});
    auto output = other.build(g);
    g.output(output, {1, 4, 2, 2});
    EXPECT_FALSE(SmallGraph::parse(g.bytes(), {"a"}, {{1, 4, 2, 2}}, {output}).has_value());
  }
  Graph g("no such output");
  g.input("a", {1, 4, 2, 2});
  // The only node writes "y", so the "z" asked for below has nothing that makes it.
  g.op("Identity", {"a"}, {}, "y");
  EXPECT_FALSE(SmallGraph::parse(g.bytes(), {"a"}, {{1, 4, 2, 2}}, {"z"}).has_value());
}

}  // namespace
}  // namespace ml
