#include "platform/ui/FramePicture.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace uikit {

namespace {

// The frame's own conversion's colours (BT.601, video range), for one pixel.
inline QRgb colourOf(int y, int u, int v) {
  const int yy = (y - 16) * 298, uu = u - 128, vv = v - 128;
  const int r = (yy + 409 * vv + 128) >> 8;
  const int g = (yy - 100 * uu - 208 * vv + 128) >> 8;
  const int b = (yy + 516 * uu + 128) >> 8;
  return qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
}

// The source span [first, second) of each of `count` equal spans over `length` pixels; a span
// that would be empty (a plane smaller than the picture) is its nearest pixel.
std::vector<std::pair<int, int>> spans(int length, int count) {
  std::vector<std::pair<int, int>> out(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const int first = int(std::int64_t(i) * length / count);
    out[std::size_t(i)] = {first, std::max(int(std::int64_t(i + 1) * length / count), first + 1)};
  }
  return out;
}

// A plane of `Channels` interleaved 8-bit samples, `width` x `height`, averaged to `size`:
// each sample the mean of the source samples of its span (of every other row and column when
// the spans are four or more wide: as good a mean, for a quarter of the reading), rounded to
// the nearest. For each output row the rows of its span are summed whole, sample by sample down
// the columns (a loop the compiler runs many samples at a time); running sums along the row
// then give every span's total by one subtraction. Done here, on the painting thread: spread
// over a pool, the frames of a few small players cost more in waking the pool than in
// averaging.
template <int Channels>
std::vector<std::uint8_t> shrunk(const uchar* plane, int stride, int width, int height,
                                 QSize size) {
  const int tw = size.width(), th = size.height();
  const auto columns = spans(width, tw), rows = spans(height, th);
  const int step = width >= 4 * tw && height >= 4 * th ? 2 : 1;
  const std::size_t rowSamples = std::size_t(width) * Channels;
  const std::size_t stepSamples = std::size_t(step) * Channels;
  // A span's count of columns, and its reciprocal: the means are made by multiplying.
  std::vector<double> perColumns(static_cast<std::size_t>(tw));
  for (int tx = 0; tx < tw; ++tx) {
    const auto [left, right] = columns[std::size_t(tx)];
    perColumns[std::size_t(tx)] = 1.0 / double((right - left + step - 1) / step);
  }
  std::vector<std::uint8_t> out(std::size_t(tw) * th * Channels);
  std::vector<std::uint32_t> sums(rowSamples);
  // running[i + stepSamples]: the sum of sums[i], sums[i - stepSamples], ... (unsigned
  // arithmetic: a difference of two is exact even where the running sums wrap).
  std::vector<std::uint32_t> running(rowSamples + stepSamples, 0);
  for (int ty = 0; ty < th; ++ty) {
    std::fill(sums.begin(), sums.end(), 0);
    const auto [top, bottom] = rows[std::size_t(ty)];
    for (int y = top; y < bottom; y += step) {
      const uchar* __restrict line = plane + std::size_t(y) * std::size_t(stride);
      std::uint32_t* __restrict sum = sums.data();
      for (std::size_t i = 0; i < rowSamples; ++i) sum[i] += line[i];
    }
    for (std::size_t i = 0; i < rowSamples; ++i) running[i + stepSamples] = running[i] + sums[i];
    const int rowCount = (bottom - top + step - 1) / step;
    const double perRows = 1.0 / rowCount;
    std::uint8_t* to = out.data() + std::size_t(ty) * std::size_t(tw) * Channels;
    for (int tx = 0; tx < tw; ++tx) {
      const auto [left, right] = columns[std::size_t(tx)];
      const int last = left + (right - left - 1) / step * step;
      const double perSample = perRows * perColumns[std::size_t(tx)];
      const std::uint32_t half = std::uint32_t(rowCount * ((right - left + step - 1) / step)) / 2;
      for (int c = 0; c < Channels; ++c) {
        const std::uint32_t total = running[std::size_t(last) * Channels + c + stepSamples] -
                                    running[std::size_t(left) * Channels + c];
        // (total + half) / count, to the integer below: the product's error is far smaller
        // than the nudge, and the nudge than any fraction a count of samples leaves.
        to[tx * Channels + c] = std::uint8_t(double(total + half) * perSample + 1e-9);
      }
    }
  }
  return out;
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
  const int w = whole.width(), h = whole.height(), cw = (w + 1) / 2, ch = (h + 1) / 2;
  auto planeShrunk = [&](int plane, int width, int height) {
    return shrunk<1>(frame.bits(plane), frame.bytesPerLine(plane), width, height, size);
  };
  const auto luma = planeShrunk(0, w, h);
  // The chroma as two samples a pixel, U then V.
  std::vector<std::uint8_t> chroma(luma.size() * 2);
  if (planar) {
    const bool swapped = format == QVideoFrameFormat::Format_YV12;
    const auto u = planeShrunk(swapped ? 2 : 1, cw, ch);
    const auto v = planeShrunk(swapped ? 1 : 2, cw, ch);
    for (std::size_t i = 0; i < luma.size(); ++i) chroma[2 * i] = u[i], chroma[2 * i + 1] = v[i];
  } else {
    chroma = shrunk<2>(frame.bits(1), frame.bytesPerLine(1), cw, ch, size);
    if (format == QVideoFrameFormat::Format_NV21)
      for (std::size_t i = 0; i < luma.size(); ++i) std::swap(chroma[2 * i], chroma[2 * i + 1]);
  }
  frame.unmap();
  QImage picture(size, QImage::Format_RGB32);
  for (int row = 0; row < size.height(); ++row) {
    const std::size_t at = std::size_t(row) * size.width();
    auto* out = reinterpret_cast<QRgb*>(picture.scanLine(row));
    for (int x = 0; x < size.width(); ++x)
      out[x] = colourOf(luma[at + x], chroma[2 * (at + x)], chroma[2 * (at + x) + 1]);
  }
  return picture;
}

}  // namespace uikit
