#include <gtest/gtest.h>

#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

#include "platform/ui/FramePicture.h"

namespace {

// A 96 x 64 frame of the format: the luma a diagonal ramp, the chroma a horizontal and a vertical
// ramp, so that colours differ all over the picture.
QVideoFrame rampFrame(QVideoFrameFormat::PixelFormat format) {
  QVideoFrame frame(QVideoFrameFormat(QSize(96, 64), format));
  EXPECT_TRUE(frame.map(QVideoFrame::WriteOnly));
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) frame.bits(0)[y * frame.bytesPerLine(0) + x] = uchar(16 + x + y);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) {
      const auto u = uchar(64 + 2 * x), v = uchar(200 - 3 * y);
      switch (format) {
        case QVideoFrameFormat::Format_YUV420P:
          frame.bits(1)[y * frame.bytesPerLine(1) + x] = u;
          frame.bits(2)[y * frame.bytesPerLine(2) + x] = v;
          break;
        case QVideoFrameFormat::Format_YV12:
          frame.bits(1)[y * frame.bytesPerLine(1) + x] = v;
          frame.bits(2)[y * frame.bytesPerLine(2) + x] = u;
          break;
        case QVideoFrameFormat::Format_NV12:
          frame.bits(1)[y * frame.bytesPerLine(1) + 2 * x] = u;
          frame.bits(1)[y * frame.bytesPerLine(1) + 2 * x + 1] = v;
          break;
        default:
          frame.bits(1)[y * frame.bytesPerLine(1) + 2 * x] = v;
          frame.bits(1)[y * frame.bytesPerLine(1) + 2 * x + 1] = u;
          break;
      }
    }
  frame.unmap();
  return frame;
}

// The largest difference of a colour channel between the two pictures.
int largestDifference(const QImage& a, const QImage& b) {
  int largest = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q))});
    }
  return largest;
}

// The oracle: the frame's own whole-size conversion, scaled down smoothly.
TEST(FramePicture, ShowsTheFrameAsItsOwnConversionScaledDownDoes) {
  for (auto format : {QVideoFrameFormat::Format_YUV420P, QVideoFrameFormat::Format_YV12,
                      QVideoFrameFormat::Format_NV12, QVideoFrameFormat::Format_NV21}) {
    SCOPED_TRACE(QVideoFrameFormat::pixelFormatToString(format).toStdString());
    const QVideoFrame frame = rampFrame(format);
    const QImage picture = uikit::framePicture(frame, QSize(24, 16));
    ASSERT_EQ(picture.size(), QSize(24, 16));
    const QImage expected =
        frame.toImage().scaled(24, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_LE(largestDifference(picture, expected), 3);
  }
}

// A frame of the format and size with every sample drawn at random.
QVideoFrame noiseFrame(QSize size, QVideoFrameFormat::PixelFormat format, unsigned seed) {
  QVideoFrame frame(QVideoFrameFormat(size, format));
  EXPECT_TRUE(frame.map(QVideoFrame::WriteOnly));
  std::mt19937 random(seed);
  for (int plane = 0; plane < frame.planeCount(); ++plane)
    for (int i = 0; i < frame.mappedBytes(plane); ++i) frame.bits(plane)[i] = uchar(random());
  frame.unmap();
  return frame;
}

// Sample `channel` of the pixel (x, y) of a picture `shown` large made of a plane of `channels`
// interleaved samples, `width` x `height`: the rounded mean of the plane's samples under the
// pixel, of every other row and column where a pixel covers four or more of each.
int meanUnder(const uchar* plane, int stride, int width, int height, int channels, int channel,
              QSize shown, int x, int y) {
  const int step = width >= 4 * shown.width() && height >= 4 * shown.height() ? 2 : 1;
  auto span = [](int at, int length, int count) {
    const int first = int(std::int64_t(at) * length / count);
    return std::pair(first, std::max(int(std::int64_t(at + 1) * length / count), first + 1));
  };
  const auto [left, right] = span(x, width, shown.width());
  const auto [top, bottom] = span(y, height, shown.height());
  std::int64_t sum = 0, count = 0;
  for (int row = top; row < bottom; row += step)
    for (int column = left; column < right; column += step, ++count)
      sum += plane[row * stride + column * channels + channel];
  return int((sum + count / 2) / count);
}

// BT.601, video range.
QRgb colourOf(int luma, int u, int v) {
  const int yy = (luma - 16) * 298, uu = u - 128, vv = v - 128;
  return qRgb(std::clamp((yy + 409 * vv + 128) >> 8, 0, 255),
              std::clamp((yy - 100 * uu - 208 * vv + 128) >> 8, 0, 255),
              std::clamp((yy + 516 * uu + 128) >> 8, 0, 255));
}

// The oracle written out pixel by pixel: each pixel the BT.601 (video range) colour of the
// rounded means of the luma and chroma samples it covers.
QImage averagedPicture(QVideoFrame frame, QSize shown) {
  EXPECT_TRUE(frame.map(QVideoFrame::ReadOnly));
  const auto format = frame.pixelFormat();
  const bool semiPlanar =
      format == QVideoFrameFormat::Format_NV12 || format == QVideoFrameFormat::Format_NV21;
  const bool swapped =
      format == QVideoFrameFormat::Format_YV12 || format == QVideoFrameFormat::Format_NV21;
  const int w = frame.width(), h = frame.height(), cw = (w + 1) / 2, ch = (h + 1) / 2;
  QImage picture(shown, QImage::Format_RGB32);
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) {
      const int luma = meanUnder(frame.bits(0), frame.bytesPerLine(0), w, h, 1, 0, shown, x, y);
      int u, v;
      if (semiPlanar) {
        u = meanUnder(frame.bits(1), frame.bytesPerLine(1), cw, ch, 2, 0, shown, x, y);
        v = meanUnder(frame.bits(1), frame.bytesPerLine(1), cw, ch, 2, 1, shown, x, y);
      } else {
        u = meanUnder(frame.bits(1), frame.bytesPerLine(1), cw, ch, 1, 0, shown, x, y);
        v = meanUnder(frame.bits(2), frame.bytesPerLine(2), cw, ch, 1, 0, shown, x, y);
      }
      if (swapped) std::swap(u, v);
      picture.setPixel(x, y, colourOf(luma, u, v));
    }
  frame.unmap();
  return picture;
}

// Noise leaves no error unseen: a span off by one sample, a sum dropped or a rounding gone the
// other way changes some pixel.
TEST(FramePicture, EachPixelIsTheRoundedMeanOfTheSamplesItCovers) {
  using F = QVideoFrameFormat;
  struct Case {
    QSize frame, shown;  // shown: the bound
    F::PixelFormat format;
  } cases[] = {
      {{384, 384}, {136, 136}, F::Format_YUV420P},  // a catalogue cell
      {{384, 384}, {360, 360}, F::Format_YUV420P},  // the chroma spread over more pixels
      {{1024, 1024}, {136, 136}, F::Format_NV12},   // every other sample read
      {{97, 62}, {41, 26}, F::Format_YV12},         // an odd width, uneven spans
      {{101, 64}, {13, 8}, F::Format_NV21},
      {{640, 480}, {2, 1}, F::Format_YUV420P},  // a pixel of more samples than are multiplied
  };
  unsigned seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.frame.width()) + " x " + std::to_string(c.frame.height()) +
                 " shown " + std::to_string(c.shown.width()) + " x " +
                 std::to_string(c.shown.height()));
    const QVideoFrame frame = noiseFrame(c.frame, c.format, seed++);
    const QImage picture = uikit::framePicture(frame, c.shown);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(largestDifference(picture, averagedPicture(frame, picture.size())), 0);
  }
}

// A frame made in memory with an odd height holds a chroma row fewer than a decoder's frame:
// the picture is made of the rows it holds (the sanitised build sees any read past them).
TEST(FramePicture, ReadsOnlyTheRowsAFrameHolds) {
  for (auto format : {QVideoFrameFormat::Format_YUV420P, QVideoFrameFormat::Format_NV12}) {
    SCOPED_TRACE(QVideoFrameFormat::pixelFormatToString(format).toStdString());
    QVideoFrame frame(QVideoFrameFormat(QSize(96, 63), format));
    ASSERT_TRUE(frame.map(QVideoFrame::WriteOnly));
    // One colour: luma 120, U 90, V 170.
    std::fill_n(frame.bits(0), frame.mappedBytes(0), uchar(120));
    if (format == QVideoFrameFormat::Format_NV12) {
      for (int i = 0; i < frame.mappedBytes(1); ++i) frame.bits(1)[i] = i % 2 ? 170 : 90;
    } else {
      std::fill_n(frame.bits(1), frame.mappedBytes(1), uchar(90));
      std::fill_n(frame.bits(2), frame.mappedBytes(2), uchar(170));
    }
    frame.unmap();
    const QImage picture = uikit::framePicture(frame, QSize(32, 21));
    ASSERT_EQ(picture.size(), QSize(32, 21));
    QImage expected(picture.size(), QImage::Format_RGB32);
    expected.fill(colourOf(120, 90, 170));
    EXPECT_EQ(largestDifference(picture, expected), 0);
  }
}

TEST(FramePicture, KeepsTheProportionsAndNeverGrowsTheFrame) {
  const QVideoFrame frame = rampFrame(QVideoFrameFormat::Format_YUV420P);
  struct Case {
    QSize atMost, expected;
  } cases[] = {{{48, 48}, {48, 32}}, {{200, 16}, {24, 16}}, {{1000, 1000}, {96, 64}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.atMost.width()) + " x " + std::to_string(c.atMost.height()));
    EXPECT_EQ(uikit::framePicture(frame, c.atMost).size(), c.expected);
  }
  // Whole size: the frame's own conversion itself.
  EXPECT_EQ(largestDifference(uikit::framePicture(frame, {96, 64}), frame.toImage()), 0);
  EXPECT_TRUE(uikit::framePicture(frame, {0, 10}).isNull());
  EXPECT_TRUE(uikit::framePicture(QVideoFrame(), {10, 10}).isNull());
}

}  // namespace
