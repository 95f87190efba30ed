/*
 * Answers picture requests from an LRU cache or by decoding the asset's file on a concurrent
 * queue, then hands the result to the main queue. The state sits in a shared Core whose mutex
 * guards the cache, the warming set and the pending request numbers; files are read and decoded
 * with that lock released. A request is pending from its start until its answer or its
 * cancellation removes its number, whichever comes first. Warming uses the same keys and cache, so
 * a later request for the same asset, size and mode finds the picture ready.
 */
#include "platform/photos/ImageManager.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <opencv2/imgproc.hpp>

#include "platform/graphics/ImageDecoding.h"

namespace photos {

namespace {

namespace fs = std::filesystem;

// The decoder refuses pictures over 100 million pixels; a compressed file of that many pixels
// stays well below this.
constexpr std::uintmax_t maximumFileSize = 256u << 20;

std::optional<std::vector<std::uint8_t>> readFile(const fs::path& file) {
  std::error_code ec;
  // Symbolic links are refused, not followed, and the size is checked before the buffer is
  // allocated. If the file shrinks before the read, the read fails and the caller gets nothing
  // instead of partly filled data.
  if (fs::is_symlink(file, ec) || !fs::is_regular_file(file, ec)) return std::nullopt;
  auto size = fs::file_size(file, ec);
  if (ec || size == 0 || size > maximumFileSize) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> data(size);
  if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size)))
    return std::nullopt;
  return data;
}

}  // namespace

// Queued blocks hold this through a shared pointer and never touch the manager, so they can finish
// after it is destroyed.
struct CachingImageManager::Core {
  struct Key {
    std::string localIdentifier;
    // Part of the key so that an edited file misses the cache instead of showing its old picture.
    Date modificationDate;
    int width = 0;
    int height = 0;
    ContentMode mode = ContentMode::aspectFit;
    auto operator<=>(const Key&) const = default;
  };
  using Entry = std::pair<Key, graphics::Image>;

  explicit Core(std::size_t limit)
      : cacheLimit(std::max<std::size_t>(limit, 1)),
        queue("CachingImageManager", dispatch::DispatchQueue::Kind::concurrent,
              dispatch::QualityOfService::userInitiated) {}

  static Key keyFor(const Asset& asset, graphics::Size size, ContentMode mode) {
    // Sizes are rounded to whole pixels, so widths of 99.6 and 100.2 both give 100 and share one
    // entry. Negative sizes become 0.
    return {asset.localIdentifier, asset.modificationDate,
            static_cast<int>(std::lround(std::max(size.width, 0.0))),
            static_cast<int>(std::lround(std::max(size.height, 0.0))), mode};
  }

  std::optional<graphics::Image> cached(const Key& key) {
    std::lock_guard lock(mutex);
    auto found = index.find(key);
    if (found == index.end()) return std::nullopt;
    // Moves the entry to the front without copying the picture; splice keeps list iterators valid,
    // so the index needs no update.
    lru.splice(lru.begin(), lru, found->second);
    return found->second->second;
  }

  void store(const Key& key, const graphics::Image& image) {
    std::lock_guard lock(mutex);
    // Without this, storing a key twice would leave the older entry in the list with no index
    // entry pointing to it.
    forget(key);
    lru.emplace_front(key, image);
    index[key] = lru.begin();
    while (lru.size() > cacheLimit) {
      // The index goes first, because its key is read from the list entry that the next line
      // destroys.
      index.erase(lru.back().first);
      lru.pop_back();
    }
  }

  // Requires the lock.
  void forget(const Key& key) {
    if (auto found = index.find(key); found != index.end()) {
      lru.erase(found->second);
      index.erase(found);
    }
  }

  ImageRequestID begin() {
    std::lock_guard lock(mutex);
    auto request = nextRequest++;
    pending.insert(request);
    return request;
  }

  // True only for the first caller with this number. Answer and cancellation both come through
  // here, so a cancelled handler stays silent.
  bool take(ImageRequestID request) {
    std::lock_guard lock(mutex);
    return pending.erase(request) > 0;
  }

  std::size_t cacheLimit;
  dispatch::DispatchQueue queue;
  std::mutex mutex;
  std::list<Entry> lru;  // most recent first
  std::map<Key, std::list<Entry>::iterator> index;
  std::set<Key> warming;
  std::set<ImageRequestID> pending;
  // Starts at 1, which keeps 0 free for invalidImageRequestID.
  ImageRequestID nextRequest = 1;
};

CachingImageManager::CachingImageManager(std::size_t cacheLimit)
    : core_(std::make_shared<Core>(cacheLimit)) {}

CachingImageManager::~CachingImageManager() = default;

std::optional<graphics::Image> CachingImageManager::loadImage(const fs::path& file,
                                                              graphics::Size targetSize,
                                                              ContentMode mode) {
  auto data = readFile(file);
  if (!data) return std::nullopt;
  // A photo is decoded no larger than it has to be for the size asked (a JPEG down to an eighth
  // inside the decoder): a thumbnail never makes the photo's full-size pixels.
  auto reduction = [targetSize, mode](int width, int height) {
    if (targetSize.width <= 0 || targetSize.height <= 0) return 1;
    double sx = targetSize.width / width, sy = targetSize.height / height;
    double scale = mode == ContentMode::aspectFill ? std::max(sx, sy) : std::min(sx, sy);
    // The divisor is cut to a whole number so that the reduction stops short of the target. A
    // 1600x1200 photo fitted into 500x500 has scale 0.3125, so 3.2 becomes 3; the resize below
    // does the rest.
    return scale >= 1 ? 1 : int(std::min(8.0, 1 / scale));
  };
  auto decoded = graphics::imageFromDataReduced(*data, reduction);
  if (!decoded) return std::nullopt;
  auto bitmap = decoded->uprightBitmap();
  if (!bitmap) return std::nullopt;
  const cv::Mat& pixels = bitmap->pixels();
  if (pixels.empty() || targetSize.width <= 0 || targetSize.height <= 0)
    return graphics::Image(bitmap);
  double sx = targetSize.width / pixels.cols, sy = targetSize.height / pixels.rows;
  // The scale is worked out again from the upright pixels. For 800x600 and a 400x400 target, fit
  // takes 0.5 and gives 400x300, while fill takes 0.667 and gives 533x400.
  double scale = mode == ContentMode::aspectFill ? std::max(sx, sy) : std::min(sx, sy);
  if (scale >= 1) return graphics::Image(bitmap);
  cv::Mat scaled;
  // A very flat picture could round to 0 rows, for example 2 rows at scale 0.02, and cv::resize
  // does not accept an empty size.
  cv::Size size(std::max(1, static_cast<int>(std::lround(pixels.cols * scale))),
                std::max(1, static_cast<int>(std::lround(pixels.rows * scale))));
  cv::resize(pixels, scaled, size, 0, 0, cv::INTER_AREA);
  auto result = pixels.channels() == 1 ? graphics::Bitmap::makeGray(scaled)
                                       : graphics::Bitmap::makeBGRA(scaled, bitmap->hasAlpha());
  return graphics::Image(result);
}

ImageRequestID CachingImageManager::requestImage(const Asset& asset, graphics::Size targetSize,
                                                 ContentMode mode, ImageHandler handler) {
  auto core = core_;
  auto request = core->begin();
  auto key = Core::keyFor(asset, targetSize, mode);
  auto answer = [core, request, handler](std::optional<graphics::Image> image) {
    dispatch::DispatchQueue::main().async([core, request, handler, image = std::move(image)] {
      if (core->take(request) && handler) handler(image);
    });
  };
  // A cache hit is also posted to the main queue, so the handler takes the same path as after a
  // decode.
  if (auto image = core->cached(key)) {
    answer(std::move(image));
    return request;
  }
  core->queue.async([core, key, url = asset.url, targetSize, mode, answer] {
    auto image = loadImage(url, targetSize, mode);
    if (image) core->store(key, *image);
    answer(std::move(image));
  });
  return request;
}

ImageRequestID CachingImageManager::requestImageData(const Asset& asset, DataHandler handler) {
  auto core = core_;
  auto request = core->begin();
  core->queue.async([core, request, url = asset.url, handler] {
    auto data = readFile(url);
    // Stays up when the data is missing, has no EXIF orientation or holds a value that cannot be
    // converted.
    auto orientation = graphics::ImageOrientation::up;
    if (data)
      if (auto exif = graphics::exifOrientation(*data))
        orientation = graphics::orientationFromExif(*exif).value_or(orientation);
    dispatch::DispatchQueue::main().async([core, request, handler, data, orientation] {
      if (core->take(request) && handler) handler(data, orientation);
    });
  });
  return request;
}

void CachingImageManager::cancelImageRequest(ImageRequestID request) {
  core_->take(request);
}

void CachingImageManager::startCachingImages(const std::vector<Asset>& assets,
                                             graphics::Size targetSize, ContentMode mode) {
  auto core = core_;
  for (const auto& asset : assets) {
    auto key = Core::keyFor(asset, targetSize, mode);
    {
      std::lock_guard lock(core->mutex);
      // The insert fails for a key already being warmed, so an asset listed twice is decoded once.
      if (core->index.count(key) || !core->warming.insert(key).second) continue;
    }
    core->queue.async([core, key, url = asset.url, targetSize, mode] {
      {
        std::lock_guard lock(core->mutex);
        if (!core->warming.count(key)) return;  // stopped before it began
      }
      auto image = loadImage(url, targetSize, mode);
      bool wanted;
      {
        std::lock_guard lock(core->mutex);
        // The key is gone if caching was stopped during the decode, and the picture is then
        // dropped. This lock must end before store, which takes the same non-recursive mutex.
        wanted = core->warming.erase(key) > 0;
      }
      if (image && wanted) core->store(key, *image);
    });
  }
}

// Size and mode must match those given to startCachingImages, since they are part of the key.
// Pictures that requestImage stored under the same key go too, but pending requests are still
// answered.
void CachingImageManager::stopCachingImages(const std::vector<Asset>& assets,
                                            graphics::Size targetSize, ContentMode mode) {
  std::lock_guard lock(core_->mutex);
  for (const auto& asset : assets) {
    auto key = Core::keyFor(asset, targetSize, mode);
    core_->warming.erase(key);
    core_->forget(key);
  }
}

void CachingImageManager::stopCachingImagesForAllAssets() {
  std::lock_guard lock(core_->mutex);
  core_->warming.clear();
  // List and index are cleared under one lock, because the index holds iterators into the list.
  core_->lru.clear();
  core_->index.clear();
}

std::size_t CachingImageManager::cachedCount() const {
  std::lock_guard lock(core_->mutex);
  return core_->lru.size();
}

}  // namespace photos
