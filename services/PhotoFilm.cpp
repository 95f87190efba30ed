#include "services/PhotoFilm.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <vector>

#include "compositing/MergeVideoOperation.h"
#include "content/DataOperations.h"
#include "face/FaceChecks.h"
#include "face/MessagePackValues.h"
#include "face/ModelWrapper.h"
#include "face/PhotoFaces.h"
#include "foundation/CropInfo.h"
#include "planning/GenerationEnd.h"
#include "planning/Planner.h"
#include "planning/StickerOperations.h"
#include "planning/VEInstructions.h"
#include "planning/VideoGenerationModel.h"
#include "platform/base/AtomicFile.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/graphics/ImageContext.h"
#include "services/Services.h"

namespace fs = std::filesystem;

namespace services {

namespace {

std::vector<std::uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A 1 x 1 transparent picture: a label without a cover picture.
graphics::Image clearPicture() {
  return graphics::ImageContext::make({1, 1}, 1, false)->makeImage();
}

std::string place(const foundation::CropInfo& crop, graphics::Size photo) {
  auto frame = crop.frame;
  char text[96];
  std::snprintf(text, sizeof text, "at %d, %d, %d x %d pixels", int(frame.origin.x * photo.width),
                int(frame.origin.y * photo.height), int(frame.size.width * photo.width),
                int(frame.size.height * photo.height));
  return text;
}

PhotoFilmError failure(std::string message, bool isInEngineLog = false) {
  return {std::move(message), isInEngineLog};
}

}  // namespace

base::Result<face::StickerModelInfo, std::string> readMotionFile(const fs::path& path,
                                                                 bool isEncrypted) {
  auto bytes = readBytes(path);
  if (isEncrypted && !bytes.empty()) {
    auto plain = content::decryptAssetData(bytes);
    if (!plain.ok()) return plain.error().description();
    bytes = plain.value();
  }
  if (bytes.empty()) return "cannot read " + path.string();
  const auto& reader = face::installedPlotReader();
  if (path.extension() == ".json") {
    auto decoded = face::decodeStickerModelInfoJson(bytes, reader);
    if (!decoded) return decoded.error().message;
    return decoded.value();
  }
  auto unpacked = face::unpackMotionDocument(bytes);
  if (!unpacked) return unpacked.error().message;
  const msgpack::object& document = unpacked.value().get();
  // The performer's reader leaves out a plot it cannot read; the JSON reader refuses it. A film
  // without the effects it asks for is not the item: refuse it here as well.
  if (const msgpack::object* plot = face::lookupMessagePackKey(document, "plot")) {
    if (auto read = reader.readMessagePack(*plot); !read)
      return "the effect plot cannot be read: " + read.error().message;
  }
  auto decoded = face::StickerModelInfo::decodeMessagePack(document, reader);
  if (!decoded) return decoded.error().message;
  return decoded.value();
}

base::Result<planning::VideoGenerationInfo, std::string> photoFilmRequest(
    const graphics::Image& photo, const content::ParsedStickerModel& item,
    const content::ImageCropInfo& faces, planning::SharingAnalytics analytics) {
  const auto& crops = faces.arrayOfCropInfo;
  const auto& chosen = faces.arrayOfShouldUsedIndexes;
  for (int index : chosen) {
    if (index < 0 || index >= static_cast<int>(crops.size()))
      return "face " + std::to_string(index) + " is not among the " + std::to_string(crops.size()) +
             " faces of the photo";
  }
  if (chosen.empty()) return std::string("no face of the photo is chosen");
  auto performer = [&](int index) { return planning::FaceInfoUnit{crops[index], index}; };
  std::vector<planning::Film> films;
  for (const auto& unit : item.films) {
    std::optional<planning::VEPlot> plot;
    if (const auto* carried = planning::carriedPlot(unit.plot)) plot = *carried;
    const auto& performers = unit.stickerModelInfo.performers;
    if (unit.stickerModelInfo.kind == face::StickerPerformanceType::Kind::duet) {
      if (chosen.size() < 2 || performers.size() < 2) continue;
      planning::Scene first{photo, {performer(chosen[0])}, unit.soundUrl, performers[0]};
      planning::Scene second{photo, {performer(chosen[1])}, unit.soundUrl, performers[1]};
      films.push_back({{first, second}, plot, unit.magazineCoverImage});
    } else {
      if (performers.empty()) continue;
      planning::Scene scene{photo, {}, unit.soundUrl, performers.front()};
      for (int index : chosen) scene.faces.push_back(performer(index));
      films.push_back({{scene}, plot, unit.magazineCoverImage});
    }
  }
  if (films.empty())
    return std::string(chosen.size() < 2 ? "the item has no film for one face"
                                         : "the item has no film to make");
  return planning::VideoGenerationInfo{
      planning::ProcessOperationType::film(std::move(films), item.otherFilmsCovers),
      0,
      photo,
      std::nullopt,
      faces,
      false,
      std::move(analytics)};
}

base::Result<PhotoFilm, PhotoFilmError> makePhotoFilm(Services& root, const PhotoFilmOrder& order,
                                                      const PhotoFilmEvents& events) {
  auto say = [&](const std::string& line) {
    if (events.say) events.say(line);
  };
  auto motionRead = std::async(std::launch::async, [&order] {
    return readMotionFile(order.motion, order.isMotionEncrypted);
  });
  // The animation models load while the photo is searched for faces; both share the one
  // landmark predictor, loaded by whichever asks first.
  auto models = std::async(std::launch::async, [&root] { root.modelWrapper(); });
  // The photo is read and decoded while the face finder loads.
  auto decoded = std::async(std::launch::async, [&order] {
    return face::decodePhoto(face::readPhotoFile(order.photo), order.photo.string());
  });
  say("Loading the face finder...");
  const auto& detector = root.faceDetector();
  say("Looking for faces in " + order.photo.string() + "...");
  auto found = [&]() -> face::PhotoFacesResult {
    auto photo = decoded.get();
    if (!photo) return photo.error();
    return face::photoFaceCrops(photo.value(), detector, order.photo.string());
  }();
  const auto read = motionRead.get();
  if (!read) return failure("cannot read the motion: " + read.error());
  if (!found) return failure(found.error().message);
  const auto& motion = read.value();
  const auto& photo = found.value().photo;
  const auto& crops = found.value().crops;
  const graphics::Size photoSize = photo.size();

  say("Loading the animation models...");
  // The photo is drawn as the film's plan draws it while the faces are checked.
  auto drawing =
      std::async(std::launch::async, [&photo] { return planning::photoAsPlanned(photo); });
  models.wait();
  auto checkedFaces =
      planning::animatableFaces(photo, motion, crops, order.wantedFaces, root.modelWrapper());
  const auto& animated = checkedFaces.animated;
  const std::size_t checked = animated.size() + checkedFaces.leftOut.size();
  for (std::size_t i : checkedFaces.leftOut)
    say("Face " + std::to_string(i + 1) + " " + place(crops[i], photoSize) +
        " gives no key points to animate: it is left out.");
  if (animated.empty())
    return failure(checked == 1 ? "the face of the photo gives no key points to animate"
                                : "none of the " + std::to_string(checked) +
                                      " faces of the photo gives key points to animate");

  // The tool's item: one solo of the motion, its sound and the effect plot it carries.
  content::ParsedStickerModel item;
  content::ParsedStickerCreationUnit unit{face::StickerPerformanceType::single(motion),
                                          std::nullopt, motion.plot, std::nullopt};
  if (order.sound) unit.soundUrl = fs::absolute(*order.sound);
  item.films.push_back(std::move(unit));
  content::ImageCropInfo faceInfo;
  faceInfo.arrayOfCropInfo = crops;
  for (std::size_t i : animated) faceInfo.arrayOfShouldUsedIndexes.push_back(static_cast<int>(i));

  // The film is as large as its rules make it; a smaller photo is scaled up to that.
  const auto filmSize = planning::fittedFrameSize(photoSize);
  if (photoSize.width < filmSize.width && photoSize.height < filmSize.height) {
    say("The photo is " + std::to_string(int(photoSize.width)) + " x " +
        std::to_string(int(photoSize.height)) + " pixels; the film is " +
        std::to_string(int(filmSize.width)) + " x " + std::to_string(int(filmSize.height)) +
        ", so the photo is scaled up and looks softer than a larger photo would.");
  }

  auto made = photoFilmRequest(photo, item, faceInfo);
  if (!made) return failure(made.error());
  auto request = made.value();
  if (order.coverTitle || order.coverSubtitle || order.coverImage) {
    planning::CoverInfo cover{order.coverTitle.value_or(""), order.coverSubtitle.value_or(""),
                              clearPicture()};
    if (order.coverImage) {
      auto bytes = readBytes(*order.coverImage);
      auto picture = graphics::Image::fromData(bytes);
      if (!picture)
        return failure("the cover image " + order.coverImage->string() +
                       " is no readable JPEG or PNG picture");
      cover.image = *picture;
    }
    request.coverInfo = cover;
  }
  say("Animating " + std::to_string(animated.size()) + " face" + (animated.size() == 1 ? "" : "s") +
      (order.hd ? " (best quality)" : "") + "...");
  auto started = std::chrono::steady_clock::now();
  auto generation = [&] {
    planning::PhotoDrawnAhead drawn(photo, drawing.get());
    return root.generation().start(request, order.hd);
  }();
  auto subscription = generation->currentProgress.publisher()
                          .receiveOn(dispatch::DispatchQueue::main())
                          .sink([&events](double value) {
                            if (events.progress) events.progress(value);
                          });
  const bool endedInTime = dispatch::MainLoop::runUntil(
      [&] { return generation->outcome.get().has_value(); }, dispatch::Seconds(3600));
  // A step the end of the generation cancelled may still be working on its thread: nothing of
  // the generation may run on once the film is made.
  if (!endedInTime) generation->operationQueue().cancelAllOperations();
  if (!planning::runUntilGenerationHasEnded(*generation, dispatch::Seconds(60)) && events.warn)
    events.warn("a step of the generation did not stop within a minute");
  auto outcome = generation->outcome.get();
  if (outcome == planning::VideoGenerationModel::Outcome::finished && events.progress)
    events.progress(1.0);
  if (!endedInTime || !outcome) return failure("the generation did not end within an hour");
  if (*outcome == planning::VideoGenerationModel::Outcome::cancelled)
    return failure("the generation was cancelled", true);
  if (*outcome == planning::VideoGenerationModel::Outcome::failed)
    return failure(
        "the generation failed: " + generation->failureDescription().value_or("no reason given"),
        true);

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
    return failure("the film could not be written as MP4", true);
  // The memory the film took goes back to the system while the copy waits for the disk (nothing
  // else is under way to wait for the allocator then).
  planning::VideoGenerationModel::returnFilmMemory();
  // Beside the output and renamed over it once whole: a full disk or a kill on the way keeps the
  // film that was there.
  if (auto error = base::copyFileAtomically(settings.makeOutputURL(), order.output))
    return failure("cannot write " + order.output.string() + ": " + *error);
  return PhotoFilm{
      size, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()};
}

}  // namespace services
