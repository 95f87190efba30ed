#include "flow/models/ProcessingViewModel.h"

#include <algorithm>

#include "foundation/Print.h"
#include "planning/StickerOperations.h"
#include "services/EngineServices.h"
#include "sharing/models/ShareViewModel.h"

namespace flow {

namespace {

using Quality = planning::SelectQualityAction::VideoQuality;
using Outcome = planning::VideoGenerationModel::Outcome;

}  // namespace

ProcessingViewModel::SegueAlert ProcessingViewModel::segueAlert(SegueType type) {
  switch (type) {
    case SegueType::close:
      return {Alert{"processingAlertCloseTitle",
                    {"processingAlertCloseStopButtonTitle", AlertAction::Style::destructive},
                    {"processingAlertCloseContinueButtonTitle", AlertAction::Style::defaultStyle}},
              Segue::ProcessingScreen::close};
    case SegueType::closeWithoutAlert:
      return {shell::WithoutAlert{}, Segue::ProcessingScreen::close};
    case SegueType::successGeneratedFullVideo:
      break;
  }
  return {shell::WithoutAlert{}, Segue::ProcessingScreen::shareView};
}

std::shared_ptr<ProcessingViewModel> ProcessingViewModel::make(planning::ProcessingInfo info,
                                                               ProcessingServices services) {
  const bool hd =
      info.qualityAction->effectiveQuality(services.isHighPerformanceDevice()) == Quality::hd;
  return std::shared_ptr<ProcessingViewModel>(
      new ProcessingViewModel(std::move(info), std::move(services), hd));
}

ProcessingViewModel::ProcessingViewModel(planning::ProcessingInfo info, ProcessingServices services,
                                         bool hd)
    : sharingAnalytics(info.sharingAnalytics),
      // The model asks through its services; the asker keeps the rule's state.
      remoteNotificationAsker(*info.qualityAction->defauts, {}),
      processingInfo(std::move(info)),
      isHDQuality(hd),
      services_(std::move(services)) {}

ProcessingViewModel::~ProcessingViewModel() {
  // The app quitting: on a desktop, what the background is on a phone.
  if (started_ && !cancelled_ && !videoGeneration->isFinished.get()) cancelGeneration(false);
  foundation::printLine("deinit ProcessingViewModel");
}

int ProcessingViewModel::numberOfFaces() const {
  return static_cast<int>(
      processingInfo.videoGenerationInfo.facesInfo.arrayOfShouldUsedIndexes.size());
}

void ProcessingViewModel::start() {
  if (started_) return;
  started_ = true;
  processingInfo.qualityAction->selectedQuality = isHDQuality ? Quality::hd : Quality::sd;
  postProcessStartTime = services_.now();
  sharingAnalytics["video_quality"] = planning::rawValue(isHDQuality ? Quality::hd : Quality::sd);

  videoGeneration = services_.generation.start(processingInfo.videoGenerationInfo, isHDQuality);
  std::weak_ptr<ProcessingViewModel> weak = weak_from_this();
  const auto main = dispatch::DispatchQueue::main();
  const int faces = numberOfFaces();
  videoGeneration->numberOfCompletedFaces.publisher()
      .receiveOn(main)
      .sink(weak, std::function<void(ProcessingViewModel&, const int&)>(
                      [faces](ProcessingViewModel& self, const int& completed) {
                        self.currentGeneratingFaceCount = std::min(faces, completed + 1);
                      }))
      .store(cancellable_);
  videoGeneration->isFinished.publisher()
      .filter([](const bool& finished) { return finished; })
      .debounce(dispatch::Seconds(0.1), main)
      .sink(weak, std::function<void(ProcessingViewModel&, const bool&)>(
                      [](ProcessingViewModel& self, const bool&) { self.finishStep(); }))
      .store(cancellable_);
  videoGeneration->currentProgress.publisher()
      .receiveOn(main)
      .sink(weak, std::function<void(ProcessingViewModel&, const double&)>(
                      [](ProcessingViewModel& self, const double& p) { self.progressStep(p); }))
      .store(cancellable_);
  videoGeneration->fullbodyVideoURL.publisher()
      .filter([](const std::optional<std::filesystem::path>& url) { return url.has_value(); })
      .receiveOn(main)
      .sink(
          weak,
          std::function<void(ProcessingViewModel&, const std::optional<std::filesystem::path>&)>(
              [faces](ProcessingViewModel& self, const std::optional<std::filesystem::path>& url) {
                if (faces >= 2) self.lastGeneratedVideoUrl = url;
              }))
      .store(cancellable_);
  videoGeneration->outcome.publisher()
      .receiveOn(main)
      .sink(weak, std::function<void(ProcessingViewModel&, const std::optional<Outcome>&)>(
                      [](ProcessingViewModel& self, const std::optional<Outcome>& outcome) {
                        if (outcome) self.outcomeStep(*outcome);
                      }))
      .store(cancellable_);
}

void ProcessingViewModel::progressStep(double progress) {
  currentProgress = progress;
  if (processingInfo.screenIndex != 0 || currentGeneratingFaceCount.get() != 1 ||
      !(progress > 0.3) || remoteNotificationAsker.alreadyAskPermissionForNotification)
    return;
  remoteNotificationAsker.alreadyAskPermissionForNotification = true;
  if (services_.settings.value(services::Setting::numberOfFinishedProcessing) <
      remoteNotificationAsker.askPermissionIfCountEqualOrGreraterThan)
    return;
  if (services_.requestNotificationAuthorization) services_.requestNotificationAuthorization();
}

void ProcessingViewModel::finishStep() {
  if (cancelled_ || finished_ || failed_) return;
  if (isAskingToStop_) {
    heldFinish_ = true;
    return;
  }
  finished_ = true;
  // A driver that reports finished without any video has nothing to show: close with a word
  // instead of opening an empty result.
  if (!videoGeneration->fullbodyVideoModel() && !videoGeneration->previewVideoModel()) {
    foundation::printLine("The generation finished without a video");
    snackMessage = std::optional(services_.localize("shareError"));
    segue = std::optional(SegueType::closeWithoutAlert);
    return;
  }
  processingInfo.qualityAction->countGeneratedVideo(services_.logAttribution);
  // Every finished first generation counts, whatever its number of faces.
  if (processingInfo.screenIndex == 0) {
    auto& settings = services_.settings;
    settings.set(services::Setting::numberOfRecordedVideo,
                 settings.value(services::Setting::numberOfRecordedVideo) + 1);
    settings.set(services::Setting::numberOfFinishedProcessing,
                 settings.value(services::Setting::numberOfFinishedProcessing) + 1);
  }
  segue = std::optional(SegueType::successGeneratedFullVideo);
}

void ProcessingViewModel::outcomeStep(Outcome outcome) {
  if (outcome != Outcome::failed || cancelled_ || finished_ || failed_) return;
  if (isAskingToStop_) {
    heldFailure_ = true;
    return;
  }
  failed_ = true;
  foundation::printLine("The generation failed: " +
                        videoGeneration->failureDescription().value_or("no description"));
  failureMessage = std::optional(failureText());
}

std::string ProcessingViewModel::failureText() const {
  const auto failure = videoGeneration->failure();
  const auto* sticker = failure ? failure->as<planning::StickerError>() : nullptr;
  if (!sticker) return services_.localize("processingFailedMessage");
  switch (*sticker) {
    case planning::StickerError::noFaceInSquare:
      return services_.localize("processingFailedNoFace");
    case planning::StickerError::faceNotCutOut:
      break;
  }
  return services_.localize("processingFailedPhoto");
}

bool ProcessingViewModel::isComplete() const {
  return videoGeneration && videoGeneration->isFinished.get() &&
         currentGeneratingFaceCount.get() == numberOfFaces();
}

void ProcessingViewModel::close() {
  if (cancelled_ || finished_ || failed_) return;
  if (currentGeneratingFaceCount.get() == 1) {
    cancelGeneration(true);
    segue = std::optional(SegueType::closeWithoutAlert);
  } else {
    isAskingToStop_ = true;
    segue = std::optional(SegueType::close);
  }
}

void ProcessingViewModel::continueGeneration() {
  if (!isAskingToStop_) return;
  isAskingToStop_ = false;
  if (heldFailure_) {
    heldFailure_ = false;
    outcomeStep(Outcome::failed);
  } else if (heldFinish_) {
    heldFinish_ = false;
    finishStep();
  }
}

void ProcessingViewModel::cancelGeneration(bool closedByUser) {
  const bool complete = isComplete();
  // A run already stopped was logged when it stopped.
  if (!complete && !cancelled_) {
    auto properties = sharingAnalytics;
    properties["interruption_type"] = std::string(closedByUser ? "tap_close_screen" : "close_app");
    properties["progress_rate"] = currentProgress.get();
    properties["time_spent"] = services_.now() - postProcessStartTime;
    log("did_interrupt_post_processing", properties);
  }
  if (videoGeneration) videoGeneration->operationQueue().cancelAllOperations();
  isAskingToStop_ = false;
  // A result that arrives after the user left, or after an unfinished run was stopped, is
  // stale: it opens nothing.
  if (closedByUser || !complete) cancelled_ = true;
}

std::shared_ptr<sharing::ShareViewModel> ProcessingViewModel::makeShareViewModel() {
  std::vector<face::VideoModel> videos;
  if (videoGeneration) {
    processingInfo.videoGenerationInfo = videoGeneration->videoGenerationInfo();
    if (auto fullbody = videoGeneration->fullbodyVideoModel()) videos.push_back(*fullbody);
    if (auto preview = videoGeneration->previewVideoModel()) videos.push_back(*preview);
  }
  return sharing::ShareViewModel::make(std::move(videos), processingInfo,
                                       processingInfo.fromScreenType,
                                       {services_.analytics, services_.isHighPerformanceDevice()});
}

void ProcessingViewModel::soundControlViewDidTap() {
  isVideoMuted = !isVideoMuted.get();
  auto properties = sharingAnalytics;
  properties["status"] = isVideoMuted.get();
  properties["screen_name"] = std::string("processing");
  log("sound_button_clicked", properties);
}

void ProcessingViewModel::log(const std::string& event,
                              const planning::SharingAnalytics& properties) const {
  services_.analytics.logEvent(event, services::analyticsProperties(properties));
}

}  // namespace flow
