// The whole render from a cold process, as a user's command runs it: tools/render from process
// start to the finished MP4, start-up (model loading, photo decoding, face detection) included.
// Each case runs the program several times and reports the median wall time, the median user
// CPU time ("user_s") and the largest peak memory of the runs ("peak_MB"). The item is the bundled
// 3-second "blinking".
//
// BM_RenderBesideTheEncoder: the 3-second "smiling" on the astronaut photo at 1024 x 1024, each
// run of the render followed by a run of the encoder alone (ffmpeg's libx264 at the film's own
// settings, from a cold process) over the very pictures of the film, read raw: the medians of
// both ("render_s", "encoder_s"), their ratio ("render_per_encoder"), how many times real time
// the render runs ("real_time_x") and its largest peak memory ("peak_MB").
//
//   render_cold_bench [--benchmark_filter=...]     (RENDER_CPUS=0-7 pins the runs to those cores;
//                                                   RENDER_TOOL=PATH runs another build's tool)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace {

const char kPortrait[] = "/usr/share/doc/libdlib19.1/examples/faces/Tom_Cruise_avp_2014_4.jpg";
const char kAstronaut[] = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// The folder of this run's photos and films, removed when the program ends.
class Folder {
 public:
  Folder()
      : path_(std::filesystem::temp_directory_path() /
              ("vivi-render-bench-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~Folder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::filesystem::path folder() {
  static const Folder made;
  return made.path();
}

// The photo of a case: `faces` tiles side by side, each the portrait scaled to the tile's
// height in its own proportions and centred (a face stretched out of shape is not found).
std::filesystem::path photo(int width, int height, int faces) {
  auto path = folder() / ("photo_" + std::to_string(width) + "x" + std::to_string(height) + "_" +
                          std::to_string(faces) + ".jpg");
  if (std::filesystem::exists(path)) return path;
  cv::Mat portrait = cv::imread(kPortrait, cv::IMREAD_COLOR);
  if (portrait.empty()) return {};
  cv::Mat canvas(height, width, CV_8UC3, cv::Scalar(90, 110, 130));
  const int tile = width / faces;
  const int scaledWidth = std::min(tile, portrait.cols * height / portrait.rows);
  cv::Mat scaled;
  cv::resize(portrait, scaled, cv::Size(scaledWidth, height), 0, 0, cv::INTER_AREA);
  for (int i = 0; i < faces; ++i)
    scaled.copyTo(canvas(cv::Rect(i * tile + (tile - scaledWidth) / 2, 0, scaledWidth, height)));
  cv::imwrite(path.string(), canvas, {cv::IMWRITE_JPEG_QUALITY, 92});
  return path;
}

// The render tool of this build, or another build's (RENDER_TOOL) to compare the two.
std::string program() {
  const char* other = std::getenv("RENDER_TOOL");
  return other && *other ? other : RENDER_PROGRAM;
}

struct Run {
  double seconds = -1;  // wall; negative when the program failed
  double userSeconds = 0;
  double megabytes = 0;  // peak memory
};

// Runs the program once.
Run runOnce(const std::vector<std::string>& arguments) {
  std::vector<std::string> command;
  if (const char* cpus = std::getenv("RENDER_CPUS"); cpus && *cpus)
    command = {"/usr/bin/taskset", "-c", cpus};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : command) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto started = std::chrono::steady_clock::now();
  pid_t child = 0;
  int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {};
  int status = 0;
  struct rusage usage {};
  if (::wait4(child, &status, 0, &usage) != child) return {};
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return {seconds, double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6,
          double(usage.ru_maxrss) / 1024.0};
}

void BM_RenderFromColdProcess(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1)), faces = int(state.range(2));
  auto input = photo(width, height, faces);
  if (input.empty()) {
    state.SkipWithError("no portrait to make the photo from");
    return;
  }
  auto output = folder() / "film.mp4";
  double peak = 0;
  double user = 0;
  for (auto _ : state) {
    auto run = runOnce({program(), "--photo", input.string(), "--preset", "blinking", "--output",
                        output.string(), "--faces", std::to_string(faces)});
    if (run.seconds < 0) {
      state.SkipWithError("render failed");
      break;
    }
    state.SetIterationTime(run.seconds);
    peak = std::max(peak, run.megabytes);
    user = run.userSeconds;
  }
  state.counters["peak_MB"] = peak;
  // One run per repetition: the median of the repetitions is the median user time.
  state.counters["user_s"] = user;
}

BENCHMARK(BM_RenderFromColdProcess)
    ->ArgNames({"width", "height", "faces"})
    ->Args({1024, 1024, 1})
    ->Args({2048, 1024, 3})
    ->Args({8000, 6000, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The encoder alone: the film's pictures, decoded once into a raw file, encoded again from a
// cold process as the film's writer encodes them (superfast, CRF 18, no B-frames).
Run encodeAlone(const std::filesystem::path& raw, int width, int height) {
  return runOnce({"/usr/bin/ffmpeg",
                  "-v",
                  "error",
                  "-y",
                  "-f",
                  "rawvideo",
                  "-pix_fmt",
                  "yuv420p",
                  "-s",
                  std::to_string(width) + "x" + std::to_string(height),
                  "-r",
                  "30",
                  "-i",
                  raw.string(),
                  "-c:v",
                  "libx264",
                  "-preset",
                  "superfast",
                  "-crf",
                  "18",
                  "-bf",
                  "0",
                  (folder() / "alone.mp4").string()});
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void BM_RenderBesideTheEncoder(benchmark::State& state) {
  const auto input = folder() / "astronaut_1024.png";
  const cv::Mat astronaut = cv::imread(kAstronaut, cv::IMREAD_COLOR);
  if (astronaut.empty()) return state.SkipWithError("no astronaut photo (python3-skimage)");
  cv::Mat photo;
  cv::resize(astronaut, photo, cv::Size(1024, 1024), 0, 0, cv::INTER_AREA);
  cv::imwrite(input.string(), photo);
  const auto film = folder() / "smiling.mp4", raw = folder() / "smiling.yuv";
  const std::vector<std::string> render = {program(), "--photo",  input.string(), "--preset",
                                           "smiling", "--output", film.string()};
  // The film once beforehand, and its pictures raw: what the encoder alone is given.
  if (runOnce(render).seconds < 0) return state.SkipWithError("render failed");
  if (runOnce({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", film.string(), "-f", "rawvideo",
               "-pix_fmt", "yuv420p", raw.string()})
          .seconds < 0)
    return state.SkipWithError("cannot decode the film (ffmpeg)");
  std::vector<double> renders, encoders;
  double peak = 0;
  for (auto _ : state) {
    auto made = runOnce(render);
    auto alone = encodeAlone(raw, 1024, 1024);
    if (made.seconds < 0 || alone.seconds < 0) return state.SkipWithError("a run failed");
    renders.push_back(made.seconds);
    encoders.push_back(alone.seconds);
    peak = std::max(peak, made.megabytes);
    state.SetIterationTime(made.seconds);
  }
  const double rendered = median(renders), encoded = median(encoders);
  state.counters["render_s"] = rendered;
  state.counters["encoder_s"] = encoded;
  state.counters["render_per_encoder"] = rendered / encoded;
  state.counters["real_time_x"] = 3.0 / rendered;
  state.counters["peak_MB"] = peak;
  std::error_code error;
  std::filesystem::remove(raw, error);
}

BENCHMARK(BM_RenderBesideTheEncoder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace

BENCHMARK_MAIN();
