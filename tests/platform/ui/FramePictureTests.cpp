#include <gtest/gtest.h>

#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <cmath>
#include <cstdlib>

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
