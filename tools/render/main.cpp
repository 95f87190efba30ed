// render: one generation without a screen. Takes a photo and a catalogue item's motion and
// sound, animates every face it finds (or the first N), shows the progress on the terminal and
// writes the finished film as an MP4 (H.264 and AAC).
//
//   render --photo FILE (--preset NAME | --motion FILE [--sound FILE]) --output FILE.mp4
//          [--faces N] [--hd]
//
// A preset is a built-in item of the offline catalogue: its encrypted motion resource "kp_" +
// NAME and its sound "sound_" + NAME. A motion file is MessagePack as the catalogue stores it,
// unencrypted, or its JSON form. The engine's own log lines go to FILE.mp4.log.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "compositing/MergeVideoOperation.h"
#include "content/AppResources.h"
#include "content/DataOperations.h"
#include "face/FaceChecks.h"
#include "face/PhotoFaces.h"
#include "face/StickerModelInfo.h"
#include "foundation/CropInfo.h"
#include "planning/VEPlot.h"
#include "planning/VideoGenerationModel.h"
#include "platform/dispatch/DispatchQueue.h"

namespace {

int usage() {
  std::cerr << "usage: render --photo FILE (--preset NAME | --motion FILE [--sound FILE])\n"
               "              --output FILE.mp4 [--faces N] [--hd]\n";
  return 2;
}

int failure(const std::string& message) {
  std::cerr << "render: " << message << "\n";
  return 1;
}

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<face::StickerModelInfo> readMotion(const std::filesystem::path& path, bool encrypted,
                                                 std::string& error) {
  auto bytes = readBytes(path);
  if (encrypted && !bytes.empty()) {
    auto plain = content::decryptAssetData(bytes);
    if (!plain.ok()) {
      error = plain.error().description();
      return std::nullopt;
    }
    bytes = plain.value();
  }
  if (bytes.empty()) {
    error = "cannot read " + path.string();
    return std::nullopt;
  }
  const auto& reader = face::installedPlotReader();
  if (path.extension() == ".json") {
    auto decoded = face::decodeStickerModelInfoJson(bytes, reader);
    if (!decoded) error = decoded.error().message;
    return decoded ? std::optional(decoded.value()) : std::nullopt;
  }
  auto unpacked = face::unpackMotionDocument(bytes);
  if (!unpacked) {
    error = unpacked.error().message;
    return std::nullopt;
  }
  auto decoded = face::StickerModelInfo::decodeMessagePack(unpacked.value().get(), reader);
  if (!decoded) error = decoded.error().message;
  return decoded ? std::optional(decoded.value()) : std::nullopt;
}

void drawProgress(double value) {
  static int shown = -1;
  int percent = static_cast<int>(value * 100 + 0.5);
  if (percent == shown) return;
  shown = percent;
  const int width = 40;
  int filled = static_cast<int>(value * width + 0.5);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(width - filled), '.');
  std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), percent);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--hd") {
      options[option] = "";
    } else if (option.rfind("--", 0) == 0 && i + 1 < argc) {
      options[option] = argv[++i];
    } else {
      return usage();
    }
  }
  if (!options.count("--photo") || !options.count("--output")) return usage();
  if (options.count("--preset") == options.count("--motion")) return usage();
  bool encrypted = false;
  if (options.count("--preset")) {
    if (options.count("--sound")) return usage();
    const std::string name = options["--preset"];
    auto motionFile = content::resourceURL("kp_" + name, "msgpack");
    if (!motionFile) motionFile = content::resourceURL("kp_" + name, "");
    if (!motionFile) return failure("the bundled catalogue has no motion for " + name);
    options["--motion"] = motionFile->string();
    encrypted = true;
    if (auto sound = content::resourceURL("sound_" + name, "mp4"))
      options["--sound"] = sound->string();
  }
  const std::filesystem::path output = options["--output"];
  if (output.extension() != ".mp4") return failure("the output must be an .mp4 file");

  // The engine's lines would break the progress bar: they go to a log beside the film.
  int log = ::open((output.string() + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (log >= 0) {
    std::fflush(stdout);
    ::dup2(log, STDOUT_FILENO);
    ::close(log);
  }
  dispatch::MainLoop::adoptCurrentThread();
  planning::installVEPlotReader();

  std::string error;
  // The process's one detector (loaded once, shared with the face checks).
  auto photoFaces =
      face::photoFaceCrops(std::filesystem::path(options["--photo"]), face::landmarkDetector());
  if (!photoFaces) return failure(photoFaces.error().message);
  const auto* photo = &photoFaces.value().photo;
  const auto& crops = photoFaces.value().crops;
  auto motion = readMotion(options["--motion"], encrypted, error);
  if (!motion) return failure("cannot read the motion: " + error);

  std::size_t faces = crops.size();
  if (options.count("--faces")) {
    try {
      faces = std::min<std::size_t>(faces, std::stoul(options["--faces"]));
    } catch (const std::exception&) {
      return usage();
    }
  }
  planning::Scene scene{*photo, {}, std::nullopt, *motion};
  if (options.count("--sound")) scene.soundURL = std::filesystem::absolute(options["--sound"]);
  content::ImageCropInfo faceInfo;
  faceInfo.arrayOfCropInfo = crops;
  for (std::size_t i = 0; i < faces; ++i) {
    scene.faces.push_back({crops[i], static_cast<int>(i)});
    faceInfo.arrayOfShouldUsedIndexes.push_back(static_cast<int>(i));
  }
  planning::Film film{{scene}, std::nullopt, std::nullopt};
  if (const auto* plot = planning::carriedPlot(motion->plot)) film.plot = *plot;

  auto request = planning::VideoGenerationInfo::make(planning::ProcessOperationType::film({film}),
                                                     *photo, faceInfo);
  auto started = std::chrono::steady_clock::now();
  auto model = planning::VideoGenerationModel::make(request);
  auto progress = model->currentProgress.publisher()
                      .receiveOn(dispatch::DispatchQueue::main())
                      .sink([](double value) { drawProgress(value); });
  std::fprintf(stderr, "Animating %zu face%s\n", faces, faces == 1 ? "" : "s");
  model->startGeneration(options.count("--hd") > 0);
  dispatch::MainLoop::runUntil([&] { return model->outcome.get().has_value(); },
                               dispatch::Seconds(3600));
  auto outcome = model->outcome.get();
  if (outcome == planning::VideoGenerationModel::Outcome::finished) drawProgress(1.0);
  std::fprintf(stderr, "\n");
  if (!outcome) return failure("the generation did not end within an hour");
  if (*outcome == planning::VideoGenerationModel::Outcome::cancelled)
    return failure("the generation was cancelled");
  if (*outcome == planning::VideoGenerationModel::Outcome::failed)
    return failure("the generation failed: " + model->failureDescription().value_or("?"));

  auto video =
      model->fullbodyVideoModel() ? model->fullbodyVideoModel() : model->previewVideoModel();
  if (!video) return failure("the generation wrote no video");
  auto size = video->fullbodySize.value_or(graphics::Size{544, 544});

  // The film steps write QuickTime movies; the result is an MP4 of the same film, made in the
  // generation's own folder.
  compositing::RecordsFolder::Scope scope(model->recordsFolder());
  auto settings = compositing::RecordSettings::fullbodyMP4(size.width, size.height);
  auto exportOperation = std::make_shared<compositing::MergeVideoOperation>(
      settings, std::vector<std::filesystem::path>{video->outputURL}, 1.0);
  dispatch::OperationQueue queue("render export");
  queue.addOperation(exportOperation);
  dispatch::MainLoop::runUntil([&] { return exportOperation->isFinished(); },
                               dispatch::Seconds(600));
  auto state = exportOperation->state();
  if (!state.finishedType() || !state.finishedType()->isSuccess())
    return failure("the film could not be written as MP4");
  std::error_code ec;
  std::filesystem::copy_file(settings.makeOutputURL(), output,
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return failure("cannot write " + output.string() + ": " + ec.message());
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::fprintf(stderr, "Wrote %s in %.1f s\n", output.c_str(), seconds);
  return 0;
}
