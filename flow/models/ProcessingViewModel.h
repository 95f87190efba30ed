#pragma once
// One run of a generation, from the processing screen's opening until the result screen takes
// over: owns the generation driver, starts it, mirrors its progress, face counter, intermediate
// videos and end as published state for the screen, decides when a close needs a confirmation,
// cancels when the user leaves, asks once for the notification permission, counts finished videos
// and builds the result screen's model.
//
// A desktop app that is minimised or loses its focus is still there, its user waiting for the
// film: the run goes on then. It ends with the model (the app quitting, the screen closed).
//
// Main thread only: every value of the driver (which publishes from any thread) is received on
// the main queue, and the model is made shared (its subscriptions hold it weakly).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "planning/GenerationRecords.h"
#include "planning/VideoGenerationModel.h"
#include "platform/reactive/Reactive.h"
#include "services/Analytics.h"
#include "services/Generation.h"
#include "services/Settings.h"
#include "shell/models/RemoteNotification.h"
#include "shell/models/Segues.h"

namespace sharing {
class ShareViewModel;
}

namespace flow {

// What the processing model needs beyond its record; the app's come from makeFlowFactories.
struct ProcessingServices {
  services::Generation& generation;
  services::Settings& settings;  // "numberOfRecordedVideo", "numberOfFinishedProcessing"
  services::Analytics& analytics;
  // Asks for the notification permission (alert, sound, badge) and hands the answer to the
  // notification service; the model does not wait for it.
  std::function<void()> requestNotificationAuthorization;
  // The install-attribution client's event log ("af_gif_generated").
  planning::SelectQualityAction::AttributionLog logAttribution;
  std::function<bool()> isHighPerformanceDevice;
  std::function<double()> now;  // seconds since 1970
  std::function<std::string(const std::string&)> localize;
};

namespace Segue {
enum class ProcessingScreen { close, shareView };
}

class ProcessingViewModel : public std::enable_shared_from_this<ProcessingViewModel> {
 public:
  enum class SegueType { close, closeWithoutAlert, successGeneratedFullVideo };

  // The close confirmation: an action sheet without title; texts are localisation keys.
  struct AlertAction {
    enum class Style { defaultStyle, cancel, destructive };
    std::string titleKey;
    Style style = Style::defaultStyle;
    bool operator==(const AlertAction&) const = default;
  };
  struct Alert {
    std::string messageKey;
    AlertAction positive;
    AlertAction negative;
    bool operator==(const Alert&) const = default;
  };
  using SegueAlert = shell::SegueAlert<Segue::ProcessingScreen, Alert>;
  // `close` asks first (the positive action stops and leaves); the others navigate at once.
  static SegueAlert segueAlert(SegueType type);

  // A run of the record's request; the generation starts with start().
  static std::shared_ptr<ProcessingViewModel> make(planning::ProcessingInfo processingInfo,
                                                   ProcessingServices services);
  // Cancels the run when it has not finished: nothing of it works on once its screen is gone.
  ~ProcessingViewModel();
  ProcessingViewModel(const ProcessingViewModel&) = delete;
  ProcessingViewModel& operator=(const ProcessingViewModel&) = delete;

  planning::SharingAnalytics sharingAnalytics;  // the screen adds "screen_index" before start()
  shell::RemoteNotificationAsker remoteNotificationAsker;
  planning::ProcessingInfo processingInfo;
  // The running generation, from start() on.
  std::shared_ptr<planning::VideoGenerationModel> videoGeneration;
  double postProcessStartTime = 0;
  const bool isHDQuality;

  reactive::Published<double> currentProgress{0.0};
  reactive::Published<std::optional<SegueType>> segue{std::nullopt};
  reactive::Published<bool> isVideoMuted{false};
  reactive::Published<std::optional<std::filesystem::path>> lastGeneratedVideoUrl{std::nullopt};
  reactive::Published<int> currentGeneratingFaceCount{1};
  // Why the generation failed, localised, in words a person understands (the screen says it and
  // goes back to where the photo was chosen).
  reactive::Published<std::optional<std::string>> failureMessage{std::nullopt};
  // A snack text for the screen (the localised "shareError" when a finish brought no video).
  reactive::Published<std::optional<std::string>> snackMessage{std::nullopt};

  // The number of faces this run animates.
  int numberOfFaces() const;

  // Once, after the screen's view has loaded: stores the run's quality, starts the generation of
  // the record's request at it (services::Generation::start) and follows it.
  void start();
  // The close button: with the first face still animating it cancels and leaves at once;
  // later it asks (segue `close`) and cancels nothing. While the question is up the run goes on,
  // but its end (the result or a failure) waits for the answer. Nothing once the run has ended.
  void close();
  // The question's "Continue": the run goes on, or the end that came meanwhile is published now.
  void continueGeneration();
  // The run ended while the question was up: its result or failure waits for the answer.
  bool endAwaitsAnswer() const { return heldFinish_ || heldFailure_; }
  // Logs the interruption unless the run is complete (or was stopped before), then cancels the
  // driver's operations.
  void cancelGeneration(bool closedByUser);
  // The result screen's model over the driver's videos (full body first); nothing without a
  // video.
  std::shared_ptr<sharing::ShareViewModel> makeShareViewModel();
  void soundControlViewDidTap();

 private:
  ProcessingViewModel(planning::ProcessingInfo processingInfo, ProcessingServices services,
                      bool isHDQuality);
  void progressStep(double progress);
  void finishStep();
  void outcomeStep(planning::VideoGenerationModel::Outcome outcome);
  // The localised reason of the driver's failure.
  std::string failureText() const;
  bool isComplete() const;
  void log(const std::string& event, const planning::SharingAnalytics& properties) const;

  ProcessingServices services_;
  reactive::SubscriptionBag cancellable_;
  bool started_ = false;
  bool cancelled_ = false;
  bool finished_ = false;
  bool failed_ = false;
  // The close question is up: the end of the run is held until it is answered.
  bool isAskingToStop_ = false;
  bool heldFinish_ = false;
  bool heldFailure_ = false;
};

}  // namespace flow
