#include "platform/media/PictureConverter.h"

#include <algorithm>
#include <cstring>

#include "platform/dispatch/Cores.h"
#include "platform/media/FFmpegSupport.h"

namespace media {

namespace {

// Bilinear: at the same size each luma sample is its own pixel's, each chroma sample comes from
// the few pixels around it. (The fast bilinear filter would blend neighbouring pixels even at
// the same size.)
constexpr int kFilter = SWS_BILINEAR;
// How far a changed pixel reaches into the planes, and how much picture around a part is
// converted with it so that the part's edges see the pixels beyond them; parts start on whole
// blocks of 16 pixels, where the conversion's patterns repeat.
constexpr int kReach = 4;
constexpr int kMargin = 16;
constexpr int kBlock = 16;
// A part larger than this share of the picture is converted whole, on several threads when the
// picture is large.
constexpr double kLargestPart = 0.6;
constexpr int kBandedPixels = 512 * 512;
constexpr int kMostBands = 4;

SwsContext* makeScaler(int width, int height, AVPixelFormat source, int threads) {
  SwsContext* scaler = sws_alloc_context();
  if (!scaler) return nullptr;
  av_opt_set_int(scaler, "srcw", width, 0);
  av_opt_set_int(scaler, "srch", height, 0);
  av_opt_set_int(scaler, "src_format", source, 0);
  av_opt_set_int(scaler, "dstw", width, 0);
  av_opt_set_int(scaler, "dsth", height, 0);
  av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(scaler, "sws_flags", kFilter, 0);
  av_opt_set_int(scaler, "threads", threads, 0);
  if (sws_init_context(scaler, nullptr, nullptr) < 0) {
    sws_freeContext(scaler);
    return nullptr;
  }
  return scaler;
}

int alignDown(int value, int step) {
  return std::max(0, value / step * step);
}
int alignUp(int value, int step, int limit) {
  return std::min(limit, (value + step - 1) / step * step);
}

// The number of threads a conversion of `width` x `height` pixels runs on.
int bandsFor(int width, int height) {
  return width * height >= kBandedPixels ? std::min(kMostBands, dispatch::usableCores()) : 1;
}

// Converts `width` x `height` pixels at `source` into `planes`, in bands of rows on threads of
// the scaler's own when it has them (which takes frames: the pixels are lent to it, not copied,
// through buffers that free nothing).
bool scale(SwsContext* scaler, int bands, const std::uint8_t* source, int sourceStride,
           AVPixelFormat format, int width, int height, std::uint8_t* const planes[3],
           const int strides[3]) {
  if (bands < 2) {
    const std::uint8_t* from[4] = {source, nullptr, nullptr, nullptr};
    int fromStrides[4] = {sourceStride, 0, 0, 0};
    return sws_scale(scaler, from, fromStrides, 0, height, planes, strides) == height;
  }
  Frame in(av_frame_alloc()), out(av_frame_alloc());
  if (!in || !out) return false;
  auto lent = [](const std::uint8_t* data, std::size_t size) {
    return av_buffer_create(
        const_cast<std::uint8_t*>(data), size, [](void*, std::uint8_t*) {}, nullptr, 0);
  };
  in->buf[0] = lent(source, std::size_t(sourceStride) * std::size_t(height));
  out->buf[0] = lent(planes[0], std::size_t(strides[0]) * std::size_t(height));
  if (!in->buf[0] || !out->buf[0]) return false;
  in->data[0] = const_cast<std::uint8_t*>(source);
  in->linesize[0] = sourceStride;
  in->format = format;
  in->width = out->width = width;
  in->height = out->height = height;
  for (int i = 0; i < 3; ++i) {
    out->data[i] = planes[i];
    out->linesize[i] = strides[i];
  }
  out->format = AV_PIX_FMT_YUV420P;
  return sws_scale_frame(scaler, out.get(), in.get()) >= 0;
}

}  // namespace

PictureConverter::PictureConverter(int width, int height, graphics::FourCC format)
    : width_(width), height_(height), format_(pixelFormatFor(format)) {}

PictureConverter::~PictureConverter() {
  sws_freeContext(whole_);
  for (auto& [size, scaler] : regions_) sws_freeContext(scaler);
}

bool PictureConverter::convertWhole(const graphics::PixelBuffer& picture, const Planes& planes) {
  const int bands = bandsFor(width_, height_);
  if (!whole_) whole_ = makeScaler(width_, height_, AVPixelFormat(format_), bands);
  return whole_ && scale(whole_, bands, picture.baseAddress(), int(picture.bytesPerRow()),
                         AVPixelFormat(format_), width_, height_, planes.data, planes.stride);
}

SwsContext* PictureConverter::regionScaler(int width, int height) {
  auto found = regions_.find({width, height});
  if (found != regions_.end()) return found->second;
  // Parts keep their size from picture to picture while a face moves; a few sizes are kept.
  if (regions_.size() >= 4) {
    sws_freeContext(regions_.begin()->second);
    regions_.erase(regions_.begin());
  }
  SwsContext* scaler = makeScaler(width, height, AVPixelFormat(format_), bandsFor(width, height));
  if (scaler) regions_[{width, height}] = scaler;
  return scaler;
}

bool PictureConverter::convert(const graphics::PixelBuffer& picture, const Planes& planes) {
  const bool converted = convertChanges(picture, planes);
  hasPrevious_ = converted;
  return converted;
}

bool PictureConverter::convertChanges(const graphics::PixelBuffer& picture, const Planes& planes) {
  if (picture.width() != width_ || picture.height() != height_ || format_ == AV_PIX_FMT_NONE ||
      pixelFormatFor(picture.pixelFormat()) != format_ || !picture.baseAddress())
    return false;
  const std::size_t rowBytes = std::size_t(width_) * 4;
  auto remember = [&](int top, int bottom, int left, int right) {
    previous_.resize(rowBytes * std::size_t(height_));
    for (int y = top; y < bottom; ++y)
      std::memcpy(previous_.data() + rowBytes * y + std::size_t(left) * 4,
                  picture.baseAddress() + picture.bytesPerRow() * y + std::size_t(left) * 4,
                  std::size_t(right - left) * 4);
  };
  if (!hasPrevious_) {
    if (!convertWhole(picture, planes)) return false;
    remember(0, height_, 0, width_);
    return true;
  }

  // The rectangle of pixels that differ from the last picture's.
  int top = height_, bottom = 0, left = width_, right = 0;
  for (int y = 0; y < height_; ++y) {
    const auto* now =
        reinterpret_cast<const std::uint32_t*>(picture.baseAddress() + picture.bytesPerRow() * y);
    const auto* before = reinterpret_cast<const std::uint32_t*>(previous_.data() + rowBytes * y);
    if (std::memcmp(now, before, rowBytes) == 0) continue;
    top = std::min(top, y);
    bottom = y + 1;
    int first = 0, last = width_;
    while (now[first] == before[first]) ++first;
    while (now[last - 1] == before[last - 1]) --last;
    left = std::min(left, first);
    right = std::max(right, last);
  }
  if (bottom == 0) return true;  // the same picture: the planes are its conversion

  // The planes the change reaches (on whole chroma samples), and the part converted for them.
  const int copyLeft = alignDown(left - kReach, 2), copyTop = alignDown(top - kReach, 2);
  const int copyRight = alignUp(right + kReach, 2, width_);
  const int copyBottom = alignUp(bottom + kReach, 2, height_);
  const int partLeft = alignDown(copyLeft - kMargin, kBlock);
  const int partTop = alignDown(copyTop - kMargin, kBlock);
  const int partRight = alignUp(copyRight + kMargin, kBlock, width_);
  const int partBottom = alignUp(copyBottom + kMargin, kBlock, height_);
  const int partWidth = partRight - partLeft, partHeight = partBottom - partTop;
  remember(top, bottom, left, right);
  if (double(partWidth) * partHeight > kLargestPart * width_ * height_ || partWidth % 2 ||
      partHeight % 2)
    return convertWhole(picture, planes);

  SwsContext* scaler = regionScaler(partWidth, partHeight);
  if (!scaler) return false;
  const int chromaWidth = partWidth / 2;
  region_.resize(std::size_t(partWidth) * partHeight * 3 / 2);
  std::uint8_t* part[3] = {region_.data(), region_.data() + std::size_t(partWidth) * partHeight,
                           region_.data() + std::size_t(partWidth) * partHeight * 5 / 4};
  const int partStrides[3] = {partWidth, chromaWidth, chromaWidth};
  if (!scale(scaler, bandsFor(partWidth, partHeight),
             picture.baseAddress() + picture.bytesPerRow() * partTop + std::size_t(partLeft) * 4,
             int(picture.bytesPerRow()), AVPixelFormat(format_), partWidth, partHeight, part,
             partStrides))
    return false;
  for (int y = copyTop; y < copyBottom; ++y)
    std::memcpy(planes.data[0] + std::size_t(planes.stride[0]) * y + copyLeft,
                part[0] + std::size_t(partWidth) * (y - partTop) + (copyLeft - partLeft),
                std::size_t(copyRight - copyLeft));
  for (int c = 1; c < 3; ++c) {
    for (int y = copyTop / 2; y < copyBottom / 2; ++y)
      std::memcpy(
          planes.data[c] + std::size_t(planes.stride[c]) * y + copyLeft / 2,
          part[c] + std::size_t(chromaWidth) * (y - partTop / 2) + (copyLeft - partLeft) / 2,
          std::size_t(copyRight - copyLeft) / 2);
  }
  return true;
}

}  // namespace media
