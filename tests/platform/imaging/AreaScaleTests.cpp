#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "platform/imaging/AreaScale.h"

using namespace imaging;

namespace {
// A picture with padded rows (a view into a wider one), so that a write past a row shows.
cv::Mat padded(int width, int height, cv::Mat& whole) {
  whole.create(height, width + 5, CV_8UC4);
  whole.setTo(cv::Scalar::all(0xA5));
  return whole(cv::Rect(0, 0, width, height));
}
Buffer bufferOf(cv::Mat& m) {
  return {m.data, m.rows, m.cols, m.step};
}
}  // namespace

// Shrinks by scales that are not whole numbers either way or one way (the camera square's 480 to
// 256 among them), to a single pixel, and rows or columns kept at their length; random levels
// with the extremes, where rounding and saturation are tested hardest.
TEST(AreaScale, GivesTheRuntimesAreaResizeByteForByte) {
  const struct {
    int sourceWidth, sourceHeight, width, height;
  } cases[] = {{480, 480, 256, 256},   {480, 640, 256, 341}, {7, 5, 3, 2}, {9, 7, 1, 2},
               {10, 6, 5, 4},          {6, 10, 6, 7},        {5, 3, 5, 2}, {1, 7, 1, 3},
               {1024, 1024, 544, 544}, {301, 77, 300, 76},   {3, 9, 2, 3}};
  cv::RNG random(11);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sourceWidth << " x " << c.sourceHeight << " to " << c.width
                                    << " x " << c.height);
    cv::Mat sourceWhole, ownWhole;
    cv::Mat source = padded(c.sourceWidth, c.sourceHeight, sourceWhole);
    random.fill(source, cv::RNG::UNIFORM, 0, 256);
    source.at<cv::Vec4b>(0, 0) = {255, 0, 255, 0};
    cv::Mat runtime;
    cv::resize(source, runtime, {c.width, c.height}, 0, 0, cv::INTER_AREA);
    cv::Mat own = padded(c.width, c.height, ownWhole);
    // On one thread and in bands of rows side by side (more bands than rows among them).
    for (int bands : {1, 2, 3, 7, 1000}) {
      SCOPED_TRACE(testing::Message() << bands << " bands");
      ownWhole.setTo(cv::Scalar::all(0xA5));
      Buffer from = bufferOf(source), to = bufferOf(own);
      ASSERT_TRUE(scaleArea4(from, to, bands));
      EXPECT_EQ(cv::norm(runtime, own, cv::NORM_INF), 0.0);
      EXPECT_EQ(cv::countNonZero(ownWhole(cv::Rect(c.width, 0, 5, c.height)).reshape(1) != 0xA5),
                0);
    }
  }
  // Whole-number scales both ways are the runtime's other way: left to it.
  cv::Mat sourceWhole, ownWhole;
  cv::Mat source = padded(8, 6, sourceWhole), own = padded(4, 3, ownWhole);
  Buffer from = bufferOf(source), to = bufferOf(own);
  EXPECT_FALSE(scaleArea4(from, to));
}
