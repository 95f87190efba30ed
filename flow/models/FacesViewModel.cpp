/*
 * Turns chosen faces or a hand-framed square into a film's processing record and decides which
 * step the screen opens next. Face taps update the chosen indexes and the main button.
 * faceCropDidFinish starts the main path: it may run a face check, then buildRecord stores
 * processingModel and confirm publishes a segue to the quality sheet or to processing. A choice on
 * the sheet is written into the stored record before processing opens. inFlight_ and
 * isCheckingFace hold off a second confirmation; flowDidReturn clears the first, the check's
 * answer the second.
 */
#include "flow/models/FacesViewModel.h"

#include <algorithm>
#include <cstdio>

#include "face/ModelWrapper.h"
#include "flow/models/ProcessingRecord.h"
#include "foundation/DeviceModel.h"
#include "foundation/Print.h"
#include "intake/models/ImagePickerConfiguration.h"
#include "planning/StickerOperations.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "services/PhotoFilm.h"
#include "shell/models/ViAnalytics.h"

namespace flow {

// Leaves makeProcessingViewModel empty: the caller has to supply it, or openProcessing just prints
// a message.
FacesViewModel::Environment FacesViewModel::Environment::app() {
  Environment env;
  env.localize = intake::pickerLocalized;
  env.picFlag = intake::pickerIcon("picFlag");
  env.isHighPerformanceDevice = [] { return foundation::isHighPerformanceDevice(); };
  env.isNewUserFirstVideo = [](const planning::SelectQualityAction& action) {
    return action.isNewUserFirstVideo();
  };
  env.qualityEnvironment = SelectQualityViewModel::Environment::app();
  env.currentFPS = [] { return foundation::generationFPS(foundation::currentDeviceModel()); };
  env.logGenerateButtonClicked = [](const planning::SharingAnalytics& analytics) {
    shell::AnalyticProperties properties;
    for (const auto& [key, value] : analytics) properties.emplace(key, value);
    shell::ViAnalytics::log(shell::AmplitudeEvent::generate_gif_button_clicked, properties);
  };
  env.defaults = &defaults::UserDefaults::standard();
  env.checkFace = [](const graphics::Image& photo, const foundation::CropInfo& crop,
                     const face::StickerModelInfo& motion, std::function<void(bool)> answer) {
    // The source models take a tenth of a second or so: off the main queue.
    dispatch::DispatchQueue::global(dispatch::QualityOfService::userInitiated)
        .async([photo, crop, motion, answer] {
          auto faces =
              planning::animatableFaces(photo, motion, {crop}, 1, face::ModelWrapper::shared());
          // One crop goes in, so exactly one animated face must come back for the square to pass.
          bool found = faces.animated.size() == 1;
          // Back to the main queue, because the answer changes the model's published state.
          dispatch::DispatchQueue::main().async([answer, found] { answer(found); });
        });
  };
  return env;
}

// Custom is decided first, since its numberOfFace is just the default. A number of 1 reads as
// single and 2 as a duet; 3 or more, like multiple, takes the general texts.
std::pair<std::string, std::string> FacesViewModel::titleKeys(const FaceMode& mode) {
  if (mode.kind == FaceMode::Kind::custom) return {"facesViewCropTitle", "facesViewCropSubtitle"};
  const auto& number = mode.numberOfFace;
  using K = FaceMode::NumberOfFace::Kind;
  if (number.kind == K::single || (number.kind == K::number && number.n == 1))
    return {"facesViewSingleTitle", "facesViewSingleSubtitle"};
  if (number.kind == K::number && number.n == 2)
    return {"facesViewDuetTitle", "facesViewDuetSubtitle"};
  return {"facesViewTitle", "facesViewSubtitle"};
}

FacesViewModel::FacesViewModel(planning::SharingAnalytics analytics,
                               content::ParsedStickerModel sticker, FaceMode faceMode,
                               graphics::Image image, std::string identifier,
                               Environment environment)
    : sharingAnalytics(std::move(analytics)),
      mode(std::move(faceMode)),
      originalImage(std::move(image)),
      stickerModel(std::move(sticker)),
      localIdentifier(std::move(identifier)),
      env_(std::move(environment)) {
  // Reads the member, because the faceMode parameter has been moved from by now.
  const auto [title, subtitle] = titleKeys(mode);
  titleText = std::optional<std::string>(env_.localize(title));
  subtitleText = std::optional<std::string>(env_.localize(subtitle));
  // A custom square can be confirmed at once; in selection mode the button stays disabled until
  // didTapFace has enough faces.
  mainButtonInfo = ButtonInfo{env_.picFlag, env_.localize("facesViewAnimateButtonTitle"),
                              mode.kind == FaceMode::Kind::custom};
}

FacesViewModel::~FacesViewModel() {
  std::puts("deinit FacesViewModel");
}

void FacesViewModel::tapMainButton() {
  doneCropping = true;
}

void FacesViewModel::didTapFace(intake::FacesView*, int index) {
  if (mode.kind == FaceMode::Kind::custom) return;
  auto& chosen = selectedIndexes_;
  const bool present = std::find(chosen.begin(), chosen.end(), index) != chosen.end();
  bool enabled = false;
  using K = FaceMode::NumberOfFace::Kind;
  switch (mode.numberOfFace.kind) {
    case K::multiple:
      if (present)
        chosen.erase(std::remove(chosen.begin(), chosen.end(), index), chosen.end());
      else
        chosen.push_back(index);
      enabled = !chosen.empty();
      break;
    // Tapping the chosen face again keeps it chosen; here a tap replaces and does not toggle.
    case K::single:
      chosen = {index};
      enabled = true;
      break;
    // With n = 2 and faces 0 and 3 chosen, a tap on 5 is ignored, while a tap on 0 leaves just 3
    // and disables the button until a second face is chosen.
    case K::number:
      if (present)
        chosen.erase(std::find(chosen.begin(), chosen.end(), index));
      else if (static_cast<int>(chosen.size()) < mode.numberOfFace.n)
        chosen.push_back(index);
      enabled = static_cast<int>(chosen.size()) == mode.numberOfFace.n;
      break;
  }
  // A copy is edited and assigned back whole, which keeps the image and text and publishes the
  // change.
  auto info = mainButtonInfo.get();
  info.isEnabled = enabled;
  mainButtonInfo = info;
}

planning::ProcessingTimeCalculation FacesViewModel::timeCalculation() const {
  return filmTimeCalculation(stickerModel, env_.currentFPS ? env_.currentFPS() : 0);
}

void FacesViewModel::faceCropDidFinish(intake::FaceCropViewController*,
                                       const intake::FaceCropResult& result) {
  if (inFlight_ || isCheckingFace.get()) return;  // one confirmation at a time
  if (stickerModel.films.empty()) {
    std::puts("FacesViewModel: the item has no film to make");
    return;
  }
  const auto& performers = stickerModel.films.front().stickerModelInfo.performers;
  // Faces picked from detection go straight to the record, as does a square when there is no check
  // to run or no performer to check it against.
  if (result.kind != intake::FaceCropResult::Kind::custom || !env_.checkFace || performers.empty())
    return buildRecord(result);
  // Any square can be framed by hand: one without a face would fail only at the end of the
  // generation, with the song and the photo lost. Checked here, it is the user's to move.
  isCheckingFace = true;
  // The answer may come after the model has gone and is then dropped. The model must be owned by a
  // shared_ptr: otherwise this pointer is empty and isCheckingFace would stay true.
  std::weak_ptr<FacesViewModel> weak = weak_from_this();
  env_.checkFace(originalImage, result.crop, performers.front(), [weak, result](bool found) {
    auto self = weak.lock();
    if (!self) return;
    // Cleared for either answer, so after a miss the user can move the square and confirm again.
    self->isCheckingFace = false;
    if (found) return self->buildRecord(result);
    std::puts("FacesViewModel: no face in the framed square");
    self->noFaceMessage = std::optional(self->env_.localize("facesViewNoFaceInSquare"));
  });
}

void FacesViewModel::buildRecord(const intake::FaceCropResult& result) {
  // Starts as the custom case: one face with index 0 and the framed crop. For detected faces it is
  // replaced below; selected indexes 2 and 0 make 2 the leading index and give a face_count of 2.
  content::ImageCropInfo faces{{}, localIdentifier, 0, {0}, {result.crop}};
  if (result.kind == intake::FaceCropResult::Kind::faces) {
    if (result.selectedIndexes.empty()) return;
    faces = {{},
             localIdentifier,
             result.selectedIndexes.front(),
             result.selectedIndexes,
             result.cropInfos};
  }
  // Works on a copy, so a request that fails leaves sharingAnalytics as it was.
  auto analytics = sharingAnalytics;
  analytics["face_count"] = static_cast<int>(faces.arrayOfShouldUsedIndexes.size());
  auto request = services::photoFilmRequest(originalImage, stickerModel, faces, analytics);
  if (!request) {
    foundation::printLine("FacesViewModel: no film to make: " + request.error());
    return;
  }
  sharingAnalytics = std::move(analytics);
  processingModel = filmProcessingInfo(
      std::move(request).value(), stickerModel, env_.currentFPS ? env_.currentFPS() : 0,
      env_.defaults ? *env_.defaults : defaults::UserDefaults::standard());
  if (env_.logGenerateButtonClicked) env_.logGenerateButtonClicked(sharingAnalytics);
  confirm();
}

void FacesViewModel::confirm() {
  if (!processingModel) return;
  const auto& action = *processingModel->qualityAction;
  // Set before the branch, so it covers the quality sheet as well as processing.
  inFlight_ = true;
  // The sheet appears only if no video has been processed, this is not a new user's first video
  // and the machine is not a fast one.
  if (action.processedVideoCount >= 1 || env_.isNewUserFirstVideo(action) ||
      env_.isHighPerformanceDevice()) {
    openProcessing();
    return;
  }
  auto sheet = std::make_shared<SelectQualityViewModel>(
      timeCalculation(),
      static_cast<int>(
          processingModel->videoGenerationInfo.facesInfo.arrayOfShouldUsedIndexes.size()),
      env_.qualityEnvironment);
  segueType = std::optional(SegueType{SegueType::Kind::selectQuality, sheet, nullptr});
}

// The quality goes into the analytics and the record before the dismissal starts, because
// openProcessing hands that record on as soon as the sheet has gone. Without a dismiss function
// processing opens at once.
void FacesViewModel::selectQualityDidChoose(
    bool hd, const std::function<void(std::function<void()>)>& dismiss) {
  sharingAnalytics["video_quality"] = std::string(hd ? "hd_quality" : "sd_quality");
  if (processingModel) {
    processingModel->qualityAction->selectedQuality =
        hd ? planning::SelectQualityAction::VideoQuality::hd
           : planning::SelectQualityAction::VideoQuality::sd;
  }
  // Held weakly, so a pending dismissal does not keep the model alive.
  std::weak_ptr<FacesViewModel> weak = weak_from_this();
  auto afterDismissal = [weak] {
    auto self = weak.lock();
    if (self) self->openProcessing();
  };
  if (dismiss)
    dismiss(afterDismissal);
  else
    afterDismissal();
}

// Capturing the sheet by reference holds because the other overload calls this function before it
// returns; the completion, which may run later, does not use the sheet.
void FacesViewModel::selectQualityDidChoose(QualitySheet& sheet, bool isHighQuality) {
  selectQualityDidChoose(isHighQuality, [&sheet](std::function<void()> done) {
    sheet.dismissAnimated(std::move(done));
  });
}

void FacesViewModel::openProcessing() {
  if (!processingModel) return;
  if (!env_.makeProcessingViewModel) {
    std::puts("FacesViewModel: no processing step to open");
    return;
  }
  // Takes the place of the sheet's segue if there was one; kind tells which of the two pointers to
  // read.
  segueType = std::optional(SegueType{SegueType::Kind::processing, nullptr,
                                      env_.makeProcessingViewModel(*processingModel)});
}

}  // namespace flow
