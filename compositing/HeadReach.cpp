#include "compositing/HeadReach.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace compositing {

std::vector<float> headBottoms(const graphics::PixelBuffer& mask) {
  const int w = mask.width(), h = mask.height();
  std::vector<float> bottoms(std::size_t(std::max(w, 0)), -1.0f);
  int left = w;
  // From the bottom row up, each row in memory order, until every column has its row.
  for (int y = h - 1; y >= 0 && left > 0; --y) {
    const std::uint8_t* row = mask.row(y);
    for (int x = 0; x < w; ++x)
      if (bottoms[std::size_t(x)] < 0 && row[std::size_t(x) * 4 + 1] >= 128) {
        bottoms[std::size_t(x)] = float(y);
        --left;
      }
  }
  return bottoms;
}

std::vector<float> chinDrop(const std::vector<float>& now, const std::vector<float>& first,
                            int faceWidth, int faceHeight, int maskHeight) {
  const int n = int(std::min(now.size(), first.size()));
  std::vector<float> face(std::size_t(std::max(faceWidth, 0)), 0.0f);
  if (n == 0) return face;
  std::vector<float> drop(std::size_t(n), 0.0f);
  for (int x = 0; x < n; ++x)
    if (now[std::size_t(x)] >= 0 && first[std::size_t(x)] >= 0)
      drop[std::size_t(x)] = std::max(0.0f, now[std::size_t(x)] - first[std::size_t(x)]);
  const int r = std::max(1, n / 40);
  std::vector<float> widened(std::size_t(n), 0.0f);
  for (int x = 0; x < n; ++x)
    for (int k = std::max(0, x - r); k <= std::min(n - 1, x + r); ++k)
      widened[std::size_t(x)] = std::max(widened[std::size_t(x)], drop[std::size_t(k)]);
  const double scale = double(faceHeight) / double(std::max(1, maskHeight));
  for (int X = 0; X < faceWidth; ++X) {
    const double at = (X + 0.5) * n / faceWidth - 0.5;
    const int k0 = std::clamp(int(std::floor(at)), 0, n - 1), k1 = std::min(n - 1, k0 + 1);
    const double t = std::clamp(at - k0, 0.0, 1.0);
    face[std::size_t(X)] =
        float((widened[std::size_t(k0)] * (1 - t) + widened[std::size_t(k1)] * t) * scale);
  }
  return face;
}

namespace {
// The head mask's reach, read with its pixels locked; nothing when it has none.
std::optional<std::vector<float>> bottomsOf(const graphics::PixelBufferRef& mask) {
  if (!mask || !mask->lockBaseAddress(graphics::LockFlags::readOnly)) return std::nullopt;
  auto bottoms = headBottoms(*mask);
  mask->unlockBaseAddress(graphics::LockFlags::readOnly);
  return bottoms;
}
}  // namespace

void FirstHeadReaches::note(std::size_t face, const graphics::PixelBufferRef& mask) {
  std::lock_guard lock(mutex_);
  if (face >= first_.size() || first_[face]) return;
  first_[face] = bottomsOf(mask);
}

std::optional<std::vector<float>> FirstHeadReaches::dropOf(std::size_t face,
                                                           const graphics::PixelBufferRef& mask,
                                                           int width, int height) const {
  std::optional<std::vector<float>> first;
  {
    std::lock_guard lock(mutex_);
    if (face < first_.size()) first = first_[face];
  }
  if (!first) return std::nullopt;
  auto now = bottomsOf(mask);
  if (!now) return std::nullopt;
  return chinDrop(*now, *first, width, height, mask->height());
}

}  // namespace compositing
