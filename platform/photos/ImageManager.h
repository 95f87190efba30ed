#pragma once
// The caching image manager of the photo library: pictures of assets at a target size, decoded
// off the main queue through the guarded decoder (JPEG and PNG within its pixel limits) and
// scaled down, answered on the main queue. Recent answers are kept in a small LRU cache; a
// caller can warm it for assets it is about to show, and cancel a request it no longer needs.

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/graphics/Image.h"
#include "platform/photos/PhotoLibrary.h"

namespace photos {

enum class ContentMode { aspectFit, aspectFill };

using ImageRequestID = std::int32_t;
constexpr ImageRequestID invalidImageRequestID = 0;

class CachingImageManager {
 public:
  // The answer: the picture, or nothing when the asset cannot be read as a picture.
  using ImageHandler = std::function<void(std::optional<graphics::Image>)>;
  // The asset's encoded data and its EXIF orientation (up when it has none).
  using DataHandler =
      std::function<void(std::optional<std::vector<std::uint8_t>>, graphics::ImageOrientation)>;

  // `cacheLimit`: how many scaled pictures are kept.
  explicit CachingImageManager(std::size_t cacheLimit = 256);
  ~CachingImageManager();
  CachingImageManager(const CachingImageManager&) = delete;
  CachingImageManager& operator=(const CachingImageManager&) = delete;

  // Ensures: `handler` runs once on the main queue, unless the request is cancelled first. The
  // picture is upright and fits (aspect fit) or covers (aspect fill) `targetSize` in pixels; it
  // is never scaled up past the asset's own size.
  ImageRequestID requestImage(const Asset& asset, graphics::Size targetSize, ContentMode mode,
                              ImageHandler handler);
  // The whole file as it is stored; on the main queue.
  ImageRequestID requestImageData(const Asset& asset, DataHandler handler);
  void cancelImageRequest(ImageRequestID request);

  void startCachingImages(const std::vector<Asset>& assets, graphics::Size targetSize,
                          ContentMode mode);
  void stopCachingImages(const std::vector<Asset>& assets, graphics::Size targetSize,
                         ContentMode mode);
  void stopCachingImagesForAllAssets();

  // How many pictures the cache holds (tests).
  std::size_t cachedCount() const;

  // The decoding, scaling and orienting of one file, on the calling thread.
  static std::optional<graphics::Image> loadImage(const std::filesystem::path& file,
                                                  graphics::Size targetSize, ContentMode mode);

 private:
  struct Core;
  std::shared_ptr<Core> core_;  // shared with the work in flight, which may outlive the manager
};

}  // namespace photos
