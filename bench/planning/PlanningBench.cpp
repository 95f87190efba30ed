// One generation end to end: a 3-second, 30 frames-a-second item with its sound on one face of
// a 1024 x 1024 photo, from the request to the finished film. Each stage's time is reported
// as a counter named after its operation (seconds). And a generation of four faces stopped once
// its first face is done, as the processing screen's "Stop" does: the time until no work of it
// runs any more, and the processor time the program still takes from half a second after.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "bench/HeadlessRoot.h"
#include "face/ModelWrapper.h"
#include "foundation/Print.h"
#include "planning/StickerOperations.h"
#include "planning/VideoGenerationModel.h"
#include "platform/dispatch/MainQueueDrain.h"
#include "platform/graphics/ImageContext.h"

namespace {

// Times whole generations driven through the program's shared planner. Both benchmarks build a
// fixture once, wrap its photo, sound and motion in a one-scene film request, start it, and serve
// the main loop until the model reports the state they wait for. The first lets the generation
// finish and gathers stage times from printed lines; the second cancels the operation queue midway
// and measures what goes on running. benchRoot must be set before a fixture is built, because the
// constructor uses its model wrapper.
const char kPortrait[] = "/usr/share/doc/libdlib19.1/examples/faces/Tom_Cruise_avp_2014_4.jpg";

// The program's headless root, made in main: the generations run on its planner and animate
// with its model set.
services::Services* benchRoot = nullptr;

// The input of one benchmark, made step by step in the constructor. A step that fails returns
// early and leaves ready false, so ready has to be checked before photo is dereferenced or motion
// is used.
struct Fixture {
  std::filesystem::path folder;
  std::optional<graphics::Image> photo;
  std::filesystem::path sound;
  face::StickerModelInfo motion;
  bool ready = false;

  Fixture() {
    folder = std::filesystem::temp_directory_path() / "vivi-planning-bench";
    std::filesystem::create_directories(folder);
    setenv("XDG_CACHE_HOME", folder.c_str(), 1);
    std::ifstream in(kPortrait, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto portrait = graphics::Image::fromData(bytes);
    if (!portrait) return;
    auto context = graphics::ImageContext::make({1024, 1024}, 1, true);
    context->draw(*portrait, graphics::Rect{{0, 0}, {1024, 1024}});
    photo = context->makeImage();
    sound = folder / "sound.m4a";
    std::string command =
        "ffmpeg -loglevel error -y -f lavfi -i "
        "sine=frequency=330:sample_rate=44100:duration=3 -c:a aac '" +
        sound.string() + "'";
    if (std::system(command.c_str()) != 0) return;
    auto& wrapper = benchRoot->modelWrapper();
    wrapper.setupSourceImage(*photo);
    // Detection is given the wrapper's source buffer, so the photo has to be set up first.
    auto pose = wrapper.detectKeypoints(wrapper.sourcePixelBuffer());
    if (!pose) return;
    motion.duration = 3;
    // Exactly 24 and 48 floats are copied, so the detected arrays must hold at least that many.
    motion.initialKp.array.assign(pose->kp->floats(), pose->kp->floats() + 24);
    motion.initialJacobian.array.assign(pose->jacobian->floats(), pose->jacobian->floats() + 48);
    // 90 frames fill 3 seconds at 30 a second. Each starts from the initial pose, so shifts do not
    // add up: frame 7 gives 7 % 5 = 2 and moves every keypoint value by 0.04, and frame 10 is back
    // at 0.
    for (int k = 0; k < 90; ++k) {
      face::DrivingFrameInfo frame{motion.initialKp, motion.initialJacobian};
      for (auto& value : frame.drivingKp.array) value += 0.02f * float(k % 5);
      motion.drivingFramesInfo.push_back(frame);
    }
    ready = true;
  }
};

void BM_GenerationEndToEnd(benchmark::State& state) {
  static Fixture fixture;
  if (!fixture.ready) {
    state.SkipWithError("no fixture (photo, sound or pose)");
    return;
  }
  std::mutex mutex;
  std::map<std::string, double> stages;
  // The sink holds references to this function's locals, and the lock lets lines printed on
  // different threads add to the map one at a time.
  foundation::setPrintSink([&](const std::string& line) {
    // "Operation 🏁: <type> 🕐 - <seconds>"
    auto start = line.find("🏁: ");
    auto clock = line.find(" 🕐 - ");
    if (start == std::string::npos || clock == std::string::npos) return;
    // The type is the text between the two markers: "🏁: Crop 🕐 - 0.25" gives "Crop", and 0.25 is
    // added to its total.
    std::string type =
        line.substr(start + std::string("🏁: ").size(), clock - start - std::string("🏁: ").size());
    std::lock_guard lock(mutex);
    stages[type] += std::atof(line.c_str() + clock + std::string(" 🕐 - ").size());
  });
  // The portrait is mostly face: its crop is the whole photo, put back over the photo.
  foundation::CropInfo crop;
  crop.frame = graphics::Rect{{0, 0}, {1, 1}};
  crop.rotatePoint = {0.5, 0.5};
  for (auto _ : state) {
    planning::Scene scene{*fixture.photo, {{crop, 0}}, fixture.sound, fixture.motion};
    content::ImageCropInfo faces;
    faces.arrayOfShouldUsedIndexes = {0};
    faces.arrayOfCropInfo = {crop};
    auto request = planning::VideoGenerationInfo::make(
        planning::ProcessOperationType::film({planning::Film{{scene}, std::nullopt, std::nullopt}}),
        *fixture.photo, faces);
    auto model = benchRoot->generation().start(request, true);
    // The wait serves the main loop instead of blocking it. After 120 seconds without an outcome
    // the optional is still empty, which compares unequal to finished and so skips the benchmark.
    dispatch::MainLoop::runUntil([&] { return model->outcome.get().has_value(); },
                                 dispatch::Seconds(120));
    if (model->outcome.get() != planning::VideoGenerationModel::Outcome::finished) {
      state.SkipWithError("the generation did not finish");
      break;
    }
  }
  // Reached after a break as well, so the sink never outlives the map and mutex it refers to.
  foundation::setPrintSink(nullptr);
  // Totals run over all iterations, so 0.25 seconds in each of 3 runs adds up to 0.75 and is
  // reported as 0.25.
  for (const auto& [type, seconds] : stages)
    state.counters[type] = benchmark::Counter(seconds / double(state.iterations()));
}
BENCHMARK(BM_GenerationEndToEnd)->Unit(benchmark::kMillisecond)->Iterations(3);

// User plus system time of all the process's threads so far. Only the difference of two calls is
// meaningful as a cost, and it can exceed the wall time when several threads are busy.
double processorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_GenerationStop(benchmark::State& state) {
  static Fixture fixture;
  if (!fixture.ready) {
    state.SkipWithError("no fixture (photo, sound or pose)");
    return;
  }
  // The portrait four times over, a face in each quarter.
  auto context = graphics::ImageContext::make({1024, 1024}, 1, true);
  std::vector<planning::FaceInfoUnit> units;
  content::ImageCropInfo faces;
  for (int i = 0; i < 4; ++i) {
    // Column and row of the quarter as fractions of the photo: i = 3 gives (0.5, 0.5), drawn at
    // pixel (512, 512) with its rotate point at (0.75, 0.75).
    const double x = (i % 2) * 0.5, y = (i / 2) * 0.5;
    context->draw(*fixture.photo, graphics::Rect{{x * 1024, y * 1024}, {512, 512}});
    foundation::CropInfo crop;
    crop.frame = graphics::Rect{{x, y}, {0.5, 0.5}};
    crop.rotatePoint = {x + 0.25, y + 0.25};
    units.push_back({crop, i});
    faces.arrayOfCropInfo.push_back(crop);
    faces.arrayOfShouldUsedIndexes.push_back(i);
  }
  auto photo = context->makeImage();
  double toIdle = 0, busyAfter = 0;
  for (auto _ : state) {
    planning::Scene scene{photo, units, fixture.sound, fixture.motion};
    auto request = planning::VideoGenerationInfo::make(
        planning::ProcessOperationType::film({planning::Film{{scene}, std::nullopt, std::nullopt}}),
        photo, faces);
    auto model = benchRoot->generation().start(request, true);
    dispatch::MainLoop::runUntil([&] { return model->numberOfCompletedFaces.get() >= 1; },
                                 dispatch::Seconds(120));
    // An outcome at this point means the generation has already ended, which would leave nothing
    // to stop and make the timing meaningless.
    if (model->numberOfCompletedFaces.get() < 1 || model->outcome.get()) {
      state.SkipWithError("the first face was not made, or the generation ended before the stop");
      break;
    }
    // Taken before the cancel, so the time the call itself needs is counted too.
    const auto stop = std::chrono::steady_clock::now();
    model->operationQueue().cancelAllOperations();
    dispatch::MainLoop::runUntil([] { return dispatch::workersIdle(); }, dispatch::Seconds(60));
    toIdle += std::chrono::duration<double>(std::chrono::steady_clock::now() - stop).count();
    // Counted from the stop, not from idleness: if the workers took 0.2 seconds to go idle, this
    // waits about 0.3 more, and if they took over half a second it passes at once.
    dispatch::MainLoop::runUntil(
        [&] { return std::chrono::steady_clock::now() - stop > std::chrono::milliseconds(500); },
        dispatch::Seconds(1));
    const double before = processorSeconds();
    // The condition never holds, so this serves the main loop for the full second and work still
    // arriving there is measured too.
    dispatch::MainLoop::runUntil([] { return false; }, dispatch::Seconds(1));
    busyAfter += processorSeconds() - before;
  }
  state.counters["seconds_to_idle"] = benchmark::Counter(toIdle / double(state.iterations()));
  state.counters["processor_seconds_in_the_second_after"] =
      benchmark::Counter(busyAfter / double(state.iterations()));
}
BENCHMARK(BM_GenerationStop)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return benchroot::runBenchmarks(argc, argv, benchRoot);
}
