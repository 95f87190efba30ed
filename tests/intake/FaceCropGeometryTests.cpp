// The crop screen's geometry: the hand-made crop, the zoom and pan hold, boxes and badges.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "intake/models/FaceCropGeometry.h"

namespace {

using graphics::Rect;
using graphics::Size;

TEST(FinishCustomCrop, UnmovedPhotoGivesTheCentredSquare) {
  const double W = 300, H = 500;  // the photo view is as wide as the 300-point square
  const Rect square{{0, 100}, {300, 300}};
  const Rect photo{{0, 0}, {300, 500}};
  const auto crop = intake::finishCustomCrop({W, H}, 0, square, photo);
  EXPECT_EQ(crop.rotatePoint, (graphics::Point{0.5, 0.5}));
  EXPECT_DOUBLE_EQ(crop.degree, 0);
  EXPECT_DOUBLE_EQ(crop.frame.origin.x, 0);
  // With these numbers the top is (500 - 300) / 1000 = 0.2 and the height 300 / 500 = 0.6, which
  // leaves 0.2 below. The frame is in fractions of the photo, not in points.
  EXPECT_DOUBLE_EQ(crop.frame.origin.y, (H - W) / (2 * H));
  EXPECT_DOUBLE_EQ(crop.frame.size.width, 1);
  EXPECT_DOUBLE_EQ(crop.frame.size.height, W / H);
}

TEST(FinishCustomCrop, AQuarterTurnIsMinusNinetyDegrees) {
  // The turned photo's box is 500 x 300 and runs from -100 to 400 across, so its centre (150, 250)
  // is also the centre of the square. The angle goes in as radians and comes out as degrees with
  // the opposite sign.
  const auto crop = intake::finishCustomCrop({300, 500}, std::numbers::pi / 2,
                                             {{0, 100}, {300, 300}}, {{-100, 100}, {500, 300}});
  EXPECT_NEAR(crop.degree, -90, 1e-9);
  EXPECT_NEAR(crop.frame.size.width, 1, 1e-9);  // 500 wide turned box over a 500-point view
}

// Each corner of the square is turned back by the photo's angle around the photo's centre, after
// which it can be compared with half the scaled width and height. Checking the four corners is
// enough because both shapes are convex. The small margin absorbs rounding.
bool squareCovered(const intake::PhotoPlacement& p, Size image, Rect square) {
  const double c = std::cos(p.radians), s = std::sin(p.radians);
  for (double cx : {square.origin.x, square.origin.x + square.size.width})
    for (double cy : {square.origin.y, square.origin.y + square.size.height}) {
      const double dx = cx - p.center.x, dy = cy - p.center.y;
      const double lx = c * dx + s * dy, ly = -s * dx + c * dy;
      if (std::abs(lx) > image.width * p.scale / 2 + 1e-6 ||
          std::abs(ly) > image.height * p.scale / 2 + 1e-6)
        return false;
    }
  return true;
}

TEST(HoldCovering, KeepsZoomWithinLimitsAndTheSquareCovered) {
  const Size image{400, 600};
  const Rect square{{45, 200}, {300, 300}};
  struct Case {
    double scale, radians, x, y;
  };
  // The cases are a zoom far too small, one far too large, a photo dragged off the square, one
  // both turned and dragged away, and a quarter turn, where width and height change places.
  for (const Case& c : {Case{0.1, 0, 195, 350}, Case{100, 0, 195, 350}, Case{1, 0, -500, 900},
                        Case{0.9, 0.4, 600, 0}, Case{2, std::numbers::pi / 2, 195, 350}}) {
    const auto held = intake::holdCovering({{c.x, c.y}, c.scale, c.radians}, image, square);
    // The lower limit depends on the angle. Unturned, a 300-point square needs 300 / 400 = 0.75 to
    // be covered across and 0.5 down, so the width decides.
    const double lowest = intake::coveringScale(image, 300, c.radians);
    EXPECT_GE(held.scale, lowest - 1e-12);
    EXPECT_LE(held.scale, 8 * lowest + 1e-12);
    EXPECT_TRUE(squareCovered(held, image, square)) << c.scale << " " << c.radians;
  }
  // A placement already inside the limits is left alone.
  const intake::PhotoPlacement inside{{195, 350}, 1, 0};
  const auto kept = intake::holdCovering(inside, image, square);
  EXPECT_EQ(kept.center, inside.center);
  EXPECT_DOUBLE_EQ(kept.scale, 1);
}

TEST(FaceBoxes, OverlapPicksTheFirstAndUsedFacesAreSkipped) {
  // The boxes overlap between 30 and 50 on both axes, so the point (40, 40) lies in both. The
  // first box wins until face 0 is used, and then the second is picked.
  const std::vector<Rect> boxes = {{{0, 0}, {50, 50}}, {{30, 30}, {50, 50}}};
  EXPECT_EQ(intake::faceAtPoint({40, 40}, boxes, {}), 0);
  EXPECT_EQ(intake::faceAtPoint({40, 40}, boxes, {0}), 1);
  EXPECT_EQ(intake::faceAtPoint({200, 200}, boxes, {}), std::nullopt);
  // Both results fit a quarter of the shorter side with a limit of 12: 20 / 4 is 5, while 100 / 4
  // would be 25 and is cut to 12.
  EXPECT_DOUBLE_EQ(intake::boxCornerRadius({{0, 0}, {20, 100}}), 5);
  EXPECT_DOUBLE_EQ(intake::boxCornerRadius({{0, 0}, {200, 100}}), 12);
}

TEST(FaceBadges, NumberTheChoiceOrderAndShrinkToTheBox) {
  // The number is the place in the order of choosing, counted from 1, not the face's index: face 2
  // was chosen first.
  EXPECT_EQ(intake::badgeNumber(2, {2, 0}), 1);
  EXPECT_EQ(intake::badgeNumber(0, {2, 0}), 2);
  EXPECT_EQ(intake::badgeNumber(1, {2, 0}), std::nullopt);
  EXPECT_DOUBLE_EQ(intake::badgeScale(30, 40), 0.5);
  EXPECT_DOUBLE_EQ(intake::badgeScale(300, 40), 1);
  // The badge sits in the lower left corner, 4 points in from both edges: x is 10 + 4 = 14 and y
  // is 20 + 80 - 18 - 4 = 78.
  EXPECT_EQ(intake::badgeFrame({{10, 20}, {100, 80}}, {24, 18}), (Rect{{14, 78}, {24, 18}}));
}

}  // namespace
