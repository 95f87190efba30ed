#pragma once
// One run of a generation, from the processing screen's opening until the result screen takes
// over: owns the generation driver, starts it, mirrors its progress, face counter, intermediate
// videos and end as published state for the screen, decides when a close needs a confirmation,
// cancels when the user leaves or the app goes to the background, asks once for the notification
// permission, counts finished videos and builds the result screen's model.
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
#include "platform/dispatch/NotificationCenter.h"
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
  // Where the scene's lifecycle is posted (shell::didEnterBackgroundNotification).
  dispatch::NotificationCenter& notificationCenter;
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

  // A run that ended without its video: the app went to the background (the screen offers to
  // start again with restartedModel() or to close), or the generation failed (the screen shows
  // the text, then closes).
  struct Interruption {
    enum class Kind { background, failed };
    Kind kind = Kind::background;
    std::string message;  // localised
    bool operator==(const Interruption&) const = default;
  };

  // Makes the driver from the record's request and starts listening for the background; the
  // generation starts with start().
  static std::shared_ptr<ProcessingViewModel> make(planning::ProcessingInfo processingInfo,
                                                   ProcessingServices services);
  ~ProcessingViewModel();
  ProcessingViewModel(const ProcessingViewModel&) = delete;
  ProcessingViewModel& operator=(const ProcessingViewModel&) = delete;

  planning::SharingAnalytics sharingAnalytics;  // the screen adds "screen_index" before start()
  shell::RemoteNotificationAsker remoteNotificationAsker;
  planning::ProcessingInfo processingInfo;
  std::shared_ptr<planning::VideoGenerationModel> videoGeneration;
  double postProcessStartTime = 0;
  const bool isHDQuality;

  reactive::Published<double> currentProgress{0.0};
  reactive::Published<std::optional<SegueType>> segue{std::nullopt};
  reactive::Published<bool> isVideoMuted{false};
  reactive::Published<std::optional<std::filesystem::path>> lastGeneratedVideoUrl{std::nullopt};
  reactive::Published<int> currentGeneratingFaceCount{1};
  reactive::Published<std::optional<Interruption>> interruption{std::nullopt};
  // A snack text for the screen (the localised "shareError" when a finish brought no video).
  reactive::Published<std::optional<std::string>> snackMessage{std::nullopt};

  // The number of faces this run animates.
  int numberOfFaces() const;

  // Once, after the screen's view has loaded: stores the run's quality, starts the driver and
  // follows it.
  void start();
  // The close button: with the first face still animating it cancels and leaves at once;
  // later it asks (segue `close`) and cancels nothing.
  void close();
  // Logs the interruption unless the run is complete, then cancels the driver's operations.
  void cancelGeneration(bool closedByUser);
  // The result screen's model over the driver's videos (full body first); nothing without a
  // video.
  std::shared_ptr<sharing::ShareViewModel> makeShareViewModel();
  // A new model for the same record, for a start again after an interruption.
  std::shared_ptr<ProcessingViewModel> restartedModel() const;
  void soundControlViewDidTap();

 private:
  ProcessingViewModel(planning::ProcessingInfo processingInfo, ProcessingServices services,
                      bool isHDQuality);
  void progressStep(double progress);
  void finishStep();
  void outcomeStep(planning::VideoGenerationModel::Outcome outcome);
  bool isComplete() const;
  void log(const std::string& event, const planning::SharingAnalytics& properties) const;

  ProcessingServices services_;
  reactive::SubscriptionBag cancellable_;
  int backgroundObserver_ = 0;
  bool started_ = false;
  bool cancelled_ = false;
  bool closedByUser_ = false;
  bool finished_ = false;
};

}  // namespace flow
