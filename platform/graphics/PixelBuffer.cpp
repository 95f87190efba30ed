/*
 * Allocates or wraps one plane of pixel memory and ties its release to the destruction of the
 * shared buffer. Newly allocated memory goes through the same wrapping step as memory from a
 * caller, with a callback that says how to give the block up. Pools use that callback to send
 * blocks back to a mutex-guarded free list, which buffers reference weakly and so may outlive.
 */
#include "platform/graphics/PixelBuffer.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace graphics {

namespace {
constexpr int kMaximumSide = 16384;
constexpr std::size_t kRowAlignment = 64;
}  // namespace

int bytesPerPixel(FourCC format) {
  switch (format) {
    case kPixelFormat32ARGB:
    case kPixelFormat32BGRA:
    case kPixelFormat32ABGR:
    case kPixelFormat32RGBA:
      return 4;
    case kPixelFormatOneComponent8:
      return 1;
    default:
      return 0;
  }
}

PixelBufferRef PixelBuffer::create(int width, int height, FourCC format,
                                   const Attributes& attributes) {
  int bpp = bytesPerPixel(format);
  if (bpp == 0 || width < 1 || height < 1 || width > kMaximumSide || height > kMaximumSide)
    return nullptr;
  // Rounds the row up to a multiple of 64: 100 pixels of 4 bytes make 400, (400 + 63) / 64 = 7, so
  // 448. This also makes row * height a multiple of the alignment, as aligned_alloc expects.
  std::size_t row = (std::size_t(width) * bpp + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  auto* memory = static_cast<std::uint8_t*>(std::aligned_alloc(kRowAlignment, row * height));
  if (!memory) return nullptr;
  std::memset(memory, 0, row * height);
  return createWithBytes(
      width, height, format, memory, row, [](std::uint8_t* m) { std::free(m); }, attributes);
}

PixelBufferRef PixelBuffer::createWithBytes(int width, int height, FourCC format,
                                            std::uint8_t* memory, std::size_t bytesPerRow,
                                            ReleaseCallback release, const Attributes& attributes) {
  int bpp = bytesPerPixel(format);
  if (bpp == 0 || !memory || width < 1 || height < 1 || width > kMaximumSide ||
      height > kMaximumSide || bytesPerRow < std::size_t(width) * bpp)
    return nullptr;
  // The constructor is private, so std::make_shared could not reach it.
  PixelBufferRef buffer(new PixelBuffer());
  buffer->width_ = width;
  buffer->height_ = height;
  buffer->format_ = format;
  buffer->bytesPerRow_ = bytesPerRow;
  buffer->memory_ = memory;
  buffer->release_ = std::move(release);
  buffer->creationAttributes_ = attributes;
  return buffer;
}

PixelBuffer::~PixelBuffer() {
  if (release_) release_(memory_);
}

bool PixelBuffer::lockBaseAddress(LockFlags) {
  std::lock_guard lock(lockMutex_);
  ++lockCount_;
  return memory_ != nullptr;
}

void PixelBuffer::unlockBaseAddress(LockFlags) {
  std::lock_guard lock(lockMutex_);
  // An unlock without a matching lock leaves the count at zero.
  if (lockCount_ > 0) --lockCount_;
}

cv::Mat PixelBuffer::mat() {
  return cv::Mat(height_, width_, bytesPerPixel(format_) == 4 ? CV_8UC4 : CV_8UC1, memory_,
                 bytesPerRow_);
}

cv::Mat PixelBuffer::mat() const {
  return cv::Mat(height_, width_, bytesPerPixel(format_) == 4 ? CV_8UC4 : CV_8UC1,
                 const_cast<std::uint8_t*>(memory_), bytesPerRow_);
}

// Idle blocks with their byte sizes, held apart from the pool so that a release callback can pin
// the list while putting a block back. Blocks still listed at the end are freed here.
struct PixelBufferPool::Store {
  std::mutex mutex;
  std::vector<std::pair<std::uint8_t*, std::size_t>> free;
  ~Store() {
    for (auto& block : free) std::free(block.first);
  }
};

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(int width, int height, FourCC format,
                                                         const Attributes& attributes) {
  if (bytesPerPixel(format) == 0 || width < 1 || height < 1 || width > kMaximumSide ||
      height > kMaximumSide)
    return nullptr;
  std::shared_ptr<PixelBufferPool> pool(new PixelBufferPool());
  pool->width_ = width;
  pool->height_ = height;
  pool->format_ = format;
  pool->attributes_ = attributes;
  pool->store_ = std::make_shared<Store>();
  return pool;
}

// Takes the block returned last, or allocates when none is idle. Neither path clears the pixels as
// PixelBuffer::create does, so a reused block keeps its former contents.
PixelBufferRef PixelBufferPool::makeBuffer() {
  std::size_t row = (std::size_t(width_) * bytesPerPixel(format_) + kRowAlignment - 1) /
                    kRowAlignment * kRowAlignment;
  std::uint8_t* memory = nullptr;
  {
    std::lock_guard lock(store_->mutex);
    if (!store_->free.empty()) {
      memory = store_->free.back().first;
      store_->free.pop_back();
    }
  }
  if (!memory)
    memory = static_cast<std::uint8_t*>(std::aligned_alloc(kRowAlignment, row * height_));
  if (!memory) return nullptr;
  // A strong reference here would keep the idle blocks alive as long as a buffer exists.
  std::weak_ptr<Store> weak = store_;
  std::size_t size = row * height_;
  auto buffer = PixelBuffer::createWithBytes(
      width_, height_, format_, memory, row,
      [weak, size](std::uint8_t* m) {
        // Keep a few blocks for reuse; a pool that is gone frees them.
        if (auto store = weak.lock()) {
          // This lock ends before `store` does, so the mutex is unlocked even if `store` is the
          // last reference.
          std::lock_guard lock(store->mutex);
          if (store->free.size() < 8) {
            store->free.emplace_back(m, size);
            return;
          }
        }
        std::free(m);
      },
      attributes_);
  return buffer;
}

}  // namespace graphics
