// Live recording and its hand-off: the record button's toggle, the progress and the 60-second
// limit, the end of a session with its frame-rate statistics, and the screen-capture measure.
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "content/FaceCropCache.h"
#include "content/UserDefaultsStorage.h"
#include "foundation/DeviceModel.h"
#include "foundation/Fatal.h"
#include "foundation/Filer.h"
#include "foundation/Print.h"
#include "live/models/LiveViewModel.h"
#include "services/EngineServices.h"

namespace live {

namespace {

// Divides the recorder's seconds to give the progress: 45 seconds make 0.75, and 60 make the 1 at
// which applyRecordingProgress ends the recording.
constexpr double kRecordingLimitSeconds = 60;

nlohmann::json properties(const compositing::SharingAnalytics& analytics) {
  return services::analyticsProperties(analytics);
}

// Uses the overloads of remove that report through an error code, so a file that does not exist or
// cannot be removed throws nothing and the other one is still tried.
void removeRecordingFiles(const SyncRecordingManager& recorder) {
  std::error_code ignored;
  std::filesystem::remove(recorder.originalRecording()->settings.makeOutputURL(), ignored);
  std::filesystem::remove(recorder.modifiedRecording()->settings.makeOutputURL(), ignored);
}

}  // namespace

std::optional<double> ScreenCaptureHolder::capturedSeconds(
    std::chrono::system_clock::time_point now) const {
  if (!startDate) return std::nullopt;
  // The system clock can be set back between the two readings; the absolute value keeps such a
  // span from coming out negative.
  return std::abs(std::chrono::duration<double>(now - *startDate).count());
}

// A result of 0 has a meaning for handleRecordingToggle: 0.04 seconds become 0 and the recording
// is discarded, while 0.06 become 0.1 and it is kept.
double LiveViewModel::recordingLength(double secondsPast) {
  // Halves away from zero, in tenths of a second.
  return std::round(secondsPast * 10) / 10;
}

// The sinks hold the model weakly, so the subscriptions do not keep it alive. The model must
// already be owned by a shared_ptr here, or weak_from_this gives an empty pointer.
void LiveViewModel::subscribeRecording() {
  std::weak_ptr<LiveViewModel> weak = weak_from_this();
  auto main = dispatch::DispatchQueue::main();
  // The toggle: each (flag, state) pair is judged on the main queue by its own state, so that a
  // stop followed at once by the reset to calibration still stops the running recording.
  cancellable_.push_back(isTapRecord.publisher()
                             .combineLatest(viewState.publisher())
                             .receiveOn(main)
                             .filter([](const std::pair<bool, ViewState>& pair) {
                               // Runs ahead of removeDuplicates, so a flag is compared with the
                               // last one seen while capturing. A pair that repeats the flag
                               // because just the state changed does not start or stop anything a
                               // second time.
                               return pair.second.kind == ViewState::Kind::startCapturing;
                             })
                             .map([](const std::pair<bool, ViewState>& pair) { return pair.first; })
                             .removeDuplicates()
                             .sink(weak, std::function<void(LiveViewModel&, const bool&)>(
                                             [](LiveViewModel& self, const bool& start) {
                                               self.handleRecordingToggle(start);
                                             })));
  cancellable_.push_back(
      source_->captureFailure.publisher()
          .receiveOn(main)
          .filter([](const std::optional<media::CaptureFailure>& failure) {
            return failure == media::CaptureFailure::cameraStopped;
          })
          .sink(weak,
                std::function<void(LiveViewModel&, const std::optional<media::CaptureFailure>&)>(
                    [](LiveViewModel& self, const std::optional<media::CaptureFailure>&) {
                      self.cameraDidStop();
                    })));
  cancellable_.push_back(
      syncRecordingManager_->secondsPast.publisher()
          .map([](const double& seconds) { return seconds / kRecordingLimitSeconds; })
          .removeDuplicates()
          .sink(weak, std::function<void(LiveViewModel&, const double&)>(
                          [](LiveViewModel& self, const double& progress) {
                            self.applyRecordingProgress(progress);
                          })));
}

// Changes just the flag; the recorder is started and stopped by handleRecordingToggle through the
// subscription. Clearing the flag is allowed in whatever state the model is, while setting it
// needs startCapturing.
void LiveViewModel::recordTapped() {
  if (isTapRecord.get()) {
    isTapRecord = false;
    return;
  }
  if (state().kind != ViewState::Kind::startCapturing) return;
  isTapRecord = true;
  showSquarePlay = true;
}

void LiveViewModel::handleRecordingToggle(bool start) {
  auto* analytics = dependencies_.analytics;
  if (start) {
    if (analytics) {
      analytics->logEvent("tap_record", nlohmann::json::object());
      analytics->logEvent("record_started", properties(sharingAnalytics()));
    }
    isShowImagePicker = false;
    syncRecordingManager_->startRecording();
    isRecording_ = true;
    showCollectionView = false;
    return;
  }
  isShowImagePicker = true;
  double length = recordingLength(syncRecordingManager_->secondsPast.get());
  if (length == 0) {
    // Nothing long enough to keep. A running recording still ends, and its files go.
    if (!std::exchange(isRecording_, false)) return;
    // finishRecording, which otherwise takes this mark back, is not called on this path. Left set,
    // the mark would blame the camera for the end of the next recording.
    if (std::exchange(stoppedByCamera_, false))
      recordingNotice = RecordingNotice{RecordingNotice::Kind::noCameraFrames, 0};
    showSquarePlay = false;
    // The completion holds the recorder itself and not the model, so the files are still removed
    // if the model is gone by the time the recorder reports.
    auto recorder = syncRecordingManager_;
    recorder->stopRecording(
        [recorder](SyncRecordingManager::Outcome) { removeRecordingFiles(*recorder); });
    return;
  }
  isRecording_ = false;
  showSquarePlay = false;
  if (analytics) analytics->logEvent("stop_record", {{"recordSecondsPast", length}});
  addSharingAnalytics({{"recordSecondsPast", length}});
  std::weak_ptr<LiveViewModel> weak = weak_from_this();
  syncRecordingManager_->stopRecording([weak](SyncRecordingManager::Outcome outcome) {
    if (auto self = weak.lock()) self->finishRecording(outcome);
  });
}

// Ends the recording as a tap does, by clearing the flag, and sets the mark first so that the stop
// handler finds it. Without the check, a failure between recordings would leave a mark for the
// next one.
void LiveViewModel::cameraDidStop() {
  if (!isRecording_) return;
  stoppedByCamera_ = true;
  isTapRecord = false;
}

void LiveViewModel::retryCamera() {
  resetToCalibration();
  source_->restart();
}

// At 60 seconds the flag is cleared, which takes the same path as a tap on the button. The value
// is not capped: a reading of 61.2 seconds sets videoRate to 1.02.
void LiveViewModel::applyRecordingProgress(double progress) {
  videoRate = progress;
  if (progress >= 1) isTapRecord = false;
}

void LiveViewModel::finishRecording(SyncRecordingManager::Outcome outcome) {
  hidePlayButtonInnerCircle = false;
  const bool byCamera = std::exchange(stoppedByCamera_, false);
  // A movie without frames (no animated frame while the photo was not ready yet, or no camera
  // frame) cannot be post-processed: nothing is handed on, the user is told, and the capture
  // goes on.
  if (!outcome.originalHasFrames || !outcome.modifiedHasFrames) {
    foundation::printLine(std::string("LiveViewModel: the recording has no ") +
                          (outcome.originalHasFrames ? "animated" : "camera") +
                          " frames; nothing is handed on");
    // The original stream is tested first, so when neither stream has frames the notice names the
    // camera.
    recordingNotice =
        RecordingNotice{outcome.originalHasFrames ? RecordingNotice::Kind::noAnimatedFrames
                                                  : RecordingNotice::Kind::noCameraFrames,
                        0};
    removeRecordingFiles(*syncRecordingManager_);
    resetToCalibration();
    return;
  }
  auto processing = makeProcessingViewModel();
  // Null means that there is no full photo or no factory for the processing screen. The camera is
  // then not stopped here, and the model just goes back to calibration.
  if (processing) {
    source_->setRunning(false);
    SegueType segue;
    segue.kind = SegueType::Kind::processing;
    segue.processing = processing;
    // The film handed on is the one the recorder wrote; the length taken at the stop counts the
    // seconds timer, which a busy machine can hold back.
    if (byCamera)
      recordingNotice = RecordingNotice{RecordingNotice::Kind::cameraStopped,
                                        recordingLength(outcome.originalSeconds)};
    segueType = segue;
    if (dependencies_.analytics)
      dependencies_.analytics->setUserProperty("finished_video_record_count", std::nullopt);
  }
  resetToCalibration();
}

std::optional<planning::ProcessingInfo> LiveViewModel::makeProcessingInfo() {
  std::optional<graphics::Image> full;
  {
    std::lock_guard lock(fieldsMutex_);
    full = fullImage_;
  }
  if (!full) return std::nullopt;
  auto info = makePostProcessingInfo();
  // The whole image is the fallback: it stays when no avatar is selected, when a picked item has
  // no photo, or when the crop cache has nothing for the stored asset.
  auto faces = planning::wholeImage();
  if (auto item = selectedAvatar.get()) {
    if (auto picked =
            std::get_if<content::UniversalItemModel::YPMediaPhoto>(&item->additionalInformation)) {
      if (picked->photo) faces = picked->photo->imageCropInfo();
    } else if (auto stored = std::get_if<content::UniversalItemModel::CoreData>(
                   &item->additionalInformation)) {
      if (auto cached = content::fetchAssetCropCache(stored->record)) faces = *cached;
    }
  }
  auto analytics = sharingAnalytics();
  // The delay is the offset / 600 (normally negative: the animated stream starts later).
  auto request = planning::VideoGenerationInfo::make(planning::ProcessOperationType::live(info),
                                                     *full, faces, analytics);
  double fps = dependencies_.generationFPS
                   ? dependencies_.generationFPS()
                   : foundation::generationFPS(foundation::currentDeviceModel());
  planning::ProcessingTimeCalculation calculation{
      syncRecordingManager_->originalRecording()->numberOfFrames, fps, false};
  planning::ProcessingInfo processing{std::move(request),
                                      0,
                                      calculation,
                                      planning::ShareFromScreenType::live,
                                      std::make_shared<planning::SelectQualityAction>(defaults()),
                                      analytics};
  return processing;
}

std::shared_ptr<flow::ProcessingViewModel> LiveViewModel::makeProcessingViewModel() {
  auto info = makeProcessingInfo();
  if (!info) return nullptr;
  if (!dependencies_.makeProcessingViewModel) {
    foundation::printLine("LiveViewModel: no processing screen to hand the recording to");
    return nullptr;
  }
  return dependencies_.makeProcessingViewModel(std::move(*info));
}

// Takes the settings from the modified recording and the film and frame count from the original
// one. Call it after a stop and before the next start, because startRecording clears the offset
// read here.
planning::PostProcessingInfo LiveViewModel::makePostProcessingInfo() {
  planning::PostProcessingInfo info;
  info.modelSettings = syncRecordingManager_->modifiedRecording()->settings;
  info.realtimeURL = syncRecordingManager_->originalRecording()->settings.makeOutputURL();
  info.origStartTimeMinusModStartTime = syncRecordingManager_->origStartTimeMinusModStartTime();
  auto output = foundation::Filer(foundation::SearchPathDirectory::cachesDirectory)
                    .fileURL("vivicanto", foundation::FileFormat::mp4);
  if (!output) foundation::fatal("Fatal error: no caches directory for the live result");
  info.outputURL = *output;
  int frames = syncRecordingManager_->originalRecording()->numberOfFrames;
  // One frame's share of the whole: 300 frames give about 0.0033 each. A recording without frames
  // gives 0 instead of dividing by zero.
  info.progressRate = frames > 0 ? 1.0 / frames : 0;
  info.sharingAnalytics = sharingAnalytics();
  if (auto* engine = dynamic_cast<EngineModelWrapper*>(dependencies_.model.get()))
    info.model = &engine->model();
  return info;
}

void LiveViewModel::stopSession() {
  // Cleared before the reset, while the state may still be startCapturing, so that the pair which
  // stops a running recording gets through the filter in subscribeRecording.
  isTapRecord = false;
  resetToCalibration();

  auto seconds = fpsMeasuring_->arrayOfFPSForEachSecond();
  double sum = 0;
  for (double fps : seconds) sum += fps;
  auto& store = defaults();
  // The sum of the per-second rates and the number of seconds grow separately from session to
  // session: seconds at 30, 28 and 29 frames add 87 to the first total and 3 to the second.
  store.set(content::DefaultsKey::userTotalFPS,
            store.doubleForKey(content::DefaultsKey::userTotalFPS) + sum);
  store.set(content::DefaultsKey::userSecondsInCapturing,
            store.integerForKey(content::DefaultsKey::userSecondsInCapturing) +
                static_cast<std::int64_t>(seconds.size()));
  // Emptied once its values are in the stored totals, so a second call does not count the same
  // seconds again.
  fpsMeasuring_->clearArrayOfFPSForEachSecond();
  if (auto* analytics = dependencies_.analytics) {
    char average[32];
    std::snprintf(average, sizeof average, "%g", content::averageCapturingFPS(store));
    analytics->setUserProperty("average_fps", std::string(average));
    analytics->setUserProperty(
        "total_seconds_in_capturing",
        std::to_string(store.integerForKey(content::DefaultsKey::userSecondsInCapturing)));
  }
  source_->setRunning(false);
  stopHintTimer();
}

// The desktop tells no app that its screen is being recorded, so nothing calls this; it keeps
// the measure for a platform that does.
void LiveViewModel::screenCaptureChanged(bool isCaptured) {
  auto now = std::chrono::system_clock::now();
  if (isCaptured) {
    // A repeated start replaces the earlier one, so the measure runs from the latest.
    screenCaptureHolder.startDate = now;
    return;
  }
  auto seconds = screenCaptureHolder.capturedSeconds(now);
  if (!seconds) return;
  if (dependencies_.analytics) {
    auto logged = properties(sharingAnalytics());
    logged["screen_captured_seconds"] = *seconds;
    dependencies_.analytics->logEvent("live_mode_screen_captured", logged);
  }
  // Logged once: a repeated "not captured" has nothing more to measure.
  screenCaptureHolder.startDate.reset();
}

defaults::UserDefaults& LiveViewModel::defaults() const {
  return dependencies_.defaults ? *dependencies_.defaults : defaults::UserDefaults::standard();
}

}  // namespace live
