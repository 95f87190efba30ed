// The kit's costs that a screen pays again and again while nobody touches it:
//   - BM_FramePicture/side:S/shown:T/nv12:N: a decoded frame of S x S pixels (planar, or
//     NV12 with N) made into the picture of T x T pixels a player view shows, once a frame.
//
//   build/bench/ui/ui_bench
#include <benchmark/benchmark.h>

#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <cstdint>
#include <random>

#include "platform/ui/FramePicture.h"

namespace {

QVideoFrame noiseFrame(int side, QVideoFrameFormat::PixelFormat format) {
  QVideoFrame frame(QVideoFrameFormat(QSize(side, side), format));
  frame.map(QVideoFrame::WriteOnly);
  std::mt19937 random(7);
  for (int plane = 0; plane < frame.planeCount(); ++plane) {
    const int rows = plane == 0 ? side : (side + 1) / 2;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < frame.bytesPerLine(plane); ++x)
        frame.bits(plane)[y * frame.bytesPerLine(plane) + x] = uchar(random());
  }
  frame.unmap();
  return frame;
}

void BM_FramePicture(benchmark::State& state) {
  const int side = int(state.range(0)), shown = int(state.range(1));
  const auto format =
      state.range(2) ? QVideoFrameFormat::Format_NV12 : QVideoFrameFormat::Format_YUV420P;
  const QVideoFrame frame = noiseFrame(side, format);
  for (auto _ : state) benchmark::DoNotOptimize(uikit::framePicture(frame, QSize(shown, shown)));
}
BENCHMARK(BM_FramePicture)
    ->ArgNames({"side", "shown", "nv12"})
    ->Args({384, 136, 0})
    ->Args({384, 272, 0})
    ->Args({384, 360, 0})
    ->Args({1024, 136, 0})
    ->Args({384, 136, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
