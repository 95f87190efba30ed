// The custom layers: their shapes and dispatch grids, and each kernel against a slow, plainly
// written reference.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "face/CustomLayers.h"
#include "face/FaceMotionField.h"
#include "face/FeatureNameTables.h"
#include "face/RowScale.h"

namespace face {
namespace {

cv::Mat tensor(std::vector<int> shape, float value = 0) {
  return cv::Mat(int(shape.size()), shape.data(), CV_32F, cv::Scalar(value));
}

cv::Mat randomTensor(std::vector<int> shape, std::mt19937& random, float lo, float hi) {
  cv::Mat m = tensor(shape);
  std::uniform_real_distribution<float> uniform(lo, hi);
  for (std::size_t i = 0; i < m.total(); ++i) m.ptr<float>()[i] = uniform(random);
  return m;
}

// Bilinear sampling as the textbook writes it: the four neighbours, each clamped to the image.
float referenceSample(const float* plane, int w, int h, float u, float v) {
  if (!std::isfinite(u) || !std::isfinite(v)) return 0;
  double px = std::clamp(((u + 1.0) * w - 1) / 2, 0.0, double(w - 1));
  double py = std::clamp(((v + 1.0) * h - 1) / 2, 0.0, double(h - 1));
  int x0 = int(std::floor(px)), y0 = int(std::floor(py));
  double fx = px - x0, fy = py - y0, sum = 0;
  for (int dy = 0; dy < 2; ++dy)
    for (int dx = 0; dx < 2; ++dx) {
      int x = std::min(x0 + dx, w - 1), y = std::min(y0 + dy, h - 1);
      sum += (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy) * plane[y * w + x];
    }
  return float(sum);
}

ml::DispatchGrid grid(ml::DispatchSize size) {
  return ml::threadgroupsFor({"test", 32, 1024}, size);
}

TEST(Dispatch, ThreadgroupRule) {
  struct Case {
    ml::ComputePipeline pipeline;
    ml::DispatchSize size;
    ml::DispatchSize perGroup, groups;
  } cases[] = {
      {{"k", 32, 1024}, {65, 64, 11}, {32, 32, 1}, {3, 2, 11}},
      {{"k", 32, 1024}, {64, 64, 11}, {32, 32, 1}, {2, 2, 11}},
      {{"k", 16, 500}, {1, 1, 1}, {16, 31, 1}, {1, 1, 1}},
      {{"k", 64, 1024}, {256, 256, 1}, {64, 16, 1}, {4, 16, 1}},
  };
  for (const auto& c : cases) {
    auto g = ml::threadgroupsFor(c.pipeline, c.size);
    EXPECT_EQ(g.threadsPerThreadgroup.width, c.perGroup.width) << c.size.width;
    EXPECT_EQ(g.threadsPerThreadgroup.height, c.perGroup.height) << c.size.width;
    EXPECT_EQ(g.threadgroups.width, c.groups.width) << c.size.width;
    EXPECT_EQ(g.threadgroups.height, c.groups.height) << c.size.height;
    EXPECT_EQ(g.threadgroups.depth, c.groups.depth);
  }
  auto texture = textureSize({1, 44, 64, 64});
  EXPECT_EQ(texture.width, 64);
  EXPECT_EQ(texture.height, 64);
  EXPECT_EQ(texture.depth, 11);
  EXPECT_EQ(textureSize({1, 3, 256, 200}).depth, 1);
  EXPECT_EQ(textureSize({1, 3, 256, 200}).width, 200);
}

TEST(LayerShapes, SparseMotionsAreFixedAndGridSampleKeepsItsInputs) {
  const std::vector<std::vector<std::vector<int>>> inputs = {
      {{1, 3, 64, 64}, {1, 12, 2, 1}, {1, 12, 2, 1}, {1, 12, 2, 2}},
      {{1, 3, 32, 32}, {1, 1}},
      {},
  };
  for (const auto& in : inputs) {
    EXPECT_EQ(sparseMotionOutputShapes(in),
              (std::vector<std::vector<int>>{{1, 44, 64, 64}, {1, 44, 64, 64}}));
    EXPECT_EQ(gridSampleOutputShapes(in), in);
  }
  registerCustomLayers();
  cv::dnn::LayerParams params;
  for (const char* name : {"SparseMotionsGenerator", "SparseMotionsGeneratorTransposed",
                           "CanonicalRepresentationExtractor"}) {
    auto layer = cv::dnn::LayerFactory::createLayerInstance(name, params);
    ASSERT_TRUE(layer) << name;
    std::vector<std::vector<int>> outputs, internals;
    layer->getMemoryShapes({{1, 3, 16, 16}, {1, 12, 2, 1}, {1, 12, 2, 1}, {1, 12, 2, 2}}, 2,
                           outputs, internals);
    EXPECT_EQ(outputs, (std::vector<std::vector<int>>{{1, 44, 64, 64}, {1, 44, 64, 64}})) << name;
  }
  for (const char* name : {"GridSample", "OcclusionMaskModifier"}) {
    auto layer = cv::dnn::LayerFactory::createLayerInstance(name, params);
    ASSERT_TRUE(layer) << name;
    std::vector<std::vector<int>> outputs, internals, in = {{1, 3, 256, 256}, {1, 2, 256, 256}};
    layer->getMemoryShapes(in, 1, outputs, internals);
    EXPECT_EQ(outputs, in) << name;
  }
}

TEST(GridSampleKernel, MatchesTheReference) {
  std::mt19937 random(7);
  struct Case {
    int channels, height, width;
  } cases[] = {{3, 8, 8}, {5, 7, 65}, {1, 1, 1}, {4, 33, 17}};
  for (const auto& c : cases) {
    cv::Mat features = randomTensor({1, c.channels, c.height, c.width}, random, 0, 1);
    cv::Mat coordinates = randomTensor({1, 2, c.height, c.width}, random, -1.3f, 1.3f);
    coordinates.ptr<float>()[0] = NAN;
    cv::Mat output = tensor({1, c.channels, c.height, c.width}, -7);
    kernels::gridSample(features, coordinates, output,
                        grid(textureSize({1, c.channels, c.height, c.width})));
    const std::size_t plane = std::size_t(c.height) * c.width;
    for (int ch = 0; ch < c.channels; ++ch)
      for (std::size_t i = 0; i < plane; ++i) {
        float expected =
            referenceSample(features.ptr<float>() + ch * plane, c.width, c.height,
                            coordinates.ptr<float>()[i], coordinates.ptr<float>()[plane + i]);
        ASSERT_NEAR(output.ptr<float>()[ch * plane + i], expected, 1e-5)
            << c.channels << "x" << c.height << "x" << c.width << " channel " << ch << " pixel "
            << i;
      }
  }
}

// The eight-pixel kernel against the plain one: widths around the eight lanes and the grid's
// rounding, several channel slices, coordinates outside the image and non-finite ones in every
// lane position of both axes.
TEST(GridSampleKernel, EightAtATimeGivesThePlainKernelsValues) {
  std::mt19937 random(11);
  struct Case {
    int channels, height, width;
  } cases[] = {{3, 256, 256}, {1, 3, 7}, {2, 5, 8}, {6, 4, 9}, {4, 9, 67}, {9, 2, 33}};
  for (const auto& c : cases) {
    const std::vector<int> shape = {1, c.channels, c.height, c.width};
    cv::Mat features = randomTensor(shape, random, -2, 2);
    cv::Mat coordinates = randomTensor({1, 2, c.height, c.width}, random, -1.4f, 1.4f);
    const std::size_t plane = std::size_t(c.height) * c.width;
    float* g = coordinates.ptr<float>();
    const float odd[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, -1.0f, 1.0f};
    for (std::size_t i = 0; i < plane; i += 5) g[(i % 2) * plane + i] = odd[(i / 5) % 7];
    cv::Mat fast = tensor(shape, -7), plain = tensor(shape, -9);
    const auto dispatch = grid(textureSize(shape));
    kernels::gridSample(features, coordinates, fast, dispatch);
    kernels::gridSampleReference(features, coordinates, plain, dispatch);
    for (std::size_t i = 0; i < fast.total(); ++i)
      ASSERT_NEAR(fast.ptr<float>()[i], plain.ptr<float>()[i], 1e-6)
          << c.channels << "x" << c.height << "x" << c.width << " value " << i;
  }
}

// The row scale in lanes against its formula at every position, with and without what is added:
// growths where eight positions take few samples, a growth of one sample (eight positions then
// take nine), shrinking, rows shorter than the lanes and ends inside them.
TEST(RowScaleKernel, EveryPositionIsItsFormula) {
  const struct {
    int size, mapSize;
  } cases[] = {{256, 64}, {256, 32}, {100, 13}, {37, 36}, {64, 64}, {16, 40}, {5, 2}, {9, 1}};
  std::mt19937 random(17);
  std::uniform_real_distribution<float> level(-3, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mapSize << " to " << c.size);
    std::vector<float> in(std::size_t(c.mapSize) + 8), plus(std::size_t(c.size));
    for (float& v : in) v = level(random);
    for (float& v : plus) v = level(random);
    const kernels::RowScale scale(c.size, c.mapSize);
    std::vector<float> plain(std::size_t(c.size)), withRow(plain), withValue(plain);
    scale.apply(in.data(), plain.data());
    scale.apply(in.data(), withRow.data(), plus.data());
    scale.apply(in.data(), withValue.data(), 0.375f);
    for (int x = 0; x < c.size; ++x) {
      const kernels::ScaleTap t = kernels::scaleTap(x, c.size, c.mapSize);
      const float sum = std::fma(in[t.next] - in[t.first], t.weight, in[t.first]);
      ASSERT_EQ(plain[x], sum) << x;
      ASSERT_EQ(withRow[x], sum + plus[x]) << x;
      ASSERT_EQ(withValue[x], sum + 0.375f) << x;
    }
  }
}

TEST(GridSampleKernel, IdentityGridReproducesTheFeatures) {
  std::mt19937 random(3);
  cv::Mat features = randomTensor({1, 3, 16, 16}, random, 0, 1);
  cv::Mat identity = tensor({1, 2, 16, 16});
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      identity.ptr<float>()[y * 16 + x] = (2.0f * x + 1) / 16 - 1;
      identity.ptr<float>()[256 + y * 16 + x] = (2.0f * y + 1) / 16 - 1;
    }
  cv::Mat output = tensor({1, 3, 16, 16});
  kernels::gridSample(features, identity, output, grid({16, 16, 1}));
  for (std::size_t i = 0; i < features.total(); ++i)
    ASSERT_NEAR(output.ptr<float>()[i], features.ptr<float>()[i], 1e-5);
}

// The sparse motions from their definition, one value at a time: the face's motion in the slice
// of point 0, the identity in the others, the source sampled at each.
struct SparseReference {
  static void compute(kernels::SparseLayout layout, const cv::Mat& image, const float* ks,
                      const float* kd, const float* j, cv::Mat& features, cv::Mat& motions) {
    const int iw = image.size[3], ih = image.size[2];
    const FaceMotionField field(ks, kd, j);
    for (int m = 0; m < 11; ++m) {
      int point = layout == kernels::SparseLayout::obfuscated ? m - 1 : (m == 10 ? -1 : m);
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
          double zx = (2.0 * x + 1) / 64 - 1, zy = (2.0 * y + 1) / 64 - 1;
          double values[4] = {zx, zy, 0, 0};
          if (point == 0) {
            const auto s = field.at(float(zx), float(zy), 1.0f / 64);
            values[0] = s.x, values[1] = s.y, values[2] = s.head, values[3] = s.shading;
          }
          for (int c = 0; c < 4; ++c) {
            int channel = layout == kernels::SparseLayout::plain ? 4 * m + c : 11 * c + m;
            std::size_t at = std::size_t(channel) * 4096 + y * 64 + x;
            motions.ptr<float>()[at] = float(values[c]);
            features.ptr<float>()[at] =
                c < 3 ? referenceSample(image.ptr<float>() + std::size_t(c) * iw * ih, iw, ih,
                                        float(values[0]), float(values[1]))
                      : 0.0f;
          }
        }
    }
  }
};

TEST(SparseMotionKernels, MatchTheReferenceInEveryLayout) {
  std::mt19937 random(11);
  cv::Mat image = randomTensor({1, 3, 64, 64}, random, 0, 1);
  // A face's points, driven with random offsets and local motions.
  const float face[10][2] = {{-0.2f, -0.1f}, {0.2f, -0.1f},  {-0.2f, -0.25f}, {0.2f, -0.25f},
                             {0, 0.1f},      {-0.14f, 0.3f}, {0.14f, 0.3f},   {0, 0.26f},
                             {0, 0.36f},     {0, 0.6f}};
  cv::Mat ks = tensor({1, 12, 2, 1}), kd = randomTensor({1, 12, 2, 1}, random, -0.04f, 0.04f);
  for (int k = 0; k < 10; ++k)
    for (int a = 0; a < 2; ++a) {
      ks.ptr<float>()[2 * k + a] = face[k][a];
      kd.ptr<float>()[2 * k + a] += face[k][a];
    }
  cv::Mat j = randomTensor({1, 12, 2, 2}, random, -1.2f, 1.2f);
  for (auto layout : {kernels::SparseLayout::plain, kernels::SparseLayout::transposed,
                      kernels::SparseLayout::obfuscated}) {
    cv::Mat features = tensor({1, 44, 64, 64}, -9), motions = tensor({1, 44, 64, 64}, -9);
    cv::Mat expectedFeatures = tensor({1, 44, 64, 64}), expectedMotions = tensor({1, 44, 64, 64});
    kernels::createSparseMotions(layout, image, ks, kd, j, features, motions,
                                 grid(kTransposedSparseMotionGrid));
    SparseReference::compute(layout, image, ks.ptr<float>(), kd.ptr<float>(), j.ptr<float>(),
                             expectedFeatures, expectedMotions);
    for (std::size_t i = 0; i < motions.total(); ++i) {
      ASSERT_NEAR(motions.ptr<float>()[i], expectedMotions.ptr<float>()[i], 1e-5)
          << int(layout) << " motion " << i;
      ASSERT_NEAR(features.ptr<float>()[i], expectedFeatures.ptr<float>()[i], 1e-4)
          << int(layout) << " feature " << i;
    }
  }
}

TEST(CustomLayers, ALayerThatCannotRunFails) {
  registerCustomLayers();
  cv::dnn::LayerParams params;
  auto gridSample = cv::dnn::LayerFactory::createLayerInstance("GridSample", params);
  std::vector<cv::Mat> inputs = {tensor({1, 3, 8, 8}), tensor({1, 2, 4, 4})},
                       outputs = {tensor({1, 3, 8, 8})}, internals;
  EXPECT_THROW(gridSample->forward(inputs, outputs, internals), cv::Exception)
      << "a grid of the wrong size";
  std::vector<cv::Mat> one = {tensor({1, 3, 8, 8})};
  EXPECT_THROW(gridSample->forward(one, outputs, internals), cv::Exception) << "a missing input";
  auto sparse =
      cv::dnn::LayerFactory::createLayerInstance("CanonicalRepresentationExtractor", params);
  std::vector<cv::Mat> few = {tensor({1, 3, 64, 64}), tensor({1, 12, 2, 1})},
                       two = {tensor({1, 44, 64, 64}), tensor({1, 44, 64, 64})};
  EXPECT_THROW(sparse->forward(few, two, internals), cv::Exception);
  std::vector<cv::Mat> shortKp = {tensor({1, 3, 64, 64}), tensor({1, 4, 2, 1}),
                                  tensor({1, 12, 2, 1}), tensor({1, 12, 2, 2})};
  EXPECT_THROW(sparse->forward(shortKp, two, internals), cv::Exception);
}

TEST(FacePose, AffineFitRecoversAKnownTransform) {
  vision::Landmarks68 mean{}, moved{};
  std::mt19937 random(5);
  std::uniform_real_distribution<double> uniform(0.1, 0.9);
  for (auto& p : mean) p = {uniform(random), uniform(random)};
  // Landmarks = a rotation and scale of the mean shape placed in a 256-pixel image.
  const double angle = 0.3, scale = 100;
  for (int i = 0; i < 68; ++i)
    moved[i] = {128 + scale * (std::cos(angle) * mean[i].x - std::sin(angle) * mean[i].y),
                64 + scale * (std::sin(angle) * mean[i].x + std::cos(angle) * mean[i].y)};
  auto pose = poseFromLandmarks(moved, mean, 256, 256);
  const double s = scale * 2 / 256;  // pixels to model coordinates
  for (int k = 0; k < 10; ++k) {
    EXPECT_NEAR(pose.jacobians[k][0], s * std::cos(angle), 1e-4) << k;
    EXPECT_NEAR(pose.jacobians[k][1], -s * std::sin(angle), 1e-4) << k;
    EXPECT_NEAR(pose.jacobians[k][2], s * std::sin(angle), 1e-4) << k;
    EXPECT_NEAR(pose.jacobians[k][3], s * std::cos(angle), 1e-4) << k;
  }
  EXPECT_NEAR(pose.points[9][0], (2 * moved[8].x + 1) / 256 - 1, 1e-5);  // the chin is landmark 8
  EXPECT_NEAR(pose.points[9][1], (2 * moved[8].y + 1) / 256 - 1, 1e-5);
}

// A shut lid takes its skin from under the eye as far as that skin stays alike. Behind glasses
// it does not: a thin line of the lens's lit edge or the frame's rim a little under the eye (taken
// up with the lid, it showed as a pale ring) leaves the skin before it; a lens whose lower part is
// lit beyond a shadow under the eye, down to its rim, gives the lid that lit skin, as the cheek
// below is lit. Skin alone, a rim past the lid's reach and a cheek that lightens gently are left
// to the lid as ever.
TEST(LidSkin, IsTheSkinUnderTheEyeUpToALensesEdgeOrRim) {
  // Two eyes 60 pixels apart, 24 wide and 8 open.
  vision::Landmarks68 p{};
  const double eyeY = 100, eyeX[2] = {98, 158};
  for (int eye = 0; eye < 2; ++eye) {
    const int o = eye == 0 ? 36 : 42;
    const double x = eyeX[eye];
    p[o] = {x - 12, eyeY}, p[o + 3] = {x + 12, eyeY};
    p[o + 1] = {x - 4, eyeY - 4}, p[o + 2] = {x + 4, eyeY - 4};
    p[o + 4] = {x + 4, eyeY + 4}, p[o + 5] = {x - 4, eyeY + 4};
  }
  const double opening = 8 + 0.01 * 60;  // as the lid measures it
  struct Band {
    float from, to;  // in openings under the eyes' middle
    int brightness;
  };
  const struct {
    const char* what;
    std::vector<Band> bands;  // over skin of 120
    bool gentleCheek;         // the cheek lightens by 40 percent from 1.1 openings down
    LidSkin skin;             // {0, 0}: as ever
  } cases[] = {
      {"skin alone", {}, false, {0, 0}},
      {"a lens's lit edge", {{1.6f, 1.95f, 230}}, false, {0.8f, 1.5f}},
      {"a dark frame", {{1.4f, 1.75f, 40}}, false, {0.8f, 1.3f}},
      {"a rim past the lid's reach", {{2.6f, 2.95f, 230}}, false, {0, 0}},
      {"a cheek lightening gently", {}, true, {0, 0}},
      {"a lit lens under a shadow, to its rim",
       {{0, 1.4f, 60}, {1.4f, 2.0f, 150}, {2.0f, 2.3f, 100}, {2.3f, 4, 150}},
       false,
       {1.6f, 1.9f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Mat gray(256, 256, CV_8U, cv::Scalar(120));
    for (int y = 0; y < 256; ++y) {
      const double below = (y - eyeY) / opening;
      if (c.gentleCheek && below > 1.1)
        gray.row(y).setTo(std::min(168.0, 120 * (1 + 0.4 * (below - 1.1) / 1.2)));
      for (const Band& band : c.bands)
        if (below >= band.from && below < band.to) gray.row(y).setTo(band.brightness);
    }
    const auto skin = lidSkin(gray, p);
    for (int eye = 0; eye < 2; ++eye) {
      EXPECT_NEAR(skin[eye].from, c.skin.from, 0.15) << eye;
      EXPECT_NEAR(skin[eye].to, c.skin.to, 0.15) << eye;
    }
  }
}

}  // namespace
}  // namespace face
