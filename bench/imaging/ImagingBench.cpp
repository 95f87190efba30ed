// The per-frame pixel work of compositing and live mode: scaling, cropping, turning a face and
// blending it, at the 544 x 544 live size and the 1024 x 1024 photo size; and the whole photo
// turned, as a face's cut that reaches past the photo turns it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "foundation/ImageUtils.h"
#include "foundation/PixelBufferUtils.h"
#include "platform/graphics/PolygonCoverage.h"
#include "platform/imaging/Imaging.h"

namespace {

graphics::PixelBufferRef patterned(int side) {
  auto buffer = graphics::PixelBuffer::create(side, side, graphics::kPixelFormat32ARGB);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side * 4; ++x) buffer->row(y)[x] = std::uint8_t((x * 7 + y * 13) & 0xFF);
  return buffer;
}

void BM_ScaleToHalf(benchmark::State& state) {
  int side = int(state.range(0));
  auto source = patterned(side);
  for (auto _ : state)
    benchmark::DoNotOptimize(foundation::scaledBuffer(*source, side / 2, side / 2));
}

// Live mode's working square: the width of a 480 x 640 camera frame shrunk to 256 x 256, every
// camera frame, before its key points can be sought.
void BM_CameraSquare(benchmark::State& state) {
  auto frame = graphics::PixelBuffer::create(480, 640, graphics::kPixelFormat32BGRA);
  for (int y = 0; y < 640; ++y)
    for (int x = 0; x < 480 * 4; ++x) frame->row(y)[x] = std::uint8_t((x * 7 + y * 13) & 0xFF);
  for (auto _ : state)
    benchmark::DoNotOptimize(foundation::croppedAndScaled(*frame, 0, 80, 480, 480, 256, 256));
}

void BM_ScaleUp(benchmark::State& state) {
  int side = int(state.range(0));
  auto source = patterned(256);
  for (auto _ : state) benchmark::DoNotOptimize(foundation::scaledBuffer(*source, side, side));
}

void BM_CropHalf(benchmark::State& state) {
  int side = int(state.range(0));
  auto source = patterned(side);
  for (auto _ : state)
    benchmark::DoNotOptimize(foundation::cropped(*source, side / 4, side / 4, side / 2, side / 2));
}

void BM_RotateFace(benchmark::State& state) {
  // A face of half the frame's side turned by 17 degrees into its turned bounds.
  int side = int(state.range(0)) / 2;
  auto face = patterned(side);
  double radians = -17 * M_PI / 180;
  int box = int(std::ceil(side * (std::cos(-radians) + std::sin(-radians))));
  imaging::Buffer target;
  imaging::allocate(target, box, box, 32);
  const std::uint8_t clear[4] = {0, 0, 0, 0};
  imaging::Buffer source = imaging::view(*face);
  for (auto _ : state)
    benchmark::DoNotOptimize(imaging::rotateARGB8888(source, target, radians, clear));
  imaging::release(target);
}

void BM_BlendWholeFrame(benchmark::State& state) {
  int side = int(state.range(0));
  auto top = patterned(side), bottom = patterned(side);
  imaging::Buffer t = imaging::view(*top), b = imaging::view(*bottom);
  for (auto _ : state) benchmark::DoNotOptimize(imaging::alphaBlendARGB8888(t, b, b));
}

// A face as it is put into a photo: an opaque disc with a soft edge, clear around it, over an
// opaque photo; the shortcut against the formula at every pixel (argument 1).
void BM_BlendFaceOverPhoto(benchmark::State& state) {
  int side = int(state.range(0));
  auto top = patterned(side), bottom = patterned(side);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      double r = std::hypot(x - side / 2.0, y - side / 2.0) / (side / 2.0);
      top->row(y)[x * 4] = std::uint8_t(std::clamp((1.0 - r) * 10.0, 0.0, 1.0) * 255);
      bottom->row(y)[x * 4] = 255;
    }
  imaging::Buffer t = imaging::view(*top), b = imaging::view(*bottom);
  auto blend = state.range(1) ? imaging::alphaBlendARGB8888Reference : imaging::alphaBlendARGB8888;
  for (auto _ : state) benchmark::DoNotOptimize(blend(t, b, b));
}

void BM_PermuteWholeFrame(benchmark::State& state) {
  int side = int(state.range(0));
  auto source = patterned(side), target = patterned(side);
  const std::uint8_t map[4] = {3, 2, 1, 0};
  imaging::Buffer s = imaging::view(*source), d = imaging::view(*target);
  for (auto _ : state) benchmark::DoNotOptimize(imaging::permuteChannelsARGB8888(s, d, map));
}

// An opaque photo of 1024 x 1024 pixels and the turn a tilted face's cut gives it: 2.71 degrees
// about a point near its middle, onto turned bounds of about 1072 x 1072.
constexpr int kPhotoSide = 1024;
constexpr double kTurn = -2.71 * M_PI / 180;
const graphics::Point kPivot{510.5, 530.25};

graphics::Image opaquePhoto() {
  cv::Mat pixels(kPhotoSide, kPhotoSide, CV_8UC4);
  for (int y = 0; y < kPhotoSide; ++y)
    for (int x = 0; x < kPhotoSide; ++x)
      pixels.at<cv::Vec4b>(y, x) = {std::uint8_t(x * 7 + y * 13), std::uint8_t(x ^ y),
                                    std::uint8_t(x * y >> 4), 255};
  return graphics::Image(graphics::Bitmap::makeBGRA(pixels, false));
}

// The whole photo turned onto its turned bounds; with argument 1 also cut to a face's crop of
// 1137.75 pixels a side that starts and ends outside the turned bounds.
void BM_TurnWholePhoto(benchmark::State& state) {
  const graphics::Image photo = opaquePhoto();
  const bool cut = state.range(0) != 0;
  for (auto _ : state) {
    auto turned = foundation::rotatedAroundPoint(photo, kTurn, kPivot);
    if (cut) turned = foundation::croppedToRect(*turned, {-21.4, -25.2, 1137.75, 1137.75});
    benchmark::DoNotOptimize(turned);
  }
}

// The edge coverage of that turn alone: worked out along the edges, or (argument 1) by the fine
// fill of the whole turned bounds.
void BM_TurnedPhotoCoverage(benchmark::State& state) {
  const graphics::AffineTransform turn =
      graphics::AffineTransform::translation(-kPivot.x, -kPivot.y)
          .concatenating(graphics::AffineTransform::rotation(kTurn))
          .concatenating(graphics::AffineTransform::translation(kPivot.x, kPivot.y));
  graphics::Point corners[4] = {{0, 0}, {kPhotoSide, 0}, {kPhotoSide, kPhotoSide}, {0, kPhotoSide}};
  double left = 1e9, top = 1e9;
  for (auto& corner : corners) {
    corner = turn.apply(corner);
    left = std::min(left, corner.x), top = std::min(top, corner.y);
  }
  for (auto& corner : corners) corner = {corner.x - left, corner.y - top};
  const cv::Rect area(0, 0, 1072, 1072);
  auto coverage = state.range(0) ? graphics::polygonCoverageReference : graphics::polygonCoverage;
  for (auto _ : state) benchmark::DoNotOptimize(coverage(corners, area));
}

}  // namespace

BENCHMARK(BM_ScaleToHalf)->Arg(544)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CameraSquare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScaleUp)->Arg(544)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CropHalf)->Arg(544)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RotateFace)->Arg(544)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlendWholeFrame)->Arg(544)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlendFaceOverPhoto)
    ->ArgNames({"side", "reference"})
    ->Args({544, 0})
    ->Args({544, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PermuteWholeFrame)->Arg(544)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TurnWholePhoto)->ArgName("cut")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurnedPhotoCoverage)
    ->ArgName("reference")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
