#pragma once
// The last few results made from pictures, each given again for the same picture and key. A
// bitmap never changes, so a picture still held under the same bitmap, orientation and scale is
// the same picture; a result is found only while its picture is held, and the results of
// pictures no longer held (whose bitmap can never be asked for again) go.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/graphics/Image.h"

namespace foundation {

template <typename Key, typename Value, std::size_t kKept = 4>
class RecentByPicture {
 public:
  std::optional<Value> find(const graphics::Image& picture, const Key& key) {
    std::lock_guard lock(mutex_);
    forgetReleased();
    for (const auto& kept : kept_)
      if (kept.matches(picture, key)) return kept.value;
    return std::nullopt;
  }
  // A picture without a bitmap is not kept.
  void keep(const graphics::Image& picture, const Key& key, const Value& value) {
    if (!picture.cgImage()) return;
    std::lock_guard lock(mutex_);
    forgetReleased();
    kept_.push_front({picture.cgImage(), picture.scale(), picture.imageOrientation(), key, value});
    if (kept_.size() > kKept) kept_.pop_back();
  }

 private:
  struct Kept {
    std::weak_ptr<const graphics::Bitmap> bitmap;
    double scale;
    graphics::ImageOrientation orientation;
    Key key;
    Value value;
    bool matches(const graphics::Image& picture, const Key& other) const {
      auto held = bitmap.lock();
      return held && held == picture.cgImage() && scale == picture.scale() &&
             orientation == picture.imageOrientation() && key == other;
    }
  };
  void forgetReleased() {
    std::erase_if(kept_, [](const Kept& kept) { return kept.bitmap.expired(); });
  }
  std::mutex mutex_;
  std::deque<Kept> kept_;
};

}  // namespace foundation
