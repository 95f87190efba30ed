// render: one generation without a screen. Takes a photo and a catalogue item's motion and
// sound, animates every face it finds (or the first N), shows the progress on the terminal and
// writes the finished film as an MP4 (H.264 and AAC). `render --help` tells the options and
// the bundled presets.
//
// A preset is a built-in item of the offline catalogue: its encrypted motion resource "kp_" +
// NAME and its sound "sound_" + NAME. A motion file is MessagePack as the catalogue stores it,
// unencrypted, or its JSON form. The engine's own log lines go to FILE.mp4.log, which is kept
// only with --keep-log.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "compositing/MergeVideoOperation.h"
#include "content/AppResources.h"
#include "content/DataOperations.h"
#include "face/FaceChecks.h"
#include "face/FaceInfo.h"
#include "face/MessagePackValues.h"
#include "face/ModelWrapper.h"
#include "face/PhotoFaces.h"
#include "face/StickerModelInfo.h"
#include "foundation/CropInfo.h"
#include "planning/GenerationEnd.h"
#include "planning/StickerOperations.h"
#include "planning/VEInstructions.h"
#include "planning/VEPlot.h"
#include "planning/VideoGenerationModel.h"
#include "platform/base/Allocator.h"
#include "platform/base/AtomicFile.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/graphics/ImageContext.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetWriter.h"
#include "tools/InputFiles.h"

namespace fs = std::filesystem;

namespace {

// The name the program was started by: "render" in the build, "vivicanto-render" installed.
std::string programName = "render";

std::string usageText() {
  return "Usage: " + programName + " --photo FILE --preset NAME --output FILE.mp4 [OPTION]...\n" +
         "  or:  " + programName +
         " --photo FILE --motion FILE [--sound FILE] --output FILE.mp4 [OPTION]...\n";
}

// The bundled presets: every "kp_" motion of the resources folder.
std::vector<std::string> presetNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(content::resourcesFolder(), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string stem = it->path().stem().string();
    if (stem.rfind("kp_", 0) == 0 && it->path().extension() != ".json")
      names.push_back(stem.substr(3));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::string presetList() {
  std::string list;
  for (const auto& name : presetNames()) list += (list.empty() ? "" : ", ") + name;
  return list.empty() ? "(none: build the target vivi_bundle)" : list;
}

// A 1 x 1 transparent picture: a label without a cover picture.
graphics::Image clearPicture() {
  return graphics::ImageContext::make({1, 1}, 1, false)->makeImage();
}

std::optional<graphics::Image> readPicture(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  return graphics::Image::fromData(data);
}

int help() {
  std::cout
      << usageText()
      << "\nAnimates the faces of a photo to a catalogue item and writes the film as an MP4.\n"
         "\n"
         "  --photo FILE     a JPEG or PNG photo with one face or more\n"
         "  --preset NAME    a bundled item: its motion and its sound\n"
         "  --motion FILE    a motion file (MessagePack or .json) instead of a preset\n"
         "  --sound FILE     the sound of that motion (a movie or M4A with a sound track)\n"
         "  --output FILE    the film to write; it must end in .mp4\n"
         "\nOptions:\n"
         "  --faces N        animate only the N largest faces (N is 1 or more)\n"
         "  --hd             best quality: every frame of the motion is animated (slower);\n"
         "                   without it every other frame is, and the film is shorter to make\n"
         "  --keep-log       keep the engine's log lines in FILE.mp4.log\n"
         "  --frames FOLDER  also write every picture of every movie the render makes, before\n"
         "                   its encoder, as PNG files in FOLDER/<movie>/ (for measuring)\n"
         "  --cover-title TEXT, --cover-subtitle TEXT, --cover-image FILE\n"
         "                   lay the song label (title, subtitle, a JPEG or PNG cover picture)\n"
         "                   over the foot of the film; any one of them is enough\n"
         "  --help           this text\n"
         "\nBundled presets: "
      << presetList() << "\n"
      << "\nExample: " << programName
      << " --photo face.jpg --preset happy_birthday --output film.mp4\n";
  return 0;
}

int usage(const std::string& problem) {
  std::cerr << programName << ": " << problem << "\n"
            << usageText() << programName << " --help tells more.\n";
  return 2;
}

int failure(const std::string& message) {
  std::cerr << programName << ": " << message << "\n";
  return 1;
}

std::optional<std::string> outputProblem(const fs::path& output) {
  if (output.extension() != ".mp4")
    return "the output " + output.string() + " must be an .mp4 file";
  fs::path folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    return "the output folder " + folder.string() + " does not exist";
  if (::access(folder.c_str(), W_OK) != 0)
    return "the output folder " + folder.string() + " is not writable";
  if (fs::exists(output, ec) && !fs::is_regular_file(output, ec))
    return "the output " + output.string() + " is not a regular file";
  return std::nullopt;
}

// A sound file must load and hold a sound track; a film without its sound is not the item.
std::optional<std::string> soundProblem(const fs::path& path) {
  auto asset = media::Asset::make(path);
  if (auto error = asset->loadError()) return "the sound file cannot be read: " + error->message;
  if (asset->tracksWithMediaType(media::MediaType::audio).empty())
    return "the sound file " + path.string() + " has no sound track";
  return std::nullopt;
}

std::vector<std::uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<face::StickerModelInfo> readMotion(const fs::path& path, bool encrypted,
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
  const msgpack::object& document = unpacked.value().get();
  // The performer's reader leaves out a plot it cannot read; the JSON reader refuses it. A film
  // without the effects it asks for is not the item: refuse it here as well.
  if (const msgpack::object* plot = face::lookupMessagePackKey(document, "plot")) {
    if (auto read = reader.readMessagePack(*plot); !read) {
      error = "the effect plot cannot be read: " + read.error().message;
      return std::nullopt;
    }
  }
  auto decoded = face::StickerModelInfo::decodeMessagePack(document, reader);
  if (!decoded) error = decoded.error().message;
  return decoded ? std::optional(decoded.value()) : std::nullopt;
}

// The progress as a bar redrawn in place on a terminal; as a few whole lines (every 10 %) when
// the output is a file or a pipe, which a carriage return would only clutter.
class ProgressDisplay {
 public:
  ProgressDisplay() : isTerminal_(::isatty(STDERR_FILENO) == 1) {}

  void show(double value) {
    int percent = std::clamp(static_cast<int>(value * 100 + 0.5), 0, 100);
    if (isTerminal_) {
      if (percent == shown_) return;
      const int width = 40;
      int filled = percent * width / 100;
      std::string bar(static_cast<std::size_t>(filled), '#');
      bar.append(static_cast<std::size_t>(width - filled), '.');
      std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), percent);
      drawn_ = true;
    } else {
      if (percent / 10 == shown_ / 10 && shown_ >= 0) return;
      std::fprintf(stderr, "progress %d%%\n", percent / 10 * 10);
    }
    shown_ = percent;
    std::fflush(stderr);
  }
  // Ends the bar's line.
  void end() {
    if (drawn_) std::fprintf(stderr, "\n");
    drawn_ = false;
  }

 private:
  bool isTerminal_;
  bool drawn_ = false;
  int shown_ = -1;
};

void say(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

std::string place(const foundation::CropInfo& crop, graphics::Size photo) {
  auto frame = crop.frame;
  char text[96];
  std::snprintf(text, sizeof text, "at %d, %d, %d x %d pixels", int(frame.origin.x * photo.width),
                int(frame.origin.y * photo.height), int(frame.size.width * photo.width),
                int(frame.size.height * photo.height));
  return text;
}

// The engine's lines would break the progress bar: they go to a log beside the film, which goes
// when the run ends unless it is to be kept.
class EngineLog {
 public:
  EngineLog(fs::path path, bool keep) : path_(std::move(path)), keep_(keep) {
    int log = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log < 0) return;
    std::fflush(stdout);
    ::dup2(log, STDOUT_FILENO);
    ::close(log);
    open_ = true;
  }
  ~EngineLog() {
    if (!open_ || keep_) return;
    std::fflush(stdout);
    std::error_code ec;
    fs::remove(path_, ec);
  }

 private:
  fs::path path_;
  bool keep_;
  bool open_ = false;
};

}  // namespace

int run(int argc, char** argv) {
  if (argc > 0 && *argv[0]) programName = fs::path(argv[0]).filename().string();
  std::map<std::string, std::string> options;
  const std::vector<std::string> valued = {
      "--photo", "--preset",      "--motion",         "--sound",       "--output",
      "--faces", "--cover-title", "--cover-subtitle", "--cover-image", "--frames"};
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--help" || option == "-h") return help();
    if (option == "--hd" || option == "--keep-log") {
      options[option] = "";
    } else if (std::find(valued.begin(), valued.end(), option) != valued.end()) {
      if (i + 1 >= argc) return usage(option + " needs a value");
      options[option] = argv[++i];
    } else {
      return usage("unknown option " + option);
    }
  }
  if (!options.count("--photo")) return usage("--photo is required");
  if (!options.count("--output")) return usage("--output is required");
  if (options.count("--preset") == options.count("--motion"))
    return usage("give either --preset or --motion");
  if (options.count("--preset") && options.count("--sound"))
    return usage("a preset brings its own sound: --sound goes with --motion");

  std::optional<std::size_t> wantedFaces;
  if (options.count("--faces")) {
    const std::string& text = options["--faces"];
    bool digits =
        !text.empty() && text.size() < 6 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoul(text) == 0)
      return usage("--faces wants a whole number of 1 or more, not \"" + text + "\"");
    wantedFaces = std::stoul(text);
  }

  bool encrypted = false;
  if (options.count("--preset")) {
    const std::string name = options["--preset"];
    auto motionFile = name.find('/') == std::string::npos
                          ? content::resourceURL("kp_" + name, "msgpack")
                          : std::nullopt;
    if (!motionFile && name.find('/') == std::string::npos)
      motionFile = content::resourceURL("kp_" + name, "");
    if (!motionFile)
      return usage("there is no preset \"" + name + "\"; the bundled presets are: " + presetList());
    options["--motion"] = motionFile->string();
    encrypted = true;
    if (auto sound = content::resourceURL("sound_" + name, "mp4"))
      options["--sound"] = sound->string();
  }

  // Everything is checked before any work: a mistake shows in a moment, not after the models
  // have loaded.
  const fs::path output = options["--output"];
  if (auto problem = outputProblem(output)) return failure(*problem);
  if (auto problem = tools::inputFileProblem("photo", options["--photo"])) return failure(*problem);
  if (options.count("--cover-image"))
    if (auto problem = tools::inputFileProblem("cover image", options["--cover-image"]))
      return failure(*problem);
  if (auto problem = tools::inputFileProblem("motion", options["--motion"]))
    return failure(*problem);
  if (options.count("--sound")) {
    if (auto problem = tools::inputFileProblem("sound file", options["--sound"]))
      return failure(*problem);
    if (auto problem = soundProblem(options["--sound"])) return failure(*problem);
  }
  planning::installVEPlotReader();
  // The motion is read while the photo is searched for faces; a fault of it still comes first.
  auto motionRead = std::async(std::launch::async, [file = options["--motion"], encrypted] {
    std::string error;
    auto motion = readMotion(file, encrypted, error);
    return std::make_pair(std::move(motion), error);
  });

  EngineLog log(output.string() + ".log", options.count("--keep-log") > 0);
  if (options.count("--frames")) media::setPictureDump(fs::absolute(options["--frames"]));
  dispatch::MainLoop::adoptCurrentThread();

  // The animation models load while the photo is searched for faces; both share the one
  // landmark predictor, loaded by whichever asks first.
  auto models = std::async(std::launch::async, [] { face::ModelWrapper::shared(); });
  say("Loading the face finder...");
  const auto& detector = face::landmarkDetector();
  say("Looking for faces in " + options["--photo"] + "...");
  auto found = face::photoFaceCrops(fs::path(options["--photo"]), detector);
  const auto read = motionRead.get();
  const auto& motion = read.first;
  if (!motion) return failure("cannot read the motion: " + read.second);
  if (!found) return failure(found.error().message);
  const auto& photo = found.value().photo;
  const auto& crops = found.value().crops;
  const graphics::Size photoSize = photo.size();

  say("Loading the animation models...");
  models.wait();
  auto checkedFaces =
      planning::animatableFaces(photo, *motion, crops, wantedFaces, face::ModelWrapper::shared());
  const auto& animated = checkedFaces.animated;
  const std::size_t checked = animated.size() + checkedFaces.leftOut.size();
  for (std::size_t i : checkedFaces.leftOut)
    say("Face " + std::to_string(i + 1) + " " + place(crops[i], photoSize) +
        " gives no key points to animate: it is left out.");
  if (animated.empty())
    return failure(checked == 1 ? "the face of the photo gives no key points to animate"
                                : "none of the " + std::to_string(checked) +
                                      " faces of the photo gives key points to animate");

  planning::Scene scene{photo, {}, std::nullopt, *motion};
  if (options.count("--sound")) scene.soundURL = fs::absolute(options["--sound"]);
  content::ImageCropInfo faceInfo;
  faceInfo.arrayOfCropInfo = crops;
  for (std::size_t i : animated) {
    scene.faces.push_back({crops[i], static_cast<int>(i)});
    faceInfo.arrayOfShouldUsedIndexes.push_back(static_cast<int>(i));
  }
  planning::Film film{{scene}, std::nullopt, std::nullopt};
  if (const auto* plot = planning::carriedPlot(motion->plot)) film.plot = *plot;

  // The film is as large as its rules make it; a smaller photo is scaled up to that.
  const auto filmSize = planning::fittedFrameSize(photoSize);
  if (photoSize.width < filmSize.width && photoSize.height < filmSize.height) {
    say("The photo is " + std::to_string(int(photoSize.width)) + " x " +
        std::to_string(int(photoSize.height)) + " pixels; the film is " +
        std::to_string(int(filmSize.width)) + " x " + std::to_string(int(filmSize.height)) +
        ", so the photo is scaled up and looks softer than a larger photo would.");
  }

  auto request = planning::VideoGenerationInfo::make(planning::ProcessOperationType::film({film}),
                                                     photo, faceInfo);
  if (options.count("--cover-title") || options.count("--cover-subtitle") ||
      options.count("--cover-image")) {
    planning::CoverInfo cover{options["--cover-title"], options["--cover-subtitle"],
                              clearPicture()};
    if (options.count("--cover-image")) {
      auto picture = readPicture(options["--cover-image"]);
      if (!picture)
        return failure("the cover image " + options["--cover-image"] +
                       " is no readable JPEG or PNG picture");
      cover.image = *picture;
    }
    request.coverInfo = cover;
  }
  auto started = std::chrono::steady_clock::now();
  auto generation = planning::VideoGenerationModel::make(request);
  ProgressDisplay progress;
  auto subscription = generation->currentProgress.publisher()
                          .receiveOn(dispatch::DispatchQueue::main())
                          .sink([&progress](double value) { progress.show(value); });
  say("Animating " + std::to_string(animated.size()) + " face" + (animated.size() == 1 ? "" : "s") +
      (options.count("--hd") ? " (best quality)" : "") + "...");
  generation->startGeneration(options.count("--hd") > 0);
  const bool endedInTime = dispatch::MainLoop::runUntil(
      [&] { return generation->outcome.get().has_value(); }, dispatch::Seconds(3600));
  // A step the end of the generation cancelled may still be working on its thread: nothing of
  // the generation may run on once the program ends.
  if (!endedInTime) generation->operationQueue().cancelAllOperations();
  if (!planning::runUntilGenerationHasEnded(*generation, dispatch::Seconds(60)))
    say(programName + ": a step of the generation did not stop within a minute");
  auto outcome = generation->outcome.get();
  if (outcome == planning::VideoGenerationModel::Outcome::finished) progress.show(1.0);
  progress.end();
  const std::string logHint = options.count("--keep-log")
                                  ? " (the engine's log is in " + output.string() + ".log)"
                                  : " (--keep-log keeps the engine's log)";
  if (!endedInTime || !outcome) return failure("the generation did not end within an hour");
  if (*outcome == planning::VideoGenerationModel::Outcome::cancelled)
    return failure("the generation was cancelled" + logHint);
  if (*outcome == planning::VideoGenerationModel::Outcome::failed)
    return failure("the generation failed: " +
                   generation->failureDescription().value_or("no reason given") + logHint);

  auto video = generation->fullbodyVideoModel() ? generation->fullbodyVideoModel()
                                                : generation->previewVideoModel();
  if (!video) return failure("the generation wrote no video");
  auto size = video->fullbodySize.value_or(graphics::Size{544, 544});

  // The film steps write QuickTime movies; the result is an MP4 of the same film, made in the
  // generation's own folder (which goes with the generation).
  compositing::RecordsFolder::Scope scope(generation->recordsFolder());
  auto settings = compositing::RecordSettings::fullbodyMP4(size.width, size.height);
  auto exportOperation = std::make_shared<compositing::MergeVideoOperation>(
      settings, std::vector<fs::path>{video->outputURL}, 1.0);
  dispatch::OperationQueue queue("render export");
  queue.addOperation(exportOperation);
  say("Writing the MP4...");
  if (!dispatch::MainLoop::runUntil([&] { return exportOperation->isFinished(); },
                                    dispatch::Seconds(600)))
    exportOperation->cancel();
  dispatch::MainLoop::runUntil([&] { return queue.operationCount() == 0; }, dispatch::Seconds(60));
  auto state = exportOperation->state();
  if (!state.finishedType() || !state.finishedType()->isSuccess())
    return failure("the film could not be written as MP4" + logHint);
  // Beside the output and renamed over it once whole: a full disk or a kill on the way keeps the
  // film that was there.
  if (auto error = base::copyFileAtomically(settings.makeOutputURL(), output))
    return failure("cannot write " + output.string() + ": " + *error);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::fprintf(stderr, "Wrote %s (%d x %d) in %.1f s\n", output.c_str(), int(size.width),
               int(size.height), seconds);
  return 0;
}

int main(int argc, char** argv) {
  base::limitAllocatorArenas();
  // Faces are animated a few at a time, but a large photo and film still take gigabytes; when
  // they are not there the person is told so, not shown an abort.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    return failure("the memory ran out; close other programs or animate fewer faces (--faces N)");
  }
}
