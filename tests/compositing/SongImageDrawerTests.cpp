// The song label strip and the cover overlay of a frame: places, band alphas and the label's
// pixels.
#include <gtest/gtest.h>

#include "compositing/SongImageDrawer.h"
#include "platform/graphics/ImageContext.h"
#include "tests/compositing/PixelFixtures.h"

namespace {

using compositing::MusicLabelDrawer;
using compositing::SongImageDrawer;

struct RGBA {
  int r, g, b, a;
};

RGBA at(const graphics::Image& image, int x, int y) {
  const auto& pixels = image.uprightBitmap()->pixels();
  auto p = pixels.at<cv::Vec4b>(y, x);  // B, G, R, A
  return {p[2], p[1], p[0], p[3]};      // not premultiplied
}

// The alpha of every pixel of the rectangle is at most `limit`.
bool clearIn(const graphics::Image& image, cv::Rect area, int limit = 0) {
  // The area must lie inside the image, since at() does not check its bounds in release builds.
  // The first pixel above the limit ends the search.
  const auto& pixels = image.uprightBitmap()->pixels();
  for (int y = area.y; y < area.y + area.height; ++y)
    for (int x = area.x; x < area.x + area.width; ++x)
      if (pixels.at<cv::Vec4b>(y, x)[3] > limit) return false;
  return true;
}

foundation::ImageFrameCalculator band(graphics::Size size) {
  foundation::ImageFrameCalculator calculator;
  calculator.calculator.size = size;
  calculator.calculator.sizeType = size.width < size.height
                                       ? foundation::RedRectCalculator::SizeType::vertical
                                       : foundation::RedRectCalculator::SizeType::horizontal;
  calculator.config.widthType = foundation::ImageFrameCalculationConfig::FillWidth{};
  calculator.config.corner = foundation::CornerPosition::bottomLeft;
  calculator.config.imageHeightSquareRatioBasedOnHeight = 0.264;
  calculator.config.imageHeight16on9RatioBasedOnHeight = 0.264;
  return calculator;
}

TEST(SongImageDrawer, TheStripStandsBottomLeftAndShrinksToTheCanvas) {
  struct Case {
    graphics::Size canvas;
    graphics::Rect frame;
  };
  // The left and bottom margins are 0.023 of the canvas height, the strip reaches the right edge,
  // and its height keeps the label's 1024 by 162 shape. For 720 by 1280 the margin is 29.44, the
  // width 720 - 29.44 = 690.56, the height 690.56 * 162 / 1024 = 109.249 and the top 1280 - 29.44
  // - 109.249 = 1141.311.
  const Case cases[] = {
      {{1024, 1024}, {23.552, 842.174, 1000.448, 158.274}},
      {{720, 1280}, {29.44, 1141.311, 690.56, 109.249}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.canvas.width) + " x " + std::to_string(c.canvas.height));
    auto frame = SongImageDrawer::stripFrame(c.canvas);
    EXPECT_NEAR(frame.minX(), c.frame.minX(), 1e-3);
    EXPECT_NEAR(frame.minY(), c.frame.minY(), 1e-3);
    EXPECT_NEAR(frame.width(), c.frame.width(), 1e-3);
    EXPECT_NEAR(frame.height(), c.frame.height(), 1e-3);
  }
}

TEST(SongImageDrawer, TheCoverFillsItsSquareOrLeavesItClear) {
  MusicLabelDrawer label{"Title", "Subtitle", std::nullopt};
  auto without = label.makeImage();
  ASSERT_TRUE(without);
  EXPECT_EQ(without->size().width, 1024);
  EXPECT_EQ(without->size().height, 162);
  EXPECT_TRUE(clearIn(*without, {24, 28, 110, 110}));
  EXPECT_FALSE(clearIn(*without, {158, 28, 842, 70})) << "the title is drawn";
  EXPECT_FALSE(clearIn(*without, {158, 99, 842, 40})) << "the subtitle is drawn";

  // A wide picture is stretched over the whole square.
  label.coverImage = compositingtest::solidImage(60, 20, {1, 0, 0, 1});
  auto with = label.makeImage();
  ASSERT_TRUE(with);
  // Two opposite corners and the middle of the square. A 60 by 20 picture that kept its shape
  // would be about 37 high at this width and leave at least one corner empty.
  for (auto [x, y] : {std::pair{25, 29}, {79, 83}, {132, 136}}) {
    auto p = at(*with, x, y);
    EXPECT_EQ(p.r, 255);
    EXPECT_EQ(p.a, 255);
  }
  EXPECT_TRUE(clearIn(*with, {0, 0, 24, 162})) << "nothing left of the square";
}

TEST(SongImageDrawer, AnOverlongTitleStaysOnItsLineWithAnEllipsis) {
  MusicLabelDrawer label{std::string(120, 'W'), "", std::nullopt};
  auto image = label.makeImage();
  ASSERT_TRUE(image);
  // Never wider than its rectangle, never into the subtitle's line.
  EXPECT_TRUE(clearIn(*image, {1000, 0, 24, 162}));
  EXPECT_TRUE(clearIn(*image, {158, 99, 842, 63}));
  // The end is the ellipsis: dots low on the line, nothing above them.
  const auto& pixels = image->uprightBitmap()->pixels();
  // The walk goes through the columns from the right and stops at the first with any ink. Zero can
  // mean not found, as the walk never goes below 158.
  int last = 0;
  for (int x = 999; x >= 158 && !last; --x)
    for (int y = 28; y < 98; ++y)
      if (pixels.at<cv::Vec4b>(y, x)[3] > 0) last = x;
  ASSERT_GT(last, 900) << "the line was filled";
  // A window of nine columns ending at the last inked one; row 63 splits the title line into its
  // upper and lower half.
  EXPECT_TRUE(clearIn(*image, {last - 8, 28, 9, 35})) << "the upper half of the end is empty";
  EXPECT_FALSE(clearIn(*image, {last - 8, 63, 9, 35})) << "a dot sits on the baseline";
}

TEST(SongImageDrawer, TheBandDarkensDownwardAcrossTheWidthAndNowhereElse) {
  SongImageDrawer drawer;
  drawer.size = {720, 1280};
  drawer.gradientCalculator = band(drawer.size);
  drawer.musicLabelDrawer = {"Title", "Subtitle", std::nullopt};
  auto image = drawer.makeImage();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size().width, 720);
  EXPECT_EQ(image->size().height, 1280);
  auto frame = drawer.gradientCalculator.calculateFrame();
  // Rounded up to the first row that lies wholly in the band. A row the edge cuts through is
  // partly covered and belongs to neither check.
  int top = int(std::ceil(frame.minY()));
  EXPECT_TRUE(clearIn(*image, {0, 0, 720, int(std::floor(frame.minY()))}));
  // The label's text does not reach these columns, so their alpha is the band's alone: 0 and 10
  // lie left of the strip, which begins at 29.44, and 719 lies right of the text.
  for (int x : {0, 10, 719}) {
    SCOPED_TRACE("x " + std::to_string(x));
    EXPECT_LE(at(*image, x, top).a, 2);
    // 0.58 * 255 is 147.9. The limit of 150 used further down lies just above this, so what
    // exceeds it there has to come from the label.
    EXPECT_NEAR(at(*image, x, 1279).a, 0.58 * 255, 2);
    EXPECT_LT(at(*image, x, top + 100).a, at(*image, x, top + 200).a);
  }
  // The strip sits over the band; a merger comes with the overlay.
  EXPECT_FALSE(clearIn(*image, {200, 1150, 400, 30}, 150));
  EXPECT_TRUE(drawer.makeImageMerger());
}

}  // namespace
