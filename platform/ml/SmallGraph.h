#pragma once
// A graph of a few element-wise operators (Add, Sub, Mul, Div, Relu, Sqrt, Slice, Concat, Identity)
// run by a plain loop over its nodes. The network's bookkeeping costs several microseconds a
// layer, which for graphs of dozens of such layers over a few dozen values is nearly all of
// their time. The values are the network's own, bit for bit: denormals are read and written as
// zeros while it runs, as the network runs, and a product with a constant or a quotient by one
// is the network's x * k + 0 (k the constant or its reciprocal), whose zeros are never negative.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ml {

class SmallGraph {
 public:
  struct Tensor {
    std::vector<std::int64_t> shape;
    std::vector<float> values;
  };

  // The graph read from its ONNX bytes (weights inside), taking the named inputs and giving the
  // named outputs in the orders given; nothing when it holds an operator, an attribute or a
  // constant of a kind not run here, or when a shape does not follow from the inputs' shapes.
  static std::optional<SmallGraph> parse(const std::string& graphBytes,
                                         const std::vector<std::string>& inputNames,
                                         const std::vector<std::vector<std::int64_t>>& inputShapes,
                                         const std::vector<std::string>& outputNames);

  // Requires the inputs' values in the order of `inputNames`, each of its shape's element count;
  // one run at a time. Ensures the outputs in the order of `outputNames`.
  std::vector<Tensor> run(const std::vector<const float*>& inputs);

 private:
  // scale: the first input times the second, a constant, plus 0.
  enum class Op { add, sub, mul, div, scale, relu, sqrt, slice, concat, identity };
  struct Node {
    Op op;
    std::vector<int> inputs;           // value slots
    int output;                        // value slot
    std::vector<std::int64_t> starts;  // Slice: where it begins in each dimension
    int axis = 0;                      // Concat
  };

  SmallGraph() = default;
  std::vector<std::vector<std::int64_t>> shapes_;  // of every value slot
  std::vector<std::vector<float>> constants_;      // a slot's values when it is a constant
  std::vector<int> inputSlots_, outputSlots_;
  std::vector<Node> nodes_;
  std::vector<std::vector<float>> values_;  // every slot's values during a run
};

}  // namespace ml
