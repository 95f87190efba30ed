// liveprobe: a photo and a face video through live mode, headless. The video plays as the camera
// in real time; the live model calibrates on it, syncs, animates the photo and records. Prints
// the states, the rate and the drops of every stage, writes both movies and a contact sheet of
// the recording (original frames above, the animated photo below).
//
//   liveprobe --photo PHOTO --video VIDEO --out FOLDER [--seconds 10] [--verbose] [--replay]
// --avatar PICTURE in place of --photo animates an avatar's picture (a face crop, as the bundled
// avatars are) as it is; a photo is cut to its largest face as the picker cuts it.
//   liveprobe --photo PHOTO --make-video FACE_PHOTO --out FOLDER   (makes VIDEO from a photo)
// --replay also animates the photo from every frame of the camera's recording afterwards, in
// the film calling order against the session's reference pose, as PNG files: "replay/raw" from
// the key points as detected, "replay/live" from them as live mode treats them (smoothed). Beside
// the animated recording they show what live mode loses to dropped frames and what to its
// treatment of the key points. The replays read no lids from the picture and leave the
// photo's other faces to the models.

#include <cstdio>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "live/models/DrivingPoses.h"
#include "services/Services.h"
#include "tests/support/FaceMovie.h"
#include "tests/support/LiveSession.h"
#include "tools/InputFiles.h"

namespace {

std::vector<cv::Mat> framesAt(const std::filesystem::path& movie, const std::vector<double>& at) {
  std::vector<cv::Mat> frames;
  auto asset = media::Asset::make(movie);
  auto video = asset->tracksWithMediaType(media::MediaType::video);
  auto reader = media::AssetReader::make(asset);
  if (video.empty() || !reader) return frames;
  auto output = media::AssetReaderTrackOutput::make(
      video.front(), media::VideoDecodeSettings{graphics::kPixelFormat32BGRA});
  reader.value()->addOutput(output);
  reader.value()->startReading();
  double start = -1;
  std::size_t next = 0;
  while (auto sample = output->copyNextSampleBuffer()) {
    double t = sample->presentationTime.seconds();
    if (start < 0) start = t;
    if (next < at.size() && t - start >= at[next] && sample->imageBuffer) {
      cv::Mat bgr;
      cv::cvtColor(sample->imageBuffer->mat(), bgr, cv::COLOR_BGRA2BGR);
      cv::resize(bgr, bgr, cv::Size(256, 256));
      frames.push_back(bgr);
      ++next;
    }
  }
  return frames;
}

void writeContactSheet(const testsupport::LiveSessionReport& report, double seconds,
                       const std::filesystem::path& out) {
  std::vector<double> at;
  for (int i = 0; i < 6; ++i) at.push_back(seconds * (i + 0.5) / 6);
  auto top = framesAt(report.originalMovie, at), bottom = framesAt(report.modifiedMovie, at);
  std::size_t n = std::min(top.size(), bottom.size());
  if (n == 0) return;
  cv::Mat upper, lower, sheet;
  cv::hconcat(std::vector<cv::Mat>(top.begin(), top.begin() + long(n)), upper);
  cv::hconcat(std::vector<cv::Mat>(bottom.begin(), bottom.begin() + long(n)), lower);
  cv::vconcat(upper, lower, sheet);
  cv::imwrite(out.string(), sheet);
  std::printf("contact sheet: %s\n", out.c_str());
}

// The film of the recording's camera frames animated one by one, without drops, against the
// reference pose the session left in the wrapper.
void replay(face::ModelWrapper& model, const std::filesystem::path& original,
            const std::filesystem::path& out) {
  const auto initialKp = model.initialKp(), initialJacobian = model.initialJacobian();
  auto source = model.sourceSetup();
  if (!initialKp || !initialJacobian || !source || !source->pose) {
    std::printf("replay: no reference or no source\n");
    return;
  }
  for (const char* kind : {"raw", "live"}) {
    const bool smoothed = std::string(kind) == "live";
    const auto folder = out / "replay" / kind;
    std::filesystem::create_directories(folder);
    auto asset = media::Asset::make(original);
    auto video = asset->tracksWithMediaType(media::MediaType::video);
    auto reader = media::AssetReader::make(asset);
    if (video.empty() || !reader) return;
    auto output = media::AssetReaderTrackOutput::make(
        video.front(), media::VideoDecodeSettings{graphics::kPixelFormat32BGRA});
    reader.value()->addOutput(output);
    reader.value()->startReading();
    live::PoseSmoother smoother;
    // The driving key points of each frame (the models' slots, x y a slot), for a person to plot.
    std::ofstream points(folder / "points.txt");
    int n = 0;
    while (auto sample = output->copyNextSampleBuffer()) {
      if (!sample->imageBuffer) continue;
      if (auto pose = model.detectKeypoints(sample->imageBuffer)) {
        face::Pose driving = *pose;
        if (smoothed) driving = smoother.smooth(driving, sample->presentationTime.seconds());
        model.setLastCorrectDriving(driving);
        for (std::int64_t k = 0; k < driving.kp->count(); ++k)
          points << (k ? " " : "") << driving.kp->valueAt(k);
        points << "\n";
      }
      auto frame = model.generateFromLastCorrectKeypoints(false);
      if (!frame || !frame->generatedImage) continue;
      cv::Mat bgr;
      cv::cvtColor(frame->generatedImage->mat(), bgr, cv::COLOR_BGRA2BGR);
      char name[32];
      std::snprintf(name, sizeof name, "%05d.png", n++);
      cv::imwrite((folder / name).string(), bgr);
    }
    std::printf("replay (%s): %d frames in %s\n", kind, n, folder.c_str());
  }
}

double rate(int count, double seconds) {
  return seconds > 0 ? count / seconds : 0;
}

}  // namespace

int main(int argc, char** argv) {
  testsupport::LiveSessionOptions options;
  std::filesystem::path facePhoto;
  bool replayAfter = false;
  for (int i = 1; i < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--verbose" || flag == "--replay") {
      (flag == "--verbose" ? options.echo : replayAfter) = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) break;
    if (flag == "--photo" || flag == "--avatar")
      options.photo = argv[i + 1], options.photoIsAvatar = flag == "--avatar";
    else if (flag == "--video")
      options.movie = argv[i + 1];
    else if (flag == "--out")
      options.folder = argv[i + 1];
    else if (flag == "--seconds")
      options.recordSeconds = std::stod(argv[i + 1]);
    else if (flag == "--make-video")
      facePhoto = argv[i + 1];
  }
  if (options.photo.empty() || options.folder.empty() ||
      (options.movie.empty() && facePhoto.empty())) {
    std::fprintf(stderr,
                 "usage: liveprobe (--photo PHOTO | --avatar PICTURE)\n"
                 "                 (--video VIDEO | --make-video FACE_PHOTO) --out FOLDER\n"
                 "                 [--seconds 10] [--verbose] [--replay]\n");
    return 2;
  }
  options.folder = std::filesystem::absolute(options.folder);
  std::filesystem::create_directories(options.folder);
  if (auto problem = tools::inputFileProblem("photo", options.photo)) {
    std::fprintf(stderr, "liveprobe: %s\n", problem->c_str());
    return 1;
  }
  if (!facePhoto.empty()) {
    options.movie = options.folder / "face.mov";
    if (!testsupport::makeFaceMovie(options.movie, options.recordSeconds + 6, 4,
                                    facePhoto.string())) {
      std::fprintf(stderr, "liveprobe: could not make a face video of %s\n", facePhoto.c_str());
      return 1;
    }
  }
  if (auto problem = tools::inputFileProblem("video", options.movie)) {
    std::fprintf(stderr, "liveprobe: %s\n", problem->c_str());
    return 1;
  }

  // The session animates with the root's model set and looks with its face finder, as the app.
  services::Services root(services::Services::Options::headless());
  options.modelWrapper = &root.modelWrapper();
  options.detector = &root.faceDetector();
  auto report = testsupport::runLiveSession(options);
  std::printf("states:");
  for (const auto& state : report.states) std::printf(" %s", state.c_str());
  std::printf("\n");
  if (!report.synced) {
    std::printf("no sync within %.0f s: the face never held the mask\n",
                options.calibrationTimeout);
    return 1;
  }
  const double total = report.secondsToSync + options.recordSeconds;
  const double seconds = options.recordSeconds;
  std::printf("synced after %.2f s\n", report.secondsToSync);
  std::printf("%-22s %8s %8s %8s\n", "stage", "frames", "per s", "dropped");
  std::printf("%-22s %8d %8.1f %8s\n", "camera", report.cameraFrames,
              rate(report.cameraFrames, total), "-");
  std::printf("%-22s %8d %8.1f %8d\n", "mailbox (delivered)", report.deliveredFrames,
              rate(report.deliveredFrames, total), report.cameraFrames - report.deliveredFrames);
  std::printf("%-22s %8d %8.1f %8d\n", "key-point queue", report.keypointJobs,
              rate(report.keypointJobs, seconds), report.animatingFrames - report.keypointJobs);
  std::printf("%-22s %8d %8.1f %8d\n", "generation queue", report.generationJobs,
              rate(report.generationJobs, seconds), report.keypointJobs - report.generationJobs);
  std::printf("%-22s %8d %8.1f %8d\n", "generated", report.generatedFrames,
              rate(report.generatedFrames, seconds),
              report.generationJobs - report.generatedFrames);
  std::printf("%-22s %8d %8.1f %8s\n", "shown", report.shownFrames,
              rate(report.shownFrames, seconds), "-");
  for (const auto& line : report.lines)
    if (line.find("not ready") != std::string::npos) std::printf("writer: %s\n", line.c_str());
  for (const auto& [name, facts, path] :
       {std::tuple{"original", &report.original, &report.originalMovie},
        std::tuple{"modified", &report.modified, &report.modifiedMovie}}) {
    const auto* video = facts->first("video");
    const auto* audio = facts->first("audio");
    std::printf("%s movie: %ld frames, %.2f s video, %.2f s sound (%s)  %s\n", name,
                video ? video->frames : 0L, video ? video->duration : 0.0,
                audio ? audio->duration : 0.0, audio ? audio->codecName.c_str() : "none",
                path->c_str());
  }
  if (report.offset) std::printf("start offset: %lld / 600 s\n", (long long)*report.offset);
  // The animated movie starts later than the camera's by the offset: its first frame is the
  // camera's frame of that moment.
  std::printf("judge: facejudge --film %s --reference %s --delay %.4f\n",
              report.modifiedMovie.c_str(), report.originalMovie.c_str(),
              report.offset ? -double(*report.offset) / 600 : 0.0);
  writeContactSheet(report, seconds, options.folder / "contact.png");
  if (replayAfter) replay(root.modelWrapper(), report.originalMovie, options.folder);
  return 0;
}
