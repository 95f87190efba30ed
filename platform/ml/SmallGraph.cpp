/*
 * Parses an ONNX graph made of a few simple operations and runs it on buffers allocated in
 * advance, or yields nothing when the graph has anything else in it. Parsing gives each float
 * tensor a slot, one index into the shapes, the constants and the values, and settles all shapes.
 * Running therefore checks nothing: it copies the inputs into their slots, goes through the nodes
 * in graph order and copies the outputs out. The value buffers are reused from run to run, so runs
 * of one object must not overlap.
 */
#include "platform/ml/SmallGraph.h"

#include <onnx/onnx_pb.h>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>

namespace ml {

namespace {

using Shape = std::vector<std::int64_t>;

// An empty shape counts as one element, the scalar.
std::int64_t count(const Shape& shape) {
  std::int64_t n = 1;
  for (auto size : shape) n *= size;
  return n;
}

// Nothing is returned for another element type, for a tensor whose data location is set, or when
// the stored data does not have exactly the size the dims call for. The data may sit in the raw
// bytes or in the typed field.
std::optional<std::vector<float>> floatsOf(const onnx::TensorProto& tensor) {
  if (tensor.data_type() != onnx::TensorProto::FLOAT || tensor.has_data_location()) return {};
  std::int64_t n = 1;
  for (auto size : tensor.dims()) n *= size;
  std::vector<float> values(static_cast<std::size_t>(n));
  if (tensor.has_raw_data()) {
    if (tensor.raw_data().size() != values.size() * sizeof(float)) return {};
    std::memcpy(values.data(), tensor.raw_data().data(), tensor.raw_data().size());
  } else {
    if (tensor.float_data_size() != n) return {};
    std::copy(tensor.float_data().begin(), tensor.float_data().end(), values.begin());
  }
  return values;
}

// The INT64 counterpart of floatsOf; parse uses it for the bounds, axes and steps of Slice.
std::optional<std::vector<std::int64_t>> intsOf(const onnx::TensorProto& tensor) {
  if (tensor.data_type() != onnx::TensorProto::INT64 || tensor.has_data_location()) return {};
  std::int64_t n = 1;
  for (auto size : tensor.dims()) n *= size;
  std::vector<std::int64_t> values(static_cast<std::size_t>(n));
  if (tensor.has_raw_data()) {
    if (tensor.raw_data().size() != values.size() * sizeof(std::int64_t)) return {};
    std::memcpy(values.data(), tensor.raw_data().data(), tensor.raw_data().size());
  } else {
    if (tensor.int64_data_size() != n) return {};
    std::copy(tensor.int64_data().begin(), tensor.int64_data().end(), values.begin());
  }
  return values;
}

// The shape two operands broadcast to (aligned at their last dimensions), or nothing.
std::optional<Shape> broadcast(const Shape& a, const Shape& b) {
  // The shorter shape is treated as if it had leading 1s: {4, 1, 3} and {5, 3} give {4, 5, 3},
  // while {4} and {3} give nothing.
  const std::size_t rank = std::max(a.size(), b.size());
  Shape out(rank);
  for (std::size_t i = 0; i < rank; ++i) {
    const std::int64_t x = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
    const std::int64_t y = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
    if (x != y && x != 1 && y != 1) return {};
    out[i] = std::max(x, y);
  }
  return out;
}

// The strides (in elements) with which an operand of `shape` is read for each element of
// `out`: 0 along a dimension it is broadcast over.
std::vector<std::int64_t> readStrides(const Shape& shape, const Shape& out) {
  std::vector<std::int64_t> strides(out.size(), 0);
  std::int64_t stride = 1;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    const std::size_t i = shape.size() - 1 - k, o = out.size() - 1 - k;
    // Offsets count from the last dimension, and dimensions the operand lacks keep their 0. Shape
    // {3, 1} read for {2, 3, 4} gives {0, 1, 0}: the offset moves only when the middle index does.
    strides[o] = shape[i] == 1 ? 0 : stride;
    stride *= shape[i];
  }
  return strides;
}

// Applies f to each pair of elements, the operand `a` first. Two plain loops serve the common
// cases, equal shapes and a single-valued `b`; the rest walks both operands by their strides. Both
// shapes must broadcast to `os`, which parse has made sure of.
template <typename F>
void elementwise(const float* a, const Shape& as, const float* b, const Shape& bs, float* out,
                 const Shape& os, F f) {
  const std::int64_t n = count(os);
  if (as == os && bs == os) {
    for (std::int64_t i = 0; i < n; ++i) out[i] = f(a[i], b[i]);
    return;
  }
  if (as == os && count(bs) == 1) {
    const float y = b[0];
    for (std::int64_t i = 0; i < n; ++i) out[i] = f(a[i], y);
    return;
  }
  const auto sa = readStrides(as, os), sb = readStrides(bs, os);
  const std::size_t rank = os.size();
  std::vector<std::int64_t> index(rank, 0);
  std::int64_t ia = 0, ib = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    out[i] = f(a[ia], b[ib]);
    // Counts like an odometer, last dimension first. A dimension that runs over takes back its
    // whole travel and carries into the one before. For {2, 3} with a `b` of shape {3}, `ib` goes
    // 0, 1, 2 and returns to 0 for the second row, while `ia` goes on to 3.
    for (std::size_t d = rank; d-- > 0;) {
      ia += sa[d], ib += sb[d];
      if (++index[d] < os[d]) break;
      ia -= sa[d] * os[d], ib -= sb[d] * os[d];
      index[d] = 0;
    }
  }
}

// Copies the block of `from` (shape `fs`) beginning at `starts` and of shape `os` into `to`.
void copyBlock(const float* from, const Shape& fs, const std::vector<std::int64_t>& starts,
               float* to, const Shape& os) {
  const std::size_t rank = fs.size();
  std::vector<std::int64_t> strides(rank, 1);
  for (std::size_t d = rank - 1; d-- > 0;) strides[d] = strides[d + 1] * fs[d + 1];
  // Elements along the last dimension lie side by side, so they are copied as one run. `inner`
  // must be at least 1 or the loop would not advance; parse refuses empty blocks.
  const std::int64_t n = count(os), inner = os[rank - 1];
  std::vector<std::int64_t> index(rank, 0);
  for (std::int64_t i = 0; i < n; i += inner) {
    std::int64_t at = 0;
    // In a {4, 5} source, a {2, 3} block starting at {1, 2} is read from offsets 7 and 12.
    for (std::size_t d = 0; d < rank; ++d) at += (starts[d] + index[d]) * strides[d];
    std::copy_n(from + at, inner, to + i);
    for (std::size_t d = rank - 1; d-- > 0;) {
      if (++index[d] < os[d]) break;
      index[d] = 0;
    }
  }
}

// Denormal operands read as zeros and denormal results written as zeros, while it lives.
class DenormalsAsZeros {
 public:
#if defined(__SSE2__)
  // The control register belongs to the calling thread, so its old contents are kept and put back
  // on destruction. Adding the two bits with OR leaves the rounding mode and the exception masks
  // as they were. Without SSE2 the class is empty and changes nothing.
  DenormalsAsZeros() : saved_(_mm_getcsr()) {
    _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero);
  }
  ~DenormalsAsZeros() {
    _mm_setcsr(saved_);
  }

 private:
  static constexpr unsigned kFlushToZero = 0x8000, kDenormalsAreZero = 0x0040;
  unsigned saved_;
#endif
};

}  // namespace

std::optional<SmallGraph> SmallGraph::parse(const std::string& graphBytes,
                                            const std::vector<std::string>& inputNames,
                                            const std::vector<Shape>& inputShapes,
                                            const std::vector<std::string>& outputNames) {
  onnx::ModelProto proto;
  // Shapes are matched to names by position, so the two lists must be equally long.
  if (inputNames.size() != inputShapes.size() || !proto.ParseFromString(graphBytes)) return {};
  const auto& graph = proto.graph();
  SmallGraph small;
  std::map<std::string, int> slots;
  // Integer initializers get no slot. Slice looks them up here; an arithmetic node that names one
  // finds no slot and the parse gives up.
  std::map<std::string, std::vector<std::int64_t>> ints;
  // Keeps shapes and constants equally long, so one slot number fits both. An empty constant marks
  // a value computed at run time. The push may move the stored shapes, so references into them
  // must not be used after a call.
  auto add = [&](const std::string& name, Shape shape, std::vector<float> constant) {
    const int slot = int(small.shapes_.size());
    small.shapes_.push_back(std::move(shape));
    small.constants_.push_back(std::move(constant));
    slots[name] = slot;
    return slot;
  };
  for (std::size_t i = 0; i < inputNames.size(); ++i) {
    // Tensors without elements are refused, here and for initializers, because an empty constant
    // already means "not a constant".
    if (inputShapes[i].empty() || count(inputShapes[i]) < 1) return {};
    // The slots keep the caller's order, which is the order run expects its pointers in.
    small.inputSlots_.push_back(add(inputNames[i], inputShapes[i], {}));
  }
  for (const auto& initializer : graph.initializer()) {
    // A name already held by an input or a float constant is refused, so an input with a default
    // value in the graph is not accepted.
    if (slots.count(initializer.name())) return {};
    if (initializer.data_type() == onnx::TensorProto::INT64) {
      auto values = intsOf(initializer);
      if (!values) return {};
      ints[initializer.name()] = *values;
      continue;
    }
    auto values = floatsOf(initializer);
    if (!values) return {};
    // A scalar without dims is kept as {1}, so each slot has at least one dimension, which
    // copyBlock relies on.
    Shape shape{1};
    if (initializer.dims_size() > 0)
      shape.assign(initializer.dims().begin(), initializer.dims().end());
    if (count(shape) < 1) return {};
    add(initializer.name(), shape, std::move(*values));
  }
  auto slotOf = [&](const std::string& name) {
    auto found = slots.find(name);
    return found == slots.end() ? -1 : found->second;
  };
  // Nodes are taken in the order listed. An input that has no slot yet ends the parse, so run can
  // go straight down the list without sorting.
  for (const auto& n : graph.node()) {
    if (!n.domain().empty() || n.output_size() != 1 || n.input_size() < 1) return {};
    // Op::scale has no name here: it arises only from the rewriting of Mul and Div below.
    static const std::map<std::string, Op> kOps = {
        {"Add", Op::add},       {"Sub", Op::sub},           {"Mul", Op::mul},
        {"Div", Op::div},       {"Relu", Op::relu},         {"Slice", Op::slice},
        {"Concat", Op::concat}, {"Identity", Op::identity}, {"Sqrt", Op::sqrt}};
    auto op = kOps.find(n.op_type());
    if (op == kOps.end()) return {};
    Node node;
    node.op = op->second;
    Shape shape;
    switch (node.op) {
      case Op::add:
      case Op::sub:
      case Op::mul:
      case Op::div:
      case Op::scale: {
        if (n.input_size() != 2 || n.attribute_size() != 0) return {};
        const int a = slotOf(n.input(0)), b = slotOf(n.input(1));
        if (a < 0 || b < 0) return {};
        // A constant may be broadcast over the other operand; two values are of one shape.
        const Shape &as = small.shapes_[std::size_t(a)], &bs = small.shapes_[std::size_t(b)];
        const bool constantA = !small.constants_[std::size_t(a)].empty();
        const bool constantB = !small.constants_[std::size_t(b)].empty();
        auto out = broadcast(as, bs);
        // The result must have the shape of the operand that is not constant. A value {2, 3} plus
        // a constant {3} is accepted; a value {3} plus a constant {2, 3} is not, since the value
        // would be stretched. With two constants the result must have the shape of the first.
        if (!out || (!constantA && !constantB && as != bs) || (constantB && *out != as) ||
            (constantA && !constantB && *out != bs))
          return {};
        node.inputs = {a, b};
        shape = *out;
        // A product with a constant, or a quotient by one, scales by the constant.
        if (node.op == Op::mul && constantA && !constantB) node.inputs = {b, a};
        // Exactly one operand is constant, and it stands second. A constant divided by a value
        // fails this test and stays a true division.
        if ((node.op == Op::mul || node.op == Op::div) && (constantA != constantB) &&
            !small.constants_[std::size_t(node.inputs[1])].empty()) {
          if (node.op == Op::div) {
            // The network's quotient by a constant of several values is not of this form.
            if (count(small.shapes_[std::size_t(b)]) != 1) return {};
            // The quotient is run as a product: dividing by 4 becomes multiplying by 0.25. For a
            // divisor such as 3 the last bit can differ from that of a real division. The original
            // constant keeps its slot, since other nodes may use it.
            std::vector<float> reciprocal = small.constants_[std::size_t(node.inputs[1])];
            for (auto& value : reciprocal) value = 1.0f / value;
            // The node refers to the new constant by slot number, so nodes without a name, which
            // all produce the same key, still keep their own reciprocals.
            node.inputs[1] =
                add(n.name() + "/reciprocal", small.shapes_[std::size_t(b)], std::move(reciprocal));
          }
          node.op = Op::scale;
        }
        break;
      }
      case Op::relu:
      case Op::sqrt:
      case Op::identity: {
        if (n.input_size() != 1 || n.attribute_size() != 0) return {};
        const int a = slotOf(n.input(0));
        if (a < 0) return {};
        // The network folds a Relu into the sum before it, whose negative values then become
        // -0 (x * 0); other Relus it runs on their own. Only the first are run here.
        if (node.op == Op::relu) {
          // Looks for the node that produced the operand. An input or a constant has none, so a
          // Relu directly on it is refused.
          auto from = std::find_if(small.nodes_.begin(), small.nodes_.end(),
                                   [a](const Node& before) { return before.output == a; });
          if (from == small.nodes_.end() || (from->op != Op::add && from->op != Op::sub)) return {};
          const auto& other = from->inputs;
          // The sum or difference must also have a single-valued constant on one side.
          const bool scalarConstant = std::any_of(other.begin(), other.end(), [&](int slot) {
            return !small.constants_[std::size_t(slot)].empty() &&
                   count(small.shapes_[std::size_t(slot)]) == 1;
          });
          if (!scalarConstant) return {};
        }
        node.inputs = {a};
        shape = small.shapes_[std::size_t(a)];
        break;
      }
      case Op::slice: {
        // Starts, ends and axes constant; steps of 1 only; a block inside the input, not empty.
        if (n.input_size() < 3 || n.input_size() > 5 || n.attribute_size() != 0) return {};
        const int a = slotOf(n.input(0));
        if (a < 0) return {};
        const Shape& in = small.shapes_[std::size_t(a)];
        const auto rank = std::int64_t(in.size());
        // Finds only integer initializers; bounds computed by other nodes give null and end the
        // parse.
        auto constant = [&](int i) -> const std::vector<std::int64_t>* {
          auto found = ints.find(n.input(i));
          return found == ints.end() ? nullptr : &found->second;
        };
        const auto* starts = constant(1);
        const auto* ends = constant(2);
        if (!starts || !ends || starts->size() != ends->size()) return {};
        std::vector<std::int64_t> axes(starts->size());
        // Without given axes, the bounds apply to the leading dimensions in order. An optional
        // input may also be present with an empty name, which counts as absent.
        for (std::size_t i = 0; i < axes.size(); ++i) axes[i] = std::int64_t(i);
        if (n.input_size() > 3 && !n.input(3).empty()) {
          const auto* given = constant(3);
          if (!given || given->size() != starts->size()) return {};
          axes = *given;
        }
        if (n.input_size() > 4 && !n.input(4).empty()) {
          const auto* steps = constant(4);
          if (!steps || steps->size() != starts->size()) return {};
          for (auto step : *steps)
            if (step != 1) return {};
        }
        // Dimensions that no axis names keep start 0 and their full size.
        node.starts.assign(in.size(), 0);
        shape = in;
        std::vector<bool> seen(in.size(), false);
        for (std::size_t i = 0; i < axes.size(); ++i) {
          // A negative axis counts from the end: -1 in rank 4 is 3. Naming a dimension twice, even
          // once in each form, is refused.
          const std::int64_t axis = axes[i] < 0 ? axes[i] + rank : axes[i];
          if (axis < 0 || axis >= rank || seen[std::size_t(axis)]) return {};
          seen[std::size_t(axis)] = true;
          const std::int64_t from = (*starts)[i], to = (*ends)[i];
          // Bounds are not clamped: negative ones, and ends past the size such as a very large
          // number meaning "to the end", are refused. From 2 to 5 in a size of 10 gives a size of
          // 3.
          if (from < 0 || to <= from || to > in[std::size_t(axis)]) return {};
          node.starts[std::size_t(axis)] = from;
          shape[std::size_t(axis)] = to - from;
        }
        node.inputs = {a};
        break;
      }
      case Op::concat: {
        if (n.attribute_size() != 1 || n.attribute(0).name() != "axis" ||
            n.attribute(0).type() != onnx::AttributeProto::INT)
          return {};
        for (const auto& name : n.input()) {
          const int a = slotOf(name);
          if (a < 0) return {};
          node.inputs.push_back(a);
        }
        shape = small.shapes_[std::size_t(node.inputs[0])];
        const auto rank = std::int64_t(shape.size());
        std::int64_t axis = n.attribute(0).i();
        if (axis < 0) axis += rank;
        if (axis < 0 || axis >= rank) return {};
        node.axis = int(axis);
        // Starts at zero because the loop also adds the first input: {1, 2, 4} and {1, 3, 4} along
        // axis 1 give {1, 5, 4}. The other dimensions must be equal.
        shape[std::size_t(axis)] = 0;
        for (int a : node.inputs) {
          const Shape& s = small.shapes_[std::size_t(a)];
          if (std::int64_t(s.size()) != rank) return {};
          for (std::int64_t d = 0; d < rank; ++d)
            if (d != axis && s[std::size_t(d)] != shape[std::size_t(d)]) return {};
          shape[std::size_t(axis)] += s[std::size_t(axis)];
        }
        break;
      }
    }
    // Each output gets a name and a slot of its own, so a node never writes into a buffer it is
    // reading.
    if (slots.count(n.output(0))) return {};
    node.output = add(n.output(0), shape, {});
    small.nodes_.push_back(std::move(node));
  }
  // An output may name any slot, including an input or a float constant.
  for (const auto& name : outputNames) {
    const int slot = slotOf(name);
    if (slot < 0) return {};
    small.outputSlots_.push_back(slot);
  }
  // Done last, when all slots exist, reciprocals included. Constants keep an empty buffer, as run
  // reads them from their own storage.
  small.values_.resize(small.shapes_.size());
  for (std::size_t slot = 0; slot < small.shapes_.size(); ++slot)
    if (small.constants_[slot].empty())
      small.values_[slot].resize(std::size_t(count(small.shapes_[slot])));
  return small;
}

// Requires one pointer for each input name given to parse, in that order, each to as many floats
// as its shape holds; neither is checked. The results are copies and stay valid after the next
// run.
std::vector<SmallGraph::Tensor> SmallGraph::run(const std::vector<const float*>& inputs) {
  // Must live to the end of the run, so that all nodes compute under the same rule for denormals.
  const DenormalsAsZeros denormals;
  auto data = [&](int slot) -> const float* {
    const auto s = std::size_t(slot);
    return constants_[s].empty() ? values_[s].data() : constants_[s].data();
  };
  for (std::size_t i = 0; i < inputSlots_.size(); ++i) {
    auto& values = values_[std::size_t(inputSlots_[i])];
    std::copy_n(inputs[i], values.size(), values.begin());
  }
  for (const auto& node : nodes_) {
    float* out = values_[std::size_t(node.output)].data();
    const Shape& os = shapes_[std::size_t(node.output)];
    // Passes the operands in the node's order, which matters for differences and quotients.
    auto binary = [&](auto f) {
      const int a = node.inputs[0], b = node.inputs[1];
      elementwise(data(a), shapes_[std::size_t(a)], data(b), shapes_[std::size_t(b)], out, os, f);
    };
    switch (node.op) {
      case Op::add:
        binary([](float x, float y) { return x + y; });
        break;
      case Op::sub:
        binary([](float x, float y) { return x - y; });
        break;
      case Op::mul:
        binary([](float x, float y) { return x * y; });
        break;
      case Op::div:
        binary([](float x, float y) { return x / y; });
        break;
      case Op::scale:
        // Adding zero turns a -0 product into +0: -1 * 0 gives -0, and -0 + 0 gives +0. Compiler
        // options that ignore the sign of zero would drop the addition.
        binary([](float x, float k) { return x * k + 0.0f; });
        break;
      case Op::relu: {
        const float* in = data(node.inputs[0]);
        const std::int64_t n = count(os);
        // A negative number becomes -0 rather than +0. NaN fails the comparison and stays NaN
        // through the product.
        for (std::int64_t i = 0; i < n; ++i) out[i] = in[i] >= 0 ? in[i] : in[i] * 0.0f;
        break;
      }
      case Op::sqrt: {
        const float* in = data(node.inputs[0]);
        const std::int64_t n = count(os);
        for (std::int64_t i = 0; i < n; ++i) out[i] = std::sqrt(in[i]);
        break;
      }
      case Op::identity: {
        const float* in = data(node.inputs[0]);
        std::copy_n(in, count(os), out);
        break;
      }
      case Op::slice: {
        const int a = node.inputs[0];
        copyBlock(data(a), shapes_[std::size_t(a)], node.starts, out, os);
        break;
      }
      case Op::concat: {
        // Blocks of the inputs in turn, for each index of the dimensions before the axis.
        std::int64_t outer = 1;
        // Along axis 0 this stays 1, and each input is copied whole.
        for (int d = 0; d < node.axis; ++d) outer *= os[std::size_t(d)];
        float* to = out;
        for (std::int64_t o = 0; o < outer; ++o)
          for (int a : node.inputs) {
            const Shape& s = shapes_[std::size_t(a)];
            std::int64_t block = 1;
            for (std::size_t d = std::size_t(node.axis); d < s.size(); ++d) block *= s[d];
            // copy_n returns the end of what it wrote, where the next block begins. Inputs {2, 1}
            // and {2, 3} along axis 1 have blocks of 1 and 3, so the output takes 1 + 3 floats for
            // the first row and then the same for the second.
            to = std::copy_n(data(a) + o * block, block, to);
          }
        break;
      }
    }
  }
  std::vector<Tensor> outputs;
  for (int slot : outputSlots_) {
    const float* values = data(slot);
    const auto n = std::size_t(count(shapes_[std::size_t(slot)]));
    outputs.push_back({shapes_[std::size_t(slot)], std::vector<float>(values, values + n)});
  }
  return outputs;
}

}  // namespace ml
