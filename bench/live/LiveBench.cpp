// Live mode on the bundled model set: a face video plays as the camera at 30 frames a second in
// real time; once the model animates, 300 camera frames are recorded. Reported: the time from a
// camera frame's arrival on "VideoDataOutput" to its generated frame being shown on the main
// queue (median, 95th percentile, maximum; the target is a median of at most 15 ms), and the
// frames of every stage (the target: none dropped, 300 generated, 300 recorded). Then the cost
// of one calibration frame: the landmarks of the whole camera frame and the mask check, and the
// quick face check of a synchronising frame.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

#include "bench/HeadlessRoot.h"
#include "compositing/FaceLayer.h"
#include "foundation/ImageUtils.h"
#include "foundation/PixelBufferUtils.h"
#include "tests/live/LiveFakes.h"
#include "tests/support/FaceMovie.h"
#include "tests/support/LiveSession.h"

namespace {

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto index =
      std::size_t(std::clamp(p * double(values.size() - 1), 0.0, double(values.size() - 1)));
  return values[index];
}

// The program's headless root, made in main: its model set and face finder are live mode's.
services::Services* benchRoot = nullptr;

const vision::FaceLandmarkDetector& detector() {
  return benchRoot->faceDetector();
}

std::filesystem::path benchFolder() {
  return std::filesystem::temp_directory_path() / ("live-bench-" + std::to_string(getpid()));
}

const std::filesystem::path& faceMovie() {
  static const std::filesystem::path movie = [] {
    auto path = benchFolder() / "face.mov";
    std::filesystem::create_directories(benchFolder());
    if (!testsupport::makeFaceMovie(path, 17, 4, testsupport::kFaceVideoPhoto, &detector()))
      std::fprintf(stderr, "could not make the face video\n");
    return path;
  }();
  return movie;
}

void BM_CameraFrameToGeneratedFrame(benchmark::State& state) {
  for (auto _ : state) {
    testsupport::LiveSessionOptions options;
    options.folder = benchFolder() / "session";
    options.movie = faceMovie();
    options.photo = testsupport::kLivePhoto;
    options.detector = &detector();
    options.modelWrapper = &benchRoot->modelWrapper();
    options.config = std::make_shared<livefakes::BundledConfig>();
    options.recordSeconds = 10;
    auto report = testsupport::runLiveSession(options);
    if (!report.synced) {
      state.SkipWithError("the face never held the mask");
      return;
    }
    const auto& latencies = report.latencies;
    state.counters["median_ms"] = percentile(latencies, 0.5);
    state.counters["p95_ms"] = percentile(latencies, 0.95);
    state.counters["max_ms"] =
        latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
    state.counters["camera_frames"] = report.recordingCameraFrames;
    state.counters["generated"] = report.generatedWhileRecording;
    auto frames = [](const testsupport::MovieFacts& facts) {
      return facts.first("video") ? double(facts.first("video")->frames) : 0.0;
    };
    state.counters["original_frames"] = frames(report.original);
    state.counters["modified_frames"] = frames(report.modified);
    std::printf(
        "camera frame to generated frame: median %.2f ms, p95 %.2f ms, max %.2f ms over %zu "
        "frames\n",
        percentile(latencies, 0.5), percentile(latencies, 0.95), state.counters["max_ms"].value,
        latencies.size());
    std::printf("drops: mailbox %d, key-point queue %d, generation queue %d, writer: %s\n",
                report.cameraFrames - report.deliveredFrames,
                report.animatingFrames - report.keypointJobs,
                report.keypointJobs - report.generationJobs,
                [&] {
                  for (const auto& line : report.lines)
                    if (line.find("not ready") != std::string::npos) return line;
                  return std::string("(no line)");
                }()
                    .c_str());
    std::printf(
        "while recording: %d camera frames, %d generated; movies: original %d, modified %d\n",
        report.recordingCameraFrames, report.generatedWhileRecording, int(frames(report.original)),
        int(frames(report.modified)));
  }
}
BENCHMARK(BM_CameraFrameToGeneratedFrame)->Iterations(1)->Unit(benchmark::kSecond);

// One camera frame of the face video at its still start.
media::SampleBufferRef stillFrame() {
  auto asset = media::Asset::make(faceMovie());
  auto reader = media::AssetReader::make(asset);
  auto output = media::AssetReaderTrackOutput::make(
      asset->tracksWithMediaType(media::MediaType::video).front(),
      media::VideoDecodeSettings{graphics::kPixelFormat32BGRA});
  reader.value()->addOutput(output);
  reader.value()->startReading();
  auto sample = output->copyNextSampleBuffer();
  sample->imageBuffer = media::fillAndMirror(sample->imageBuffer, 480, 640);
  return sample;
}

void BM_CalibrationFrame(benchmark::State& state) {
  dispatch::MainLoop::adoptCurrentThread();
  auto& wrapper = benchRoot->modelWrapper();
  auto config = std::make_shared<livefakes::BundledConfig>();
  config->overrides["min_required_seconds_past"] = 1e9;  // calibrate, never sync
  live::LiveViewModel::Dependencies dependencies;
  dependencies.model = std::make_shared<live::EngineModelWrapper>(wrapper);
  dependencies.config = config;
  // The program's calibration search (see live::engineLiveDependencies).
  dependencies.faceLandmarks = [](const graphics::PixelBuffer& frame)
      -> std::optional<std::vector<vision::FaceObservation>> {
    return live::cameraFaceLandmarks(detector().landmarkModel(), frame);
  };
  auto model = live::LiveViewModel::make(dependencies);
  model->updateCalibrationFrame(graphics::Rect(0, 0, 480, 640), graphics::Size{640, 480});
  auto frame = stillFrame();
  auto square = foundation::croppedCenterSquare(*frame->imageBuffer, 256, 0);
  for (auto _ : state) model->detectCalibrationLandmarks(frame, square);
  state.counters["correct_frames"] = model->validatorSuccessCount();
}
BENCHMARK(BM_CalibrationFrame)->Unit(benchmark::kMillisecond);

void BM_QuickFaceCheck(benchmark::State& state) {
  auto frame = stillFrame();
  auto square = foundation::croppedCenterSquare(*frame->imageBuffer, 256, 0);
  bool passed = false;
  for (auto _ : state) live::quickFaceCheck(square, [&](bool ok) { passed = ok; });
  state.counters["passes"] = passed;
}
BENCHMARK(BM_QuickFaceCheck)->Unit(benchmark::kMillisecond);

// The display path's share of a generated frame: enlarged to the display's size and given the
// avatar's detail (on the generation queue, one frame at a time).
void BM_ShownFrameDetail(benchmark::State& state) {
  auto face = testsupport::faceOfPhoto(testsupport::kLivePhoto, &detector());
  if (!face) {
    state.SkipWithError("no face in the live photo");
    return;
  }
  auto detail = compositing::stretchedFaceDetail(*face, live::LiveViewModel::kDisplaySide);
  auto generated = foundation::pixelBufferOfSize(*face, 256, 256);
  if (!detail || !generated) {
    state.SkipWithError("no detail layer");
    return;
  }
  for (auto _ : state) {
    auto shown = foundation::scaledBuffer(*generated, live::LiveViewModel::kDisplaySide,
                                          live::LiveViewModel::kDisplaySide);
    cv::Mat pixels = shown->mat();
    detail->apply(pixels);
    benchmark::DoNotOptimize(pixels.data);
  }
}
BENCHMARK(BM_ShownFrameDetail)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return benchroot::runBenchmarks(argc, argv, benchRoot);
}
