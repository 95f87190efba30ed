#pragma once
// Pixel buffers in the manner of CoreVideo: one plane of pixels with a format code, a row
// stride, a lock around access and attachments; pools hand out buffers of one size and format
// and take them back when released. A buffer is shared through PixelBufferRef.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <variant>

namespace graphics {

using FourCC = std::uint32_t;

constexpr FourCC fourCC(const char (&code)[5]) {
  return (FourCC(std::uint8_t(code[0])) << 24) | (FourCC(std::uint8_t(code[1])) << 16) |
         (FourCC(std::uint8_t(code[2])) << 8) | FourCC(std::uint8_t(code[3]));
}

// Format codes as the platform numbers them: 32-bit ARGB is the plain number 32.
constexpr FourCC kPixelFormat32ARGB = 32;
constexpr FourCC kPixelFormat32BGRA = fourCC("BGRA");
constexpr FourCC kPixelFormat32ABGR = fourCC("ABGR");
constexpr FourCC kPixelFormat32RGBA = fourCC("RGBA");
constexpr FourCC kPixelFormatOneComponent8 = fourCC("L008");

// Bytes per pixel of a format we can hold (4 for the 32-bit orders, 1 for one component),
// 0 for any other.
int bytesPerPixel(FourCC format);

using AttachmentValue = std::variant<bool, double, std::string>;
using Attributes = std::map<std::string, AttachmentValue>;

class PixelBuffer;
using PixelBufferRef = std::shared_ptr<PixelBuffer>;

enum class LockFlags { readWrite, readOnly };

class PixelBuffer {
 public:
  using ReleaseCallback = std::function<void(std::uint8_t* memory)>;

  // Ensures: a zero-filled buffer with rows padded to 64 bytes, or nullptr when the size or
  // format cannot be held (width or height below 1, or above 16384).
  static PixelBufferRef create(int width, int height, FourCC format,
                               const Attributes& attributes = {});
  // A buffer over memory that the caller hands over: `release` is called with it once, when the
  // buffer goes. Ensures: nullptr (and no release) when the arguments do not describe memory.
  static PixelBufferRef createWithBytes(int width, int height, FourCC format, std::uint8_t* memory,
                                        std::size_t bytesPerRow, ReleaseCallback release,
                                        const Attributes& attributes = {});
  ~PixelBuffer();
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  FourCC pixelFormat() const { return format_; }
  std::size_t bytesPerRow() const { return bytesPerRow_; }
  std::size_t dataSize() const { return bytesPerRow_ * std::size_t(height_); }
  // One plane only; the platform's "no planes" case.
  std::size_t planeCount() const { return 0; }

  // Locks count; they guard nothing by themselves (as on the platform) but must balance.
  bool lockBaseAddress(LockFlags flags = LockFlags::readWrite);
  void unlockBaseAddress(LockFlags flags = LockFlags::readWrite);
  std::uint8_t* baseAddress() { return memory_; }
  const std::uint8_t* baseAddress() const { return memory_; }
  std::uint8_t* row(int y) { return memory_ + bytesPerRow_ * std::size_t(y); }
  const std::uint8_t* row(int y) const { return memory_ + bytesPerRow_ * std::size_t(y); }

  // A header over the pixels (CV_8UC4 or CV_8UC1), no copy; valid while the buffer lives.
  cv::Mat mat();
  cv::Mat mat() const;

  Attributes& attachments() { return attachments_; }
  const Attributes& attachments() const { return attachments_; }
  const Attributes& creationAttributes() const { return creationAttributes_; }

 private:
  PixelBuffer() = default;
  int width_ = 0;
  int height_ = 0;
  FourCC format_ = 0;
  std::size_t bytesPerRow_ = 0;
  std::uint8_t* memory_ = nullptr;
  ReleaseCallback release_;
  Attributes attachments_;
  Attributes creationAttributes_;
  std::mutex lockMutex_;
  int lockCount_ = 0;
};

// Hands out buffers of one size and format, reusing those that have been released.
class PixelBufferPool {
 public:
  static std::shared_ptr<PixelBufferPool> create(int width, int height, FourCC format,
                                                 const Attributes& attributes = {});
  // Ensures: a buffer of the pool's size and format, or nullptr when none can be made.
  PixelBufferRef makeBuffer();
  int width() const { return width_; }
  int height() const { return height_; }
  FourCC pixelFormat() const { return format_; }

 private:
  struct Store;
  PixelBufferPool() = default;
  int width_ = 0;
  int height_ = 0;
  FourCC format_ = 0;
  Attributes attributes_;
  std::shared_ptr<Store> store_;
};

// The platform's attribute keys the system passes.
inline const std::string kPixelBufferCGImageCompatibilityKey = "CGImageCompatibility";
inline const std::string kPixelBufferCGBitmapContextCompatibilityKey =
    "CGBitmapContextCompatibility";
inline const std::string kPixelBufferMetalCompatibilityKey = "MetalCompatibility";

}  // namespace graphics
