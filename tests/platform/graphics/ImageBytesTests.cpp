/*
 * Converts between images and tightly packed byte buffers, and checks channel order, row padding
 * and buffer sizes. Pictures are stored as B, G, R, A while the buffers are R, G, B, A, so each
 * fixture gives the channels different values to expose a swap.
 */
#include <gtest/gtest.h>

#include "platform/graphics/ImageBytes.h"

namespace {

using graphics::Image;

// A 3 x 2 colour bitmap cut out of a wider matrix, so its rows are longer than 3 pixels.
Image paddedImage() {
  // A row of the cut-out still steps 8 pixels, 32 bytes, though only 12 belong to it. The fill of
  // 9 would show up if padding were copied.
  cv::Mat wide(2, 8, CV_8UC4, cv::Scalar(9, 9, 9, 9));
  cv::Mat roi = wide(cv::Rect(1, 0, 3, 2));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      roi.at<cv::Vec4b>(y, x) = cv::Vec4b(10 * x, 20 * y, 100 + x + y, 255);  // B, G, R, A
  return Image(graphics::Bitmap::makeBGRA(roi, true));
}

TEST(ImageBytes, RGBABytesArePackedWhateverTheBitmapsRowLength) {
  auto image = paddedImage();
  ASSERT_GT(image.cgImage()->bytesPerRow(), 3u * 4u);
  auto bytes = graphics::rgbaBytes(image);
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 3u * 2u * 4u);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      // Packed offset: pixel (x 1, y 1) starts at byte (1 * 3 + 1) * 4 = 16.
      const std::uint8_t* pixel = bytes->data() + (y * 3 + x) * 4;
      EXPECT_EQ(pixel[0], 100 + x + y);
      EXPECT_EQ(pixel[1], 20 * y);
      EXPECT_EQ(pixel[2], 10 * x);
      EXPECT_EQ(pixel[3], 255);
    }
  EXPECT_FALSE(graphics::rgbaBytes(Image(nullptr))) << "no bitmap gives no buffer";
}

TEST(ImageBytes, RoundTripsAndRefusesShortBuffers) {
  std::vector<std::uint8_t> rgba = {200, 100, 50, 255, 64, 32, 0, 128, 0, 0, 0, 0, 1, 2, 3, 255};
  auto image = graphics::imageFromRGBABytes(rgba, 2, 2);
  ASSERT_TRUE(image);
  auto back = graphics::rgbaBytes(*image);
  ASSERT_TRUE(back);
  for (std::size_t i = 0; i < rgba.size(); ++i) EXPECT_NEAR((*back)[i], rgba[i], 1) << i;
  // 3 x 2 needs 24 bytes and there are 16.
  EXPECT_FALSE(graphics::imageFromRGBABytes(rgba, 3, 2));
  EXPECT_FALSE(graphics::imageFromRGBABytes(rgba, 0, 2));

  std::vector<std::uint8_t> gray = {0, 50, 100, 150, 200, 250};
  auto grayImage = graphics::imageFromGrayBytes(gray, 3, 2);
  ASSERT_TRUE(grayImage);
  EXPECT_EQ(grayImage->cgImage()->colorSpace(), graphics::ColorSpace::deviceGray);
  EXPECT_EQ(grayImage->cgImage()->pixels().at<std::uint8_t>(1, 2), 250);
  // Pixel 4 is x 1, y 1, whose grey of 200 must come back as red.
  EXPECT_EQ((*graphics::rgbaBytes(*grayImage))[4 * 4], 200);
  EXPECT_FALSE(graphics::imageFromGrayBytes(gray, 4, 2));
}

}  // namespace
