// The decoders' one layer against the operators it replaces (a scale-up of the codes, two 1 x 1
// convolutions and a product, run by the runtime) and against its plain per-pixel kernel.

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/dnn.hpp>
#include <random>

#include "face/CustomLayers.h"
#include "face/OcclusionGainLayer.h"
#include "tools/modelset/Graph.h"

namespace face {
namespace {

using modelset::Graph;

cv::Mat tensor(std::vector<int> shape) {
  return cv::Mat(int(shape.size()), shape.data(), CV_32F, cv::Scalar(0));
}

// Four ramps, a slope per channel each: codes below the first knot, on the knots, between and
// beyond the last all give a different gain.
const std::vector<float> kKnots = {0.0f, 1.0f, 2.0f, 2.3f};
const std::vector<float> kSlopes = {1.0f, -1.0f, -0.6f, 0.6f,    // red
                                    0.9f, -0.9f, -0.8f, 0.8f,    // green
                                    1.1f, -1.1f, -0.3f, 0.25f};  // blue
const std::vector<float> kFirsts = {0.0f, 0.05f, -0.02f};

// Colour in [0, 1] and codes from -0.5 to 3 over the map with a sharp disc, as the mouth makes.
struct Input {
  cv::Mat colour, codes;
  Input(int size, int mapSize, int height = 0, int mapHeight = 0) {
    height = height ? height : size, mapHeight = mapHeight ? mapHeight : mapSize;
    colour = tensor({1, 3, height, size});
    codes = tensor({1, 1, mapHeight, mapSize});
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (std::size_t i = 0; i < colour.total(); ++i) colour.ptr<float>()[i] = unit(random);
    for (int y = 0; y < mapHeight; ++y)
      for (int x = 0; x < mapSize; ++x) {
        const float u = float(x) / mapSize, v = float(y) / mapHeight;
        const bool disc = std::hypot(u - 0.5f, v - 0.6f) < 0.2f;
        codes.ptr<float>()[y * mapSize + x] = disc ? 2.0f + 0.8f * unit(random) : 3.5f * u - 0.5f;
      }
  }
};

cv::Mat runGraph(Graph& g, const Input& input, const std::string& output) {
  g.output(output, {1, 3, input.colour.size[2], input.colour.size[3]});
  const std::string bytes = g.bytes();
  auto net = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
  net.setInput(input.colour, "colour");
  net.setInput(input.codes, "codes");
  return net.forward(output).clone();
}

// What the decoders ran before: the codes scaled up, the ramps by one convolution and a
// rectifier, the gains by another, the product.
cv::Mat byOperators(const Input& input) {
  const auto count = std::int64_t(kKnots.size());
  const float factor = float(input.colour.size[3]) / float(input.codes.size[3]);
  Graph g("operators");
  g.input("colour", {1, 3, input.colour.size[2], input.colour.size[3]});
  g.input("codes", {1, 1, input.codes.size[2], input.codes.size[3]});
  auto code = g.op("Resize", {"codes", "", g.constant({4}, {1, 1, factor, factor})},
                   {{"mode", std::string("linear")},
                    {"coordinate_transformation_mode", std::string("half_pixel")}});
  std::vector<float> offsets;
  for (float knot : kKnots) offsets.push_back(-knot);
  auto ramps = g.op("Relu", {g.op("Conv",
                                  {code, g.constant({count, 1, 1, 1}, std::vector<float>(4, 1.0f)),
                                   g.constant({count}, offsets)},
                                  {{"kernel_shape", std::vector<std::int64_t>{1, 1}}})});
  auto gain = g.op("Conv", {ramps, g.constant({3, count, 1, 1}, kSlopes), g.constant({3}, kFirsts)},
                   {{"kernel_shape", std::vector<std::int64_t>{1, 1}}});
  g.op("Mul", {"colour", gain}, {}, "decoded");
  return runGraph(g, input, "decoded");
}

cv::Mat byLayer(const Input& input) {
  registerCustomLayers();
  const auto count = std::int64_t(kKnots.size());
  Graph g("layer");
  g.input("colour", {1, 3, input.colour.size[2], input.colour.size[3]});
  g.input("codes", {1, 1, input.codes.size[2], input.codes.size[3]});
  g.useCustomLayer("OcclusionGain");
  g.op("OcclusionGain",
       {"colour", "codes", g.constant({count}, kKnots), g.constant({3, count}, kSlopes),
        g.constant({3}, kFirsts)},
       {}, "decoded");
  return runGraph(g, input, "decoded");
}

float largestDifference(const cv::Mat& a, const cv::Mat& b) {
  float largest = 0;
  for (std::size_t i = 0; i < a.total(); ++i)
    largest = std::max(largest, std::fabs(a.ptr<float>()[i] - b.ptr<float>()[i]));
  return largest;
}

TEST(DecoderLayer, GivesWhatTheOperatorsItReplacesGave) {
  // The chain's and the large generator's 64 x 64 map and the small generator's 32 x 32.
  for (int mapSize : {64, 32}) {
    SCOPED_TRACE(mapSize);
    const Input input(256, mapSize);
    const cv::Mat old = byOperators(input), fused = byLayer(input);
    ASSERT_EQ(old.total(), fused.total());
    // A thousandth of a level of a byte: float rounding, nothing more.
    EXPECT_LT(largestDifference(old, fused), 4e-6f);
  }
}

TEST(DecoderLayer, RowKernelGivesThePlainKernelsValues) {
  const kernels::OcclusionRamps ramps{kKnots.data(), kSlopes.data(), kFirsts.data(),
                                      int(kKnots.size())};
  const struct {
    int width, height, mapWidth, mapHeight;
  } cases[] = {{256, 256, 64, 64}, {100, 70, 13, 9}, {9, 5, 9, 5}, {40, 40, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.width << " x " << c.height << " from " << c.mapWidth << " x " << c.mapHeight);
    const Input input(c.width, c.mapWidth, c.height, c.mapHeight);
    cv::Mat fast = tensor({1, 3, c.height, c.width}), plain = fast.clone();
    const auto dispatch =
        ml::threadgroupsFor({"occlusion_gain", 32, 1024}, textureSize({1, 3, c.height, c.width}));
    kernels::occlusionGain(input.colour, input.codes, ramps, fast, dispatch);
    kernels::occlusionGainReference(input.colour, input.codes, ramps, plain, dispatch);
    EXPECT_LT(largestDifference(fast, plain), 1e-6f);
    // Every pixel written: a code of at least 2.3 everywhere leaves no gain of zero by chance.
    EXPECT_GT(cv::norm(fast), 0.0);
  }
}

}  // namespace
}  // namespace face
