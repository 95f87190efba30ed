#include "platform/media/PictureConverter.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dispatch/Cores.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/FFmpegSupport.h"

namespace media {

namespace {

// The fallback for pictures too small for convertPixelsTo420. Bilinear: at the same size each
// luma sample is its own pixel's, each chroma sample comes from the few pixels around it. (The
// fast bilinear filter would blend neighbouring pixels even at the same size.)
constexpr int kFilter = SWS_BILINEAR;
// How far a changed pixel reaches into the planes: a chroma sample is filtered over its own pair
// of rows and the row either side, so a change reaches the pairs of rows next to it.
constexpr int kReach = 1;
// A large part is converted in bands of rows at once.
constexpr int kBandedPixels = 1536 * 1536;
constexpr int kMostBands = 4;
constexpr int kSmallestSide = 16;

SwsContext* makeScaler(int width, int height, AVPixelFormat source) {
  SwsContext* scaler = sws_alloc_context();
  if (!scaler) return nullptr;
  av_opt_set_int(scaler, "srcw", width, 0);
  av_opt_set_int(scaler, "srch", height, 0);
  av_opt_set_int(scaler, "src_format", source, 0);
  av_opt_set_int(scaler, "dstw", width, 0);
  av_opt_set_int(scaler, "dsth", height, 0);
  av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(scaler, "sws_flags", kFilter, 0);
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

// The number of bands a conversion of `width` x `height` pixels is split into.
int bandsFor(int width, int height) {
  return width * height >= kBandedPixels ? std::min(kMostBands, dispatch::usableCores()) : 1;
}

std::optional<ChannelOffsets> channelsOf(int format) {
  switch (format) {
    case AV_PIX_FMT_ARGB:
      return ChannelOffsets{1, 2, 3};
    case AV_PIX_FMT_BGRA:
      return ChannelOffsets{2, 1, 0};
    case AV_PIX_FMT_RGBA:
      return ChannelOffsets{0, 1, 2};
    case AV_PIX_FMT_ABGR:
      return ChannelOffsets{3, 2, 1};
    default:
      return std::nullopt;
  }
}

// BT.601 at video range in 15-bit fixed point, the conversion's own coefficients.
constexpr int kLumaRed = 8414, kLumaGreen = 16519, kLumaBlue = 3208;
constexpr int kBlueRed = -4865, kBlueGreen = -9528, kBlueBlue = 14392;
constexpr int kRedRed = 14392, kRedGreen = -12061, kRedBlue = -2332;

template <int R, int G, int B>
void lumaRow(const std::uint8_t* pixels, std::uint8_t* luma, int count) {
  for (int x = 0; x < count; ++x) {
    const std::uint8_t* p = pixels + 4 * x;
    const int fine =
        (kLumaRed * p[R] + kLumaGreen * p[G] + kLumaBlue * p[B] + (32 << 14) + (1 << 8)) >> 9;
    luma[x] = std::uint8_t(std::min(255, (fine + 32) >> 6));
  }
}

// The chroma of each pair of pixels of a row, in 14 bits, before the rows are filtered.
template <int R, int G, int B>
void chromaRow(const std::uint8_t* pixels, std::uint16_t* blue, std::uint16_t* red, int pairs) {
  constexpr int kOffset = (256 << 15) + (1 << 9);
  for (int i = 0; i < pairs; ++i) {
    const std::uint8_t* p = pixels + 8 * i;
    const int r = p[R] + p[4 + R], g = p[G] + p[4 + G], b = p[B] + p[4 + B];
    blue[i] = std::uint16_t((kBlueRed * r + kBlueGreen * g + kBlueBlue * b + kOffset) >> 10);
    red[i] = std::uint16_t((kRedRed * r + kRedGreen * g + kRedBlue * b + kOffset) >> 10);
  }
}

// One row of a chroma plane from the rows of pairs a (above), b, c (its own two rows) and d
// (below). The vector code rounds each tap down on its own and adds a fixed rounding; the top
// row has no row above (its weight goes to b); the last row, done by the exact code, has none
// below (its weight goes to c).
enum class FilteredRow { top, middle, last };

template <FilteredRow kind>
void filterRows(const std::uint16_t* a, const std::uint16_t* b, const std::uint16_t* c,
                const std::uint16_t* d, std::uint8_t* out, int count) {
  for (int i = 0; i < count; ++i) {
    int value;
    if constexpr (kind == FilteredRow::top)
      value = (5 + (b[i] >> 4) + ((3 * c[i]) >> 6) + (d[i] >> 6)) >> 3;
    else if constexpr (kind == FilteredRow::middle)
      value = (5 + (a[i] >> 6) + ((3 * b[i]) >> 6) + ((3 * c[i]) >> 6) + (d[i] >> 6)) >> 3;
    else
      value = (a[i] + 3 * b[i] + 4 * c[i] + 256) >> 9;
    out[i] = std::uint8_t(std::min(255, value));
  }
}

template <int R, int G, int B>
void convertPart(const std::uint8_t* rows, std::size_t bytesPerRow, int height,
                 const PlanesOf420& planes, int left, int top, int right, int bottom) {
  auto pixelsAt = [&](int y) {
    return rows + bytesPerRow * std::size_t(y) + std::size_t(left) * 4;
  };
  for (int y = top; y < bottom; ++y)
    lumaRow<R, G, B>(pixelsAt(y), planes.data[0] + std::size_t(planes.stride[0]) * y + left,
                     right - left);
  // The pairs' chroma of the four rows around a chroma row, each row in slot (row % 4).
  const int pairs = (right - left) / 2;
  std::vector<std::uint16_t> ring(std::size_t(pairs) * 8);
  int inSlot[4] = {-1, -1, -1, -1};
  auto pairsOf = [&](int y, int plane) -> const std::uint16_t* {
    std::uint16_t* slot = ring.data() + std::size_t(pairs) * 2 * std::size_t(y % 4);
    if (inSlot[y % 4] != y) {
      chromaRow<R, G, B>(pixelsAt(y), slot, slot + pairs, pairs);
      inSlot[y % 4] = y;
    }
    return slot + (plane == 1 ? 0 : pairs);
  };
  const int lastRow = height / 2 - 1;
  for (int row = top / 2; row < bottom / 2; ++row) {
    const int above = std::max(0, 2 * row - 1), below = std::min(height - 1, 2 * row + 2);
    for (int plane = 1; plane < 3; ++plane) {
      const std::uint16_t* a = pairsOf(above, plane);
      const std::uint16_t* b = pairsOf(2 * row, plane);
      const std::uint16_t* c = pairsOf(2 * row + 1, plane);
      const std::uint16_t* d = pairsOf(below, plane);
      std::uint8_t* out = planes.data[plane] + std::size_t(planes.stride[plane]) * row + left / 2;
      if (row == 0)
        filterRows<FilteredRow::top>(a, b, c, d, out, pairs);
      else if (row == lastRow)
        filterRows<FilteredRow::last>(a, b, c, d, out, pairs);
      else
        filterRows<FilteredRow::middle>(a, b, c, d, out, pairs);
    }
  }
}

}  // namespace

void convertPixelsTo420(const std::uint8_t* rows, std::size_t bytesPerRow, int height,
                        ChannelOffsets channels, const PlanesOf420& planes, int left, int top,
                        int right, int bottom) {
  const auto [r, g, b] = channels;
  if (r == 1 && g == 2 && b == 3)
    convertPart<1, 2, 3>(rows, bytesPerRow, height, planes, left, top, right, bottom);
  else if (r == 2 && g == 1 && b == 0)
    convertPart<2, 1, 0>(rows, bytesPerRow, height, planes, left, top, right, bottom);
  else if (r == 0 && g == 1 && b == 2)
    convertPart<0, 1, 2>(rows, bytesPerRow, height, planes, left, top, right, bottom);
  else if (r == 3 && g == 2 && b == 1)
    convertPart<3, 2, 1>(rows, bytesPerRow, height, planes, left, top, right, bottom);
}

PictureConverter::PictureConverter(int width, int height, graphics::FourCC format)
    : width_(width), height_(height), format_(pixelFormatFor(format)) {
  if (width_ >= kSmallestSide && height_ >= kSmallestSide && width_ % 2 == 0 && height_ % 2 == 0)
    channels_ = channelsOf(format_);
}

PictureConverter::~PictureConverter() {
  sws_freeContext(whole_);
}

bool PictureConverter::convertWhole(const graphics::PixelBuffer& picture, const Planes& planes) {
  if (channels_) return convertRect(picture, planes, 0, 0, width_, height_);
  if (!whole_) whole_ = makeScaler(width_, height_, AVPixelFormat(format_));
  const std::uint8_t* from[4] = {picture.baseAddress(), nullptr, nullptr, nullptr};
  int fromStrides[4] = {int(picture.bytesPerRow()), 0, 0, 0};
  return whole_ &&
         sws_scale(whole_, from, fromStrides, 0, height_, planes.data, planes.stride) == height_;
}

// The rectangle (on whole chroma samples); a large one in bands of rows converted at once.
bool PictureConverter::convertRect(const graphics::PixelBuffer& picture, const Planes& planes,
                                   int left, int top, int right, int bottom) {
  const int bands = bandsFor(right - left, bottom - top);
  const int bandHeight = alignUp((bottom - top + bands - 1) / bands, 2, 1 << 30);
  const int count = (bottom - top + bandHeight - 1) / bandHeight;
  auto convertBand = [&, this](int b) {
    convertPixelsTo420(picture.baseAddress(), picture.bytesPerRow(), height_, *channels_, planes,
                       left, top + b * bandHeight, right,
                       std::min(bottom, top + (b + 1) * bandHeight));
  };
  if (count == 1) {
    convertBand(0);
    return true;
  }
  // Bands go to whoever takes them first: the dispatch workers or this thread, which converts
  // bands until none is left and then waits only for those under way, so the conversion ends
  // even when no worker is free. (On OpenCV's shared workers a thread waiting for its bands runs
  // the composing of other pictures meanwhile, and the writer would wait for that.) A worker
  // that starts late finds nothing left and touches nothing of this conversion.
  struct Share {
    std::atomic<int> next{0};
    int done = 0;
    std::mutex mutex;
    std::condition_variable allDone;
    std::function<void(int)> convert;
  };
  auto share = std::make_shared<Share>();
  share->convert = convertBand;
  auto take = [count](const std::shared_ptr<Share>& share) {
    for (int b; (b = share->next++) < count;) {
      share->convert(b);
      std::lock_guard lock(share->mutex);
      if (++share->done == count) share->allDone.notify_all();
    }
  };
  const auto workers = dispatch::DispatchQueue::global(dispatch::QualityOfService::userInitiated);
  for (int b = 1; b < count; ++b) workers.async([share, take] { take(share); });
  take(share);
  std::unique_lock lock(share->mutex);
  share->allDone.wait(lock, [&] { return share->done == count; });
  return true;
}

bool PictureConverter::convert(const graphics::PixelBuffer& picture, const Planes& planes) {
  const bool converted = convertChanges(picture, planes);
  hasPrevious_ = hasConverted_ = converted;
  return converted;
}

bool PictureConverter::convertWithin(const graphics::PixelBuffer& picture, const Planes& planes,
                                     int left, int top, int right, int bottom) {
  if (!fits(picture)) {
    hasPrevious_ = hasConverted_ = false;
    return false;
  }
  left = std::clamp(left, 0, width_), right = std::clamp(right, 0, width_);
  top = std::clamp(top, 0, height_), bottom = std::clamp(bottom, 0, height_);
  bool converted = true;
  if (!hasConverted_)
    converted = convertWhole(picture, planes);
  else if (left < right && top < bottom)
    converted = convertChanged(picture, planes, left, top, right, bottom);
  // The picture is not kept: a picture given to convert() next is converted whole.
  hasPrevious_ = false;
  hasConverted_ = converted;
  return converted;
}

bool PictureConverter::fits(const graphics::PixelBuffer& picture) const {
  return picture.width() == width_ && picture.height() == height_ && format_ != AV_PIX_FMT_NONE &&
         pixelFormatFor(picture.pixelFormat()) == format_ && picture.baseAddress();
}

bool PictureConverter::convertChanges(const graphics::PixelBuffer& picture, const Planes& planes) {
  if (!fits(picture)) return false;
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
  remember(top, bottom, left, right);
  return convertChanged(picture, planes, left, top, right, bottom);
}

bool PictureConverter::convertChanged(const graphics::PixelBuffer& picture, const Planes& planes,
                                      int left, int top, int right, int bottom) {
  if (!channels_) return convertWhole(picture, planes);
  // The planes the change reaches, on whole chroma samples.
  return convertRect(picture, planes, alignDown(left - kReach, 2), alignDown(top - kReach, 2),
                     alignUp(right + kReach, 2, width_), alignUp(bottom + kReach, 2, height_));
}

}  // namespace media
