// One face of a 3-second, 30 frames-per-second item, rendered end to end by the face rendering
// operations: set-up of the face, 90 driving frames through the model wrapper, both videos
// encoded and closed. Reports rendered frames per second of wall time.
//
// Usage: sticker_bench [--benchmark_filter=...]. Writes into a temporary caches folder.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "face/FeatureNameTables.h"
#include "planning/StickerOperations.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/face/FaceFixtures.h"
#include "tests/support/MovieFixtures.h"

namespace {

// Measures the two face rendering operations in isolation, without the planner. A single fixture,
// shared by both benchmarks, holds the loaded models, the scene and the sound. Each iteration
// makes a new operation from it, sets its quality and device rules, and runs it on a background
// queue while the main thread serves the main loop.
constexpr int kFrames = 90;
constexpr double kSeconds = 3;

// Members are destroyed in reverse order, so the temporary folder outlives the wrapper and the
// scene.
struct Fixture {
  testsupport::TemporaryFolder caches;
  std::unique_ptr<face::ModelWrapper> wrapper;
  std::optional<planning::FlatScene> scene;
  std::filesystem::path sound;

  static Fixture& once() {
    static Fixture fixture;
    return fixture;
  }

  Fixture() {
    // Both variables are set, and this thread is adopted as the main one, before the models load,
    // so whatever runs later already finds them in place.
    setenv("XDG_CACHE_HOME", caches.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", caches.path().c_str(), 1);
    dispatch::MainLoop::adoptCurrentThread();
    wrapper = std::make_unique<face::ModelWrapper>(face::ModelWrapper::Model::load(true));
    auto face =
        face::testing::faceCrop(std::string(face::testing::kFacePhotos) + "2008_002470.jpg");
    if (!face) std::abort();
    auto pose = *wrapper->detectKeypoints(face);
    face::StickerModelInfo info;
    info.duration = kSeconds;
    info.initialKp.array.assign(pose.kp->floats(), pose.kp->floats() + pose.kp->count());
    info.initialJacobian.array.assign(pose.jacobian->floats(),
                                      pose.jacobian->floats() + pose.jacobian->count());
    for (int k = 0; k < kFrames; ++k) {
      face::DrivingFrameInfo frame{info.initialKp, info.initialJacobian};
      // Only the second value of the pair for points 8 and 9 moves. Frame 7 adds 0.1 * 7 / 10 =
      // 0.07, and frame 10 starts again from 0.
      for (int point : {8, 9})
        frame.drivingKp.array[2 * face::tables::kPointSlots[point] + 1] +=
            0.1f * float(k % 10) / 10;
      info.drivingFramesInfo.push_back(frame);
    }
    foundation::CropInfo crop;
    crop.rotatePoint = {0.5, 0.5};
    crop.frame = graphics::Rect{{0, 0}, {1, 1}};
    // The clone gives the image pixels of its own, apart from the buffer of the face crop.
    scene.emplace(graphics::Image(graphics::Bitmap::makeBGRA(face->mat().clone(), false)),
                  std::nullopt, info, planning::FaceInfoUnit{crop, 0});
    sound = caches.path() / "sound.m4a";
    testsupport::runProgram({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=44100", "-t", "3", "-c:a", "aac",
                             "-ac", "2", sound.string()});
  }
};

// Runs the operation on its own queue and returns once it has finished, keeping the main loop
// served meanwhile.
template <class Operation>
void runToTheEnd(const std::shared_ptr<Operation>& operation) {
  std::atomic<bool> returned{false};
  dispatch::DispatchQueue queue("bench generation queue");
  queue.async([&] {
    operation->start();
    returned = true;
  });
  // Both conditions are needed: start may return before the operation finishes, and the operation
  // may count as finished while start is still running and the block has yet to write to the local
  // flag.
  dispatch::MainLoop::runUntil([&] { return operation->isFinished() && returned; },
                               dispatch::Seconds(300));
}

// Takes the operation's quality interface and its device field separately, so one function serves
// both operation types.
void configure(planning::SelectQualityProtocol& quality, planning::FrameRuleDevice& device,
               bool best) {
  device = {true, false};
  quality.setHdQualitySelected(best);
}

void BM_StickerWithoutAudio(benchmark::State& state) {
  auto& fixture = Fixture::once();
  for (auto _ : state) {
    auto operation = std::make_shared<planning::StickerOperationWithoutAudio>(
        *fixture.scene, fixture.wrapper.get());
    configure(*operation, operation->device, state.range(0) != 0);
    runToTheEnd(operation);
  }
  // As a rate, the total is divided by elapsed time, which UseRealTime makes wall time: 2
  // iterations of 90 frames in 6 seconds give 30.
  state.counters["frames_per_second"] =
      benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StickerWithoutAudio)
    ->ArgName("best")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_StickerWithAudio(benchmark::State& state) {
  auto& fixture = Fixture::once();
  for (auto _ : state) {
    auto operation = std::make_shared<planning::StickerOperationWithAudio>(
        *fixture.scene, fixture.sound, fixture.wrapper.get());
    configure(*operation, operation->device, state.range(0) != 0);
    runToTheEnd(operation);
  }
  state.counters["frames_per_second"] =
      benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
}
// Registers two runs, best quality first (1) and then without it (0), matching the benchmark
// without audio so that their figures can be compared.
BENCHMARK(BM_StickerWithAudio)
    ->ArgName("best")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
