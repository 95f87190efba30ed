// Face geometry from observations: mapping, regions, rolls, turning, JSON and the face boxes of
// the selection view.

#include <gtest/gtest.h>

#include <cmath>

#include "face/FaceInfo.h"

namespace face {
namespace {

vision::FaceObservation observation(bool withLandmarks = true) {
  vision::FaceObservation o;
  o.boundingBox = graphics::Rect(0.25, 0.5, 0.5, 0.25);
  o.yaw = 0.1;
  o.roll = -0.2;
  if (withLandmarks) {
    vision::FaceLandmarks2D l;
    l.faceContour.normalizedPoints = {{0.9, 0.5}, {0.1, 0.4}, {0.5, 0.0}};
    l.leftEye.normalizedPoints = {{0.2, 0.7}, {0.4, 0.7}};
    l.rightEye.normalizedPoints = {{0.6, 0.7}, {0.8, 0.7}};
    l.medianLine.normalizedPoints = {{0.5, 1.0}, {0.5, 0.0}};  // top to bottom
    l.outerLips.normalizedPoints = {{0.4, 0.2}, {0.6, 0.2}};
    o.landmarks = l;
  }
  return o;
}

TEST(FaceInfo, MapsIntoTheFrameWithItsOrigin) {
  const graphics::Rect frame(100, 50, 400.9, 200);  // widths are cut to whole numbers
  auto info = FaceInfo::initWithObservation(frame, observation(), false);
  EXPECT_EQ(info.frame, graphics::Rect(200, 150, 200, 50));
  ASSERT_EQ(info.openRegions.size(), 2u) << "contour and median line; the brows are missing";
  ASSERT_EQ(info.closedRegions.size(), 3u);
  EXPECT_EQ(info.openRegions[0][0], (graphics::Point{0.9 * 200 + 200, 0.5 * 50 + 150}));
  // Eye centroids leave out the frame's origin.
  EXPECT_EQ(*info.leftEyeCentroid, (graphics::Point{0.3 * 200 + 100, 0.3 * 50 + 100}));
  EXPECT_NEAR(info.calculatedRollInDegree, 0, 1e-9);
  EXPECT_EQ(info.boundsWithHorizonalLandmarkEdge,
            graphics::Rect(0.1 * 200 + 200, 150, 0.8 * 200, 50));
  EXPECT_EQ(info.yaw, 0.1);
  auto flipped = FaceInfo::initWithObservation(frame, observation(), true);
  EXPECT_EQ(flipped.frame.origin.y, 0.25 * 200 + 50);
}

// Box sizes that stand for whole pixels but come back a hair below from the floating point are
// not cut a pixel short; real fractions still are.
TEST(FaceInfo, LandmarksUseTheWholeBoxSize) {
  struct Case {
    double boxWidth, frameWidth, expected;
  } cases[] = {
      {0.41, 300, 123},     // 122.99999999999999
      {0.57, 100, 57},      // 56.99999999999999
      {0.29, 100, 29},      // 28.999999999999996
      {0.1229, 1000, 122},  // 122.9: a real fraction
      {0.5, 401, 200},      // 200.5
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.boxWidth << " of " << c.frameWidth);
    auto o = observation();
    o.boundingBox = graphics::Rect(0, 0, c.boxWidth, 0.5);
    o.landmarks->faceContour.normalizedPoints = {{1.0, 0.5}};
    auto info = FaceInfo::initWithObservation(graphics::Rect(0, 0, c.frameWidth, 100), o, false);
    ASSERT_FALSE(info.openRegions.empty());
    EXPECT_EQ(info.openRegions[0][0].x, c.expected);
  }
}

TEST(FaceInfo, WithoutLandmarks) {
  auto info =
      FaceInfo::initWithObservation(graphics::Rect(0, 0, 100, 100), observation(false), false);
  EXPECT_TRUE(info.openRegions.empty() && info.closedRegions.empty());
  EXPECT_FALSE(info.leftEyeCentroid || info.rightEyeCentroid);
  EXPECT_EQ(info.calculatedRollInDegree, 0);
  EXPECT_EQ(info.boundsWithHorizonalLandmarkEdge, info.frame);
  auto o = observation();
  o.landmarks->medianLine.normalizedPoints = {{0.5, 0.5}};
  EXPECT_EQ(FaceInfo::initWithObservation(graphics::Rect(0, 0, 100, 100), o, false)
                .calculatedRollInDegree,
            0);
}

TEST(FaceInfo, TurningMovesPointsAboutTheLandmarkCentre) {
  FaceInfo info;
  info.openRegions = {{{10, 10}, {12, 10}, {8, 10}}};
  info.closedRegions = {{{10, 8}, {10, 12}}};
  info.calculatedRollInDegree = 5;
  auto turned = info.rotatedByDegrees(90);
  EXPECT_NEAR(turned.openRegions[0][1].x, 10, 1e-9);
  EXPECT_NEAR(turned.openRegions[0][1].y, 12, 1e-9) << "one unit right becomes one unit below";
  EXPECT_EQ(turned.calculatedRollInDegree, 95);
  EXPECT_EQ(info.rotatedByDegrees(0).openRegions, info.openRegions);
}

TEST(FaceInfo, JSONLeavesOutAbsentFields) {
  auto info =
      FaceInfo::initWithObservation(graphics::Rect(0, 0, 100, 100), observation(false), false);
  info.yaw.reset(), info.roll.reset();
  auto json = info.toJSON();
  for (const char* key : {"yaw", "roll", "leftEyeCentroid", "rightEyeCentroid"})
    EXPECT_FALSE(json.contains(key)) << key;
  EXPECT_EQ(json["frame"], nlohmann::json::parse("[[25, 50], [50, 25]]"));
  EXPECT_EQ(FaceInfo::fromJSON(json), info);
  auto full = FaceInfo::initWithObservation(graphics::Rect(0, 0, 100, 100), observation(), false);
  EXPECT_EQ(FaceInfo::fromJSON(nlohmann::json::parse(full.toJSON().dump())), full);
  json.erase("frame");
  EXPECT_FALSE(FaceInfo::fromJSON(json));
}

TEST(FaceInfo, SelectionViewBoxes) {
  CropInfoFaceBoundsCalculation calculation;
  foundation::CropInfo crop;
  crop.frame = graphics::Rect(0.1, 0.1, 0.5, 0.5);
  calculation.arrayOfCropInfo = {crop};
  auto boxes = calculation.faceBounds({200, 200});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NEAR(boxes[0].origin.x, 47.5, 1e-9);
  EXPECT_NEAR(boxes[0].origin.y, 32.5, 1e-9);
  EXPECT_NEAR(boxes[0].size.width, 45, 1e-9);
  EXPECT_NEAR(boxes[0].size.height, 75, 1e-9);
}

}  // namespace
}  // namespace face
