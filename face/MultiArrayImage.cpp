#include "face/MultiArrayImage.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>

#include "face/MultiArrayUtils.h"
#include "foundation/Fatal.h"
#include "foundation/Print.h"
#include "platform/dispatch/DispatchQueue.h"

namespace face {

void dispatchCompletionOnMain(bool flag, std::function<void(bool)> completion) {
  dispatch::DispatchQueue::main().async([flag, completion = std::move(completion)] {
    if (completion) completion(flag);
  });
}

std::uint8_t multiArrayValueToByte(double value) {
  if (std::isnan(value)) return 0;
  if (value > -1 && value < 256) return std::uint8_t(int(value));
  foundation::fatal("Fatal error: the value " + std::to_string(value) + " does not fit a byte");
}

namespace {
std::string shapeText(const std::vector<std::int64_t>& shape) {
  std::ostringstream text;
  text << "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text << (i ? ", " : "") << shape[i];
  text << "]";
  return text.str();
}
}  // namespace

graphics::PixelBufferRef multiArrayImage(const ml::MultiArray& array, double min, double max,
                                         int channel, std::optional<std::array<int, 3>> axes) {
  const auto& shape = array.shape();
  if (array.dataType() != ml::MultiArrayDataType::float64 &&
      array.dataType() != ml::MultiArrayDataType::float32 &&
      array.dataType() != ml::MultiArrayDataType::int32)
    foundation::fatal("Unsupported data type " + std::to_string(int(array.dataType())));
  if (shape.size() < 3) {
    foundation::printLine("Cannot convert MLMultiArray of shape " + shapeText(shape) + " to image");
    return nullptr;
  }
  const int n = int(shape.size());
  std::array<int, 3> a = axes.value_or(std::array<int, 3>{n - 3, n - 2, n - 1});
  for (int axis : a)
    if (axis < 0 || axis >= n) {
      foundation::printLine("Invalid axes " + shapeText({a[0], a[1], a[2]}) + " for shape " +
                            shapeText(shape));
      return nullptr;
    }
  const auto channels = shape[a[0]], height = shape[a[1]], width = shape[a[2]];
  if (channel != -1 && (channel < 0 || channel >= channels)) {
    foundation::printLine("Channel must be -1, or between 0 and " + std::to_string(channels - 1));
    return nullptr;
  }
  const bool gray = channel != -1 || channels == 1;
  if (!gray && channels != 3 && channels != 4) {
    foundation::printLine("Expected channel dimension to have 1, 3, or 4 channels, got " +
                          std::to_string(channels));
    return nullptr;
  }
  auto buffer = graphics::PixelBuffer::create(
      int(width), int(height),
      gray ? graphics::kPixelFormatOneComponent8 : graphics::kPixelFormat32RGBA);
  if (!buffer) return nullptr;
  auto value = [&](std::int64_t c, std::int64_t y, std::int64_t x) {
    std::vector<std::int64_t> index(n, 0);
    index[a[0]] = c, index[a[1]] = y, index[a[2]] = x;
    double v = array.valueAt(index);
    double scaled = (v - min) * 255.0 / (max - min);
    return multiArrayValueToByte(std::isnan(scaled) ? scaled : clamp(scaled, 0.0, 255.0));
  };
  for (std::int64_t y = 0; y < height; ++y) {
    std::uint8_t* row = buffer->row(int(y));
    for (std::int64_t x = 0; x < width; ++x) {
      if (gray) {
        row[x] = value(channel == -1 ? 0 : channel, y, x);
      } else {
        for (int c = 0; c < 3; ++c) row[4 * x + c] = value(c, y, x);
        row[4 * x + 3] = 255;
      }
    }
  }
  return buffer;
}

std::vector<std::uint8_t> imagePixelBytes(const graphics::PixelBuffer& image) {
  const int w = image.width(), h = image.height();
  std::vector<std::uint8_t> bytes(std::size_t(w) * h * 4, 0);
  int r, g, b, alpha = -1, step = 4;
  switch (image.pixelFormat()) {
    case graphics::kPixelFormat32ARGB:
      alpha = 0, r = 1, g = 2, b = 3;
      break;
    case graphics::kPixelFormat32BGRA:
      b = 0, g = 1, r = 2, alpha = 3;
      break;
    case graphics::kPixelFormat32RGBA:
      r = 0, g = 1, b = 2, alpha = 3;
      break;
    case graphics::kPixelFormat32ABGR:
      alpha = 0, b = 1, g = 2, r = 3;
      break;
    case graphics::kPixelFormatOneComponent8:
      r = g = b = 0, step = 1;
      break;
    default:
      return bytes;
  }
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = image.row(y);
    for (int x = 0; x < w; ++x, row += step) {
      int a = alpha >= 0 ? row[alpha] : 255;
      std::uint8_t* out = &bytes[(std::size_t(y) * w + x) * 4];
      out[0] = std::uint8_t((row[r] * a + 127) / 255);
      out[1] = std::uint8_t((row[g] * a + 127) / 255);
      out[2] = std::uint8_t((row[b] * a + 127) / 255);
      out[3] = std::uint8_t(a);
    }
  }
  return bytes;
}

graphics::PixelBufferRef imageFromPixelBytes(const std::vector<std::uint8_t>& bytes, int width,
                                             int height, bool isGray) {
  const std::size_t perPixel = isGray ? 1 : 4;
  if (width < 1 || height < 1 || bytes.size() != std::size_t(width) * height * perPixel)
    return nullptr;
  auto buffer = graphics::PixelBuffer::create(
      width, height, isGray ? graphics::kPixelFormatOneComponent8 : graphics::kPixelFormat32RGBA);
  if (!buffer) return nullptr;
  for (int y = 0; y < height; ++y)
    std::copy_n(&bytes[std::size_t(y) * width * perPixel], std::size_t(width) * perPixel,
                buffer->row(y));
  return buffer;
}

float intersectionOverUnion(const graphics::Rect& a, const graphics::Rect& b) {
  const double areaA = a.size.width * a.size.height, areaB = b.size.width * b.size.height;
  if (!(a.size.width > 0 && a.size.height > 0 && b.size.width > 0 && b.size.height > 0)) return 0;
  const double w = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
  const double h = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
  const double intersection = (w > 0 && h > 0) ? w * h : 0;
  return float(intersection / (areaA + areaB - intersection));
}

namespace {
std::vector<int> suppress(const std::vector<BoundingBox>& boxes, std::vector<int> candidates,
                          float iouThreshold, int maxBoxes) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](int x, int y) { return boxes[x].score > boxes[y].score; });
  std::vector<int> kept;
  for (int candidate : candidates) {
    if (int(kept.size()) >= maxBoxes) break;
    bool keep = true;
    for (int k : kept)
      if (intersectionOverUnion(boxes[candidate].rect, boxes[k].rect) > iouThreshold) keep = false;
    if (keep) kept.push_back(candidate);
  }
  return kept;
}
}  // namespace

std::vector<int> nonMaxSuppression(const std::vector<BoundingBox>& boxes, float iouThreshold,
                                   int maxBoxes) {
  std::vector<int> all(boxes.size());
  std::iota(all.begin(), all.end(), 0);
  return suppress(boxes, all, iouThreshold, maxBoxes);
}

std::vector<int> nonMaxSuppressionMultiClass(int numClasses, const std::vector<BoundingBox>& boxes,
                                             float scoreThreshold, float iouThreshold,
                                             int maxPerClass, int maxTotal) {
  std::vector<int> kept;
  for (int c = 0; c < numClasses; ++c) {
    std::vector<int> candidates;
    for (int i = 0; i < int(boxes.size()); ++i)
      if (boxes[i].classIndex == c && boxes[i].score > scoreThreshold) candidates.push_back(i);
    auto classKept = suppress(boxes, candidates, iouThreshold, maxPerClass);
    kept.insert(kept.end(), classKept.begin(), classKept.end());
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [&](int x, int y) { return boxes[x].score > boxes[y].score; });
  if (int(kept.size()) > maxTotal) kept.resize(std::size_t(std::max(0, maxTotal)));
  return kept;
}

}  // namespace face

namespace ml {
void to_json(nlohmann::json& json, MultiArrayDataType type) {
  json = std::int64_t(type);
}
void from_json(const nlohmann::json& json, MultiArrayDataType& type) {
  if (!json.is_number_integer())
    throw nlohmann::json::other_error::create(501, "unknown multi-array data type", &json);
  auto raw = json.get<std::int64_t>();
  if (!isMultiArrayDataType(raw))
    throw nlohmann::json::other_error::create(501, "unknown multi-array data type", &json);
  type = MultiArrayDataType(raw);
}
}  // namespace ml
