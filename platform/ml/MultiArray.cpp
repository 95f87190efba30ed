/*
 * Makes arrays over fresh, borrowed or shared memory and reads and writes their elements through
 * double. The three factories check the shape with elementCount before they build anything, so
 * shape, strides and count agree in the array they return. One member owns the memory and another
 * points at the first element; a reshaped view copies both. Element access turns an index into an
 * offset through the strides, then load and store choose the C++ type.
 */
#include "platform/ml/MultiArray.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace ml {

// float16 has a size although create refuses it; create takes 0 as the sign of an unknown type.
std::size_t elementSize(MultiArrayDataType type) {
  switch (type) {
    case MultiArrayDataType::float16:
      return 2;
    case MultiArrayDataType::float32:
    case MultiArrayDataType::int32:
      return 4;
    case MultiArrayDataType::float64:
      return 8;
  }
  return 0;
}

bool isMultiArrayDataType(std::int64_t rawValue) {
  // These are the enum's raw values and must change with them. A true result does not mean create
  // accepts the type: float16 passes here.
  return rawValue == 65552 || rawValue == 65568 || rawValue == 65600 || rawValue == 131104;
}

std::vector<std::int64_t> rowMajorStrides(const std::vector<std::int64_t>& shape) {
  std::vector<std::int64_t> strides(shape.size(), 1);
  // Runs from the last dimension to the first: shape {2, 3, 4} gives {12, 4, 1}. An empty shape
  // skips the loop and gives no strides.
  for (std::size_t i = shape.size(); i-- > 1;) strides[i - 1] = strides[i] * shape[i];
  return strides;
}

namespace {
Result<std::int64_t> elementCount(const std::vector<std::int64_t>& shape) {
  if (shape.empty()) return Error{"MultiArray: a shape needs at least one dimension"};
  std::int64_t count = 1;
  for (auto size : shape) {
    if (size < 1) return Error{"MultiArray: every dimension needs a size of at least 1"};
    // Dividing the limit tests the product before it is formed, so it cannot overflow. Exactly
    // 2^31 passes: at 65536 elements so far, a size of 32768 is accepted and 32769 is not.
    if (count > (std::int64_t(1) << 31) / size) return Error{"MultiArray: too many elements"};
    count *= size;
  }
  return count;
}
}  // namespace

Result<MultiArrayRef> MultiArray::create(const std::vector<std::int64_t>& shape,
                                         MultiArrayDataType type) {
  auto count = elementCount(shape);
  if (!count) return count.error();
  if (type == MultiArrayDataType::float16 || elementSize(type) == 0)
    return Error{"MultiArray: unsupported data type " + std::to_string(int(type))};
  // The constructor is private, which rules out std::make_shared.
  auto array = MultiArrayRef(new MultiArray());
  array->shape_ = shape;
  array->strides_ = rowMajorStrides(shape);
  array->type_ = type;
  array->count_ = *count;
  std::size_t bytes = std::size_t(*count) * elementSize(type);
  // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 100 bytes
  // become 128.
  void* memory = std::aligned_alloc(64, (bytes + 63) / 64 * 64);
  if (!memory) return Error{"MultiArray: out of memory"};
  std::memset(memory, 0, bytes);
  // Memory from aligned_alloc must be given back with free, not delete.
  array->storage_ = std::shared_ptr<void>(memory, std::free);
  array->data_ = memory;
  return array;
}

Result<MultiArrayRef> MultiArray::wrapping(const std::vector<std::int64_t>& shape, float* values,
                                           std::shared_ptr<void> owner) {
  auto count = elementCount(shape);
  if (!count) return count.error();
  // A missing owner is refused even when the values are there, since nothing would then keep them
  // alive.
  if (!values || !owner) return Error{"MultiArray: no memory to wrap"};
  auto array = MultiArrayRef(new MultiArray());
  array->shape_ = shape;
  array->strides_ = rowMajorStrides(shape);
  array->type_ = MultiArrayDataType::float32;
  array->count_ = *count;
  array->storage_ = std::move(owner);
  // `values` need not be the owner's own address; it may point into something the owner holds.
  array->data_ = values;
  return array;
}

Result<MultiArrayRef> MultiArray::reshaped(const MultiArrayRef& source,
                                           const std::vector<std::int64_t>& shape) {
  if (!source) return Error{"MultiArray: no array to reshape"};
  auto count = elementCount(shape);
  if (!count) return count.error();
  if (*count != source->count_) return Error{"MultiArray: a reshape must keep the element count"};
  // The view gets fresh row-major strides, which find the right elements only if the source is
  // packed in that order.
  if (source->strides_ != rowMajorStrides(source->shape_))
    return Error{"MultiArray: only a contiguous array can be reshaped"};
  auto array = MultiArrayRef(new MultiArray());
  array->shape_ = shape;
  array->strides_ = rowMajorStrides(shape);
  array->type_ = source->type_;
  array->count_ = *count;
  // Sharing ownership lets the view outlive its source. A write through either one shows in the
  // other.
  array->storage_ = source->storage_;
  array->data_ = source->data_;
  return array;
}

std::int64_t MultiArray::offsetOfLinear(std::int64_t index) const {
  std::int64_t offset = 0;
  // Takes the index apart from the last dimension: with shape {2, 3} and strides {3, 1}, index 4
  // gives 1 in the last dimension and 1 in the first, so offset 1 + 3 = 4.
  for (std::size_t d = shape_.size(); d-- > 0;) {
    offset += (index % shape_[d]) * strides_[d];
    index /= shape_[d];
  }
  return offset;
}

namespace {
// The offset counts elements, not bytes. A type without a case that reads gives NaN.
double load(const void* data, MultiArrayDataType type, std::int64_t offset) {
  switch (type) {
    case MultiArrayDataType::float32:
      return static_cast<const float*>(data)[offset];
    case MultiArrayDataType::float64:
      return static_cast<const double*>(data)[offset];
    case MultiArrayDataType::int32:
      return static_cast<const std::int32_t*>(data)[offset];
    case MultiArrayDataType::float16:
      break;
  }
  return std::numeric_limits<double>::quiet_NaN();
}
void store(void* data, MultiArrayDataType type, std::int64_t offset, double value) {
  switch (type) {
    case MultiArrayDataType::float32:
      static_cast<float*>(data)[offset] = float(value);
      break;
    case MultiArrayDataType::float64:
      static_cast<double*>(data)[offset] = value;
      break;
    case MultiArrayDataType::int32:
      // The fraction is cut off toward zero, so 2.7 becomes 2 and -2.7 becomes -2. The value must
      // fit in 32 bits.
      static_cast<std::int32_t*>(data)[offset] = std::int32_t(value);
      break;
    case MultiArrayDataType::float16:
      break;
  }
}
}  // namespace

double MultiArray::valueAt(std::int64_t index) const {
  return load(data_, type_, offsetOfLinear(index));
}
void MultiArray::setValueAt(std::int64_t index, double value) {
  store(data_, type_, offsetOfLinear(index), value);
}
double MultiArray::valueAt(const std::vector<std::int64_t>& index) const {
  std::int64_t offset = 0;
  // A short index leaves the remaining dimensions at 0 and surplus entries are ignored: {1, 2} in
  // shape {2, 3, 4} is offset 12 + 8 = 20. The entries themselves are not checked against the
  // shape.
  for (std::size_t d = 0; d < index.size() && d < strides_.size(); ++d)
    offset += index[d] * strides_[d];
  return load(data_, type_, offset);
}
void MultiArray::setValueAt(const std::vector<std::int64_t>& index, double value) {
  std::int64_t offset = 0;
  for (std::size_t d = 0; d < index.size() && d < strides_.size(); ++d)
    offset += index[d] * strides_[d];
  store(data_, type_, offset, value);
}

}  // namespace ml
