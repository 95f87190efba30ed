// Loading and running compiled model folders: features in and out, custom layers, errors.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/ml/CustomLayer.h"
#include "platform/ml/Model.h"
#include "platform/ml/ModelFolder.h"
#include "tools/modelset/Graph.h"

namespace ml {
namespace {

namespace fs = std::filesystem;
using modelset::Graph;

// Test layers: one that fills its output with NaN, one that refuses to run.
class NaNLayer : public cv::dnn::Layer {
 public:
  explicit NaNLayer(const cv::dnn::LayerParams& params) : Layer(params) {}
  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) {
    return cv::makePtr<NaNLayer>(params);
  }
  bool getMemoryShapes(const std::vector<std::vector<int>>& inputs, const int,
                       std::vector<std::vector<int>>& outputs,
                       std::vector<std::vector<int>>&) const override {
    outputs = inputs;
    return false;
  }
  void forward(cv::InputArrayOfArrays, cv::OutputArrayOfArrays outputsArray,
               cv::OutputArrayOfArrays) override {
    std::vector<cv::Mat> outputs;
    outputsArray.getMatVector(outputs);
    outputs[0].setTo(NAN);
  }
};

class BrokenLayer : public NaNLayer {
 public:
  using NaNLayer::NaNLayer;
  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) {
    return cv::makePtr<BrokenLayer>(params);
  }
  void forward(cv::InputArrayOfArrays, cv::OutputArrayOfArrays, cv::OutputArrayOfArrays) override {
    CV_Error(cv::Error::StsError, "BrokenLayer cannot run");
  }
};

// sum = a * k + b and difference = a - b, k the layer's constant; the outputs in that order.
class WeightedSumLayer : public NaNLayer {
 public:
  using NaNLayer::NaNLayer;
  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) {
    return cv::makePtr<WeightedSumLayer>(params);
  }
  bool getMemoryShapes(const std::vector<std::vector<int>>& inputs, const int,
                       std::vector<std::vector<int>>& outputs,
                       std::vector<std::vector<int>>&) const override {
    outputs = {inputs[0], inputs[0]};
    return false;
  }
  void forward(cv::InputArrayOfArrays inputsArray, cv::OutputArrayOfArrays outputsArray,
               cv::OutputArrayOfArrays) override {
    std::vector<cv::Mat> inputs, outputs;
    inputsArray.getMatVector(inputs);
    outputsArray.getMatVector(outputs);
    const float k = blobs.at(0).at<float>(0);
    for (std::size_t i = 0; i < inputs[0].total(); ++i) {
      const float a = inputs[0].ptr<float>()[i], b = inputs[1].ptr<float>()[i];
      outputs[0].ptr<float>()[i] = a * k + b;
      outputs[1].ptr<float>()[i] = a - b;
    }
  }
};

FeatureDescription arrayFeature(const std::string& name, std::vector<std::int64_t> shape,
                                bool optional = false) {
  FeatureDescription d;
  d.name = name;
  d.shape = std::move(shape);
  d.isOptional = optional;
  return d;
}

FeatureDescription imageFeature(const std::string& name, int size, ImagePixelFormat format) {
  FeatureDescription d;
  d.name = name;
  d.type = FeatureType::image;
  d.shape = {1, format == ImagePixelFormat::grayscale ? 1 : 3, size, size};
  d.imageConstraint = ImageConstraint{size, size, format};
  return d;
}

class Models : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    registerCustomLayer("TestNaN", NaNLayer::create);
    registerCustomLayer("TestWeightedSum", WeightedSumLayer::create);
    registerCustomLayer("TestBroken", BrokenLayer::create);
  }
  void SetUp() override {
    folder = fs::temp_directory_path() / ("vivicanto-model-test-" + std::to_string(::getpid()));
    fs::remove_all(folder);
  }
  void TearDown() override { fs::remove_all(folder); }

  // Writes a folder from a graph, its description and the weights of `file`.
  void write(Graph& graph, ModelDescription description, modelset::WeightsFile& file,
             const std::vector<FeatureDescription>& outputs) {
    description.outputs = outputs;
    for (const auto& o : outputs) graph.output(o.name, o.shape);
    auto parts =
        makeModelParts(description, graph.bytes(), graph.weightNames(), graph.customLayers());
    fs::create_directories(folder / "model");
    fs::create_directories(folder / "neural_network_optionals");
    std::ofstream(folder / kDescriptionPart) << parts.description;
    std::ofstream(folder / kNetPart, std::ios::binary) << parts.net;
    std::ofstream(folder / kShapePart) << parts.shape;
    std::ofstream(folder / kWeightsIndexPart) << parts.weightsIndex;
    std::ofstream(folder / kOptionalsPart) << parts.optionals;
    ASSERT_TRUE(writeWeightsContainer((folder / kWeightsFile).string(), file.tensors));
  }

  // y = x * w over [1, 2, 2, 2], w from the weights file.
  void writeScaler() {
    Graph g("scaler");
    modelset::WeightsFile file{"w", {}};
    g.input("x", {1, 2, 2, 2});
    g.op("Mul", {"x", g.weight(file, "w", {1, 2, 1, 1}, {2, -1})}, {}, "y");
    ModelDescription d;
    d.inputs = {arrayFeature("x", {1, 2, 2, 2})};
    write(g, d, file, {arrayFeature("y", {1, 2, 2, 2})});
  }

  fs::path folder;
};

TEST_F(Models, RunsAGraphWithItsWeights) {
  writeScaler();
  auto model = Model::load(folder.string(), {ComputeUnits::cpuAndGPU});
  ASSERT_TRUE(model.ok()) << model.error().message;
  EXPECT_EQ((*model)->configuration().computeUnits, ComputeUnits::cpuAndGPU);
  auto x =
      *MultiArray::create({1, 2, 2, 2}, MultiArrayDataType::float64);  // converted on the way in
  for (int i = 0; i < 8; ++i) x->setValueAt(i, i + 1);
  auto result =
      (*model)->prediction(DictionaryFeatureProvider({{"x", FeatureValue::multiArray(x)}}));
  ASSERT_TRUE(result.ok()) << result.error().message;
  auto y = (*result)->featureValue("y")->multiArrayValue();
  EXPECT_EQ(y->dataType(), MultiArrayDataType::float32);
  EXPECT_EQ(std::vector<float>(y->floats(), y->floats() + 8),
            (std::vector<float>{2, 4, 6, 8, -5, -6, -7, -8}));
}

// Inputs are lent to the network and outputs handed over without copies of our own: a result
// kept from one prediction must not change with the next, nor with its input changed after it.
TEST_F(Models, EachPredictionKeepsItsOwnValues) {
  writeScaler();
  auto model = Model::load(folder.string(), {});
  ASSERT_TRUE(model.ok()) << model.error().message;
  auto run = [&](const MultiArrayRef& x) {
    auto result =
        (*model)->prediction(DictionaryFeatureProvider({{"x", FeatureValue::multiArray(x)}}));
    EXPECT_TRUE(result.ok());
    return result.ok() ? (*result)->featureValue("y")->multiArrayValue() : nullptr;
  };
  auto x = *MultiArray::create({1, 2, 2, 2}, MultiArrayDataType::float32);
  for (int i = 0; i < 8; ++i) x->setValueAt(i, i + 1);
  auto first = run(x);
  for (int i = 0; i < 8; ++i) x->setValueAt(i, 100);
  auto second = run(x);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(std::vector<float>(first->floats(), first->floats() + 8),
            (std::vector<float>{2, 4, 6, 8, -5, -6, -7, -8}));
  EXPECT_EQ(std::vector<float>(second->floats(), second->floats() + 8),
            (std::vector<float>{200, 200, 200, 200, -100, -100, -100, -100}));
}

// A graph of one custom layer runs that layer itself: its inputs, constants and outputs in
// the graph's order, whatever the description's; each result its own.
TEST_F(Models, AGraphOfOneLayerGivesItsInputsAndOutputsByName) {
  Graph g("one layer");
  modelset::WeightsFile file{"w", {}};
  g.input("b", {1, 1, 2, 2});
  g.input("a", {1, 1, 2, 2});
  g.useCustomLayer("TestWeightedSum");
  g.node("TestWeightedSum", {"a", g.scalar(10), "b"}, {}, 2, {"sum", "difference"});
  ModelDescription d;
  d.inputs = {arrayFeature("b", {1, 1, 2, 2}), arrayFeature("a", {1, 1, 2, 2})};
  write(g, d, file, {arrayFeature("difference", {1, 1, 2, 2}), arrayFeature("sum", {1, 1, 2, 2})});
  auto model = Model::load(folder.string(), {});
  ASSERT_TRUE(model.ok()) << model.error().message;
  auto a = *MultiArray::create({1, 1, 2, 2}, MultiArrayDataType::float32);
  auto b = *MultiArray::create({1, 1, 2, 2}, MultiArrayDataType::float64);  // converted
  for (int i = 0; i < 4; ++i) a->setValueAt(i, i + 1), b->setValueAt(i, 0.5 * i);
  auto run = [&] {
    return (*model)->prediction(DictionaryFeatureProvider(
        {{"a", FeatureValue::multiArray(a)}, {"b", FeatureValue::multiArray(b)}}));
  };
  auto values = [](const FeatureProviderRef& result, const char* name) {
    auto array = result->featureValue(name)->multiArrayValue();
    return std::vector<float>(array->floats(), array->floats() + 4);
  };
  auto first = run();
  ASSERT_TRUE(first.ok()) << first.error().message;
  a->setValueAt(0, 100);
  auto second = run();
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ(values(*first, "sum"), (std::vector<float>{10, 20.5f, 31, 41.5f}));
  EXPECT_EQ(values(*first, "difference"), (std::vector<float>{1, 1.5f, 2, 2.5f}));
  EXPECT_EQ(values(*second, "sum"), (std::vector<float>{1000, 20.5f, 31, 41.5f}));
}

// A layer run on its own takes again the memory of its last results once they are let go, and
// never that of results still held: each result keeps its values.
TEST_F(Models, ALayersResultsLetGoLendTheirMemoryToTheNextRunAndHeldOnesKeepTheirs) {
  Graph g("one layer");
  modelset::WeightsFile file{"w", {}};
  g.input("a", {1, 1, 2, 2});
  g.input("b", {1, 1, 2, 2});
  g.useCustomLayer("TestWeightedSum");
  g.node("TestWeightedSum", {"a", g.scalar(2), "b"}, {}, 2, {"sum", "difference"});
  ModelDescription d;
  d.inputs = {arrayFeature("a", {1, 1, 2, 2}), arrayFeature("b", {1, 1, 2, 2})};
  write(g, d, file, {arrayFeature("sum", {1, 1, 2, 2}), arrayFeature("difference", {1, 1, 2, 2})});
  auto model = Model::load(folder.string(), {});
  ASSERT_TRUE(model.ok()) << model.error().message;
  auto a = *MultiArray::create({1, 1, 2, 2}, MultiArrayDataType::float32);
  auto b = *MultiArray::create({1, 1, 2, 2}, MultiArrayDataType::float32);
  auto sumOf = [&](float first) {
    for (int i = 0; i < 4; ++i) a->setValueAt(i, first + float(i)), b->setValueAt(i, 1);
    auto result = (*model)->prediction(DictionaryFeatureProvider(
        {{"a", FeatureValue::multiArray(a)}, {"b", FeatureValue::multiArray(b)}}));
    EXPECT_TRUE(result.ok());
    return result.ok() ? (*result)->featureValue("sum")->multiArrayValue() : nullptr;
  };
  auto values = [](const MultiArrayRef& array) {
    return std::vector<float>(array->floats(), array->floats() + 4);
  };
  const float* memory = nullptr;
  {
    auto first = sumOf(1);
    ASSERT_TRUE(first);
    memory = first->floats();
  }
  auto second = sumOf(10);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->floats(), memory) << "the let-go result's memory is taken again";
  auto third = sumOf(100);
  ASSERT_TRUE(third);
  EXPECT_NE(third->floats(), second->floats());
  EXPECT_EQ(values(second), (std::vector<float>{21, 23, 25, 27}));
  EXPECT_EQ(values(third), (std::vector<float>{201, 203, 205, 207}));
}

TEST_F(Models, BadInputsAreErrors) {
  writeScaler();
  auto model = *Model::load(folder.string(), {});
  EXPECT_FALSE(model->prediction(DictionaryFeatureProvider()).ok()) << "a missing input";
  auto wrong = *MultiArray::create({1, 2, 2}, MultiArrayDataType::float32);
  EXPECT_FALSE(
      model->prediction(DictionaryFeatureProvider({{"x", FeatureValue::multiArray(wrong)}})).ok());
  auto image = graphics::PixelBuffer::create(2, 2, graphics::kPixelFormat32BGRA);
  EXPECT_FALSE(
      model->prediction(DictionaryFeatureProvider({{"x", FeatureValue::image(image)}})).ok());
}

TEST_F(Models, BadFoldersAreLoadErrors) {
  EXPECT_FALSE(Model::load(folder.string(), {}).ok()) << "no folder";
  writeScaler();
  fs::remove(folder / kWeightsFile);
  EXPECT_FALSE(Model::load(folder.string(), {}).ok()) << "no weights";
  writeScaler();
  std::ofstream(folder / kNetPart, std::ios::trunc) << "not a graph";
  EXPECT_FALSE(Model::load(folder.string(), {}).ok()) << "a damaged graph";
  writeScaler();
  std::ofstream(folder / kDescriptionPart, std::ios::trunc) << "{\"format\": 1}";
  EXPECT_FALSE(Model::load(folder.string(), {}).ok()) << "a damaged description";
  writeScaler();
  writeWeightsContainer((folder / kWeightsFile).string(), {});
  EXPECT_FALSE(Model::load(folder.string(), {}).ok()) << "weights without the tensor";
  // A side that is not a whole number in range is refused, never converted.
  for (const char* sides : {"[1, 2, 2.5, 2]", "[1, 2, 3.3e40, 2]", "[1, -2, 2, 2]",
                            "[1, 2, 18446744073709551615, 2]", "[]", "\"1222\""}) {
    writeScaler();
    std::ofstream(folder / kShapePart, std::ios::trunc)
        << "{\"features\": {\"x\": " << sides << ", \"y\": [1, 2, 2, 2]}}";
    auto loaded = Model::load(folder.string(), {});
    ASSERT_FALSE(loaded.ok()) << sides;
    EXPECT_NE(loaded.error().message.find("shape"), std::string::npos) << sides;
  }
}

TEST_F(Models, ImagesConvertInEveryPixelFormat) {
  Graph g("images");
  modelset::WeightsFile file{"w", {}};
  g.input("picture", {1, 3, 2, 2});
  g.op("Mul", {"picture", g.scalar(1.0f)}, {}, "planes");
  g.op("Mul", {"picture", g.scalar(1.0f)}, {}, "copy");
  ModelDescription d;
  d.inputs = {imageFeature("picture", 2, ImagePixelFormat::rgb)};
  write(g, d, file,
        {arrayFeature("planes", {1, 3, 2, 2}), imageFeature("copy", 2, ImagePixelFormat::rgb)});
  auto model = *Model::load(folder.string(), {});
  struct Case {
    graphics::FourCC format;
    std::array<std::uint8_t, 4> pixel;  // the bytes of the pixel (R 255, G 102, B 51, A 255)
  } cases[] = {
      {graphics::kPixelFormat32ARGB, {255, 255, 102, 51}},
      {graphics::kPixelFormat32BGRA, {51, 102, 255, 255}},
      {graphics::kPixelFormat32RGBA, {255, 102, 51, 255}},
      {graphics::kPixelFormat32ABGR, {255, 51, 102, 255}},
  };
  for (const auto& c : cases) {
    auto buffer = graphics::PixelBuffer::create(2, 2, c.format);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) std::copy(c.pixel.begin(), c.pixel.end(), buffer->row(y) + 4 * x);
    auto result =
        model->prediction(DictionaryFeatureProvider({{"picture", FeatureValue::image(buffer)}}));
    ASSERT_TRUE(result.ok()) << result.error().message;
    auto planes = (*result)->featureValue("planes")->multiArrayValue();
    EXPECT_NEAR(planes->floats()[0], 1.0, 1e-6) << c.format;
    EXPECT_NEAR(planes->floats()[4], 0.4, 1e-6) << c.format;
    EXPECT_NEAR(planes->floats()[8], 0.2, 1e-6) << c.format;
    auto copy = (*result)->featureValue("copy")->imageBufferValue();
    ASSERT_EQ(copy->pixelFormat(), graphics::kPixelFormat32BGRA);
    EXPECT_EQ(std::vector<int>(copy->row(1) + 4, copy->row(1) + 8),
              (std::vector<int>{51, 102, 255, 255}))
        << c.format;
  }
  auto small = graphics::PixelBuffer::create(1, 2, graphics::kPixelFormat32BGRA);
  EXPECT_FALSE(
      model->prediction(DictionaryFeatureProvider({{"picture", FeatureValue::image(small)}})).ok());
}

TEST_F(Models, NaNOutputsBecomeBlackPixelsAndOptionalOutputsGoAbsent) {
  Graph g("nan");
  modelset::WeightsFile file{"w", {}};
  g.input("x", {1, 1, 2, 2});
  g.useCustomLayer("TestNaN");
  auto nan = g.op("TestNaN", {"x"});
  g.op("Mul", {nan, g.scalar(1.0f)}, {}, "mask");
  g.op("Mul", {nan, g.scalar(1.0f)}, {}, "maybe");
  g.op("Mul", {nan, g.scalar(1.0f)}, {}, "always");
  ModelDescription d;
  d.inputs = {arrayFeature("x", {1, 1, 2, 2})};
  write(g, d, file,
        {imageFeature("mask", 2, ImagePixelFormat::grayscale),
         arrayFeature("maybe", {1, 1, 2, 2}, true), arrayFeature("always", {1, 1, 2, 2})});
  auto model = Model::load(folder.string(), {});
  ASSERT_TRUE(model.ok()) << model.error().message;
  auto x = *MultiArray::create({1, 1, 2, 2}, MultiArrayDataType::float32);
  auto result =
      (*model)->prediction(DictionaryFeatureProvider({{"x", FeatureValue::multiArray(x)}}));
  ASSERT_TRUE(result.ok()) << result.error().message;
  auto mask = (*result)->featureValue("mask")->imageBufferValue();
  EXPECT_EQ(mask->pixelFormat(), graphics::kPixelFormatOneComponent8);
  EXPECT_EQ(mask->row(1)[1], 0);
  EXPECT_FALSE((*result)->featureValue("maybe").has_value());
  EXPECT_TRUE((*result)->featureValue("always").has_value());
}

TEST_F(Models, ALayerThatCannotRunFailsThePrediction) {
  Graph g("broken");
  modelset::WeightsFile file{"w", {}};
  g.input("x", {1, 1, 2, 2});
  g.useCustomLayer("TestBroken");
  g.op("TestBroken", {"x"}, {}, "y");
  ModelDescription d;
  d.inputs = {arrayFeature("x", {1, 1, 2, 2})};
  write(g, d, file, {arrayFeature("y", {1, 1, 2, 2})});
  auto model = Model::load(folder.string(), {});
  ASSERT_TRUE(model.ok()) << model.error().message;
  auto x = *MultiArray::create({1, 1, 2, 2}, MultiArrayDataType::float32);
  auto result =
      (*model)->prediction(DictionaryFeatureProvider({{"x", FeatureValue::multiArray(x)}}));
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().message.find("BrokenLayer cannot run"), std::string::npos)
      << result.error().message;
}

TEST_F(Models, AnUnregisteredCustomLayerIsALoadError) {
  Graph g("unknown");
  modelset::WeightsFile file{"w", {}};
  g.input("x", {1, 1, 2, 2});
  g.useCustomLayer("NoSuchLayer");
  g.op("NoSuchLayer", {"x"}, {}, "y");
  ModelDescription d;
  d.inputs = {arrayFeature("x", {1, 1, 2, 2})};
  write(g, d, file, {arrayFeature("y", {1, 1, 2, 2})});
  auto model = Model::load(folder.string(), {});
  ASSERT_FALSE(model.ok());
  EXPECT_NE(model.error().message.find("NoSuchLayer"), std::string::npos);
}

}  // namespace
}  // namespace ml
