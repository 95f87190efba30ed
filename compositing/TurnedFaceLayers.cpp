#include "compositing/TurnedFaceLayers.h"

#include <algorithm>
#include <cstring>

namespace compositing {

TurnedFaceLayers::TurnedFaceLayers(std::size_t capacity) : capacity_(capacity) {}

TurnedFaceLayers::~TurnedFaceLayers() = default;

TurnedFaceLayers::FaceKey TurnedFaceLayers::keyOf(const Face& face) {
  const auto& crop = face.crop;
  std::vector<int> parts;
  for (const auto& part : face.parts)
    parts.insert(parts.end(), {part.x, part.y, part.width, part.height});
  return {face.film,           crop.frame.minX(),  crop.frame.minY(),  crop.frame.width(),
          crop.frame.height(), crop.rotatePoint.x, crop.rotatePoint.y, crop.degree,
          face.mask,           std::move(parts)};
}

TurnedFaceLayers::LayerKey TurnedFaceLayers::layerKey(const FaceKey& face,
                                                      const media::MediaTime& time) {
  return {face, time.value, time.timescale};
}

std::shared_ptr<TurnedFaceLayers::Step> TurnedFaceLayers::announce(const std::vector<Face>& faces) {
  std::vector<FaceKey> keys;
  for (const auto& face : faces) keys.push_back(keyOf(face));
  std::shared_ptr<Step> step(new Step(*this, keys));
  std::lock_guard lock(mutex_);
  for (const auto& key : keys) announced_.emplace(key, step.get());
  return step;
}

bool TurnedFaceLayers::take(Step& step, std::size_t face, const media::MediaTime& time,
                            FaceLayer& layer) {
  if (face >= step.faces_.size() || !time.isNumeric()) return false;
  std::lock_guard lock(mutex_);
  auto kept = kept_.find(layerKey(step.faces_[face], time));
  if (kept == kept_.end() || !kept->second.takers.count(&step)) return false;
  auto& pixels = kept->second.pixels;
  imaging::Buffer turned{pixels.data(), kept->second.height, kept->second.width,
                         std::size_t(kept->second.width) * 4};
  const bool taken = layer.setTurnedFace(turned);
  kept->second.takers.erase(&step);
  if (kept->second.takers.empty()) {
    bytes_ -= pixels.size();
    kept_.erase(kept);
  }
  return taken;
}

void TurnedFaceLayers::give(Step& step, std::size_t face, const media::MediaTime& time,
                            const FaceLayer& layer) {
  const auto& turned = layer.rotatedFace();
  if (face >= step.faces_.size() || !time.isNumeric() || !turned.data) return;
  const auto& key = step.faces_[face];
  const std::size_t rowBytes = std::size_t(turned.width) * 4;
  const std::size_t size = rowBytes * std::size_t(turned.height);
  std::set<const Step*> takers;
  {
    std::lock_guard lock(mutex_);
    auto [first, last] = announced_.equal_range(key);
    for (auto it = first; it != last; ++it)
      if (it->second != &step) takers.insert(it->second);
    if (takers.empty() || bytes_ + size > capacity_) return;
    if (kept_.count(layerKey(key, time))) return;
  }
  // The copy is made outside the lock; another step may have kept the same layer meanwhile.
  Kept made{std::vector<std::uint8_t>(size), turned.width, turned.height, std::move(takers)};
  for (int y = 0; y < turned.height; ++y)
    std::memcpy(made.pixels.data() + std::size_t(y) * rowBytes,
                static_cast<const std::uint8_t*>(turned.data) + std::size_t(y) * turned.rowBytes,
                rowBytes);
  std::lock_guard lock(mutex_);
  // Steps that ended while the copy was made take nothing.
  for (auto it = made.takers.begin(); it != made.takers.end();) {
    auto [first, last] = announced_.equal_range(key);
    const bool stillThere =
        std::any_of(first, last, [&](const auto& entry) { return entry.second == *it; });
    it = stillThere ? std::next(it) : made.takers.erase(it);
  }
  if (made.takers.empty() || bytes_ + size > capacity_) return;
  if (kept_.emplace(layerKey(key, time), std::move(made)).second) bytes_ += size;
}

std::size_t TurnedFaceLayers::keptBytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

void TurnedFaceLayers::ended(const Step& step) {
  std::lock_guard lock(mutex_);
  for (auto it = announced_.begin(); it != announced_.end();)
    it = it->second == &step ? announced_.erase(it) : std::next(it);
  for (auto it = kept_.begin(); it != kept_.end();) {
    it->second.takers.erase(&step);
    if (it->second.takers.empty()) {
      bytes_ -= it->second.pixels.size();
      it = kept_.erase(it);
    } else {
      ++it;
    }
  }
}

TurnedFaceLayers::Step::~Step() {
  table_.ended(*this);
}

}  // namespace compositing
