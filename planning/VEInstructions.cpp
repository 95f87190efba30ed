/*
 * Turns planned instructions into the operations that carry them out, in running order, together
 * with an action naming the finished file and often its frame size. Settings are worked out first
 * and every input path is derived from settings or stored URLs, so building a chain touches no
 * files; work starts when the operations run. Merge and compound share one path: settings, a first
 * step, then an optional cover step splitting the progress range with it. Where a step would read
 * the file it writes, a rename goes ahead of it. Apart from the fortune wheel, order is carried by
 * list position alone, so callers must keep it.
 */
#include "planning/VEInstructions.h"

#include <algorithm>
#include <cmath>

#include "compositing/MergeVideoOperation.h"
#include "compositing/WheelOperations.h"
#include "planning/PostProcessingOperation.h"

namespace planning {
namespace {

// Rounds a side to the nearest even number, never below 2: 683 gives 341.5, rounded to 342, so
// 684; 0.4 gives 0 and is raised to 2. NaN and infinity also become 2, which catches sizes
// computed from an empty photo.
double evenSide(double value) {
  if (!std::isfinite(value)) return 2;
  return std::max(2.0, 2.0 * std::round(value / 2.0));
}

// A null operation is passed over, so makers' results can be given here unchecked.
void setRange(const std::shared_ptr<foundation::ProgressOperation>& op, ProgressRange range) {
  if (op) op->setProgressRange(range);
}

// The file a step should read: `input` itself, or its moved-aside copy when the step writes the
// same file (the move is then added to `operations`).
std::filesystem::path readableInput(
    const std::filesystem::path& input, const compositing::RecordSettings& output,
    std::vector<std::shared_ptr<foundation::ProgressOperation>>& operations) {
  // Paths are compared as spelled, without looking at the disk. The returned aside path names a
  // file that exists only once the queued move has run, so callers must append the reading step
  // after this call.
  if (input != output.makeOutputURL()) return input;
  operations.push_back(std::make_shared<MoveAsideOperation>(input));
  return MoveAsideOperation::asideURL(input);
}

// The settings of a merge or compound, writing into `folder` when one is given.
compositing::RecordSettings writingInto(compositing::RecordSettings settings,
                                        const std::shared_ptr<compositing::RecordsFolder>& folder) {
  if (folder) settings.recordsFolder = folder;
  return settings;
}

// The first operation of a merge or compound, then the cover step over its file when the request
// has a cover. `settings` are those the first writes with; the action names `published`, the
// file the step's place in the chain leaves.
OperationWithAction withCover(std::shared_ptr<foundation::ProgressOperation> first,
                              const compositing::RecordSettings& settings,
                              const std::optional<CoverInfo>& cover, ProgressRange range,
                              const SharingAnalytics& analytics, double rate,
                              const std::filesystem::path& published) {
  OperationWithAction result;
  // The range has to be set before the next line, which moves `first` away and leaves it null.
  setRange(first, firstRange(range));
  result.operations.push_back(std::move(first));
  if (cover) {
    // The cover step keeps the first step's frame size and folder, so both files lie side by side.
    // If the two settings also yield the same file name, the first result is moved aside before
    // the cover is drawn over it.
    auto coverSettings =
        compositing::RecordSettings::fullbody(settings.frameSize.width, settings.frameSize.height);
    coverSettings.recordsFolder = settings.recordsFolder;
    auto input = readableInput(settings.makeOutputURL(), coverSettings, result.operations);
    CoverOverlayRequest request{*cover, input, coverSettings, analytics, rate};
    auto coverStep = compositingSteps()->coverOverlay(request);
    setRange(coverStep, coverRange(range));
    result.operations.push_back(std::move(coverStep));
  }
  // `published` can differ from the path in `settings`: when a folder was given, the steps write
  // there while the action still names the usual place.
  result.action = OperationWithAction::Action::completedFullVideo(published, settings.frameSize);
  return result;
}

}  // namespace

graphics::Size magazineCoverSize() {
  return {724, 1024};
}

graphics::Size evenFrameSize(graphics::Size size) {
  return {evenSide(size.width), evenSide(size.height)};
}

// Scales the photo so that its longer side becomes 1024, enlarging small ones too. For 3000 x
// 2000, f is min(0.512, 0.3413), giving 1024 x 682.67 and, made even, 1024 x 682. A 0 x 0 photo
// gives infinity times zero, NaN, and ends as 2 x 2.
graphics::Size fittedFrameSize(graphics::Size photoSize) {
  double f = std::min(1024.0 / photoSize.height, 1024.0 / photoSize.width);
  return evenFrameSize({photoSize.width * f, photoSize.height * f});
}

compositing::RecordSettings fittedFullbodySettings(graphics::Size photoSize) {
  auto size = fittedFrameSize(photoSize);
  return compositing::RecordSettings::fullbody(1024, 1024).withFrameSize(size.width, size.height);
}

// The first step takes 99% of the range: 0.5 to 1 becomes 0.5 to 0.995. The cover then starts at
// 0.9955, so the two never overlap and progress doesn't run backwards.
ProgressRange firstRange(ProgressRange range) {
  double d = range.upper - range.lower;
  return {range.lower, range.lower + 0.99 * d};
}

ProgressRange coverRange(ProgressRange range) {
  double d = range.upper - range.lower;
  // The min keeps the lower bound from passing the upper one through rounding when the range is
  // very narrow.
  return {std::min(range.lower + 0.991 * d, range.upper), range.upper};
}

// ---- VEICreate

OperationWithAction VEICreate::operation() const {
  OperationWithAction result;
  // With no operation made, the result is empty and carries no action.
  if (!generateOperation.operation) return result;
  // The quality choice is passed on here, before the operation is handed out to run. The operation
  // is the stored one, so repeated calls return the same object rather than a new one.
  if (generateOperation.quality) generateOperation.quality->setHdQualitySelected(hdQualitySelected);
  generateOperation.operation->setProgressRange(progressRange);
  result.operations.push_back(generateOperation.operation);
  if (enableCroppedVideo && generateOperation.quality)
    result.action =
        OperationWithAction::Action::completedCroppedVideo(generateOperation.quality->outputURL());
  return result;
}

compositing::RecordSettings VEICreate::outputSettings() const {
  if (generateOperation.output) return generateOperation.output->outputSettings();
  // Without an output description, the settings of face video 0 stand in.
  return compositing::RecordSettings::gif(0);
}

std::vector<std::filesystem::path> VEICreate::writtenFiles() const {
  std::vector<std::filesystem::path> files;
  if (generateOperation.quality) files.push_back(generateOperation.quality->outputURL());
  for (const auto& file : generateOperation.otherFiles) files.push_back(file);
  return files;
}

// ---- VEIPostprocess

OperationWithAction VEIPostprocess::operation() const {
  // Unlike VEICreate, this makes a new operation on each call, and relies on the maker returning a
  // non-null one.
  GenerateOperation made = makePostProcessingOperation(info);
  if (made.quality) made.quality->setHdQualitySelected(hdQualitySelected);
  made.operation->setProgressRange(progressRange);
  OperationWithAction result;
  result.operations.push_back(made.operation);
  result.action = OperationWithAction::Action::completedCroppedVideo(info.outputURL);
  return result;
}

// ---- merge and compound

OperationWithAction VEIMergeCroppedVideoToFullimage::operation() const {
  return chain(nullptr);
}

std::optional<OperationWithAction> VEIMergeCroppedVideoToFullimage::operationWritingInto(
    std::shared_ptr<compositing::RecordsFolder> folder) const {
  // No folder means no redirected chain; nullopt tells the caller so, and operation() remains the
  // way to write to the usual place.
  if (!folder) return std::nullopt;
  return chain(folder);
}

OperationWithAction VEIMergeCroppedVideoToFullimage::chain(
    const std::shared_ptr<compositing::RecordsFolder>& folder) const {
  auto settings = writingInto(outputSettings(), folder);
  auto first = compositingSteps()->fullImageStatic(
      {fullImage, cropInfo, inputURL, settings, sharingAnalytics, progressRate, headMaskURL});
  // outputSettings() is asked again because `settings` may already point into the given folder,
  // while the action needs the path without it.
  return withCover(std::move(first), settings, coverInfo, progressRange, sharingAnalytics,
                   progressRate, outputSettings().makeOutputURL());
}

std::vector<std::filesystem::path> VEIMergeCroppedVideoToFullimage::readFiles() const {
  // The head mask is optional; an empty path means there is none to wait for or read.
  if (headMaskURL.empty()) return {inputURL};
  return {inputURL, headMaskURL};
}

std::vector<std::filesystem::path> VEICompound::readFiles() const {
  std::vector<std::filesystem::path> files;
  for (const auto& face : indexedCropInfo) {
    // Both names derive from the face's index, as they do in chain(). The two places must stay in
    // step, or the files declared as read would differ from those the compound opens.
    files.push_back(compositing::RecordSettings::gif(face.index).makeOutputURL());
    files.push_back(compositing::RecordSettings::alpha(face.index).makeOutputURL());
  }
  return files;
}

OperationWithAction VEICompound::operation() const {
  return chain(nullptr);
}

std::optional<OperationWithAction> VEICompound::operationWritingInto(
    std::shared_ptr<compositing::RecordsFolder> folder) const {
  if (!folder) return std::nullopt;
  return chain(folder);
}

OperationWithAction VEICompound::chain(
    const std::shared_ptr<compositing::RecordsFolder>& folder) const {
  auto settings = writingInto(outputSettings(), folder);
  std::vector<FaceVideoInfo> faces;
  for (const auto& face : indexedCropInfo) {
    faces.push_back({compositing::RecordSettings::gif(face.index).makeOutputURL(),
                     compositing::RecordSettings::alpha(face.index).makeOutputURL(),
                     face.cropInfo});
  }
  // `faces` is empty after this move; the request owns the list, in the order of indexedCropInfo.
  CompoundRequest request{std::move(faces), settings, fullImage, sharingAnalytics, progressRate};
  auto first = compositingSteps()->compound(request);
  return withCover(std::move(first), settings, coverInfo, progressRange, sharingAnalytics,
                   progressRate, outputSettings().makeOutputURL());
}

// ---- effect and magazine

std::vector<compositing::VEEffectEpisode> effectEpisodes(const VEPlot& plot) {
  std::vector<compositing::VEEffectEpisode> episodes;
  for (const auto& section : plot.sections) {
    compositing::VEEffectEpisode episode;
    episode.startFrame = section.startFrame;
    episode.endFrame = section.endFrame;
    episode.isFaceZoom = section.effect.isFaceZoom();
    // Scale and face id are read only for a face zoom; other sections keep the episode's default
    // values. Sections map one to one onto episodes, in plot order.
    if (episode.isFaceZoom) {
      episode.scale = section.effect.faceScaleEffect().scale;
      episode.faceId = section.effect.faceScaleEffect().faceId;
    }
    episodes.push_back(episode);
  }
  return episodes;
}

// Only builds a name: "film.mp4" becomes "film_input.mp4" in the same folder, which keeps the
// later rename within one directory.
std::filesystem::path MoveAsideOperation::asideURL(const std::filesystem::path& file) {
  auto aside = file;
  aside.replace_filename(file.stem().string() + "_input" + file.extension().string());
  return aside;
}

void MoveAsideOperation::main() {
  std::error_code ec;
  // The error_code form reports failure without throwing, so a missing file ends the operation as
  // a failure instead of escaping main(). An aside file left from an earlier run is replaced.
  std::filesystem::rename(file, asideURL(file), ec);
  if (ec) {
    finish(FinishedType::failure(
        foundation::Error("Cannot move " + file.filename().string() + " aside: " + ec.message())));
    return;
  }
  finish(FinishedType::success());
}

OperationWithAction VEIEffect::operation() const {
  OperationWithAction result;
  auto input = readableInput(inputUrl, effectInfo.settings, result.operations);
  auto op = compositingSteps()->effect(
      {isHDQuality, effectInfo, input, effectInfo.settings, sharingAnalytics, progressRate});
  setRange(op, progressRange);
  result.operations.push_back(std::move(op));
  // The size reported comes from the plot's output frame, not from the settings that name the
  // file.
  result.action = OperationWithAction::Action::effect(effectInfo.settings.makeOutputURL(),
                                                      effectInfo.outputFrameBasedOnPlot.size);
  return result;
}

compositing::RecordSettings VEIMagazineEffect::outputSettings() const {
  auto size = magazineCoverSize();
  return compositing::RecordSettings::fullbody(size.width, size.height);
}

OperationWithAction VEIMagazineEffect::operation() const {
  auto settings = outputSettings();
  OperationWithAction result;
  auto input = readableInput(inputUrl, settings, result.operations);
  auto op = compositingSteps()->magazineOverlay(
      {topCoverImage, resizer, input, settings, sharingAnalytics, progressRate});
  setRange(op, progressRange);
  result.operations.push_back(std::move(op));
  result.action = OperationWithAction::Action::effect(settings.makeOutputURL(), settings.frameSize);
  return result;
}

// ---- fortune wheel

compositing::RecordSettings VEICreateFortune::outputSettings() const {
  return compositing::RecordSettings::merged(resizer.toSize.width, resizer.toSize.height);
}

std::vector<std::filesystem::path> VEICreateFortune::writtenFiles() const {
  auto size = magazineCoverSize();
  // The wheel video is an intermediate, but it lands on disk as well, so it is listed beside the
  // merged film.
  return {compositing::RecordSettings::wheelOfFortune(size.width, size.height).makeOutputURL(),
          outputSettings().makeOutputURL()};
}

OperationWithAction VEICreateFortune::operation() const {
  auto size = magazineCoverSize();
  auto wheelSettings = compositing::RecordSettings::wheelOfFortune(size.width, size.height);
  auto images = std::make_shared<compositing::MergeAndResizeImageOperation>(
      userImage, resizer, this->images, progressRate);
  images->setProgressRange({0, 1});
  auto wheel =
      std::make_shared<compositing::CreateWheelVideoOperation>(wheelSettings, progressRate);
  // The wheel is constructed without any pictures; this dependency is its only link to the images
  // step and also holds it back until they are ready.
  wheel->addDependency(images);
  wheel->setProgressRange(progressRange);
  auto merged = std::make_shared<compositing::MergeVideoOperation>(
      outputSettings(), std::vector<std::filesystem::path>{wheelSettings.makeOutputURL(), inputUrl},
      progressRate);
  // The merge opens the wheel's file by path, so it must not start before the wheel has finished
  // writing it.
  merged->addDependency(wheel);
  merged->setProgressRange({0, 1});
  OperationWithAction result;
  result.operations = {images, wheel, merged};
  result.action = OperationWithAction::Action::effect(outputSettings().makeOutputURL(),
                                                      wheelSettings.frameSize);
  return result;
}

}  // namespace planning
