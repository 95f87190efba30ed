// The real camera's conversions (a machine here has no camera): pictures become front-camera
// frames, sound of any rate and layout becomes 44.1 kHz stereo buffers of 1024 frames.
#include <gtest/gtest.h>

#include <QColor>
#include <QPainter>
#include <cmath>

#include "live/QtCamera.h"

namespace {

TEST(QtCamera, APictureBecomesAMirroredPortraitFrame) {
  QImage picture(640, 480, QImage::Format_RGB32);  // landscape, its left quarter red
  picture.fill(QColor(0, 0, 255));
  QPainter(&picture).fillRect(0, 0, 160, 480, QColor(255, 0, 0));
  auto frame = live::cameraFrameFromImage(picture);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width(), 480);
  EXPECT_EQ(frame->height(), 640);
  EXPECT_EQ(frame->pixelFormat(), graphics::kPixelFormat32BGRA);
  auto pixel = [&](int x, int y) { return frame->mat().at<cv::Vec4b>(y, x); };
  // Filling 640 x 480 to 480 x 640 keeps the middle 360 columns: red reaches 40 of them.
  EXPECT_GT(pixel(470, 320)[2], 200) << "red is on the right";
  EXPECT_LT(pixel(470, 320)[0], 50);
  EXPECT_GT(pixel(10, 320)[0], 200) << "blue on the left";
  EXPECT_EQ(live::cameraFrameFromImage(QImage()), nullptr);
}

TEST(QtCamera, SoundIsCutIntoStereoBuffersAtTheCameraRate) {
  struct Case {
    int rate, channels;
  } cases[] = {{44100, 2}, {48000, 1}, {16000, 4}};
  for (const auto& c : cases) {
    live::SoundChunker chunker(c.rate, c.channels);
    const int seconds = 2;
    std::vector<float> input(std::size_t(c.rate * seconds * c.channels));
    for (std::size_t f = 0; f < input.size() / std::size_t(c.channels); ++f)
      for (int ch = 0; ch < c.channels; ++ch)
        input[f * std::size_t(c.channels) + std::size_t(ch)] =
            float(std::sin(2 * M_PI * 440 * double(f) / c.rate)) * (ch == 1 ? -1.0f : 1.0f);
    std::size_t buffers = 0;
    double worst = 0;
    std::size_t outFrame = 0;
    // Fed in uneven pieces, as a microphone delivers.
    std::size_t frames = input.size() / std::size_t(c.channels);
    for (std::size_t at = 0; at < frames;) {
      std::size_t piece = std::min<std::size_t>(frames - at, 333 + at % 500);
      for (const auto& buffer : chunker.push(input.data() + at * std::size_t(c.channels), piece)) {
        ASSERT_EQ(buffer.size(), 2048u);
        ++buffers;
        for (std::size_t i = 0; i < 1024; ++i, ++outFrame) {
          double expected = std::sin(2 * M_PI * 440 * double(outFrame) / 44100);
          worst = std::max(worst, std::abs(buffer[2 * i] - expected));
          if (c.channels == 1) {
            EXPECT_EQ(buffer[2 * i + 1], buffer[2 * i]);
          }
        }
      }
      at += piece;
    }
    EXPECT_EQ(buffers, std::size_t(44100 * seconds / 1024)) << c.rate;
    EXPECT_LT(worst, 0.05) << c.rate << " Hz: linear resampling stays close";
  }
}

}  // namespace
