#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>

#include "platform/graphics/PolygonCoverage.h"

using namespace graphics;

namespace {

// A rectangle of `width` x `height` about `centre`, turned by `degrees`, and optionally sheared
// (a drawing under a skewed transform), over a canvas of `canvas` pixels.
struct Shape {
  double cx, cy, width, height, degrees, shear;
  int canvasWidth, canvasHeight;
};

std::string describe(const Shape& s) {
  std::ostringstream out;
  out.precision(17);
  out << "centre (" << s.cx << ", " << s.cy << ") size " << s.width << " x " << s.height
      << " turned " << s.degrees << " shear " << s.shear << " canvas " << s.canvasWidth << " x "
      << s.canvasHeight;
  return out.str();
}

void cornersOf(const Shape& s, Point corners[4]) {
  const double t = s.degrees * M_PI / 180, c = std::cos(t), n = std::sin(t);
  const double offsets[4][2] = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
  for (int i = 0; i < 4; ++i) {
    double x = offsets[i][0] * s.width, y = offsets[i][1] * s.height;
    x += s.shear * y;
    corners[i] = {s.cx + c * x - n * y, s.cy + n * x + c * y};
  }
}

// The area a drawing covers: the shape's whole-pixel bounds within the canvas, as the canvas
// asks for it; empty when the shape misses the canvas.
cv::Rect areaOf(const Point corners[4], const Shape& s) {
  double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
  for (int i = 1; i < 4; ++i) {
    x0 = std::min(x0, corners[i].x), x1 = std::max(x1, corners[i].x);
    y0 = std::min(y0, corners[i].y), y1 = std::max(y1, corners[i].y);
  }
  cv::Rect bounds(int(std::floor(x0)), int(std::floor(y0)), 0, 0);
  bounds.width = int(std::ceil(x1)) - bounds.x;
  bounds.height = int(std::ceil(y1)) - bounds.y;
  return bounds & cv::Rect(0, 0, s.canvasWidth, s.canvasHeight);
}

// Compares the edge-only coverage with the whole fine fill over `area`, naming the first pixel
// that differs.
void expectSameCoverage(const Shape& s, const cv::Rect& area) {
  Point corners[4];
  cornersOf(s, corners);
  const cv::Mat fast = polygonCoverage(corners, area);
  const cv::Mat reference = polygonCoverageReference(corners, area);
  ASSERT_EQ(fast.size(), reference.size()) << describe(s);
  for (int y = 0; y < fast.rows; ++y)
    for (int x = 0; x < fast.cols; ++x)
      if (fast.at<std::uint8_t>(y, x) != reference.at<std::uint8_t>(y, x)) {
        ADD_FAILURE() << describe(s) << " area " << area << ": pixel (" << x << ", " << y << ") is "
                      << int(fast.at<std::uint8_t>(y, x)) << ", the fine fill gives "
                      << int(reference.at<std::uint8_t>(y, x));
        return;
      }
}

void expectSameCoverage(const Shape& s) {
  Point corners[4];
  cornersOf(s, corners);
  const cv::Rect area = areaOf(corners, s);
  if (!area.empty()) expectSameCoverage(s, area);
}

TEST(PolygonCoverage, EdgesAloneGiveTheBytesOfTheWholeFineFill) {
  const Shape shapes[] = {
      // A photo turned onto its turned bounds, as a face's cut turns it.
      {535.6, 535.6, 1024, 1024, -2.71, 0, 1072, 1072},
      {535.6, 535.6, 1024, 1024, 2.71, 0, 1072, 1072},
      // Upright, barely turned, a quarter and an eighth turn, and the other way.
      {50.3, 40.7, 60.25, 30.5, 0, 0, 120, 90},
      {50.3, 40.7, 60.25, 30.5, 1e-6, 0, 120, 90},
      {50.3, 40.7, 60.25, 30.5, 0.01, 0, 120, 90},
      {300.5, 300.5, 400, 300, 45, 0, 601, 601},
      {300.125, 299.875, 400, 300, -45, 0, 601, 601},
      {60, 60, 80, 50, 90, 0, 120, 120},
      {60.2, 59.9, 80, 50, 89.99, 0, 120, 120},
      {60.2, 59.9, 80, 50, -90.01, 0, 120, 120},
      {64, 64, 70, 40, 180, 0, 128, 128},
      {64, 64, 70, 40, -170, 0, 128, 128},
      // On whole pixels and on quarter pixels (fine pixel edges).
      {32, 32, 40, 20, 30, 0, 64, 64},
      {32.25, 31.75, 40.5, 20.25, -30, 0, 64, 64},
      // Clipped by the canvas on one side, on two, and larger than the canvas all round.
      {-10.3, 50, 80, 60, 12, 0, 100, 100},
      {95.7, 104.2, 80, 60, -33, 0, 100, 100},
      {50, 50, 400, 300, 7, 0, 100, 100},
      {50, 50, 141.5, 141.5, 45, 0, 100, 100},
      {40, 30, 5000, 4000, 3.3, 0, 80, 60},
      // Thin: less than a pixel across, one fine pixel, and a line of no width.
      {50, 50, 90, 0.6, 20, 0, 100, 100},
      {50, 50, 90, 0.25, 3, 0, 100, 100},
      {50, 50, 90, 0, 60, 0, 100, 100},
      {50.5, 50.5, 0.3, 0.2, 10, 0, 100, 100},
      // Sheared.
      {100, 80, 120, 90, 15, 0.4, 200, 160},
      {100, 80, 120, 90, -70, -0.8, 200, 160},
      // A large area, filled in bands of rows.
      {1500.3, 1480.6, 2900, 2800, 2.71, 0, 3001, 2961},
      {1500.3, 1480.6, 3600, 1200, -38, 0, 3001, 2961},
  };
  for (const Shape& s : shapes) expectSameCoverage(s);
}

TEST(PolygonCoverage, AnAreaSmallerThanTheShapesBoundsClipsTheSameWay) {
  // The outline is clipped to the canvas of the area: an area cut out of the bounds differs at
  // its edges from the bounds', and the two ways must agree on that too.
  const Shape s{200.4, 180.3, 300, 250, 8.5, 0, 400, 400};
  const cv::Rect areas[] = {
      {0, 0, 400, 400}, {60, 70, 100, 80}, {49, 54, 3, 300}, {190, 40, 300, 2}};
  for (const cv::Rect& area : areas) expectSameCoverage(s, area);
}

TEST(PolygonCoverage, RandomShapesAgree) {
  std::mt19937 random(20261220);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int i = 0; i < 3000; ++i) {
    const int canvasWidth = 1 + int(unit(random) * 60), canvasHeight = 1 + int(unit(random) * 60);
    Shape s{unit(random) * 80 - 10,
            unit(random) * 80 - 10,
            unit(random) < 0.1 ? unit(random) * 2 : unit(random) * 90,
            unit(random) < 0.1 ? unit(random) * 2 : unit(random) * 90,
            unit(random) < 0.2 ? std::round(unit(random) * 8 - 4) * 45 : unit(random) * 720 - 360,
            unit(random) < 0.8 ? 0 : unit(random) * 2 - 1,
            canvasWidth,
            canvasHeight};
    // Quarter-pixel positions land on fine pixel edges, where rounding ties.
    if (i % 4 == 0) s.cx = std::round(s.cx * 4) / 4, s.cy = std::round(s.cy * 4) / 4;
    expectSameCoverage(s);
    if (HasFailure()) return;
  }
}

}  // namespace
