#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "foundation/CropInfo.h"
#include "foundation/FilledCrop.h"
#include "foundation/ImageUtils.h"
#include "foundation/PlaneGeometry.h"
#include "foundation/Print.h"
#include "platform/imaging/Imaging.h"

using namespace foundation;
using graphics::Point;
using graphics::Rect;
using graphics::Size;

namespace {

void expectRect(const Rect& r, double x, double y, double w, double h, double tolerance = 1e-9) {
  EXPECT_NEAR(r.origin.x, x, tolerance);
  EXPECT_NEAR(r.origin.y, y, tolerance);
  EXPECT_NEAR(r.size.width, w, tolerance);
  EXPECT_NEAR(r.size.height, h, tolerance);
}

Bbox square(double cx, double cy, double side = 1, double degrees = 0, Point pivot = {0, 0}) {
  return Bbox{{cx, cy}, pivot, {side, side}, degrees};
}

// A smooth, asymmetric photo in which every place has its own colour, each channel within 100
// of `middle` (and within 0-255).
graphics::Image smoothPhoto(int width, int height, int middle = 128) {
  auto level = [middle](double wave) {
    return std::uint8_t(std::clamp(middle + 100 * wave, 0.0, 255.0));
  };
  cv::Mat m(height, width, CV_8UC4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      m.at<cv::Vec4b>(y, x) = {level(std::sin(x / 9.0)), level(std::cos(y / 7.0)),
                               level(std::sin((x + 2 * y) / 13.0)), 255};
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

TEST(CropGeometry, RotatedBoundingRect) {
  expectRect(rotatedBoundingRect(Rect(10, 20, 30, 40), {0, 0}, 0), 10, 20, 30, 40);
  // A quarter turn clockwise about the origin: (x, y) -> (−y, x).
  expectRect(rotatedBoundingRect(Rect(0, 0, 30, 40), {0, 0}, 90), -40, 0, 40, 30);
  // About its own centre the bounds stay centred.
  Rect turned = rotatedBoundingRect(Rect(0, 0, 10, 10), {5, 5}, 45);
  expectRect(turned, 5 - 5 * std::sqrt(2), 5 - 5 * std::sqrt(2), 10 * std::sqrt(2),
             10 * std::sqrt(2));
}

TEST(CropGeometry, OverlapPercentAndRounding) {
  Rect r(0, 0, 10, 10), o(5, 0, 10, 10);
  EXPECT_DOUBLE_EQ(horizontalOverlapPercent(r, o), 50);
  EXPECT_DOUBLE_EQ(horizontalOverlapPercent(o, r), 50);
  EXPECT_DOUBLE_EQ(horizontalOverlapPercent(r, Rect(20, 0, 5, 5)), 0);
  EXPECT_DOUBLE_EQ(verticalOverlapPercent(Rect(0, 2, 4, 4), Rect(0, 0, 100, 100)), 100);
  EXPECT_DOUBLE_EQ(verticalOverlapPercent(Rect(0, -2, 4, 4), Rect(0, 0, 100, 100)), 50);
  EXPECT_EQ(rounded(Point{2.5, -2.5}, RoundingRule::toNearestOrAwayFromZero), (Point{3, -3}));
  EXPECT_EQ(rounded(Size{2.5, 3.5}, RoundingRule::toNearestOrEven), (Size{2, 4}));
}

TEST(Bbox, IntersectionPolygons) {
  auto overlap = square(0.5, 0.5).intersectionPolygon(square(1.0, 0.5));
  ASSERT_TRUE(overlap);
  ASSERT_EQ(overlap->size(), 4u);
  auto bounds = Bbox::fromPoints(*overlap);
  EXPECT_NEAR(bounds->centerPoint.x, 0.75, 1e-12);
  EXPECT_NEAR(bounds->size.width, 0.5, 1e-12);
  EXPECT_NEAR(bounds->size.height, 1, 1e-12);
  for (auto& v : *overlap) {
    EXPECT_GE(v.x, 0.5 - 1e-12);
    EXPECT_LE(v.x, 1 + 1e-12);
  }
  // Touching along an edge, apart, and one inside the other.
  EXPECT_FALSE(square(0.5, 0.5).intersectionPolygon(square(1.5, 0.5)));
  EXPECT_FALSE(square(0.5, 0.5).intersectionPolygon(square(5, 5)));
  auto inner = square(0, 0, 4).intersectionPolygon(square(0, 0, 1));
  ASSERT_TRUE(inner);
  EXPECT_NEAR(Bbox::fromPoints(*inner)->size.width, 1, 1e-12);
  // A diamond (turned 45° about its centre) over a square corner: the overlap leaves the corner.
  auto diamond = square(1, 1, 1, 45, {1, 1}).intersectionPolygon(square(0, 0, 2));
  ASSERT_TRUE(diamond);
  auto b = Bbox::fromPoints(*diamond);
  EXPECT_NEAR(b->centerPoint.x - b->size.width / 2, 1 - std::sqrt(0.5), 1e-9);
  EXPECT_NEAR(b->centerPoint.x + b->size.width / 2, 1, 1e-9);
  EXPECT_FALSE(Bbox::fromPoints({}));
}

TEST(Bbox, CornersTurnAboutThePivot) {
  auto c = square(1, 0, 2, 90, {0, 0}).corners();
  // (0, −1) -> (1, 0); (2, −1) -> (1, 2); (2, 1) -> (−1, 2); (0, 1) -> (−1, 0)
  std::vector<Vector2D> expect = {{1, 0}, {1, 2}, {-1, 2}, {-1, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(c[i].x, expect[i].x, 1e-12) << i;
    EXPECT_NEAR(c[i].y, expect[i].y, 1e-12) << i;
  }
}

TEST(Bbox, FindIntersectionsGroupsChainsAndPrintsPasses) {
  std::vector<std::string> lines;
  setPrintSink([&](const std::string& line) { lines.push_back(line); });
  // 0 meets 1, 1 meets 2, and the two overlap regions meet; 3 is far away.
  std::vector<Bbox> heads = {square(0, 0, 2), square(1, 0, 2), square(1.5, 0, 2),
                             square(20, 20, 2)};
  auto groups = Bbox::findIntersections(heads);
  setPrintSink({});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].headIndices, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(groups[0].bbox.rotationDegree, 0);
  // Pairs (0, 1), (0, 2), (1, 2) first; then one merge a pass.
  EXPECT_EQ(lines, (std::vector<std::string>{"3", "2", "1"}));

  EXPECT_TRUE(Bbox::findIntersections({}).empty());
  auto apart = Bbox::findIntersections({square(0, 0), square(5, 5)});
  EXPECT_TRUE(apart.empty());
}

TEST(Bbox, MergedGroupComesFirstAndLeavesOthersInOrder) {
  setPrintSink([](const std::string&) {});
  // Heads 0, 1, 4 and 5 overlap one another; 2 and 3 only each other, far away.
  std::vector<Bbox> heads = {square(0, 0, 2),   square(1, 0, 2),     square(50, 50, 2),
                             square(51, 50, 2), square(0.5, 0.5, 2), square(0.5, 1, 2)};
  auto groups = Bbox::findIntersections(heads);
  setPrintSink({});
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].headIndices, (std::vector<int>{0, 1, 4, 5}));
  EXPECT_EQ(groups[1].headIndices, (std::vector<int>{2, 3}));
}

TEST(CropInfoJSON, RoundTripAndFailures) {
  CropInfo crop{{0.5, 0.4}, 12.5, Rect(0.1, 0.2, 0.3, 0.4)};
  auto text = crop.encode();
  auto json = nlohmann::json::parse(text);
  EXPECT_EQ(json["rotatePoint"], nlohmann::json::parse("[0.5, 0.4]"));
  EXPECT_EQ(json["frame"], nlohmann::json::parse("[[0.1, 0.2], [0.3, 0.4]]"));
  EXPECT_EQ(CropInfo::decode(text), crop);

  const char* bad[] = {
      R"({"degree": 1, "frame": [[0, 0], [1, 1]]})",
      R"({"rotatePoint": [0, 0], "degree": "1", "frame": [[0, 0], [1, 1]]})",
      R"({"rotatePoint": [0], "degree": 1, "frame": [[0, 0], [1, 1]]})",
      R"({"rotatePoint": [0, 0], "degree": 1, "frame": [0, 0, 1, 1]})",
      R"([1, 2])",
      R"({"rotatePoint": )",
  };
  for (const char* b : bad) {
    std::string error;
    EXPECT_FALSE(CropInfo::decode(b, &error)) << b;
    EXPECT_FALSE(error.empty()) << b;
  }
}

TEST(CropInfoMakeForFace, GrowsTheLandmarkBoxIntoTheCrop) {
  // An upright face whose landmarks span (100, 100, 60, 60) in a 1000.7 x 800 picture.
  std::vector<Point> landmarks = {{100, 100}, {160, 100}, {130, 130}, {100, 160}, {160, 160}};
  auto crop = CropInfo::makeForFace(landmarks, 0, {1000.7, 800});
  // e = 60 / 0.6 − 60 = 40, h′ = 100, s = 133.33…; width grows by 73.33…
  double s = 100 / 0.75;
  expectRect(crop.frame, (100 - (s - 60) / 2) / 1000, (100 - 40 - (s - 100) / 2) / 800, s / 1000,
             s / 800, 1e-12);
  EXPECT_NEAR(crop.rotatePoint.x, 130 / 1000.7, 1e-12);  // not cut to whole numbers
  EXPECT_NEAR(crop.rotatePoint.y, 130 / 800.0, 1e-12);
  EXPECT_EQ(crop.degree, 0);

  // The same face lying on its side (roll 90): measured upright after turning by −90.
  std::vector<Point> lying;
  for (auto& p : landmarks)
    lying.push_back({130 - (p.y - 130) * 2, 130 + (p.x - 130)});  // 120 x 60
  auto turned = CropInfo::makeForFace(lying, 90, {1000, 800});
  EXPECT_EQ(turned.degree, 90);
  // Upright the box is 60 wide and 120 tall: e = 80, h′ = 200, s = 266.67, grows by 206.67.
  double s2 = 200 / 0.75;
  EXPECT_NEAR(turned.frame.size.width * 1000, 60 + (s2 - 60), 1e-9);
  EXPECT_NEAR(turned.frame.size.height * 800, s2, 1e-9);
  EXPECT_NEAR(turned.frame.midX() * 1000, 130, 1e-9);

  // A face wider than s: the crop is 2w − s wide.
  std::vector<Point> wide = {{0, 0}, {300, 0}, {0, 60}, {300, 60}};
  auto w = CropInfo::makeForFace(wide, 0, {1000, 1000});
  EXPECT_NEAR(w.frame.size.width * 1000, 2 * 300 - s, 1e-9);
}

TEST(CropInfoCropImage, DegreeZeroCutsTheFrame) {
  auto photo = smoothPhoto(40, 30);
  CropInfo crop{{0.5, 0.5}, 0, Rect(0.25, 0.2, 0.5, 0.4)};
  auto face = crop.cropImage(photo);
  ASSERT_TRUE(face);
  ASSERT_EQ(face->size(), (Size{20, 12}));
  auto& a = face->cgImage()->pixels();
  auto& b = photo.cgImage()->pixels();
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x)
      ASSERT_EQ(a.at<cv::Vec4b>(y, x), b.at<cv::Vec4b>(y + 6, x + 10)) << x << "," << y;
}

// A cut asked for again is the cut made before, but only for the same bitmap seen the same way
// and the same crop: another crop, another orientation or another photo (even one made where a
// released one was) is cut anew.
TEST(CropInfoCropImage, ACutIsGivenAgainOnlyForTheSamePhotoAndCrop) {
  const CropInfo crop{{0.5, 0.5}, 12, Rect(0.2, 0.2, 0.5, 0.5)};
  const CropInfo other{{0.5, 0.5}, 12, Rect(0.3, 0.2, 0.5, 0.5)};
  auto fresh = [](const CropInfo& c, const graphics::Image& image) {
    // What a cut of an equal photo of its own gives: never a kept one.
    cv::Mat copy = image.cgImage()->pixels().clone();
    return c.cropImage(graphics::Image(graphics::Bitmap::makeBGRA(copy, false), image.scale(),
                                       image.imageOrientation()));
  };
  auto same = [](const std::optional<graphics::Image>& a, const std::optional<graphics::Image>& b) {
    return a && b && a->cgImage()->pixels().size() == b->cgImage()->pixels().size() &&
           cv::norm(a->cgImage()->pixels(), b->cgImage()->pixels(), cv::NORM_INF) == 0;
  };
  auto photo = smoothPhoto(40, 30);
  auto first = crop.cropImage(photo);
  ASSERT_TRUE(first);
  auto again = crop.cropImage(photo);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->cgImage(), first->cgImage()) << "the kept cut";
  EXPECT_TRUE(same(other.cropImage(photo), fresh(other, photo))) << "another crop";
  graphics::Image turned(photo.cgImage(), 1, graphics::ImageOrientation::right);
  EXPECT_TRUE(same(crop.cropImage(turned), fresh(crop, turned))) << "another orientation";
  for (int i = 0; i < 3; ++i) {
    // Photos made and dropped one after another, whose memory is used again.
    auto next = smoothPhoto(40, 30, 60 + 40 * i);
    EXPECT_TRUE(same(crop.cropImage(next), fresh(crop, next))) << "photo " << i;
  }
}

TEST(CropInfoCropImage, QuarterTurnSwapsTheCanvasAndBlackensOutside) {
  auto photo = smoothPhoto(40, 20);
  // Turned by −90 about the centre the canvas is 20 x 40 with its origin at (10, −10); the whole
  // frame of the photo then covers the turned photo and black beside it.
  CropInfo crop{{0.5, 0.5}, 90, Rect(0, 0, 1, 1)};
  auto turned = rotatedAroundPoint(photo, -M_PI / 2, {20, 10});
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->size(), (Size{20, 40}));
  auto face = crop.cropImage(photo);
  ASSERT_TRUE(face);
  ASSERT_EQ(face->size(), (Size{40, 20}));
  auto& pixels = face->cgImage()->pixels();
  // Columns 0...9 lie left of the canvas: black. From column 10 on the cut shows the canvas from
  // its row 10, where the photo turned a quarter counter-clockwise puts its top row's column
  // 39 − 10.
  EXPECT_EQ(pixels.at<cv::Vec4b>(5, 3), (cv::Vec4b{0, 0, 0, 255}));
  EXPECT_EQ(pixels.at<cv::Vec4b>(0, 10), photo.cgImage()->pixels().at<cv::Vec4b>(0, 29));
  EXPECT_EQ(pixels.at<cv::Vec4b>(0, 12), photo.cgImage()->pixels().at<cv::Vec4b>(2, 29));
}

TEST(CropInfoCropImage, TurningTheFaceBackPutsItsPixelsInPlace) {
  // Cut a tilted face out of a photo, then turn it back the way the mergers do (the imaging
  // layer's rotate by −degree, into the frame's turned bounds), and compare with the photo away
  // from the edges.
  const int W = 200, H = 160;
  auto photo = smoothPhoto(W, H);
  const double degree = 23;
  CropInfo crop{{0.5, 0.45}, degree, Rect(70.0 / W, 40.0 / H, 60.0 / W, 70.0 / H)};
  auto face = crop.cropImage(photo);
  ASSERT_TRUE(face);
  ASSERT_EQ(face->size(), (Size{60, 70}));

  imaging::Buffer faceBuffer;
  ASSERT_EQ(imaging::initWithBitmap(faceBuffer, *face->cgImage(), imaging::kARGBImageFormat), 0);
  Rect frame(70, 40, 60, 70);
  Rect box = rotatedBoundingRect(frame, {0.5 * W, 0.45 * H}, degree);
  int bw = int(std::round(box.width())), bh = int(std::round(box.height()));
  int ox = int(std::round(box.minX())), oy = int(std::round(box.minY()));

  auto meanError = [&](double radians, int* worst) {
    imaging::Buffer back;
    EXPECT_EQ(imaging::allocate(back, bw, bh, 32), 0);
    const std::uint8_t clear[4] = {0, 0, 0, 0};
    // The face's centre goes to the turned frame's centre (the mergers round that place to whole
    // pixels; here it stays exact so that only the turn is measured).
    Point target{box.midX() - ox, box.midY() - oy};
    EXPECT_EQ(imaging::rotateAboutPointARGB8888(faceBuffer, back, radians, {30, 35}, target, clear),
              0);
    double total = 0;
    int count = 0;
    *worst = 0;
    // Compare where the whole bilinear neighbourhood is face (opaque 5 pixels around).
    for (int y = 3; y < bh - 3; ++y)
      for (int x = 3; x < bw - 3; ++x) {
        bool inside = true;
        for (int dy = -3; dy <= 3 && inside; dy += 3)
          for (int dx = -3; dx <= 3 && inside; dx += 3)
            inside = static_cast<std::uint8_t*>(
                         back.data)[(y + dy) * back.rowBytes + (x + dx) * 4] == 255;
        if (!inside) continue;
        const auto* p = static_cast<std::uint8_t*>(back.data) + y * back.rowBytes + x * 4;
        auto q = photo.cgImage()->pixels().at<cv::Vec4b>(oy + y, ox + x);  // B, G, R, A
        int e = std::max({std::abs(p[1] - q[2]), std::abs(p[2] - q[1]), std::abs(p[3] - q[0])});
        *worst = std::max(*worst, e);
        total += e;
        ++count;
      }
    imaging::release(back);
    EXPECT_GT(count, 2000);
    return total / std::max(1, count);
  };
  int worst = 0;
  double error = meanError(-degree * M_PI / 180, &worst);
  EXPECT_LT(error, 1.5) << "worst " << worst;
  EXPECT_LE(worst, 6);
  // The other sign turns the face the wrong way: far from the photo.
  int wrongWorst = 0;
  EXPECT_GT(meanError(degree * M_PI / 180, &wrongWorst), 20.0);
  imaging::release(faceBuffer);
}

// A face of a large photo is cut from the turned part around its frame only; the face is the one
// the whole turned photo gives, within one level where sampling positions round differently, and
// within a step of the edge's smoothing along an edge of the photo inside the frame.
TEST(CropInfoCropImage, ALargePhotosFaceIsTheOneTheWholeTurnedPhotoGives) {
  const int W = 2600, H = 1800;
  auto photo = smoothPhoto(W, H);
  struct Case {
    const char* name;
    CropInfo crop;
    double largest;
  } cases[] = {
      {"tilted inside", {{0.45, 0.4}, 17, Rect(0.3, 0.25, 0.2, 0.3)}, 1},
      {"upright inside", {{0.6, 0.5}, 0, Rect(0.51, 0.33, 0.17, 0.31)}, 1},
      {"tilted over the edge", {{0.1, 0.2}, -9, Rect(-0.02, 0.05, 0.2, 0.3)}, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto face = c.crop.cropImage(photo);
    Point pivot{c.crop.rotatePoint.x * W, c.crop.rotatePoint.y * H};
    Rect bounds = rotatedBoundingRect(Rect(0, 0, W, H), pivot, -c.crop.degree);
    auto turned = rotatedAroundPoint(photo, -c.crop.degree * M_PI / 180, pivot);
    ASSERT_TRUE(face && turned);
    auto whole = croppedToRect(*turned, Rect(c.crop.frame.minX() * W - bounds.minX(),
                                             c.crop.frame.minY() * H - bounds.minY(),
                                             c.crop.frame.width() * W, c.crop.frame.height() * H));
    ASSERT_TRUE(whole);
    const cv::Mat& a = face->cgImage()->pixels();
    const cv::Mat& b = whole->cgImage()->pixels();
    ASSERT_EQ(a.size(), b.size());
    cv::Mat difference;
    cv::absdiff(a, b, difference);
    double largest = 0;
    cv::minMaxLoc(difference.reshape(1), nullptr, &largest);
    EXPECT_LE(largest, c.largest);
    EXPECT_LT(cv::mean(difference.reshape(1))[0], 0.01);
  }
}

// Face crops for pictures shown alone: where the photo does not reach, the nearest covered pixel
// fills in; where it does, the crop is the one the program cuts for a film.
TEST(FilledCrop, NoDarkCornerWhereThePhotoDoesNotReachAndTheRestAsCut) {
  auto photo = smoothPhoto(300, 240, 140);  // no channel below 40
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

// A photo whose edge has broad bands across it (a shirt's stripes, a shelf): drawn outwards, each
// band would run on as a streak across the fill. Away from the photo the fill is a soft
// background, the bands nearly gone along the edge; beside the edge it still runs on from it.
TEST(FilledCrop, AwayFromThePhotoTheFillHoldsNoStreaksOfItsEdge) {
  cv::Mat m(400, 600, CV_8UC4);
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) {
      const auto band = std::uint8_t(128 + 90 * std::sin(2 * M_PI * y / 48.0));
      m.at<cv::Vec4b>(y, x) = {band, std::uint8_t(band / 2 + 60), band, 255};
    }
  auto photo = graphics::Image(graphics::Bitmap::makeBGRA(m, false));
  // Upright, its left 40 % outside the photo: 300 x 240 pixels, the photo from x 120 on.
  const CropInfo crop{{0.05, 0.5}, 0, Rect(-0.2, 0.2, 0.5, 0.6)};
  auto filled = cropImageFilledFromEdges(crop, photo);
  ASSERT_TRUE(filled);
  cv::Mat gray;
  cv::cvtColor(filled->cgImage()->pixels(), gray, cv::COLOR_BGRA2GRAY);
  ASSERT_EQ(gray.size(), cv::Size(300, 240));
  // How far the bands swing down a column, against the photo's own swing (the rows well inside
  // the crop, where its top and bottom edges do not soften them).
  auto swing = [&](int x) {
    cv::Scalar mean, deviation;
    cv::meanStdDev(gray.col(x).rowRange(60, 180), mean, deviation);
    return deviation[0];
  };
  const double photoSwing = swing(200);
  ASSERT_GT(photoSwing, 40);
  for (int x = 0; x < 60; ++x) EXPECT_LT(swing(x), 0.1 * photoSwing) << "column " << x;
  EXPECT_GT(swing(117), 0.5 * photoSwing);
}
