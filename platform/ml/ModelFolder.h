#pragma once
// The compiled model folder of this runtime. Six files; their contents are ours:
//   "coremldata.bin"                          the model description (JSON): named inputs and
//                                             outputs, their kinds and image pixel formats
//   "model.espresso.net"                      the ONNX graph (opset 13 or later)
//   "model.espresso.shape"                    the shape of every named feature (JSON)
//   "model/coremldata.bin"                    the weights index (JSON): which graph initializers
//                                             come from the weights file
//   "neural_network_optionals/coremldata.bin" the custom layers the graph names (JSON)
//   "model.espresso.weights"                  the weights: a tensor container, or a file handed
//                                             whole to a custom layer
// A weights container starts with "VIVW0001", a little-endian 64-bit header length and a JSON
// header {name: {"dims": [...], "offset": o, "count": n}}; float32 data follows the header.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/ml/Feature.h"
#include "platform/ml/Result.h"

namespace ml {

inline const char* const kDescriptionPart = "coremldata.bin";
inline const char* const kNetPart = "model.espresso.net";
inline const char* const kShapePart = "model.espresso.shape";
inline const char* const kWeightsIndexPart = "model/coremldata.bin";
inline const char* const kOptionalsPart = "neural_network_optionals/coremldata.bin";
inline const char* const kWeightsFile = "model.espresso.weights";
// A string attribute of a custom node with this value is replaced, while the model loads, by the
// path of the folder's weights file; the layer must read the file in its constructor.
inline const char* const kWeightsPathAttribute = "@weights";

struct Tensor {
  std::vector<std::int64_t> dims;
  std::vector<float> values;
};

// The five structure files of a folder, as bytes.
struct ModelParts {
  std::string description;
  std::string net;
  std::string shape;
  std::string weightsIndex;
  std::string optionals;
};

// Builds the parts of a model from its description, ONNX bytes, the names of the initializers
// taken from the weights container, and the custom layers named by the graph.
ModelParts makeModelParts(const ModelDescription& description, const std::string& onnxBytes,
                          const std::vector<std::string>& weightNames,
                          const std::vector<std::string>& customLayers);

// The JSON of one of a folder's files, within the nesting limit of outside JSON. Throws
// std::runtime_error with the reason when the text is not such JSON.
nlohmann::json parseModelFileJson(const std::string& text);

// Reads the description and shapes of a folder's parts. An error for malformed text.
Result<ModelDescription> parseModelDescription(const std::string& descriptionText,
                                               const std::string& shapeText);

// Writes a weights container. Ensures: false when the file cannot be written.
bool writeWeightsContainer(const std::string& path, const std::map<std::string, Tensor>& tensors);
// Reads the named tensors of a container. An error for a missing name, a malformed header or
// data beyond the end of the file.
Result<std::map<std::string, Tensor>> readWeightsContainer(const std::string& path,
                                                           const std::vector<std::string>& names);

}  // namespace ml
