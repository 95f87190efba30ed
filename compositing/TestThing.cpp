#include "compositing/TestThing.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>

#include "foundation/Fatal.h"

namespace compositing {

TestThing::~TestThing() {
  imaging::release(destinationBuffer_);
}

graphics::PixelBufferRef TestThing::blendLayers(
    const std::vector<graphics::PixelBufferRef>& colorLayers,
    const std::vector<graphics::PixelBufferRef>& alphaLayers) {
  if (colorLayers.empty() || colorLayers.size() != alphaLayers.size()) return nullptr;
  const int width = colorLayers.front() ? colorLayers.front()->width() : 0;
  const int height = colorLayers.front() ? colorLayers.front()->height() : 0;
  for (const auto* list : {&colorLayers, &alphaLayers}) {
    for (const auto& layer : *list) {
      if (!layer || !layer->baseAddress() || layer->width() != width || layer->height() != height ||
          graphics::bytesPerPixel(layer->pixelFormat()) != 4)
        return nullptr;
    }
  }
  const std::size_t n = std::size_t(width) * std::size_t(height);

  // Per layer its weight from the R byte (the second of each ARGB pixel); the weighted channels
  // and the weights are summed, and the sums divided by the weights' sum at the end, which is
  // the mix with normalised weights. Rows are independent: bands of them side by side, each
  // with a row of weights of its own.
  weightSum_.assign(n, 0.f);
  for (auto& sum : sums_) sum.assign(n, 0.f);
  if (!destinationBuffer_.data || destinationBuffer_.width != width ||
      destinationBuffer_.height != height) {
    imaging::release(destinationBuffer_);
    if (imaging::allocate(destinationBuffer_, width, height, 32) != imaging::kNoError)
      foundation::fatal("Error creating source buffers.");
  }
  cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
    std::vector<float> weights(static_cast<std::size_t>(width));
    float* w = weights.data();
    for (std::size_t k = 0; k < alphaLayers.size(); ++k) {
      const auto& alpha = *alphaLayers[k];
      const auto& color = *colorLayers[k];
      for (int y = rows.start; y < rows.end; ++y) {
        const std::uint8_t* aRow = alpha.row(y);
        const std::uint8_t* cRow = color.row(y);
        std::size_t base = std::size_t(y) * std::size_t(width);
        float* total = weightSum_.data() + base;
        for (int x = 0; x < width; ++x) {
          float r = float(aRow[x * 4 + 1]) / 255.f;
          float square = r * r;
          w[x] = square * square + 0.000001f;
          total[x] += w[x];
        }
        for (int c = 0; c < 4; ++c) {
          float* sum = sums_[c].data() + base;
          for (int x = 0; x < width; ++x) sum[x] += float(cRow[x * 4 + c]) * w[x];
        }
      }
    }
    for (int y = rows.start; y < rows.end; ++y) {
      std::size_t base = std::size_t(y) * std::size_t(width);
      float* total = weightSum_.data() + base;
      for (int x = 0; x < width; ++x) total[x] = 1.f / total[x];
      for (auto& sum : sums_) {
        float* s = sum.data() + base;
        for (int x = 0; x < width; ++x) s[x] *= total[x];
      }
      auto* out = static_cast<std::uint8_t*>(destinationBuffer_.data) +
                  std::size_t(y) * destinationBuffer_.rowBytes;
      for (int c = 0; c < 4; ++c) {
        const float* sum = sums_[c].data() + base;
        // Clipped to [0, 255] first, so adding a half and cutting rounds to nearest.
        for (int x = 0; x < width; ++x)
          out[x * 4 + c] = std::uint8_t(std::min(std::max(sum[x], 0.f), 255.f) + 0.5f);
      }
    }
  });
  return graphics::PixelBuffer::createWithBytes(width, height, graphics::kPixelFormat32ARGB,
                                                static_cast<std::uint8_t*>(destinationBuffer_.data),
                                                destinationBuffer_.rowBytes, [](std::uint8_t*) {});
}

}  // namespace compositing
