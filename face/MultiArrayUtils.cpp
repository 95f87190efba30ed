#include "face/MultiArrayUtils.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "foundation/Fatal.h"
#include "foundation/Print.h"

namespace face {

ml::Result<ml::MultiArrayRef> makeMultiArray(const std::vector<std::int64_t>& shape,
                                             ml::MultiArrayDataType type) {
  return ml::MultiArray::create(shape, type);
}

ml::Result<ml::MultiArrayRef> reshaped(const ml::MultiArrayRef& array,
                                       const std::vector<std::int64_t>& shape) {
  if (shape.empty()) foundation::fatal("Fatal error: a reshape needs at least one dimension");
  std::int64_t count = 1;
  for (auto size : shape) count *= size;
  if (count != array->count())
    foundation::fatal("Fatal error: a reshape must keep the element count");
  return ml::MultiArray::reshaped(array, shape);
}

ml::Result<ml::MultiArrayRef> transposed(const ml::MultiArrayRef& array,
                                         const std::vector<int>& order) {
  if (array->dataType() != ml::MultiArrayDataType::float64)
    foundation::fatal("Fatal error: only arrays of 64-bit floats can be transposed");
  const std::size_t n = array->shape().size();
  if (order.size() != n)
    foundation::fatal("Fatal error: a transpose order needs one entry a dimension");
  std::vector<std::int64_t> shape(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (order[i] < 0 || std::size_t(order[i]) >= n)
      foundation::fatal("Fatal error: a bad transpose order");
    shape[i] = array->shape()[order[i]];
  }
  auto result = makeMultiArray(shape, array->dataType());
  if (!result) return result;
  const auto& strides = (*result)->strides();
  std::vector<std::int64_t> position(n, 0);
  for (std::int64_t element = 0; element < array->count(); ++element) {
    std::int64_t destination = 0;
    for (std::size_t j = 0; j < n; ++j) destination += position[order[j]] * strides[j];
    static_cast<double*>((*result)->dataPointer())[destination] = array->valueAt(element);
    for (std::size_t d = n; d-- > 0;) {
      if (++position[d] < array->shape()[d]) break;
      position[d] = 0;
    }
  }
  return result;
}

std::optional<ml::ImageConstraint> imageConstraint(const ml::Model& model,
                                                   const std::string& inputName) {
  const auto* input = model.modelDescription().input(inputName);
  if (!input || input->type != ml::FeatureType::image) return std::nullopt;
  return input->imageConstraint;
}

namespace {
std::optional<ml::FeatureValue> scaledFeature(const ml::ImageConstraint& constraint,
                                              const cv::Mat& bgra) {
  auto buffer = graphics::PixelBuffer::create(constraint.pixelsWide, constraint.pixelsHigh,
                                              graphics::kPixelFormat32BGRA);
  if (!buffer) return std::nullopt;
  cv::Mat target = buffer->mat();
  cv::resize(bgra, target, target.size(), 0, 0, cv::INTER_AREA);
  return ml::FeatureValue::image(buffer);
}

cv::Mat bgraOf(const graphics::PixelBuffer& bitmap) {
  cv::Mat pixels = bitmap.mat(), bgra;
  switch (bitmap.pixelFormat()) {
    case graphics::kPixelFormat32BGRA:
      return pixels.clone();
    case graphics::kPixelFormat32RGBA:
      cv::cvtColor(pixels, bgra, cv::COLOR_RGBA2BGRA);
      return bgra;
    case graphics::kPixelFormat32ARGB: {
      bgra.create(pixels.rows, pixels.cols, CV_8UC4);
      int fromTo[] = {0, 3, 1, 2, 2, 1, 3, 0};
      cv::mixChannels(&pixels, 1, &bgra, 1, fromTo, 4);
      return bgra;
    }
    case graphics::kPixelFormatOneComponent8:
      cv::cvtColor(pixels, bgra, cv::COLOR_GRAY2BGRA);
      return bgra;
    default:
      return {};
  }
}
}  // namespace

std::optional<ml::FeatureValue> featureValue(const ml::Model& model,
                                             const graphics::PixelBuffer& bitmap,
                                             const std::string& inputName) {
  auto constraint = imageConstraint(model, inputName);
  if (!constraint) {
    foundation::printLine("Error: could not get image constraint for input named '" + inputName +
                          "'");
    return std::nullopt;
  }
  cv::Mat bgra = bgraOf(bitmap);
  auto value = bgra.empty() ? std::nullopt : scaledFeature(*constraint, bgra);
  if (!value) {
    std::ostringstream description;
    description << "<bitmap " << bitmap.width() << " x " << bitmap.height() << ", format "
                << bitmap.pixelFormat() << ">";
    foundation::printLine("Error: could not get feature value for image " + description.str());
  }
  return value;
}

std::optional<ml::FeatureValue> featureValue(const ml::Model& model, const std::string& fileURL,
                                             const std::string& inputName) {
  auto constraint = imageConstraint(model, inputName);
  if (!constraint) {
    foundation::printLine("Error: could not get image constraint for input named '" + inputName +
                          "'");
    return std::nullopt;
  }
  std::string path = fileURL.rfind("file://", 0) == 0 ? fileURL.substr(7) : fileURL;
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  auto image = graphics::Image::fromData(bytes);
  std::optional<ml::FeatureValue> value;
  if (auto bitmap = image ? image->uprightBitmap() : nullptr) {
    // The colours only: an image's transparency is no input of the models.
    cv::Mat bgra;
    if (bitmap->colorSpace() == graphics::ColorSpace::deviceGray)
      cv::cvtColor(bitmap->pixels(), bgra, cv::COLOR_GRAY2BGRA);
    else
      bgra = bitmap->pixels().clone();
    cv::Mat alpha(bgra.size(), CV_8UC1, cv::Scalar(255));
    cv::mixChannels(&alpha, 1, &bgra, 1, std::vector<int>{0, 3}.data(), 1);
    value = scaledFeature(*constraint, bgra);
  }
  if (!value)
    foundation::printLine("Error: could not get feature value for image at '" + fileURL + "'");
  return value;
}

std::optional<ml::FeatureValue> featureValue(const ml::Model& model, const graphics::Image& image,
                                             const std::string& inputName) {
  auto bitmap = image.cgImage() ? image.uprightBitmap() : nullptr;
  if (!bitmap) {
    foundation::printLine("Error: could not convert UIImage to CGImage");
    return std::nullopt;
  }
  auto constraint = imageConstraint(model, inputName);
  if (!constraint) {
    foundation::printLine("Error: could not get image constraint for input named '" + inputName +
                          "'");
    return std::nullopt;
  }
  cv::Mat bgra;
  if (bitmap->pixels().type() == CV_8UC1)
    cv::cvtColor(bitmap->pixels(), bgra, cv::COLOR_GRAY2BGRA);
  else
    bgra = bitmap->pixels();
  auto value = scaledFeature(*constraint, bgra);
  if (!value) foundation::printLine("Error: could not get feature value for image <bitmap>");
  return value;
}

namespace {
template <typename T>
std::pair<int, T> argmaxOf(const T* values, int count, int stride) {
  if (count < 0) foundation::fatal("Fatal error: a negative count");
  int best = 0;
  for (int i = 1; i < count; ++i)
    if (values[std::size_t(i) * stride] > values[std::size_t(best) * stride]) best = i;
  return {best, count > 0 ? values[std::size_t(best) * stride] : T(0)};
}
}  // namespace

std::pair<int, float> argmax(const std::vector<float>& values, int count) {
  return argmaxOf(values.data(),
                  count < 0 ? int(values.size()) : std::min(count, int(values.size())), 1);
}
std::pair<int, float> argmax(const float* values, int count, int stride) {
  return argmaxOf(values, count, stride);
}
std::pair<int, double> argmax(const std::vector<double>& values, int count) {
  return argmaxOf(values.data(),
                  count < 0 ? int(values.size()) : std::min(count, int(values.size())), 1);
}
std::pair<int, double> argmax(const double* values, int count, int stride) {
  return argmaxOf(values, count, stride);
}

float sigmoid(float x) {
  return 1.0f / (1.0f + std::exp(-x));
}
double sigmoid(double x) {
  return 1.0 / (1.0 + std::exp(-x));
}

namespace {
template <typename T>
void sigmoidInPlace(T* values, std::int64_t count) {
  if (count < 0 || count >= (std::int64_t(1) << 31)) foundation::fatal("Fatal error: a bad count");
  for (std::int64_t i = 0; i < count; ++i) values[i] = -values[i];
  for (std::int64_t i = 0; i < count; ++i) values[i] = std::exp(values[i]);
  for (std::int64_t i = 0; i < count; ++i) values[i] += T(1);
  for (std::int64_t i = 0; i < count; ++i) values[i] = T(1) / values[i];
}
}  // namespace

void sigmoid(float* values, std::int64_t count) {
  sigmoidInPlace(values, count);
}
void sigmoid(double* values, std::int64_t count) {
  sigmoidInPlace(values, count);
}

std::vector<float> softmax(const std::vector<float>& values) {
  if (values.empty()) return {};
  float maximum = *std::max_element(values.begin(), values.end());
  std::vector<float> result(values.size());
  float sum = 0;
  for (std::size_t i = 0; i < values.size(); ++i) sum += result[i] = std::exp(values[i] - maximum);
  for (auto& v : result) v /= sum;
  return result;
}

}  // namespace face

namespace face {

ml::MultiArrayRef makeFloatMultiArray(const std::vector<float>& values,
                                      const std::vector<std::int64_t>& shape,
                                      ml::MultiArrayDataType type) {
  auto array = makeMultiArray(shape, type);
  if (!array) foundation::fatal("Fatal error: " + array.error().message);
  if (std::int64_t(values.size()) != (*array)->count())
    foundation::fatal("Fatal error: " + std::to_string(values.size()) +
                      " values for a multi-array of " + std::to_string((*array)->count()));
  for (std::size_t i = 0; i < values.size(); ++i)
    (*array)->setValueAt(std::int64_t(i), double(values[i]));
  return *array;
}

}  // namespace face
