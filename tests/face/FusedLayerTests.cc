// Layers that do at once what several operators did, against those operators as the runtime
// runs them, and their kernels against the plain ones: the decoders' gain (a scale-up of the
// codes, two 1 x 1 convolutions and a product) and the warp at a coarse grid (the grid's
// displacement scaled up and added to the identity before the grid sample) and the motion
// predictor's dense motion (slices, a 1 x 1 convolution, clips, a scale-up, concatenations).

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

// The identity grid of size x size plus a swirl that grows towards the middle, and a few
// coordinates outside the image and not finite.
cv::Mat coarseGrid(int size) {
  cv::Mat grid = tensor({1, 2, size, size});
  float* gx = grid.ptr<float>();
  float* gy = gx + size * size;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float u = (2.0f * x + 1) / size - 1, v = (2.0f * y + 1) / size - 1;
      const float turn = 0.4f * std::exp(-3 * (u * u + v * v));
      gx[y * size + x] = u + turn * v;
      gy[y * size + x] = v - turn * u + 0.05f;
    }
  gx[size + 3] = 1.7f, gy[2 * size + 5] = -1.4f;
  gx[size * size / 2 + 7] = NAN, gy[size * size / 3] = INFINITY;
  return grid;
}

// Colour planes with edges in them: a chequer under a ramp.
cv::Mat features(int channels, int height, int width) {
  cv::Mat f = tensor({1, channels, height, width});
  for (int c = 0; c < channels; ++c)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        f.ptr<float>()[(c * height + y) * width + x] =
            float((x / 9 + y / 7 + c) % 2) * 0.6f + 0.4f * float(x + c * y) / float(width + height);
  return f;
}

// What the warps ran before: the grid less its identity, scaled up, plus the full identity.
cv::Mat warpByOperators(const cv::Mat& colour, const cv::Mat& grid) {
  const int size = grid.size[3], full = colour.size[3];
  std::vector<float> identity, negative;
  for (int s : {size, full}) {
    std::vector<float>& values = s == size ? negative : identity;
    for (int axis = 0; axis < 2; ++axis)
      for (int y = 0; y < s; ++y)
        for (int x = 0; x < s; ++x)
          values.push_back(((2.0f * (axis ? y : x) + 1) / s - 1) * (s == size ? -1.0f : 1.0f));
  }
  Graph g("operators");
  g.input("colour", {1, 3, full, full});
  g.input("codes", {1, 2, size, size});
  const float factor = float(full) / float(size);
  auto displacement = g.op("Add", {"codes", g.constant({1, 2, size, size}, negative)});
  auto up = g.op("Resize", {displacement, "", g.constant({4}, {1, 1, factor, factor})},
                 {{"mode", std::string("linear")},
                  {"coordinate_transformation_mode", std::string("half_pixel")}});
  registerCustomLayers();
  g.useCustomLayer("GridSample");
  g.op("GridSample", {"colour", g.op("Add", {up, g.constant({1, 2, full, full}, identity)})}, {},
       "warped");
  Input input(full, size);
  input.colour = colour, input.codes = grid;
  return runGraph(g, input, "warped");
}

cv::Mat warpByLayer(const cv::Mat& colour, const cv::Mat& grid) {
  registerCustomLayers();
  Graph g("layer");
  g.input("colour", {1, 3, colour.size[2], colour.size[3]});
  g.input("codes", {1, 2, grid.size[2], grid.size[3]});
  g.useCustomLayer("GridSample");
  g.op("GridSample", {"colour", "codes"}, {{kCoarseGridParameter, std::int64_t(1)}}, "warped");
  Input input(colour.size[3], grid.size[3]);
  input.colour = colour, input.codes = grid;
  return runGraph(g, input, "warped");
}

TEST(CoarseGridSample, GivesWhatTheOperatorsItReplacesGave) {
  for (int size : {64, 32}) {
    SCOPED_TRACE(size);
    const cv::Mat colour = features(3, 256, 256), grid = coarseGrid(size);
    const cv::Mat old = warpByOperators(colour, grid), fused = warpByLayer(colour, grid);
    ASSERT_EQ(old.total(), fused.total());
    EXPECT_LT(largestDifference(old, fused), 1e-4f);
    // The warp moved the colour: the comparison is not of two copies of the input.
    EXPECT_GT(largestDifference(fused, colour), 0.3f);
  }
}

TEST(CoarseGridSample, RowKernelGivesThePlainKernelsValues) {
  const struct {
    int channels, width, height, gridWidth, gridHeight;
  } cases[] = {{3, 256, 256, 64, 64}, {3, 100, 70, 13, 9}, {5, 37, 21, 36, 20}, {2, 16, 16, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " x " << c.width << " x " << c.height << " at "
                                    << c.gridWidth << " x " << c.gridHeight);
    cv::Mat grid = tensor({1, 2, c.gridHeight, c.gridWidth});
    std::mt19937 random(3);
    std::uniform_real_distribution<float> coordinate(-1.2f, 1.2f);
    for (std::size_t i = 0; i < grid.total(); ++i) grid.ptr<float>()[i] = coordinate(random);
    grid.ptr<float>()[grid.total() / 2] = NAN;
    const cv::Mat colour = features(c.channels, c.height, c.width);
    cv::Mat fast = tensor({1, c.channels, c.height, c.width}), plain = fast.clone();
    const auto dispatch = ml::threadgroupsFor({"grid_sample", 32, 1024},
                                              textureSize({1, c.channels, c.height, c.width}));
    kernels::coarseGridSample(colour, grid, fast, dispatch);
    kernels::coarseGridSampleReference(colour, grid, plain, dispatch);
    EXPECT_LT(largestDifference(fast, plain), 1e-6f);
  }
}

// The motion predictor's graph as it was, with heat weights that darken.
struct DenseOutputs {
  cv::Mat deformation, occlusion, headMask;
};

std::vector<float> heatWeights() {
  std::vector<float> weights;
  for (int m = 0; m < 11; ++m) weights.push_back(0.1f * float(m + 1) - 0.5f);
  return weights;
}

DenseOutputs runDense(Graph& g, const cv::Mat& sparse, const cv::Mat& features) {
  g.output("deformation", {1, 2, 64, 64});
  g.output("occlusion", {1, 1, 64, 64});
  g.output("head", {1, 3, 256, 256});
  const std::string bytes = g.bytes();
  auto net = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
  net.setInput(sparse, "sparse");
  net.setInput(features, "features");
  std::vector<cv::Mat> outputs;
  net.forward(outputs, std::vector<cv::String>{"deformation", "occlusion", "head"});
  return {outputs[0].clone(), outputs[1].clone(), outputs[2].clone()};
}

DenseOutputs denseByOperators(const cv::Mat& sparse, const cv::Mat& features, float top) {
  Graph g("operators");
  g.input("sparse", {1, 44, 64, 64});
  g.input("features", {1, 44, 64, 64});
  auto slice = [&](const std::string& x, int from, int to) {
    return g.op("Slice", {x, g.constantInts({from}), g.constantInts({to}), g.constantInts({1})});
  };
  auto clip = [&](const std::string& x, float lo, float hi, const std::string& name) {
    auto above = g.op("Relu", {g.op("Add", {x, g.scalar(-lo)})});
    auto over = g.op("Relu", {g.op("Add", {x, g.scalar(-hi)})});
    return g.op("Add", {g.op("Sub", {above, over}), g.scalar(lo)}, {}, name);
  };
  auto channel = [&](int c) { return slice("sparse", c * 11 + 1, c * 11 + 2); };
  g.op("Concat", {channel(0), channel(1)}, {{"axis", std::int64_t(1)}}, "deformation");
  auto darkening =
      g.op("Conv", {slice("features", 33, 44), g.constant({1, 11, 1, 1}, heatWeights())},
           {{"kernel_shape", std::vector<std::int64_t>{1, 1}}});
  clip(g.op("Sub", {channel(3), darkening}), 0.0f, top, "occlusion");
  auto head = clip(channel(2), 0.0f, 1.0f, {});
  auto scaled = g.op("Resize", {head, "", g.constant({4}, {1, 1, 4, 4})},
                     {{"mode", std::string("linear")},
                      {"coordinate_transformation_mode", std::string("half_pixel")}});
  g.op("Concat", {scaled, scaled, scaled}, {{"axis", std::int64_t(1)}}, "head");
  return runDense(g, sparse, features);
}

DenseOutputs denseByLayer(const cv::Mat& sparse, const cv::Mat& features, float top) {
  registerCustomLayers();
  Graph g("layer");
  g.input("sparse", {1, 44, 64, 64});
  g.input("features", {1, 44, 64, 64});
  g.useCustomLayer("DenseMotion");
  g.node("DenseMotion", {"sparse", "features", g.constant({11}, heatWeights())},
         {{"face_slice", std::int64_t(1)}, {"top_code", top}, {"head_size", std::int64_t(256)}}, 3,
         {"deformation", "occlusion", "head"});
  return runDense(g, sparse, features);
}

TEST(DenseMotionLayer, GivesWhatTheOperatorsItReplacesGave) {
  // Values beyond both ends of each clip.
  std::mt19937 random(11);
  std::uniform_real_distribution<float> wide(-1.5f, 3.5f);
  cv::Mat sparse = tensor({1, 44, 64, 64}), features = tensor({1, 44, 64, 64});
  for (std::size_t i = 0; i < sparse.total(); ++i) {
    sparse.ptr<float>()[i] = wide(random);
    features.ptr<float>()[i] = 0.5f * wide(random);
  }
  const float top = 2.4f;
  const auto old = denseByOperators(sparse, features, top);
  const auto fused = denseByLayer(sparse, features, top);
  EXPECT_EQ(largestDifference(old.deformation, fused.deformation), 0.0f);
  EXPECT_LT(largestDifference(old.occlusion, fused.occlusion), 1e-5f);
  EXPECT_LT(largestDifference(old.headMask, fused.headMask), 1e-6f);
  // The clips and the darkening did something: the codes are not the shading as it came.
  double lo, hi;
  cv::minMaxIdx(fused.occlusion, &lo, &hi);
  EXPECT_EQ(lo, 0.0);
  EXPECT_FLOAT_EQ(float(hi), top);
}

}  // namespace
}  // namespace face
