// Face crops for pictures shown alone: where the photo does not reach, the nearest covered pixel
// fills in; where it does, the crop is the one the program cuts for a film.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "foundation/CropInfo.h"
#include "foundation/FilledCrop.h"

using namespace foundation;
using graphics::Rect;

namespace {

// A photo bright everywhere (no channel below 40), each place with its own colour.
graphics::Image brightPhoto(int width, int height) {
  cv::Mat m(height, width, CV_8UC4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      m.at<cv::Vec4b>(y, x) = {std::uint8_t(140 + 100 * std::sin(x / 9.0)),
                               std::uint8_t(140 + 100 * std::cos(y / 7.0)),
                               std::uint8_t(140 + 100 * std::sin((x + 2 * y) / 13.0)), 255};
  return graphics::Image(graphics::Bitmap::makeBGRA(m, false));
}

int darkPixels(const cv::Mat& pixels) {
  int dark = 0;
  for (int y = 0; y < pixels.rows; ++y)
    for (int x = 0; x < pixels.cols; ++x) {
      const auto& p = pixels.at<cv::Vec4b>(y, x);
      if (p[0] < 30 && p[1] < 30 && p[2] < 30) ++dark;
    }
  return dark;
}

}  // namespace

TEST(FilledCrop, NoDarkCornerWhereThePhotoDoesNotReachAndTheRestAsCut) {
  auto photo = brightPhoto(300, 240);
  struct Case {
    const char* name;
    CropInfo crop;
    bool reachesOut;
  } cases[] = {
      // A tilted face near the top left corner, as a portrait cut tight at its top gives.
      {"tilted at the top corner", {{0.2, 0.2}, -12, Rect(0.02, -0.05, 0.4, 0.5)}, true},
      {"tilted the other way at the top", {{0.7, 0.15}, 15, Rect(0.5, -0.08, 0.4, 0.45)}, true},
      {"upright over the left edge", {{0.1, 0.5}, 0, Rect(-0.1, 0.3, 0.3, 0.4)}, true},
      {"tilted inside", {{0.5, 0.5}, 20, Rect(0.35, 0.3, 0.3, 0.4)}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cut = c.crop.cropImage(photo);
    auto filled = cropImageFilledFromEdges(c.crop, photo);
    ASSERT_TRUE(cut && filled);
    const cv::Mat& a = cut->cgImage()->pixels();
    const cv::Mat& b = filled->cgImage()->pixels();
    ASSERT_EQ(a.size(), b.size());
    // The film's cut has its black corner (the case is what it says).
    EXPECT_EQ(darkPixels(a) > 0, c.reachesOut);
    EXPECT_EQ(darkPixels(b), 0);
    // Away from the black (two pixels on, past the photo's smoothed edge) the pixels are the
    // film's cut's, unchanged.
    cv::Mat near = cv::Mat::zeros(a.size(), CV_8U);
    for (int y = 0; y < a.rows; ++y)
      for (int x = 0; x < a.cols; ++x) {
        const auto& p = a.at<cv::Vec4b>(y, x);
        if (p[0] < 40 || p[1] < 40 || p[2] < 40) near.at<std::uint8_t>(y, x) = 255;
      }
    cv::dilate(near, near, cv::Mat::ones(5, 5, CV_8U));
    int kept = 0, changed = 0;
    for (int y = 0; y < a.rows; ++y)
      for (int x = 0; x < a.cols; ++x) {
        if (near.at<std::uint8_t>(y, x)) continue;
        ++kept;
        if (a.at<cv::Vec4b>(y, x) != b.at<cv::Vec4b>(y, x)) ++changed;
      }
    EXPECT_GT(kept, a.rows * a.cols / 2);
    EXPECT_EQ(changed, 0);
  }
}
