#include "platform/ui/FramePicture.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace uikit {

namespace {

// One output sample's source samples along a line: every `step`-th of [first, last], `count`
// of them.
struct Span {
  int first, last, count;
};

// The spans of `count` equal parts of `length` pixels, each read every `step`-th pixel; a part
// that would be empty (a plane smaller than the picture) is its nearest pixel.
void spansOf(int length, int count, int step, std::vector<Span>& out) {
  out.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const int first = int(std::int64_t(i) * length / count);
    const int end = std::max(int(std::int64_t(i + 1) * length / count), first + 1);
    const int n = (end - first + step - 1) / step;
    out[std::size_t(i)] = {first, first + (n - 1) * step, n};
  }
}

// Division of a sum of `count` 8-bit samples by `count`, by a multiplication: with
// m = floor(2^32 / count) + 1, (n * m) >> 32 is n / count to the integer below for every n
// under 256 * count, for each count up to 4096 (the product's excess, n * (m * count - 2^32)
// / 2^32, stays under 1 / count). Larger counts (a whole frame shown in a few pixels) divide.
constexpr std::uint32_t kLargestMultipliedCount = 4096;

const std::array<std::uint64_t, kLargestMultipliedCount + 1>& multipliers() {
  static const auto table = [] {
    std::array<std::uint64_t, kLargestMultipliedCount + 1> made{};
    for (std::uint64_t count = 1; count <= kLargestMultipliedCount; ++count)
      made[count] = (std::uint64_t(1) << 32) / count + 1;
    return made;
  }();
  return table;
}

// The working space of one picture's shrink, kept between the planes.
struct Scratch {
  std::vector<std::uint32_t> sums, running;
  std::vector<Span> columns, rows;
};

// running[i + Step]: the sum of sums[i], sums[i - Step], ..., for i in [0, n); running[0, Step)
// is 0. The sums carried in registers: through memory, each addition would wait for the store
// of the one before.
template <int Step>
void runningSums(const std::uint32_t* __restrict sums, std::uint32_t* __restrict running,
                 std::size_t n) {
  std::array<std::uint32_t, Step> carried{};
  for (int k = 0; k < Step; ++k) running[k] = 0;
  std::size_t i = 0;
  for (; i + Step <= n; i += Step)
    for (int k = 0; k < Step; ++k) running[i + k + Step] = carried[k] += sums[i + k];
  for (int k = 0; i + k < n; ++k) running[i + k + Step] = carried[k] += sums[i + k];
}

// A plane of `Channels` interleaved 8-bit samples, `width` x `height`, averaged to `size` into
// `out` (rows `outStride` samples apart): each sample the mean of the source samples of its
// span (of every other row and column when the spans are four or more wide: as good a mean,
// for a quarter of the reading), rounded to the nearest. For each output row the rows of its
// span are summed whole, sample by sample down the columns (a loop the compiler runs many
// samples at a time); running sums along the row then give every span's total by one
// subtraction, without a branch on the span's width. Done here, on the painting thread: spread
// over a pool, the frames of a few small players cost more in waking the pool than in
// averaging.
template <int Channels>
void shrink(const uchar* plane, int stride, int width, int height, QSize size, std::uint8_t* out,
            std::size_t outStride, Scratch& scratch) {
  const int tw = size.width(), th = size.height();
  const int step = width >= 4 * tw && height >= 4 * th ? 2 : 1;
  auto& columns = scratch.columns;
  auto& rows = scratch.rows;
  spansOf(width, tw, step, columns);
  spansOf(height, th, step, rows);
  const std::size_t rowSamples = std::size_t(width) * Channels;
  const std::size_t stepSamples = std::size_t(step) * Channels;
  scratch.sums.resize(rowSamples);
  // Running sums every `step` pixels (unsigned arithmetic: a difference of two is exact even
  // where they wrap).
  scratch.running.resize(rowSamples + stepSamples);
  std::uint32_t* const sums = scratch.sums.data();
  std::uint32_t* const running = scratch.running.data();
  const std::uint64_t* const multiplier = multipliers().data();
  const Span* const columnSpans = columns.data();
  for (int ty = 0; ty < th; ++ty) {
    const Span row = rows[std::size_t(ty)];
    {
      const uchar* __restrict line = plane + std::size_t(row.first) * std::size_t(stride);
      std::uint32_t* __restrict sum = sums;
      for (std::size_t i = 0; i < rowSamples; ++i) sum[i] = line[i];
    }
    for (int y = row.first + step; y <= row.last; y += step) {
      const uchar* __restrict line = plane + std::size_t(y) * std::size_t(stride);
      std::uint32_t* __restrict sum = sums;
      for (std::size_t i = 0; i < rowSamples; ++i) sum[i] += line[i];
    }
    if (step == 1)
      runningSums<Channels>(sums, running, rowSamples);
    else
      runningSums<2 * Channels>(sums, running, rowSamples);
    std::uint8_t* __restrict to = out + std::size_t(ty) * outStride;
    for (int tx = 0; tx < tw; ++tx) {
      const Span column = columnSpans[tx];
      const auto count = std::uint32_t(row.count * column.count);
      const std::uint32_t* last = running + std::size_t(column.last) * Channels + stepSamples;
      const std::uint32_t* first = running + std::size_t(column.first) * Channels;
      for (int c = 0; c < Channels; ++c) {
        // Rounded to the nearest: half the count added before the division.
        const std::uint32_t total = last[c] - first[c] + count / 2;
        to[tx * Channels + c] = std::uint8_t(count <= kLargestMultipliedCount
                                                 ? (std::uint64_t(total) * multiplier[count]) >> 32
                                                 : total / count);
      }
    }
  }
}

// The frame's own conversion's colours (BT.601, video range), for a row of pixels.
void colourRow(const std::uint8_t* __restrict luma, const std::uint8_t* __restrict u,
               const std::uint8_t* __restrict v, int width, QRgb* __restrict out) {
  for (int x = 0; x < width; ++x) {
    const int yy = (luma[x] - 16) * 298, uu = u[x] - 128, vv = v[x] - 128;
    const int r = std::clamp((yy + 409 * vv + 128) >> 8, 0, 255);
    const int g = std::clamp((yy - 100 * uu - 208 * vv + 128) >> 8, 0, 255);
    const int b = std::clamp((yy + 516 * uu + 128) >> 8, 0, 255);
    out[x] = 0xff000000u | QRgb(r) << 16 | QRgb(g) << 8 | QRgb(b);
  }
}

}  // namespace

QImage framePicture(const QVideoFrame& input, QSize atMost) {
  if (!input.isValid() || atMost.isEmpty()) return {};
  const QSize whole = input.size();
  QSize size = whole.scaled(atMost, Qt::KeepAspectRatio).boundedTo(whole);
  size = size.expandedTo(QSize(1, 1));
  const auto format = input.pixelFormat();
  const bool planar =
      format == QVideoFrameFormat::Format_YUV420P || format == QVideoFrameFormat::Format_YV12;
  const bool semiPlanar =
      format == QVideoFrameFormat::Format_NV12 || format == QVideoFrameFormat::Format_NV21;
  QVideoFrame frame(input);
  if (size == whole || (!planar && !semiPlanar) || !frame.map(QVideoFrame::ReadOnly)) {
    QImage picture = input.toImage();
    if (picture.isNull() || picture.size() == size) return picture;
    return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  // Each plane read as far as its mapping holds it: a frame made in memory with an odd height
  // has a chroma row fewer than a decoder's.
  const int planes = planar ? 3 : 2;
  auto rowsHeld = [&frame](int plane) {
    const int line = frame.bytesPerLine(plane);
    return line > 0 ? frame.mappedBytes(plane) / line : 0;
  };
  const int w = whole.width(), cw = (w + 1) / 2;
  const int h = std::min(whole.height(), rowsHeld(0));
  int ch = (whole.height() + 1) / 2;
  for (int plane = 1; plane < planes; ++plane) ch = std::min(ch, rowsHeld(plane));
  if (h < 1 || ch < 1) {
    // A mapping that tells nothing of its planes' lengths: the frame's own conversion.
    frame.unmap();
    return input.toImage().scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  const std::size_t tw = std::size_t(size.width());
  const std::size_t pixels = tw * std::size_t(size.height());
  // The luma, U and V planes at the picture's size.
  std::vector<std::uint8_t> shrunk(3 * pixels);
  std::uint8_t* const luma = shrunk.data();
  std::uint8_t* const u = luma + pixels;
  std::uint8_t* const v = u + pixels;
  Scratch scratch;
  shrink<1>(frame.bits(0), frame.bytesPerLine(0), w, h, size, luma, tw, scratch);
  if (planar) {
    const bool swapped = format == QVideoFrameFormat::Format_YV12;
    shrink<1>(frame.bits(swapped ? 2 : 1), frame.bytesPerLine(swapped ? 2 : 1), cw, ch, size, u, tw,
              scratch);
    shrink<1>(frame.bits(swapped ? 1 : 2), frame.bytesPerLine(swapped ? 1 : 2), cw, ch, size, v, tw,
              scratch);
  } else {
    // The pairs shrunk together, then parted.
    std::vector<std::uint8_t> pairs(2 * pixels);
    shrink<2>(frame.bits(1), frame.bytesPerLine(1), cw, ch, size, pairs.data(), 2 * tw, scratch);
    const bool swapped = format == QVideoFrameFormat::Format_NV21;
    for (std::size_t i = 0; i < pixels; ++i) {
      (swapped ? v : u)[i] = pairs[2 * i];
      (swapped ? u : v)[i] = pairs[2 * i + 1];
    }
  }
  frame.unmap();
  QImage picture(size, QImage::Format_RGB32);
  for (int row = 0; row < size.height(); ++row) {
    const std::size_t at = std::size_t(row) * tw;
    colourRow(luma + at, u + at, v + at, size.width(),
              reinterpret_cast<QRgb*>(picture.scanLine(row)));
  }
  return picture;
}

}  // namespace uikit
