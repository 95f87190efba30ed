/*
 * Turns a model's description and tensors into the bytes of its folder files, and reads them back.
 * makeModelParts and parseModelDescription mirror each other: names and kinds go into one JSON
 * text, shapes into another, and the reader joins the two by feature name. The weights functions
 * do the same for a binary container whose offsets are counted in floats from the end of the
 * header. Helpers below them throw on bad JSON; the two readers catch that at their edge and
 * return an Error. A change to a key or to the layout has to be made on both sides.
 */
#include "platform/ml/ModelFolder.h"

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/base/BoundedJson.h"

namespace ml {

using nlohmann::json;

namespace {
// Eight bytes without a terminating zero, so they are written by size and compared with memcmp
// rather than as a string.
const char kMagic[8] = {'V', 'I', 'V', 'W', '0', '0', '0', '1'};
// In bytes: 16,777,216. It is checked before the header's buffer is allocated, so a damaged length
// cannot ask for a huge string.
constexpr std::uint64_t kMaxHeader = 16u << 20;

// A whole number from 0 to `most`, or nothing: a fraction, a negative number or one past 64 bits
// is refused before it is converted.
std::optional<std::uint64_t> wholeNumber(const json& value, std::uint64_t most) {
  // A number written with a decimal point is stored as floating point, so even 3.0 is refused
  // here.
  if (!value.is_number_integer()) return std::nullopt;
  // A negative number has to be caught before the conversion below, which would turn -1 into 2^64
  // - 1.
  if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) return std::nullopt;
  const auto number = value.get<std::uint64_t>();
  if (number > most) return std::nullopt;
  return number;
}

// The sides of a shape, each from 1 to `most`; empty when any is not.
std::vector<std::int64_t> shapeSides(const json& value, std::uint64_t most) {
  std::vector<std::int64_t> sides;
  if (!value.is_array()) return sides;
  for (const auto& side : value) {
    auto size = wholeNumber(side, most);
    // One bad side drops those already gathered, so callers need a single test for emptiness. An
    // empty JSON array gives the same result, which means a shape without dimensions counts as bad
    // too.
    if (!size || *size < 1) return {};
    sides.push_back(std::int64_t(*size));
  }
  return sides;
}

std::string pixelFormatName(ImagePixelFormat format) {
  switch (format) {
    case ImagePixelFormat::rgb:
      return "RGB";
    case ImagePixelFormat::bgr:
      return "BGR";
    case ImagePixelFormat::grayscale:
      return "Grayscale";
  }
  // Reached only by a value outside the enum. RGB is also what parseModelDescription assumes when
  // the format is absent.
  return "RGB";
}

json featureJson(const FeatureDescription& feature) {
  json entry = {{"name", feature.name},
                {"type", feature.type == FeatureType::image ? "image" : "multiArray"},
                {"optional", feature.isOptional}};
  // The image's height and width are not written here: the reader takes them from the feature's
  // shape [1, C, H, W].
  if (feature.imageConstraint)
    entry["pixelFormat"] = pixelFormatName(feature.imageConstraint->pixelFormat);
  return entry;
}
}  // namespace

ModelParts makeModelParts(const ModelDescription& description, const std::string& onnxBytes,
                          const std::vector<std::string>& weightNames,
                          const std::vector<std::string>& customLayers) {
  // Shapes of inputs and outputs share one object keyed by name, so a name used in both lists has
  // one shape, the output's.
  json inputs = json::array(), outputs = json::array(), shapes = json::object();
  for (const auto& feature : description.inputs) {
    inputs.push_back(featureJson(feature));
    shapes[feature.name] = feature.shape;
  }
  for (const auto& feature : description.outputs) {
    outputs.push_back(featureJson(feature));
    shapes[feature.name] = feature.shape;
  }
  ModelParts parts;
  // The format and version must equal those parseModelDescription compares with, or it refuses the
  // text.
  parts.description = json{
      {"format", "vivicanto-model"},
      {"version", 1},
      {"name", description.name},
      {"inputs", inputs},
      {"outputs",
       outputs}}.dump();
  parts.net = onnxBytes;
  parts.shape = json{{"features", shapes}}.dump();
  parts.weightsIndex = json{{"weights", weightNames}}.dump();
  parts.optionals = json{{"customLayers", customLayers}}.dump();
  return parts;
}

nlohmann::json parseModelFileJson(const std::string& text) {
  std::string why;
  auto value = base::parseJson(text, &why);
  // Throwing lets the callers chain lookups on the result and handle bad text and missing keys in
  // one catch.
  if (!value) throw std::runtime_error(why);
  return std::move(*value);
}

Result<ModelDescription> parseModelDescription(const std::string& descriptionText,
                                               const std::string& shapeText) {
  try {
    auto description = parseModelFileJson(descriptionText);
    auto shapes = parseModelFileJson(shapeText).at("features");
    if (description.at("format") != "vivicanto-model" || description.at("version") != 1)
      return Error{"the model description has an unknown format"};
    ModelDescription result;
    result.name = description.value("name", "");
    // Problems inside the lambda are thrown, not returned, because it fills `into` in place; the
    // catch below turns them into the Error of the whole call, and the partly filled result is
    // dropped.
    auto readFeatures = [&](const json& list, std::vector<FeatureDescription>& into) {
      for (const auto& entry : list) {
        FeatureDescription feature;
        feature.name = entry.at("name").get<std::string>();
        std::string type = entry.at("type").get<std::string>();
        if (type != "image" && type != "multiArray")
          throw std::runtime_error("feature " + feature.name + " has an unknown type " + type);
        feature.type = type == "image" ? FeatureType::image : FeatureType::multiArray;
        feature.isOptional = entry.value("optional", false);
        // A feature without an entry in the shapes throws from at(). The limit of 65536 a side
        // also guarantees that the casts of height and width to int below lose nothing.
        feature.shape = shapeSides(shapes.at(feature.name), 65536);
        if (feature.shape.empty())
          throw std::runtime_error("feature " + feature.name + " has no shape or a bad one");
        if (feature.type == FeatureType::image) {
          if (feature.shape.size() != 4 || feature.shape[0] != 1)
            throw std::runtime_error("image feature " + feature.name +
                                     " needs a shape [1, C, H, W]");
          ImageConstraint constraint;
          // The shape is ordered batch, channels, height, width: [1, 3, 480, 640] gives 480 high
          // and 640 wide.
          constraint.pixelsHigh = int(feature.shape[2]);
          constraint.pixelsWide = int(feature.shape[3]);
          std::string format = entry.value("pixelFormat", "RGB");
          // Any other text counts as RGB, and the feature then needs three channels.
          constraint.pixelFormat = format == "BGR"         ? ImagePixelFormat::bgr
                                   : format == "Grayscale" ? ImagePixelFormat::grayscale
                                                           : ImagePixelFormat::rgb;
          std::int64_t channels = constraint.pixelFormat == ImagePixelFormat::grayscale ? 1 : 3;
          if (feature.shape[1] != channels)
            throw std::runtime_error("image feature " + feature.name +
                                     " has the wrong channel count");
          feature.imageConstraint = constraint;
        }
        into.push_back(std::move(feature));
      }
    };
    readFeatures(description.at("inputs"), result.inputs);
    readFeatures(description.at("outputs"), result.outputs);
    return result;
  } catch (const std::exception& error) {
    // Bad JSON, missing keys, values of the wrong type and the feature errors thrown above all end
    // here.
    return Error{std::string("the model description cannot be read: ") + error.what()};
  }
}

// Goes over the map twice, first for the offsets and then for the data. Both passes see the names
// in the same sorted order, which is what makes the offsets right: tensors of 6 and 4 floats get
// offsets 0 and 6. The dims are written as given; readWeightsContainer refuses a tensor whose
// count does not match them.
bool writeWeightsContainer(const std::string& path, const std::map<std::string, Tensor>& tensors) {
  json header = json::object();
  std::uint64_t offset = 0;
  for (const auto& [name, tensor] : tensors) {
    header[name] = {{"dims", tensor.dims}, {"offset", offset}, {"count", tensor.values.size()}};
    offset += tensor.values.size();
  }
  std::string headerText = header.dump();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(kMagic, sizeof kMagic);
  std::uint64_t length = headerText.size();
  unsigned char lengthBytes[8];
  // Lowest byte first whatever the host's byte order: a length of 300 (0x12C) becomes 2C 01 and
  // six zeros.
  for (int i = 0; i < 8; ++i) lengthBytes[i] = (length >> (8 * i)) & 0xff;
  out.write(reinterpret_cast<const char*>(lengthBytes), 8);
  out.write(headerText.data(), std::streamsize(headerText.size()));
  for (const auto& [name, tensor] : tensors)
    out.write(reinterpret_cast<const char*>(tensor.values.data()),
              std::streamsize(tensor.values.size() * sizeof(float)));
  // A failed write leaves the stream in its failed state, so this one test covers all writes
  // above. The flush comes first because buffered data may fail only when it reaches the file.
  return bool(out.flush());
}

Result<std::map<std::string, Tensor>> readWeightsContainer(const std::string& path,
                                                           const std::vector<std::string>& names) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{"cannot open the weights file " + path};
  in.seekg(0, std::ios::end);
  std::uint64_t fileSize = std::uint64_t(in.tellg());
  in.seekg(0);
  char magic[8];
  unsigned char lengthBytes[8];
  if (!in.read(magic, 8) || std::memcmp(magic, kMagic, 8) != 0 ||
      !in.read(reinterpret_cast<char*>(lengthBytes), 8))
    return Error{"the weights file " + path + " is not a weights container"};
  std::uint64_t headerLength = 0;
  for (int i = 0; i < 8; ++i) headerLength |= std::uint64_t(lengthBytes[i]) << (8 * i);
  // The 16 bytes are the magic and the length field. Testing the limit first keeps the sum from
  // overflowing.
  if (headerLength > kMaxHeader || 16 + headerLength > fileSize)
    return Error{"the weights file " + path + " has a damaged header"};
  std::string headerText(headerLength, '\0');
  in.read(headerText.data(), std::streamsize(headerLength));
  std::uint64_t dataStart = 16 + headerLength;
  // Whole floats after the header; a shorter tail is ignored. A file of 142 bytes with an 84-byte
  // header has its data at 100 and room for 10 floats.
  std::uint64_t dataFloats = (fileSize - dataStart) / sizeof(float);
  std::map<std::string, Tensor> result;
  try {
    auto header = parseModelFileJson(headerText);
    // Tensors of the header that were not asked for are neither checked nor read.
    for (const auto& name : names) {
      if (!header.contains(name)) return Error{"the weights file has no tensor " + name};
      const auto& entry = header.at(name);
      Tensor tensor;
      tensor.dims = shapeSides(entry.at("dims"), 1u << 26);
      if (tensor.dims.empty()) return Error{"tensor " + name + " has a bad shape"};
      // Both are bounded by the floats present, so the subtraction below cannot go under zero and
      // the byte offsets cannot overflow.
      const auto offset = wholeNumber(entry.at("offset"), dataFloats);
      const auto count = wholeNumber(entry.at("count"), dataFloats);
      if (!offset || !count) return Error{"tensor " + name + " lies outside the weights file"};
      std::uint64_t expected = 1;
      for (auto size : tensor.dims) expected *= std::uint64_t(size);
      // With 10 floats in the file, a tensor at offset 6 may hold 4 but not 5.
      if (expected != *count || *count > dataFloats - *offset)
        return Error{"tensor " + name + " lies outside the weights file"};
      tensor.values.resize(*count);
      // From floats to bytes, counted from the start of the file; tensors may be read in any
      // order.
      in.seekg(std::streamoff(dataStart + *offset * sizeof(float)));
      if (!in.read(reinterpret_cast<char*>(tensor.values.data()),
                   std::streamsize(*count * sizeof(float))))
        return Error{"tensor " + name + " cannot be read"};
      result.emplace(name, std::move(tensor));
    }
  } catch (const std::exception& error) {
    return Error{std::string("the weights header cannot be read: ") + error.what()};
  }
  return result;
}

}  // namespace ml
