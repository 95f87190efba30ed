#pragma once
// Multi-dimensional arrays in the manner of the platform's machine-learning runtime: a shape,
// strides in elements, a data type and shared memory. Arrays are shared through MultiArrayRef;
// a reshaped view shares the memory of its source.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ml/Result.h"

namespace ml {

// Raw values as the platform numbers them; stored files carry these numbers.
enum class MultiArrayDataType : std::int32_t {
  float16 = 65552,
  float32 = 65568,
  float64 = 65600,
  int32 = 131104,
};

// Bytes of one element, 0 for a value that is not a data type.
std::size_t elementSize(MultiArrayDataType type);
bool isMultiArrayDataType(std::int64_t rawValue);

class MultiArray;
using MultiArrayRef = std::shared_ptr<MultiArray>;

class MultiArray {
 public:
  // Ensures: a zero-filled array with row-major strides; an error when the shape is empty, has a
  // size below 1, or holds more than 2^31 elements, or when the type is float16 (not held here).
  static Result<MultiArrayRef> create(const std::vector<std::int64_t>& shape,
                                      MultiArrayDataType type);
  // A float32 array over memory someone else filled, kept alive by `owner` as long as the array
  // (or a view of it) lives. Requires `values` to hold the shape's count of floats, packed.
  static Result<MultiArrayRef> wrapping(const std::vector<std::int64_t>& shape, float* values,
                                        std::shared_ptr<void> owner);
  // A view over the same memory with the new shape and row-major strides. Requires the same
  // element count and a contiguous source; an error otherwise.
  static Result<MultiArrayRef> reshaped(const MultiArrayRef& source,
                                        const std::vector<std::int64_t>& shape);

  const std::vector<std::int64_t>& shape() const { return shape_; }
  const std::vector<std::int64_t>& strides() const { return strides_; }
  MultiArrayDataType dataType() const { return type_; }
  std::int64_t count() const { return count_; }

  void* dataPointer() { return data_; }
  const void* dataPointer() const { return data_; }
  float* floats() {
    return type_ == MultiArrayDataType::float32 ? static_cast<float*>(data_) : nullptr;
  }
  const float* floats() const {
    return type_ == MultiArrayDataType::float32 ? static_cast<const float*>(data_) : nullptr;
  }

  // Element access by linear index in row-major order (the platform's subscript), converting
  // through double. Requires 0 <= index < count().
  double valueAt(std::int64_t index) const;
  void setValueAt(std::int64_t index, double value);
  // Element access by a full index.
  double valueAt(const std::vector<std::int64_t>& index) const;
  void setValueAt(const std::vector<std::int64_t>& index, double value);

 private:
  MultiArray() = default;
  std::int64_t offsetOfLinear(std::int64_t index) const;
  std::vector<std::int64_t> shape_;
  std::vector<std::int64_t> strides_;
  MultiArrayDataType type_ = MultiArrayDataType::float32;
  std::int64_t count_ = 0;
  std::shared_ptr<void> storage_;
  void* data_ = nullptr;
};

std::vector<std::int64_t> rowMajorStrides(const std::vector<std::int64_t>& shape);

}  // namespace ml
