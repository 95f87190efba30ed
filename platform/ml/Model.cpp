#include "platform/ml/Model.h"

#include <onnx/onnx_pb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/dnn.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "platform/ml/CustomLayer.h"
#include "platform/ml/ImageRows.h"
#include "platform/ml/ModelFolder.h"
#include "platform/ml/SmallGraph.h"

namespace ml {

namespace {
// A graph of one custom layer fed by the graph's inputs runs that layer directly: its inputs are
// lent to it and its outputs are handed over as it wrote them, where the network would copy
// every input in twice and every output out once more.
struct DirectLayer {
  cv::Ptr<cv::dnn::Layer> layer;
  std::vector<int> inputs;   // for each input of the layer, the description input it takes
  std::vector<int> outputs;  // for each description output, the layer output it is
  // The last run's outputs and scratch arrays, whose memory the next run takes again where
  // nothing else holds it any more (see memoryFor).
  std::vector<cv::Mat> lastOutputs, lastInternals;
};
}  // namespace

struct Model::Network {
  cv::dnn::Net net;
  std::vector<std::string> outputNames;
  std::optional<DirectLayer> direct;
  std::optional<SmallGraph> small;  // for a graph of a few element-wise operators
};

Model::~Model() = default;

namespace {

Result<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{"cannot read " + path.string()};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Image input: a pixel buffer of the constraint's size into planes of floats in [0, 1].
Result<cv::Mat> imageBlob(const FeatureDescription& feature,
                          const graphics::PixelBufferRef& buffer) {
  const auto& constraint = *feature.imageConstraint;
  if (buffer->width() != constraint.pixelsWide || buffer->height() != constraint.pixelsHigh)
    return Error{"image feature " + feature.name + " needs " +
                 std::to_string(constraint.pixelsWide) + " x " +
                 std::to_string(constraint.pixelsHigh) + " pixels, got " +
                 std::to_string(buffer->width()) + " x " + std::to_string(buffer->height())};
  // Byte offsets of red, green and blue in a pixel of each format.
  int red, green, blue, step = 4;
  switch (buffer->pixelFormat()) {
    case graphics::kPixelFormat32ARGB:
      red = 1, green = 2, blue = 3;
      break;
    case graphics::kPixelFormat32BGRA:
      red = 2, green = 1, blue = 0;
      break;
    case graphics::kPixelFormat32RGBA:
      red = 0, green = 1, blue = 2;
      break;
    case graphics::kPixelFormat32ABGR:
      red = 3, green = 2, blue = 1;
      break;
    case graphics::kPixelFormatOneComponent8:
      red = green = blue = 0, step = 1;
      break;
    default:
      return Error{"image feature " + feature.name + " got an unsupported pixel format"};
  }
  const int w = constraint.pixelsWide, h = constraint.pixelsHigh;
  const bool gray = constraint.pixelFormat == ImagePixelFormat::grayscale;
  int sizes[4] = {1, gray ? 1 : 3, h, w};
  cv::Mat blob(4, sizes, CV_32F);
  float* planes = blob.ptr<float>();
  const std::size_t plane = std::size_t(w) * h;
  int first = red, last = blue;
  if (constraint.pixelFormat == ImagePixelFormat::bgr) std::swap(first, last);
  const float scale = 1.0f / 255.0f;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = buffer->row(y);
    float* p0 = planes + std::size_t(y) * w;
    for (int x = 0; x < w; ++x, row += step) {
      if (gray) {
        p0[x] = (0.299f * row[red] + 0.587f * row[green] + 0.114f * row[blue]) * scale;
      } else {
        p0[x] = row[first] * scale;
        p0[x + plane] = row[green] * scale;
        p0[x + 2 * plane] = row[last] * scale;
      }
    }
  }
  return blob;
}

// Image output: planes of floats in [0, 1] into a 32-bit BGRA buffer, or one component for one
// plane. Values outside are clamped, NaN becomes 0.
graphics::PixelBufferRef imageFromBlob(const FeatureDescription& feature, const float* planes) {
  const auto& constraint = *feature.imageConstraint;
  const int w = constraint.pixelsWide, h = constraint.pixelsHigh;
  const bool gray = constraint.pixelFormat == ImagePixelFormat::grayscale;
  auto buffer = graphics::PixelBuffer::create(
      w, h, gray ? graphics::kPixelFormatOneComponent8 : graphics::kPixelFormat32BGRA);
  if (!buffer) return nullptr;
  const std::size_t plane = std::size_t(w) * h;
  const float* r = planes;
  const float* g = planes + plane;
  const float* b = planes + 2 * plane;
  if (constraint.pixelFormat == ImagePixelFormat::bgr) std::swap(r, b);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = buffer->row(y);
    const std::size_t base = std::size_t(y) * w;
    if (gray) {
      for (int x = 0; x < w; ++x) row[x] = toByte(planes[base + x]);
      continue;
    }
    bgraRow(r + base, g + base, b + base, row, w);
  }
  return buffer;
}

std::int64_t product(const std::vector<std::int64_t>& shape) {
  std::int64_t count = 1;
  for (auto size : shape) count *= size;
  return count;
}

// The layer of a graph that is one custom layer over the graph's inputs (constants aside),
// with every described output among its outputs; nothing for any other graph.
std::optional<DirectLayer> directLayer(const std::string& graph,
                                       const ModelDescription& description, cv::dnn::Net& net) {
  onnx::ModelProto proto;
  if (!proto.ParseFromString(graph) || proto.graph().node_size() != 1) return std::nullopt;
  const auto& node = proto.graph().node(0);
  if (!isCustomLayerRegistered(node.op_type())) return std::nullopt;
  std::set<std::string> constants;
  for (const auto& initializer : proto.graph().initializer()) constants.insert(initializer.name());
  DirectLayer direct;
  for (const auto& name : node.input()) {
    if (constants.count(name)) continue;  // the layer holds it among its blobs
    auto found = std::find_if(description.inputs.begin(), description.inputs.end(),
                              [&](const FeatureDescription& f) { return f.name == name; });
    if (found == description.inputs.end()) return std::nullopt;
    direct.inputs.push_back(int(found - description.inputs.begin()));
  }
  for (const auto& output : description.outputs) {
    auto found = std::find(node.output().begin(), node.output().end(), output.name);
    if (found == node.output().end()) return std::nullopt;
    direct.outputs.push_back(int(found - node.output().begin()));
  }
  // The network holds the layer and, for the graph's output names, layers that only pass it on.
  for (const auto& name : net.getLayerNames()) {
    auto layer = net.getLayer(name);
    if (!layer) return std::nullopt;
    if (layer->type == node.op_type() && !direct.layer)
      direct.layer = layer;
    else if (layer->type != "Identity")
      return std::nullopt;
  }
  if (!direct.layer) return std::nullopt;
  return direct;
}

std::vector<int> shapeOf(const cv::Mat& m) {
  return std::vector<int>(m.size.p, m.size.p + m.dims);
}

// Runs the one layer on the blobs of the description's inputs; the described outputs in order.
// An array of `shape` for a run's output or scratch: the memory of `last` when nothing but
// `last` holds it any more and it has that shape, else new memory, which `last` then keeps. A
// frame's arrays (some hundreds of kB each, several a frame) would otherwise be fresh pages at
// every run, each page faulted in and cleared by the system on the generating thread. The layer
// writes every element of its outputs, so the arrays are the same either way.
cv::Mat memoryFor(cv::Mat& last, const std::vector<int>& shape) {
  const bool free = last.u && CV_XADD(&last.u->refcount, 0) == 1;
  if (!free || last.type() != CV_32F || last.dims != int(shape.size()) ||
      !std::equal(shape.begin(), shape.end(), last.size.p))
    last = cv::Mat(int(shape.size()), shape.data(), CV_32F);
  return last;
}

std::vector<cv::Mat> runDirect(DirectLayer& direct, const std::vector<cv::Mat>& blobs) {
  std::vector<cv::Mat> inputs;
  std::vector<std::vector<int>> inputShapes, outputShapes, internalShapes;
  for (int index : direct.inputs) {
    inputs.push_back(blobs[std::size_t(index)]);
    inputShapes.push_back(shapeOf(inputs.back()));
  }
  const int required = 1 + *std::max_element(direct.outputs.begin(), direct.outputs.end());
  direct.layer->getMemoryShapes(inputShapes, required, outputShapes, internalShapes);
  if (int(outputShapes.size()) < required)
    CV_Error(cv::Error::StsBadArg, "the layer gives too few outputs");
  std::vector<cv::Mat> outputs, internals;
  direct.lastOutputs.resize(outputShapes.size());
  direct.lastInternals.resize(internalShapes.size());
  for (std::size_t i = 0; i < outputShapes.size(); ++i)
    outputs.push_back(memoryFor(direct.lastOutputs[i], outputShapes[i]));
  for (std::size_t i = 0; i < internalShapes.size(); ++i)
    internals.push_back(memoryFor(direct.lastInternals[i], internalShapes[i]));
  direct.layer->finalize(cv::InputArrayOfArrays(inputs), cv::OutputArrayOfArrays(outputs));
  direct.layer->forward(inputs, outputs, internals);
  std::vector<cv::Mat> described;
  for (int index : direct.outputs) described.push_back(outputs[std::size_t(index)]);
  return described;
}

}  // namespace

Result<ModelRef> Model::load(const std::string& folderPath,
                             const ModelConfiguration& configuration) {
  namespace fs = std::filesystem;
  const fs::path folder(folderPath);
  auto descriptionText = readFile(folder / kDescriptionPart);
  if (!descriptionText) return descriptionText.error();
  auto shapeText = readFile(folder / kShapePart);
  if (!shapeText) return shapeText.error();
  auto netBytes = readFile(folder / kNetPart);
  if (!netBytes) return netBytes.error();
  auto indexText = readFile(folder / kWeightsIndexPart);
  if (!indexText) return indexText.error();
  auto optionalsText = readFile(folder / kOptionalsPart);
  if (!optionalsText) return optionalsText.error();
  const fs::path weightsPath = folder / kWeightsFile;
  if (!fs::is_regular_file(weightsPath)) return Error{"the model folder has no weights file"};

  auto description = parseModelDescription(*descriptionText, *shapeText);
  if (!description) return description.error();

  std::vector<std::string> weightNames, customLayers;
  try {
    weightNames = parseModelFileJson(*indexText).at("weights").get<std::vector<std::string>>();
    customLayers =
        parseModelFileJson(*optionalsText).at("customLayers").get<std::vector<std::string>>();
  } catch (const std::exception& error) {
    return Error{std::string("the model folder cannot be read: ") + error.what()};
  }
  for (const auto& layer : customLayers)
    if (!isCustomLayerRegistered(layer))
      return Error{"the model needs the custom layer " + layer + ", which is not registered"};

  onnx::ModelProto proto;
  if (!proto.ParseFromString(*netBytes)) return Error{"the model graph is not a valid ONNX graph"};
  if (!weightNames.empty()) {
    auto tensors = readWeightsContainer(weightsPath.string(), weightNames);
    if (!tensors) return tensors.error();
    for (auto& initializer : *proto.mutable_graph()->mutable_initializer()) {
      auto found = tensors->find(initializer.name());
      if (found == tensors->end()) continue;
      initializer.clear_dims();
      for (auto size : found->second.dims) initializer.add_dims(size);
      initializer.set_data_type(onnx::TensorProto::FLOAT);
      initializer.clear_float_data();
      initializer.set_raw_data(found->second.values.data(),
                               found->second.values.size() * sizeof(float));
    }
  }
  for (auto& node : *proto.mutable_graph()->mutable_node())
    for (auto& attribute : *node.mutable_attribute())
      if (attribute.type() == onnx::AttributeProto::STRING &&
          attribute.s() == kWeightsPathAttribute)
        attribute.set_s(weightsPath.string());

  auto model = ModelRef(new Model());
  model->description_ = std::move(*description);
  model->configuration_ = configuration;
  auto bytes = std::make_shared<std::string>();
  if (!proto.SerializeToString(bytes.get())) return Error{"the model graph cannot be prepared"};
  for (const auto& output : model->description_.outputs) {
    bool found = false;
    for (const auto& graphOutput : proto.graph().output())
      found = found || graphOutput.name() == output.name;
    if (!found) return Error{"the graph has no output " + output.name};
  }
  auto network = makeNetwork(*bytes, model->description_);
  if (!network) return network.error();
  model->network_ = std::move(*network);
  model->graph_ = std::move(bytes);
  return model;
}

Result<std::unique_ptr<Model::Network>> Model::makeNetwork(const std::string& graph,
                                                           const ModelDescription& description) {
  auto network = std::make_unique<Network>();
  try {
    network->net = cv::dnn::readNetFromONNX(graph.data(), graph.size());
    network->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    network->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  } catch (const cv::Exception& error) {
    return Error{std::string("the model graph does not load: ") + error.what()};
  }
  if (network->net.empty()) return Error{"the model graph is empty"};
  for (const auto& output : description.outputs) network->outputNames.push_back(output.name);
  network->direct = directLayer(graph, description, network->net);
  if (!network->direct &&
      std::all_of(description.inputs.begin(), description.inputs.end(),
                  [](const FeatureDescription& f) { return f.type == FeatureType::multiArray; })) {
    std::vector<std::string> names;
    std::vector<std::vector<std::int64_t>> shapes;
    for (const auto& input : description.inputs) {
      names.push_back(input.name);
      shapes.push_back(input.shape);
    }
    network->small = SmallGraph::parse(graph, names, shapes, network->outputNames);
  }
  return network;
}

Result<ModelRef> Model::makeInstance() const {
  auto network = makeNetwork(*graph_, description_);
  if (!network) return network.error();
  auto model = ModelRef(new Model());
  model->description_ = description_;
  model->configuration_ = configuration_;
  model->network_ = std::move(*network);
  model->graph_ = graph_;
  return model;
}

Result<FeatureProviderRef> Model::prediction(const FeatureProvider& input) const {
  std::lock_guard lock(mutex_);
  auto& net = network_->net;
  // Each input as a blob: an image converted, a packed array of floats lent as it is (the
  // network copies what it is given), any other array copied.
  std::vector<cv::Mat> blobs;
  for (const auto& feature : description_.inputs) {
    auto value = input.featureValue(feature.name);
    if (!value || value->type() == FeatureType::invalid)
      return Error{"Feature " + feature.name + " is required but not specified."};
    if (feature.type == FeatureType::image) {
      if (value->type() != FeatureType::image)
        return Error{"Feature " + feature.name + " must be an image"};
      auto blob = imageBlob(feature, value->imageBufferValue());
      if (!blob) return blob.error();
      blobs.push_back(*blob);
      continue;
    }
    const auto& array = value->multiArrayValue();
    if (value->type() != FeatureType::multiArray || !array)
      return Error{"Feature " + feature.name + " must be a multi-array"};
    if (array->count() != product(feature.shape))
      return Error{"Feature " + feature.name + " has " + std::to_string(array->count()) +
                   " elements, the model takes " + std::to_string(product(feature.shape))};
    std::vector<int> sizes(feature.shape.begin(), feature.shape.end());
    if (array->floats() && array->strides() == rowMajorStrides(array->shape())) {
      blobs.emplace_back(int(sizes.size()), sizes.data(), CV_32F,
                         const_cast<float*>(array->floats()));
      continue;
    }
    cv::Mat blob(int(sizes.size()), sizes.data(), CV_32F);
    float* data = blob.ptr<float>();
    for (std::int64_t i = 0; i < array->count(); ++i) data[i] = float(array->valueAt(i));
    blobs.push_back(blob);
  }
  std::vector<cv::Mat> outputs;
  try {
    if (network_->direct) {
      outputs = runDirect(*network_->direct, blobs);
    } else if (network_->small) {
      std::vector<const float*> values;
      for (const auto& blob : blobs) values.push_back(blob.ptr<float>());
      for (auto& tensor : network_->small->run(values)) {
        std::vector<int> sizes(tensor.shape.begin(), tensor.shape.end());
        cv::Mat output(int(sizes.size()), sizes.data(), CV_32F);
        std::copy(tensor.values.begin(), tensor.values.end(), output.ptr<float>());
        outputs.push_back(output);
      }
    } else {
      for (std::size_t i = 0; i < blobs.size(); ++i)
        net.setInput(blobs[i], description_.inputs[i].name);
      net.forward(outputs, network_->outputNames);
    }
  } catch (const cv::Exception& error) {
    return Error{std::string("the model failed to run: ") + error.what()};
  } catch (const std::exception& error) {
    return Error{std::string("the model failed to run: ") + error.what()};
  }
  if (outputs.size() != description_.outputs.size()) return Error{"the model gave too few outputs"};
  std::map<std::string, FeatureValue> values;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const auto& feature = description_.outputs[i];
    cv::Mat output = outputs[i];
    if (output.depth() != CV_32F) output.convertTo(output, CV_32F);
    if (!output.isContinuous()) output = output.clone();
    if (std::int64_t(output.total()) != product(feature.shape))
      return Error{"output " + feature.name + " has " + std::to_string(output.total()) +
                   " elements, its description says " + std::to_string(product(feature.shape))};
    const float* data = output.ptr<float>();
    if (feature.isOptional &&
        std::all_of(data, data + output.total(), [](float v) { return std::isnan(v); }))
      continue;
    if (feature.type == FeatureType::image) {
      auto buffer = imageFromBlob(feature, data);
      if (!buffer) return Error{"output " + feature.name + " cannot be made into an image"};
      values.emplace(feature.name, FeatureValue::image(buffer));
    } else {
      // The network's outputs are handed over in memory of their own (copied out of the
      // network's blobs), which the array keeps instead of copying it once more.
      auto owner = std::make_shared<cv::Mat>(output);
      auto array = MultiArray::wrapping(feature.shape, owner->ptr<float>(), owner);
      if (!array) return array.error();
      values.emplace(feature.name, FeatureValue::multiArray(*array));
    }
  }
  return FeatureProviderRef(std::make_shared<DictionaryFeatureProvider>(std::move(values)));
}

}  // namespace ml
