#pragma once
// A loaded model: a compiled model folder (ModelFolder.h) run by OpenCV DNN on the CPU.
// There is no GPU or neural engine here: every compute-unit choice runs the same CPU path.

#include <memory>
#include <mutex>
#include <string>

#include "platform/ml/Feature.h"
#include "platform/ml/Result.h"

namespace ml {

enum class ComputeUnits { cpuOnly, cpuAndGPU, all };

struct ModelConfiguration {
  ComputeUnits computeUnits = ComputeUnits::all;
};

class Model;
using ModelRef = std::shared_ptr<Model>;

class Model {
 public:
  // Loads the compiled model folder. Everything needed is read during the call: the folder may
  // be removed once it returns. An error when a file is missing or malformed, a custom layer the
  // graph names is not registered, or the graph does not import.
  static Result<ModelRef> load(const std::string& folder, const ModelConfiguration& configuration);
  ~Model();

  // Another instance of this model: the same graph and weights, taken from memory (no file is
  // read and the weights are not read again), with a network of its own. Instances run beside
  // each other, and each keeps its own layer state (a layer that follows a stream of frames).
  Result<ModelRef> makeInstance() const;

  const ModelDescription& modelDescription() const { return description_; }
  const ModelConfiguration& configuration() const { return configuration_; }

  // Runs the model. Requires every input of the description in `input` (images of the
  // constraint's size, multi-arrays of the described element count). Ensures: every output
  // (an optional one left out when all of it is NaN); an error when an input is missing or does
  // not fit, or when a layer fails. Calls from several threads run one after the other.
  Result<FeatureProviderRef> prediction(const FeatureProvider& input) const;

 private:
  Model() = default;
  ModelDescription description_;
  ModelConfiguration configuration_;
  struct Network;
  static Result<std::unique_ptr<Network>> makeNetwork(const std::string& graph,
                                                      const ModelDescription& description);
  std::unique_ptr<Network> network_;
  std::shared_ptr<const std::string> graph_;  // the prepared graph, weights inside
  mutable std::mutex mutex_;
};

}  // namespace ml
