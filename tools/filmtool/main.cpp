// filmtool: writes the full-photo film of one face, so a person can watch the merge-back.
//
//   filmtool --photo PHOTO --out FILM.mov [--motion MOTION] [--face-video FACE.mov] [--face N]
//
// The largest face of the photo (or face N, largest first) is found and cut out as the crop of
// the film. The face film is FACE.mov when given (an animated crop film); otherwise the upright
// crop itself is shown for as many frames as the motion file holds (3 seconds at 30 frames
// without one): the animation models are not part of this tool. The face film is then put back
// into the photo at 1024 pixels on the longer side and written to FILM.mov.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <msgpack.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "compositing/FullImageStaticOperation.h"
#include "face/PhotoFaces.h"
#include "face/StickerModelInfo.h"
#include "foundation/CropInfo.h"
#include "foundation/ImageUtils.h"
#include "platform/base/AtomicFile.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Operation.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetWriter.h"
#include "services/Services.h"
#include "tools/InputFiles.h"

namespace fs = std::filesystem;

namespace {

int usage(const std::string& problem) {
  std::cerr << "filmtool: " << problem << "\n"
            << "usage: filmtool --photo PHOTO --out FILM.mov [--motion MOTION] "
               "[--face-video FACE.mov] [--face N]\n";
  return 2;
}

// A failure of the work, not of the command line: no usage after it.
int failure(const std::string& problem) {
  std::cerr << "filmtool: " << problem << "\n";
  return 1;
}

std::vector<std::uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class NoPlots final : public face::PlotReader {
 public:
  face::MotionResult<std::any> readMessagePack(const msgpack::object&) const override {
    return std::any();
  }
  face::MotionResult<std::any> readJson(const nlohmann::json&) const override { return std::any(); }
};

// The number of driving frames and the duration in seconds of a motion file (JSON or
// MessagePack of one performer); nullopt with a reason when it cannot be read.
std::optional<std::pair<std::size_t, double>> motionFrames(const fs::path& path, std::string& why) {
  auto data = readFile(path);
  if (data.empty()) {
    why = "cannot read the motion file";
    return std::nullopt;
  }
  NoPlots plots;
  std::optional<face::StickerModelInfo> info;
  if (path.extension() == ".json") {
    auto decoded = face::decodeStickerModelInfoJson(data, plots);
    if (!decoded) why = decoded.error().message;
    if (decoded) info = decoded.value();
  } else {
    auto unpacked = face::unpackMotionDocument(data);
    if (!unpacked) why = unpacked.error().message;
    if (unpacked) {
      auto decoded = face::StickerModelInfo::decodeMessagePack(unpacked.value().get(), plots);
      if (!decoded) why = decoded.error().message;
      if (decoded) info = decoded.value();
    }
  }
  if (!info) {
    why = "cannot read the motion file: " + why;
    return std::nullopt;
  }
  if (info->drivingFramesInfo.empty()) {
    why = "the motion file holds no driving frames";
    return std::nullopt;
  }
  return std::pair{info->drivingFramesInfo.size(), info->duration};
}

// Writes `frames` copies of the face at `fps` into a movie.
bool writeStillFaceFilm(const graphics::Image& face, std::size_t frames, double fps,
                        const fs::path& path) {
  auto buffer = foundation::pixelBufferOfSize(face, 256, 256);
  auto made = media::AssetWriter::make(path, media::FileType::quickTimeMovie);
  if (!buffer || !made) return false;
  auto writer = made.value();
  auto input = media::AssetWriterInput::make(
      media::MediaType::video, compositing::RecordSettings::videoOutputSettings(256, 256));
  writer->addInput(input);
  auto adaptor = media::AssetWriterInputPixelBufferAdaptor::make(input, {});
  if (!writer->startWriting()) return false;
  writer->startSession(media::MediaTime::zero());
  for (std::size_t i = 0; i < frames; ++i)
    adaptor->appendPixelBuffer(buffer, media::MediaTime::makeWithSeconds(double(i) / fps, 600));
  input->markAsFinished();
  std::atomic<bool> done{false};
  writer->finishWriting([&] { done = true; });
  while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return writer->status() == media::AssetWriterStatus::completed;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path photoPath, outPath, motionPath, faceVideoPath;
  std::size_t faceIndex = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--photo")
      photoPath = next();
    else if (arg == "--out")
      outPath = next();
    else if (arg == "--motion")
      motionPath = next();
    else if (arg == "--face-video")
      faceVideoPath = next();
    else if (arg == "--face")
      faceIndex = std::size_t(std::max(0, std::atoi(next().c_str())));
    else
      return usage("unknown argument " + arg);
  }
  if (photoPath.empty() || outPath.empty()) return usage("--photo and --out are required");
  for (const auto& [what, path] : {std::pair<std::string, fs::path>{"photo", photoPath},
                                   {"motion", motionPath},
                                   {"face video", faceVideoPath}}) {
    if (path.empty()) continue;
    if (auto problem = tools::inputFileProblem(what, path)) return failure(*problem);
  }
  // A face video without pictures would give a film of the sound alone.
  if (!faceVideoPath.empty()) {
    auto faceVideo = media::Asset::make(faceVideoPath);
    if (auto error = faceVideo->loadError())
      return failure("cannot read the face video: " + error->message);
    if (faceVideo->tracksWithMediaType(media::MediaType::video).empty())
      return failure("the face video " + faceVideoPath.string() + " has no video track");
  }

  // The root's face finder, the one the app looks for faces with.
  services::Services root(services::Services::Options::headless());
  auto photoFaces = face::photoFaceCrops(photoPath, root.faceDetector());
  if (!photoFaces) return failure(photoFaces.error().message);
  const auto& faces = photoFaces.value().crops;
  if (faceIndex >= faces.size())
    return failure("the photo has " + std::to_string(faces.size()) + " faces");
  const auto& upright = photoFaces.value().photo;
  const auto crop = faces[faceIndex];
  std::cout << "face crop: " << crop.encode() << "\n";

  // This run's folder for the face film, removed however the run ends.
  struct WorkFolder {
    fs::path path = fs::temp_directory_path() / ("filmtool-" + std::to_string(::getpid()));
    WorkFolder() { fs::create_directories(path); }
    ~WorkFolder() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
  } work;
  if (faceVideoPath.empty()) {
    std::size_t frames = 90;
    double fps = 30;
    if (!motionPath.empty()) {
      std::string why;
      auto motion = motionFrames(motionPath, why);
      if (!motion) return failure(why);
      frames = motion->first;
      // Durations are stored in seconds or milliseconds; anything longer than ten minutes in
      // seconds is taken as milliseconds.
      double seconds = motion->second > 600 ? motion->second / 1000 : motion->second;
      fps = seconds > 0 ? double(frames) / seconds : 30;
    }
    auto cut = crop.cropImage(upright);
    faceVideoPath = work.path / "face.mov";
    if (!cut || !writeStillFaceFilm(*cut, frames, fps, faceVideoPath))
      return failure("cannot write the face film");
    std::cout << "face film: " << frames << " frames of the still crop at " << fps
              << " per second (the animation models are not part of this tool)\n";
  }

  graphics::Size size = upright.size();
  double k = 1024 / std::max(size.width, size.height);
  // Even sides: the film is H.264 with 4:2:0 colour.
  double width = std::max(2.0, 2 * std::round(size.width * k / 2));
  double height = std::max(2.0, 2 * std::round(size.height * k / 2));
  // A folder of this run's own: another run may be writing its film at the same time.
  compositing::RecordsFolder::Scope scope(compositing::RecordsFolder::make());
  auto settings = compositing::RecordSettings::fullbody(1024, 1024).withFrameSize(width, height);
  auto operation = std::make_shared<compositing::FullImageStaticOperation>(
      upright, crop, media::Asset::make(faceVideoPath), settings, 0.01);
  dispatch::MainLoop::adoptCurrentThread();
  dispatch::OperationQueue queue("filmtool");
  queue.addOperation(operation);
  dispatch::MainLoop::runUntil([&] { return operation->isFinished(); }, dispatch::Seconds(600));
  queue.waitUntilAllOperationsAreFinished();
  auto state = operation->state();
  if (!state.finishedType() ||
      state.finishedType()->kind() != foundation::AsyncOperation::FinishedType::Case::success) {
    std::string why = state.finishedType() && state.finishedType()->error()
                          ? state.finishedType()->error()->description()
                          : "unfinished";
    return failure("the merge-back failed: " + why);
  }
  // Beside the output and renamed over it once whole: a full disk or a kill on the way keeps the
  // film that was there.
  auto written = base::copyFileAtomically(operation->outputURL, outPath);
  if (written) return failure("cannot write " + outPath.string() + ": " + *written);
  std::cout << "wrote " << outPath.string() << " (" << width << " x " << height << ")\n";
  return 0;
}
