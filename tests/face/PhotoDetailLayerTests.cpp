// The photo's own detail laid over generated frames: a soft, moved copy of a textured photo gets
// the photo's detail back where it shows the photo, keeps its own pixels where it shows something
// the photo does not, and nothing outside the face or in the alpha channel changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "face/PhotoDetailLayer.h"

namespace {

constexpr int kSide = 384;
constexpr double kDrawn = 96;  // the frames are drawn at a quarter of their size
constexpr double kEnlarged = kSide / kDrawn;

// Skin-like: smooth shading with fine grain; ARGB with an opaque alpha first.
cv::Mat texturedPhoto() {
  cv::Mat noise(kSide, kSide, CV_8UC1);
  cv::RNG rng(7);
  rng.fill(noise, cv::RNG::NORMAL, 0, 28);
  cv::Mat colour(kSide, kSide, CV_8UC4);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const int base = 120 + int(40 * std::sin(x / 40.0) * std::cos(y / 55.0));
      const int grain =
          int(noise.at<std::uint8_t>(y, x)) - (noise.at<std::uint8_t>(y, x) > 127 ? 256 : 0);
      colour.at<cv::Vec4b>(y, x) = {255, cv::saturate_cast<std::uint8_t>(base + 40 + grain),
                                    cv::saturate_cast<std::uint8_t>(base + grain),
                                    cv::saturate_cast<std::uint8_t>(base - 30 + grain)};
    }
  return colour;
}

// `truth` as the models draw it: on their grid (blurred there by `softness` grid pixels, as
// the models draw softer than their grid), then enlarged back to the photo's size.
cv::Mat drawnOnTheModelsGrid(const cv::Mat& truth, double softness = 0) {
  cv::Mat small, frame;
  cv::resize(truth, small, {}, kDrawn / kSide, kDrawn / kSide, cv::INTER_AREA);
  if (softness > 0) cv::GaussianBlur(small, small, {}, softness);
  cv::resize(small, frame, truth.size(), 0, 0, cv::INTER_LINEAR);
  return frame;
}

// `photo` with each pixel (x, y) taken from `source(x, y)`, bicubically.
template <typename Source>
cv::Mat remapped(const cv::Mat& photo, Source source) {
  cv::Mat mapX(photo.size(), CV_32F), mapY(photo.size(), CV_32F);
  for (int y = 0; y < photo.rows; ++y)
    for (int x = 0; x < photo.cols; ++x) {
      const cv::Point2d from = source(x, y);
      mapX.at<float>(y, x) = float(from.x);
      mapY.at<float>(y, x) = float(from.y);
    }
  cv::Mat moved;
  cv::remap(photo, moved, mapX, mapY, cv::INTER_CUBIC, cv::BORDER_REPLICATE);
  return moved;
}

// What a model drawing at a quarter of the size and moving the face by (dx, dy) shows.
cv::Mat generated(const cv::Mat& photo, double dx, double dy) {
  cv::Mat moved;
  const cv::Matx23d shift(1, 0, dx, 0, 1, dy);
  cv::warpAffine(photo, moved, shift, photo.size(), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
  return drawnOnTheModelsGrid(moved);
}

double fineEnergy(const cv::Mat& argb, const cv::Rect& area) {
  cv::Mat grey, laplacian;
  cv::extractChannel(argb(area), grey, 2);
  cv::Laplacian(grey, laplacian, CV_64F);
  cv::Scalar mean, deviation;
  cv::meanStdDev(laplacian, mean, deviation);
  return deviation[0] * deviation[0];
}

// What the layer gives back over `area` of a frame drawn without the photo's detail: the share
// of the moved photo's fine detail the frame then holds, and how much nearer it comes to the
// moved photo (PSNR, dB).
struct Restored {
  double detailShare, psnrGain;
};

Restored restoredBy(const face::PhotoDetailLayer& layer, cv::Mat& frame, const cv::Mat& truth,
                    const cv::Rect& area) {
  const double before = cv::PSNR(frame(area), truth(area));
  layer.apply(frame);
  return {fineEnergy(frame, area) / fineEnergy(truth, area),
          cv::PSNR(frame(area), truth(area)) - before};
}

int largestChange(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat difference;
  cv::absdiff(a, b, difference);
  double most = 0;
  cv::minMaxLoc(difference.reshape(1), nullptr, &most);
  return int(most);
}

TEST(PhotoDetailLayer, AMovedSoftCopyGetsThePhotosDetailBackWhereItShowsThePhoto) {
  const cv::Mat photo = texturedPhoto();
  const cv::Rect inner(64, 64, kSide - 128, kSide - 128);
  for (auto [dx, dy] : {std::pair{0.0, 0.0}, std::pair{2.5, -1.5}, std::pair{-6.0, 4.0}}) {
    SCOPED_TRACE("moved by " + std::to_string(dx) + ", " + std::to_string(dy));
    cv::Mat truth;
    cv::warpAffine(photo, truth, cv::Matx23d(1, 0, dx, 0, 1, dy), photo.size(), cv::INTER_CUBIC,
                   cv::BORDER_REPLICATE);
    cv::Mat frame = generated(photo, dx, dy);
    face::PhotoDetailLayer layer(photo, cv::Rect(0, 0, kSide, kSide), kEnlarged, 0);
    ASSERT_TRUE(layer.isActive());
    const Restored restored = restoredBy(layer, frame, truth, inner);
    EXPECT_GT(restored.detailShare, 0.7);
    // The photo's own detail, in its place: the frame comes closer to the moved photo.
    EXPECT_GT(restored.psnrGain, 3);
  }
}

// Skin with creases and pores: smooth shading, folds a dozen pixels across and a soft grain;
// ARGB with an opaque alpha first.
cv::Mat creasedPhoto() {
  cv::Mat folds(kSide, kSide, CV_32F), grain(kSide, kSide, CV_32F);
  cv::RNG(11).fill(folds, cv::RNG::NORMAL, 0, 1);
  cv::RNG(7).fill(grain, cv::RNG::NORMAL, 0, 1);
  cv::GaussianBlur(folds, folds, {}, 5);
  cv::GaussianBlur(grain, grain, {}, 1);
  cv::Mat texture = folds * (60 / std::sqrt(cv::mean(folds.mul(folds))[0])) +
                    grain * (28 / std::sqrt(cv::mean(grain.mul(grain))[0]));
  cv::Mat colour(kSide, kSide, CV_8UC4);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const int base = 120 + int(40 * std::sin(x / 40.0) * std::cos(y / 55.0));
      const int t = int(texture.at<float>(y, x));
      colour.at<cv::Vec4b>(y, x) = {255, cv::saturate_cast<std::uint8_t>(base + 40 + t),
                                    cv::saturate_cast<std::uint8_t>(base + t),
                                    cv::saturate_cast<std::uint8_t>(base - 30 + t)};
    }
  return colour;
}

// A head turning foreshortens one cheek and stretches the other: the motion changes across the
// face faster than a flow found on a coarse grid follows, and the detail must still come back
// in its place.
TEST(PhotoDetailLayer, AnUnevenlyMovedCopyGetsThePhotosDetailBackToo) {
  const cv::Mat photo = creasedPhoto();
  const cv::Rect inner(64, 64, kSide - 128, kSide - 128);
  const cv::Mat truth = remapped(photo, [](int x, int y) {
    const double u = double(x) / kSide, v = double(y) / kSide;
    return cv::Point2d(x + 12 * std::sin(2 * M_PI * u) * (0.6 + 0.4 * v),
                       y + 5 * std::sin(2 * M_PI * v + 1) * u);
  });
  cv::Mat frame = drawnOnTheModelsGrid(truth);
  const face::PhotoDetailLayer layer(photo, cv::Rect(0, 0, kSide, kSide), kEnlarged, 0);
  const Restored restored = restoredBy(layer, frame, truth, inner);
  EXPECT_GT(restored.detailShare, 0.7);
  EXPECT_GT(restored.psnrGain, 2);
}

// An eye looking aside, a lip's corner: a part small beside the face moves apart from the rest.
// The face as a whole agrees with the photo almost everywhere, and the part's detail still comes
// back in its place.
TEST(PhotoDetailLayer, ASmallPartMovedApartFromTheFaceGetsItsDetailBackToo) {
  const cv::Mat photo = creasedPhoto();
  const cv::Rect part(150, 150, 140, 70);
  const cv::Mat truth = remapped(photo, [&](int x, int y) {
    // Moved whole inside the part, easing out to nothing over 24 pixels around it.
    const double out = std::max(
        {part.x - x, x - (part.x + part.width - 1), part.y - y, y - (part.y + part.height - 1), 0});
    const double share = std::clamp(1 - out / 24, 0.0, 1.0);
    return cv::Point2d(x + 4 * share, y - 2 * share);
  });
  cv::Mat frame = drawnOnTheModelsGrid(truth);
  const face::PhotoDetailLayer layer(photo, cv::Rect(0, 0, kSide, kSide), kEnlarged, 0);
  const Restored restored = restoredBy(layer, frame, truth, part);
  EXPECT_GT(restored.detailShare, 0.6);
  EXPECT_GT(restored.psnrGain, 1.5);
}

// An opening mouth: the chin and jaw drop away from the rest of the face, and a cavity the photo
// never showed opens between. Above the mouth and below it the detail comes back in its place,
// on a mouth opened wide too (nine of the models' pixels), whose cavity a flow found on a
// coarser grid than theirs smooths over.
TEST(PhotoDetailLayer, AJawDroppedAwayFromTheFaceGetsThePhotosDetailBackToo) {
  const cv::Mat photo = creasedPhoto();
  constexpr int kMouth = 230;
  for (int drop : {12, 20, 36}) {
    SCOPED_TRACE("dropped by " + std::to_string(drop));
    cv::Mat truth = remapped(photo, [&](int x, int y) {
      return cv::Point2d(x, y < kMouth ? y : std::max(kMouth - 1, y - drop));
    });
    truth(cv::Rect(120, kMouth, 144, drop)).setTo(cv::Scalar(255, 40, 20, 25));
    cv::Mat frame = drawnOnTheModelsGrid(truth);
    face::PhotoDetailLayer layer(photo, cv::Rect(0, 0, kSide, kSide), kEnlarged, 0);
    const cv::Rect above(64, 64, kSide - 128, kMouth - 64 - 16);
    const cv::Rect below(64, kMouth + drop + 16, kSide - 128, kSide - 64 - (kMouth + drop + 16));
    const double beforeAbove = cv::PSNR(frame(above), truth(above));
    const double beforeBelow = cv::PSNR(frame(below), truth(below));
    layer.apply(frame);
    for (auto [part, before] : {std::pair{above, beforeAbove}, std::pair{below, beforeBelow}}) {
      SCOPED_TRACE(part == above ? "above the mouth" : "below it");
      EXPECT_GT(fineEnergy(frame, part), 0.7 * fineEnergy(truth, part));
      EXPECT_GT(cv::PSNR(frame(part), truth(part)), before + 2);
    }
  }
}

// The models draw softer than their grid, and a film's pictures lose more on the way: a face
// shown no larger than it was drawn, or a little smaller, still lacks the photo's finest detail.
TEST(PhotoDetailLayer, AFaceShownNoLargerThanDrawnGetsThePhotosFinestDetailBackToo) {
  const cv::Mat photo = texturedPhoto();
  const cv::Rect inner(64, 64, kSide - 128, kSide - 128);
  for (double enlargement : {0.9, 1.0, 1.12}) {
    SCOPED_TRACE("shown " + std::to_string(enlargement) + " times as large as drawn");
    cv::Mat truth, small, frame;
    cv::warpAffine(photo, truth, cv::Matx23d(1, 0, 1.5, 0, 1, -1), photo.size(), cv::INTER_CUBIC,
                   cv::BORDER_REPLICATE);
    // Sharp to no finer than two of the photo's pixels.
    cv::resize(truth, small, {}, 0.5, 0.5, cv::INTER_AREA);
    cv::resize(small, frame, photo.size(), 0, 0, cv::INTER_LINEAR);
    face::PhotoDetailLayer layer(photo, cv::Rect(0, 0, kSide, kSide), enlargement, 0);
    ASSERT_TRUE(layer.isActive());
    const Restored restored = restoredBy(layer, frame, truth, inner);
    EXPECT_GT(restored.detailShare, 0.7);
    EXPECT_GT(restored.psnrGain, 3);
  }
}

// A grey engraving: the tones are crossed lines, ten and twelve of the photo's pixels apart
// (two and a half and three of the models' pixels), dark as the shading asks; ARGB, opaque.
cv::Mat engravedPhoto() {
  cv::Mat grey(kSide, kSide, CV_8UC4);
  auto line = [](double along, double apart) {
    const double phase = along / apart - std::floor(along / apart);
    return std::clamp(1 - std::abs(phase - 0.5) * 5, 0.0, 1.0);  // two fifths of it inked
  };
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const double shade = 0.5 + 0.4 * std::sin(x / 45.0) * std::cos(y / 60.0);
      const double ink =
          std::max(line(0.87 * x + 0.5 * y, 12), shade * line(0.71 * x - 0.71 * y, 10));
      const auto level = cv::saturate_cast<std::uint8_t>(235 - 200 * shade * ink);
      grey.at<cv::Vec4b>(y, x) = {255, level, level, level};
    }
  return grey;
}

// The models draw softer than their grid: what they draw of lines a few of their pixels apart
// keeps under half its contrast, and the photo's own lines, moved with the face, take its place.
TEST(PhotoDetailLayer, LinesAFewOfTheModelsPixelsApartGetThePhotosContrastBack) {
  const cv::Mat photo = engravedPhoto();
  const cv::Rect inner(64, 64, kSide - 128, kSide - 128);
  for (const cv::Point2d shift : {cv::Point2d(0, 0), cv::Point2d(1.5, -1)}) {
    SCOPED_TRACE("moved by " + std::to_string(shift.x) + ", " + std::to_string(shift.y));
    const cv::Mat truth = remapped(photo, [&](int x, int y) { return cv::Point2d(x, y) - shift; });
    // Drawn on the models' grid a little softer than it holds, as the models draw.
    cv::Mat frame = drawnOnTheModelsGrid(truth, 0.7);
    const face::PhotoDetailLayer layer(photo, cv::Rect(0, 0, kSide, kSide), kEnlarged, 0);
    const Restored restored = restoredBy(layer, frame, truth, inner);
    EXPECT_GT(restored.detailShare, 0.85);
    EXPECT_GT(restored.psnrGain, 3);
  }
}

// The models draw the photo's creases a few of their pixels across at a fraction of their
// contrast, coarser than the line the photo's detail begins at as well as finer: a frame of the
// unmoved or moved photo, drawn as soft as the models draw, gets that contrast back as well as
// the finest, the photo's own in its place.
TEST(PhotoDetailLayer, CreasesAFewOfTheModelsPixelsAcrossGetThePhotosContrastBack) {
  const cv::Mat photo = creasedPhoto();
  const cv::Rect inner(64, 64, kSide - 128, kSide - 128);
  // The creases' band: what a blur of a model's pixel keeps and one of four of them does not.
  auto band = [&](const cv::Mat& argb) {
    cv::Mat grey, fine, coarse;
    cv::extractChannel(argb(inner), grey, 2);
    grey.convertTo(grey, CV_32F);
    cv::GaussianBlur(grey, fine, {0, 0}, kEnlarged);
    cv::GaussianBlur(grey, coarse, {0, 0}, 4 * kEnlarged);
    return cv::Mat(fine - coarse);
  };
  for (const cv::Point2d shift : {cv::Point2d(0, 0), cv::Point2d(2.5, -1.5)}) {
    SCOPED_TRACE("moved by " + std::to_string(shift.x) + ", " + std::to_string(shift.y));
    const cv::Mat truth = remapped(photo, [&](int x, int y) { return cv::Point2d(x, y) - shift; });
    cv::Mat frame = drawnOnTheModelsGrid(truth, 0.7);
    const face::PhotoDetailLayer layer(photo, cv::Rect(0, 0, kSide, kSide), kEnlarged, 0);
    layer.apply(frame);
    const cv::Mat want = band(truth), got = band(frame);
    // As strong as the photo's, no stronger, and in its place.
    const double strength = std::sqrt(cv::mean(got.mul(got))[0] / cv::mean(want.mul(want))[0]);
    EXPECT_GT(strength, 0.9);
    EXPECT_LT(strength, 1.05);
    const cv::Mat off = got - want;
    EXPECT_LT(std::sqrt(cv::mean(off.mul(off))[0] / cv::mean(want.mul(want))[0]), 0.25);
  }
}

// A head nodding down in a photo cut off above it: the top of the frame shows what lies above
// the photo's edge, which the frame draws as a smooth continuation of the edge. The photo has no
// detail there: its last row's detail drawn down the frame reads as streaks. Below, where the
// frame shows the photo, the detail comes back as before.
TEST(PhotoDetailLayer, PastThePhotosEdgeTheFrameKeepsItsSmoothContinuation) {
  const cv::Mat photo = texturedPhoto();
  for (int drop : {24, 40}) {
    SCOPED_TRACE("moved down by " + std::to_string(drop));
    cv::Mat truth = remapped(photo, [&](int x, int y) { return cv::Point2d(x, y - drop); });
    // Above the edge: the edge's row, blurred along it.
    cv::Mat edge;
    cv::GaussianBlur(truth.row(drop).clone(), edge, {0, 0}, 8, 0.1, cv::BORDER_REPLICATE);
    for (int y = 0; y < drop; ++y) edge.copyTo(truth.row(y));
    cv::Mat frame = drawnOnTheModelsGrid(truth);
    const cv::Rect past(32, 0, kSide - 64, drop - 4), shown(64, drop + 48, kSide - 128, 160);
    const double smooth = fineEnergy(frame, past), before = cv::PSNR(frame(shown), truth(shown));
    face::PhotoDetailLayer layer(photo, cv::Rect(0, 0, kSide, kSide), kEnlarged, 0);
    layer.apply(frame);
    EXPECT_LT(fineEnergy(frame, past), smooth + 0.002 * fineEnergy(truth, shown))
        << "the frame's own: " << smooth;
    EXPECT_GT(cv::PSNR(frame(shown), truth(shown)), before + 2);
  }
}

TEST(PhotoDetailLayer, WhatThePhotoNeverShowedKeepsTheGeneratedPixels) {
  const cv::Mat photo = texturedPhoto();
  cv::Mat frame = generated(photo, 1.0, 0.5);
  // An open mouth: a dark cavity the photo does not have.
  const cv::Rect mouth(150, 200, 90, 40);
  frame(mouth).setTo(cv::Scalar(255, 40, 20, 25));
  const cv::Mat drawn = frame.clone();
  face::PhotoDetailLayer layer(photo, cv::Rect(0, 0, kSide, kSide), kEnlarged, 0);
  layer.apply(frame);
  const cv::Rect inside(mouth.x + 8, mouth.y + 8, mouth.width - 16, mouth.height - 16);
  EXPECT_LE(largestChange(frame(inside), drawn(inside)), 2);
}

TEST(PhotoDetailLayer, NothingOutsideTheFaceNorTheAlphaChanges) {
  const cv::Mat photo = texturedPhoto();
  cv::Mat frame = generated(photo, 1.5, 1.5);
  std::vector<cv::Mat> planes;
  cv::split(frame, planes);
  planes[0].setTo(77);  // an alpha the photo does not have
  cv::merge(planes, frame);
  const cv::Mat drawn = frame.clone();
  const cv::Rect face(100, 90, 200, 220);
  face::PhotoDetailLayer layer(photo, face, kEnlarged, 0);
  ASSERT_TRUE(layer.isActive());
  layer.apply(frame);
  cv::Mat outside(frame.size(), CV_8U, cv::Scalar(255));
  outside(face).setTo(0);
  cv::Mat changed;
  cv::absdiff(frame, drawn, changed);
  std::vector<cv::Mat> changes;
  cv::split(changed, changes);
  EXPECT_EQ(cv::countNonZero(changes[0]), 0) << "alpha changed";
  for (int c = 1; c < 4; ++c) EXPECT_EQ(cv::countNonZero(changes[c] & outside), 0);
  EXPECT_GT(cv::countNonZero(changes[2](face)), 0) << "nothing was laid in the face";
}

// The detail's bicubic move against OpenCV's remap, whose weights are quantised to 1/32 of a
// pixel: on a smoothly moving map (a turn, a stretch and a wave), and past the picture's edges.
TEST(PhotoDetailLayer, MovesTheDetailAsBicubicRemapDoes) {
  cv::Mat picture(120, 160, CV_32F);
  cv::RNG(3).fill(picture, cv::RNG::UNIFORM, -60, 60);
  cv::GaussianBlur(picture, picture, {}, 0.7);
  cv::Mat map(100, 150, CV_32FC2);
  for (int y = 0; y < map.rows; ++y)
    for (int x = 0; x < map.cols; ++x)
      map.at<cv::Vec2f>(y, x) = {float(-6 + 1.05 * x + 0.03 * y + 2 * std::sin(y / 17.0)),
                                 float(-4 + 0.98 * y - 0.04 * x + 1.5 * std::cos(x / 23.0))};
  cv::Mat moved, reference;
  face::moveBicubic(picture, map, moved);
  cv::remap(picture, reference, map, cv::noArray(), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
  cv::Mat difference;
  cv::absdiff(moved, reference, difference);
  double most = 0;
  cv::minMaxLoc(difference, nullptr, &most);
  EXPECT_LT(cv::mean(difference)[0], 0.3);
  EXPECT_LT(most, 2.5);
}

TEST(PhotoDetailLayer, IsOffWhereTheInputIsUnfit) {
  const cv::Mat photo = texturedPhoto();
  struct Case {
    const char* what;
    cv::Mat photo;
    cv::Rect face;
    double enlargement;
  } cases[] = {
      {"no size to show it at", photo, cv::Rect(0, 0, kSide, kSide), 0},
      {"face outside the photo", photo, cv::Rect(kSide + 10, 0, 50, 50), 5},
      {"no photo", cv::Mat(), cv::Rect(0, 0, 10, 10), 2},
      {"float photo", cv::Mat(8, 8, CV_32FC3), cv::Rect(0, 0, 8, 8), 2},
      {"no enlargement given", photo, cv::Rect(0, 0, kSide, kSide), std::nan("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    face::PhotoDetailLayer layer(c.photo, c.face, c.enlargement, 0);
    EXPECT_FALSE(layer.isActive());
    if (c.photo.type() != CV_8UC4) continue;
    cv::Mat frame = generated(photo, 2, 2);
    const cv::Mat drawn = frame.clone();
    layer.apply(frame);
    EXPECT_EQ(largestChange(frame, drawn), 0);
  }
  // A frame of another size is left as it is.
  face::PhotoDetailLayer layer(photo, cv::Rect(0, 0, kSide, kSide), kEnlarged, 0);
  cv::Mat small(100, 100, CV_8UC4, cv::Scalar(1, 2, 3, 4));
  layer.apply(small);
  EXPECT_EQ(small.at<cv::Vec4b>(50, 50), cv::Vec4b(1, 2, 3, 4));
}

}  // namespace

namespace {

// Two eyes drawn on the textured photo, each a white ellipse with a dark iris under a dark upper
// lash line three pixels thick, and their outlines as the landmarks give them.
constexpr int kEyeY = 150, kEyeHalfWidth = 30, kEyeHalfOpening = 7, kLashGrey = 20;
constexpr int kEyeX[2] = {120, 264};

struct EyedPhoto {
  cv::Mat photo;
  face::EyeOutlines eyes;
};

float lidAt(double a) {
  return float(kEyeHalfOpening * std::sqrt(std::max(0.0, 1 - a * a)));
}

EyedPhoto eyedPhoto() {
  EyedPhoto p{texturedPhoto(), {}};
  for (int e = 0; e < 2; ++e) {
    const cv::Point centre(kEyeX[e], kEyeY);
    cv::ellipse(p.photo, centre, {kEyeHalfWidth, kEyeHalfOpening}, 0, 0, 360,
                cv::Scalar(255, 235, 235, 230), cv::FILLED);
    cv::circle(p.photo, centre, kEyeHalfOpening, cv::Scalar(255, 60, 45, 35), cv::FILLED);
    cv::ellipse(p.photo, centre, {kEyeHalfWidth, kEyeHalfOpening}, 0, 180, 360,
                cv::Scalar(255, kLashGrey, kLashGrey, kLashGrey), 3);
    const float x = float(kEyeX[e]), y = float(kEyeY), w = float(kEyeHalfWidth);
    p.eyes[std::size_t(e)] = {cv::Point2f(x - w, y),           {x - w / 3, y - lidAt(1 / 3.0)},
                              {x + w / 3, y - lidAt(1 / 3.0)}, {x + w, y},
                              {x + w / 3, y + lidAt(1 / 3.0)}, {x - w / 3, y + lidAt(1 / 3.0)}};
  }
  return p;
}

// The frame a generator draws with the first eye `shut` of the way: the lid, skin from one and
// a half openings under it, comes down from the upper lid to past the lower one.
cv::Mat withTheFirstEyeShut(const cv::Mat& photo, float shut) {
  cv::Mat frame = photo.clone();
  const int shift = 3 * kEyeHalfOpening;  // 1.5 openings
  for (int x = kEyeX[0] - kEyeHalfWidth + 1; x < kEyeX[0] + kEyeHalfWidth; ++x) {
    const double a = double(x - kEyeX[0]) / kEyeHalfWidth;
    const float upper = float(kEyeY) - lidAt(a), opening = 2 * lidAt(a);
    const float edge = upper + shut * 1.3f * opening;
    for (int y = int(std::ceil(upper)); y <= int(edge); ++y)
      frame.at<cv::Vec4b>(y, x) = photo.at<cv::Vec4b>(y + shift, x);
  }
  return drawnOnTheModelsGrid(frame);
}

int greyAt(const cv::Mat& argb, int x, int y) {
  const cv::Vec4b p = argb.at<cv::Vec4b>(y, x);
  return (p[1] + p[2] + p[3]) / 3;
}

}  // namespace

TEST(PhotoDetailLayer, AnOpenEyeIsLaidAsIfTheLayerKnewNoEyes) {
  const EyedPhoto p = eyedPhoto();
  const cv::Rect face(0, 0, kSide, kSide);
  const face::PhotoDetailLayer plain(p.photo, face, kEnlarged, 0);
  const face::PhotoDetailLayer eyed(p.photo, face, kEnlarged, 0, p.eyes);
  ASSERT_TRUE(eyed.knowsEyes());
  for (float shut : {0.0f, 0.04f}) {
    cv::Mat expected = generated(p.photo, 1.0, 0.5), frame = expected.clone();
    plain.apply(expected);
    eyed.apply(frame, {shut, shut});
    EXPECT_EQ(largestChange(frame, expected), 0) << "shut " << shut;
  }
}

TEST(PhotoDetailLayer, AShutEyesLidCarriesThePhotosLashLineWhereTheLidsMeet) {
  const EyedPhoto p = eyedPhoto();
  const cv::Rect face(0, 0, kSide, kSide);
  const face::PhotoDetailLayer layer(p.photo, face, kEnlarged, 0, p.eyes);
  const int x = kEyeX[0], top = kEyeY - kEyeHalfOpening;
  struct Case {
    float shut;
    int meeting;  // the row the lids meet at
  };
  for (const Case c : {Case{1.0f, top + int(std::lround(1.3 * 2 * kEyeHalfOpening))},
                       Case{0.5f, top + int(std::lround(0.5 * 1.3 * 2 * kEyeHalfOpening))}}) {
    const cv::Mat drawn = withTheFirstEyeShut(p.photo, c.shut);
    cv::Mat open = drawn.clone(), frame = drawn.clone();
    layer.apply(open);
    layer.apply(frame, {c.shut, 0});
    // A dark line where the lids meet, as dark as the photo's lashes, on plain lid skin.
    EXPECT_LT(greyAt(frame, x, c.meeting), kLashGrey + 45) << c.shut;
    EXPECT_GT(greyAt(open, x, c.meeting) - greyAt(frame, x, c.meeting), 40) << c.shut;
    for (int dx : {-12, 0, 12}) {
      // Its place in the open eye no longer shows it.
      EXPECT_GT(greyAt(frame, x + dx, top), kLashGrey + 60) << c.shut << " " << dx;
      EXPECT_LT(greyAt(open, x + dx, top), kLashGrey + 60) << c.shut << " " << dx;
    }
    if (c.shut == 1.0f) {
      // Lid skin, not a second line, between the two.
      for (int y = top + 3; y < c.meeting - 3; ++y)
        EXPECT_GT(greyAt(frame, x, y), kLashGrey + 60) << y;
    }
    // The other eye, open, is laid as it was.
    const cv::Rect other(kEyeX[1] - 40, kEyeY - 30, 80, 60);
    EXPECT_EQ(largestChange(frame(other), open(other)), 0) << c.shut;
  }
}

TEST(PhotoDetailLayer, AShutLidTheFramesComeWithIsKeptWhereTheLidsAreKept) {
  // A face film's frame, its lid laid at the film's size, put back into the photo: the photo's
  // open eye must not come back over the lid, nor its lash line over the lid's top.
  const EyedPhoto p = eyedPhoto();
  const cv::Rect face(0, 0, kSide, kSide);
  const face::PhotoDetailLayer film(p.photo, face, kEnlarged, 0, p.eyes);
  const face::PhotoDetailLayer merge(p.photo, face, kEnlarged, 0, p.eyes, face::ShutLids::kept);
  const int x = kEyeX[0], top = kEyeY - kEyeHalfOpening;
  for (float shut : {1.0f, 0.6f}) {
    cv::Mat given = withTheFirstEyeShut(p.photo, shut);
    film.apply(given, {shut, 0});
    cv::Mat unknown = given.clone(), frame = given.clone();
    merge.apply(unknown);
    merge.apply(frame, {shut, 0});
    const int meeting = top + int(std::lround(shut * 1.3 * 2 * kEyeHalfOpening));
    const cv::Rect lid(x - kEyeHalfWidth / 2, top - 2, kEyeHalfWidth, meeting - top + 4);
    EXPECT_LE(largestChange(frame(lid), given(lid)), 2) << shut;
    EXPECT_GT(largestChange(unknown(lid), given(lid)), 20) << shut;
    // Open eyes and the face round the lid are laid as if the layer knew no eyes.
    const cv::Rect other(kEyeX[1] - 40, kEyeY - 30, 80, 60);
    EXPECT_EQ(largestChange(frame(other), unknown(other)), 0) << shut;
    const cv::Rect cheek(x - 40, kEyeY + 40, 80, 40);
    EXPECT_EQ(largestChange(frame(cheek), unknown(cheek)), 0) << shut;
  }
}

TEST(PhotoDetailLayer, AShutLidTakesTheSocketsToneAsFarAsItStaysNearTheSkin) {
  // The photo's socket above the eye in shadow, `shade` levels darker than the skin; the
  // generator's lid is the lit skin from under the eye. The lid laid takes the socket's tone
  // (no paler almond in a darker ring, which reads as an eye still open), but only as far as
  // keeps it near the skin beside how far the open eye stood from it.
  const cv::Rect face(0, 0, kSide, kSide);
  const int x = kEyeX[0], top = kEyeY - kEyeHalfOpening;
  const int meeting = top + int(std::lround(1.3 * 2 * kEyeHalfOpening));
  for (int shade : {25, 90}) {
    SCOPED_TRACE(shade);
    EyedPhoto p = eyedPhoto();
    for (int e = 0; e < 2; ++e) {
      cv::Mat socket = p.photo(cv::Rect(kEyeX[e] - 40, top - 16, 80, 14));
      socket -= cv::Scalar(0, shade, shade, shade);
    }
    const face::PhotoDetailLayer layer(p.photo, face, kEnlarged, 0, p.eyes);
    cv::Mat frame = withTheFirstEyeShut(p.photo, 1.0f);
    layer.apply(frame, {1.0f, 0});
    // The mean grey of rows y0 to y1 over the eye's middle.
    auto meanGrey = [&](const cv::Mat& picture, int y0, int y1) {
      double sum = 0;
      int n = 0;
      for (int y = y0; y < y1; ++y)
        for (int dx = -8; dx <= 8; ++dx) sum += greyAt(picture, x + dx, y), ++n;
      return sum / n;
    };
    const double lid = meanGrey(frame, top + 2, meeting - 4);
    const double socket = meanGrey(p.photo, top - 13, top - 8);
    const double skin = meanGrey(p.photo, meeting + 6, meeting + 12);
    // Darker than the lit skin the generator brought up, towards the socket, never as dark as a
    // shadowed socket.
    EXPECT_GT(skin - lid, 8);
    EXPECT_LT(skin - lid, 0.6 * (skin - socket));
    if (shade == 90) {
      EXPECT_GT(lid - socket, 30);
    }
  }
}

// A frame shown as soon as it is made is laid in bands of rows side by side: it comes out byte
// for byte as laid on one thread, whatever the number of bands, the face's part and the eyes.
TEST(PhotoDetailLayer, RowsLaidInBandsSideBySideGiveTheFrameOneThreadGives) {
  const EyedPhoto p = eyedPhoto();
  struct Case {
    cv::Rect face;
    float shut;
  };
  for (const Case c :
       {Case{cv::Rect(0, 0, kSide, kSide), 0.0f}, Case{cv::Rect(100, 90, 200, 221), 0.0f},
        Case{cv::Rect(0, 0, kSide, kSide), 0.7f}}) {
    const face::PhotoDetailLayer layer(p.photo, c.face, kEnlarged, 0, p.eyes);
    ASSERT_TRUE(layer.isActive());
    const cv::Mat drawn =
        c.shut > 0 ? withTheFirstEyeShut(p.photo, c.shut) : generated(p.photo, 1.5, -1.0);
    cv::Mat expected = drawn.clone();
    layer.apply(expected, {c.shut, 0});
    for (int bands : {2, 3, 4, 7, 1000}) {
      cv::Mat frame = drawn.clone();
      layer.apply(frame, {c.shut, 0}, bands);
      EXPECT_EQ(largestChange(frame, expected), 0)
          << "face " << c.face << ", shut " << c.shut << ", " << bands << " bands";
    }
  }
}
