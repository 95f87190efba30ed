#pragma once
// The model behind the live tab. Camera frames arrive on the capture source's video queue; while
// calibrating each one is shown as it is and checked against the face mask on a worker; once the
// face has held still long enough the calibrated frame becomes the reference (sync), and from
// then on each frame drives the selected photo through two single-job inference queues (key
// points, then generation) that drop work while busy. Generated frames are recorded beside the
// untouched squares and shown on the main queue.
//
// One lock guards the pipeline state, the validator, the calibrator, `currentFaceDistance` and
// the test-and-set that enters sync, so that concurrent calibrations cannot enter sync twice and
// a calibration finishing late changes nothing. Published values are set under that lock where
// they belong to a transition; the screen receives them on the main queue.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "compositing/ImageMerger.h"
#include "compositing/VideoOperation.h"
#include "content/UniversalItemModel.h"
#include "content/UserAvatarController.h"
#include "face/FaceChecks.h"
#include "face/PhotoDetailLayer.h"
#include "face/QueueManager.h"
#include "flow/models/ProcessingViewModel.h"
#include "foundation/FPSMeasuring.h"
#include "intake/models/ImagePickerConfiguration.h"
#include "intake/models/PickerFlow.h"
#include "live/models/CalibrationValidator.h"
#include "live/models/CaptureBufferSource.h"
#include "live/models/DrivingPoses.h"
#include "live/models/EyeOpenings.h"
#include "live/models/LiveModelWrapper.h"
#include "live/models/LiveScreenDelegates.h"
#include "live/models/MainTimers.h"
#include "live/models/StillNeighbours.h"
#include "live/models/SyncRecordingManager.h"
#include "planning/GenerationRecords.h"
#include "platform/graphics/Image.h"
#include "platform/reactive/Reactive.h"
#include "platform/vision/FaceLandmarks.h"
#include "services/Analytics.h"

namespace intake {
class AccessChecker;
enum class CaptureMediaType;
}  // namespace intake

namespace live {

// A colour of the app's palette by name, with an alpha; the screen looks the name up.
struct PaletteColor {
  std::string name;
  double alpha = 1;
  bool operator==(const PaletteColor&) const = default;
};

// When the system began recording the screen.
struct ScreenCaptureHolder {
  std::optional<std::chrono::system_clock::time_point> startDate;
  // The seconds from the start to `now`, by magnitude; nothing without a start.
  std::optional<double> capturedSeconds(std::chrono::system_clock::time_point now) const;
};

// Makes the processing screen's model for a finished recording.
using ProcessingModelMaker =
    std::function<std::shared_ptr<flow::ProcessingViewModel>(planning::ProcessingInfo)>;

class LiveViewModel : public AVCaptureOutputDelegate,
                      public MainCalibrationValidatorDelegate,
                      public intake::ImagePickerDelegate,
                      public AvatarsCollectionViewControllerDelegate,
                      public AccessPhotoAudioViewDelegate,
                      public std::enable_shared_from_this<LiveViewModel> {
 public:
  struct ViewState {
    enum class Kind { defaultState, sync, startCapturing };
    Kind kind = Kind::defaultState;
    graphics::PixelBufferRef frame;  // sync: the 256 x 256 square that becomes the reference

    static ViewState defaultState() { return {}; }
    static ViewState sync(graphics::PixelBufferRef square) { return {Kind::sync, square}; }
    static ViewState startCapturing() { return {Kind::startCapturing, nullptr}; }
    // The same case; two syncs when they carry the same buffer.
    bool operator==(const ViewState& other) const {
      return kind == other.kind && (kind != Kind::sync || frame == other.frame);
    }
  };

  struct SegueType {
    enum class Kind { processing, imagePicker };
    Kind kind = Kind::processing;
    std::shared_ptr<flow::ProcessingViewModel> processing;
    intake::ImagePickerConfiguration imagePicker;
  };

  // What the key-point job saw on a camera frame: the frame's key points (ten points; nullptr
  // when no face was found) and the frame's camera time.
  struct DrivingDetection {
    ml::MultiArrayRef keypoints;
    media::MediaTime time;
  };

  // What the screen tells the user about a recording that ended unasked or could not be kept.
  struct RecordingNotice {
    enum class Kind {
      cameraStopped,     // the camera stopped: what came before is handed on
      noCameraFrames,    // nothing from the camera was recorded: nothing is handed on
      noAnimatedFrames,  // the photo was never animated while recording: nothing is handed on
    };
    Kind kind = Kind::cameraStopped;
    double seconds = 0;  // cameraStopped: the length handed on
    bool operator==(const RecordingNotice&) const = default;
  };

  // A generated frame with the camera time of the frame it was made from, and the frame as it is
  // shown: at the display's size, with the photo's own fine detail (nullptr: it could not be
  // made, and the frame is scaled as it is shown).
  struct GeneratedResult {
    graphics::PixelBufferRef buffer;
    media::MediaTime time;
    graphics::PixelBufferRef shown;
  };

  // The services the model works on. The program passes the service root's objects
  // (engineLiveDependencies); tests pass fakes.
  struct Dependencies {
    std::shared_ptr<LiveModelWrapper> model;            // required
    std::shared_ptr<const face::ConfigNumbers> config;  // required: the remote configuration
    media::CameraLookup cameras;                        // empty: no camera
    std::shared_ptr<SyncRecordingManager> syncRecordingManager;  // empty: the live presets
    // The faces of a whole camera frame with their landmarks; nothing when the request cannot
    // run (that frame then changes nothing). Called on the calibration workers.
    std::function<std::optional<std::vector<vision::FaceObservation>>(const graphics::PixelBuffer&)>
        faceLandmarks;
    // The quick face check of a square: both eye positions found and no eye closed. Calls its
    // completion once, on any thread.
    std::function<void(const graphics::PixelBufferRef&, std::function<void(bool passed)>)>
        quickFaceCheck;
    // The faces of the avatar's picture as the models take it, each the box of its landmarks
    // (pixels, top-left origin); the photo's other faces stay still while its own is animated.
    // Empty: the whole picture is animated. Called where the avatar is prepared.
    std::function<std::vector<cv::Rect2f>(const graphics::PixelBuffer&)> photoFaces;
    std::shared_ptr<MainTimers> timers;  // empty: platform/dispatch's
    std::function<double()> now;         // seconds since 1970 (empty: the system clock)
    std::vector<content::UniversalItemModel> builtInAvatars;
    services::Analytics* analytics = nullptr;  // empty: nothing is logged
    std::shared_ptr<intake::AccessChecker> accessChecker;
    // Where calibrations run; empty: the global user-initiated queue.
    std::optional<dispatch::DispatchQueue> calibrationQueue;
    // Tools and benchmarks: told on the main queue, with the camera time, of every generated
    // frame shown.
    std::function<void(media::MediaTime)> generatedFrameShown;
    // The width of the camera picture the configured mask is drawn for (a phone's, 390 points):
    // a wider picture on the screen grows the mask in proportion, so that a face at a phone's
    // distance from the camera still fits it in a large window. Empty: the mask keeps its
    // configured size whatever the bounds (tools whose bounds are the camera frame itself).
    std::optional<double> maskPictureWidth;

    // Recording and hand-off.
    defaults::UserDefaults* defaults = nullptr;  // empty: the standard user defaults
    std::function<double()> generationFPS;       // empty: the running device's rate
    std::function<double()> fpsClock;            // the frame-rate meter's clock (empty: steady)
    // The processing screen's model for a finished recording; empty: nothing is handed on.
    ProcessingModelMaker makeProcessingViewModel;
    // Avatars: the model's own controller of the user's avatars (the program makes a new one;
    // empty: no user avatars), the library for full-size photos (empty: none), and where a
    // selection loads (empty: the global user-interactive queue).
    std::shared_ptr<content::UserAvatarController> userAvatarController;
    std::shared_ptr<content::LibraryImageManaging> libraryManager;
    std::optional<dispatch::DispatchQueue> avatarQueue;
  };

  static std::shared_ptr<LiveViewModel> make(Dependencies dependencies);
  ~LiveViewModel() override;
  LiveViewModel(const LiveViewModel&) = delete;
  LiveViewModel& operator=(const LiveViewModel&) = delete;

  // Published, in the screen's order.
  reactive::Published<std::optional<graphics::Rect>> videoBounds{std::nullopt};
  reactive::Published<bool> isTapRecord{false};
  reactive::Published<face::FaceDistance> faceDistance{face::FaceDistance::good};
  reactive::Published<std::optional<std::string>> fpsText{std::nullopt};
  reactive::Published<std::optional<graphics::Image>> videoImage{std::nullopt};
  reactive::Published<std::optional<graphics::Image>> currentDrivingImage{std::nullopt};
  reactive::Published<double> videoRate{0.0};
  reactive::Published<bool> previewIsVisible{true};
  reactive::Published<std::vector<content::UniversalItemModel>> avatars;
  reactive::Published<std::optional<content::UniversalItemModel>> selectedAvatar{std::nullopt};
  reactive::Published<PaletteColor> maskColor{PaletteColor{"gray", 0.32}};
  // The mask the face is fitted to, in the view's points: the calibrator's (see maskSizeFor).
  reactive::Published<graphics::Size> maskSize{graphics::Size{}};
  reactive::Published<bool> showCollectionView{false};
  reactive::Published<std::optional<SegueType>> segueType{std::nullopt};
  reactive::Published<bool> showSquarePlay{false};
  reactive::Published<bool> enableCollectionViewUserInteraction{true};
  reactive::Published<bool> hidePlayButtonInnerCircle{false};
  reactive::Published<bool> isAudioAlreadyActivated{false};
  reactive::Published<bool> isCameraAlreadyActivated{false};
  reactive::Published<bool> accessViewIsHidden{true};
  reactive::Published<bool> openSettings{false};
  reactive::Published<bool> isShowImagePicker{true};
  reactive::Published<ViewState> viewState{ViewState::defaultState()};
  reactive::Published<std::optional<RecordingNotice>> recordingNotice{std::nullopt};

  const std::string screenAnalyticTitle = "live_screen";
  static constexpr int kSquareSide = 256;
  static constexpr int kDisplaySide = 544;
  // A camera frame's square and its shown frame's detail are waited on as they are made: their
  // rows are made in this many bands at once.
  static constexpr int kShownFrameBands = 4;

  // Capture (AVCaptureOutputDelegate): pictures on "VideoDataOutput", sound on
  // "AudioDataOutput".
  void captureOutputVideoWithDidOutput(const media::SampleBufferRef& sampleBuffer) override;
  void captureOutputAudioWithDidOutput(const media::SampleBufferRef& sampleBuffer) override;
  void captureOutputVideoWithDidDrop(const media::SampleBufferRef&) override {}

  // The screen will appear or its scene returns to the foreground (main thread).
  void startSession();
  // Back to calibrating: state, carousel, validator, distance and progress.
  void resetToCalibration();

  // The validator's verdict: the mask turns green while the position is correct.
  void validatorDidChangePosition(CalibrationValidator& validator, bool isCorrect) override;

  // The calibration frame in the view for a camera buffer size given unrotated: the buffer taken
  // as turned (bh x bw), scaled to fit the bounds and centred.
  static graphics::Rect calibrationFrame(const graphics::Rect& bounds, graphics::Size bufferSize);
  // The configured mask, drawn for a camera picture `pictureWidth` across, grown in proportion
  // with a calibration frame that is wider; never smaller than configured. Without a picture
  // width the configured mask.
  static graphics::Size maskSizeFor(graphics::Size configured, const graphics::Rect& frame,
                                    std::optional<double> pictureWidth);
  void updateCalibrationFrame(const graphics::Rect& bounds, graphics::Size bufferSize);
  // One tick of the hint timer; startHintTimer replaces the running timer.
  void blinkFaceDistance();
  void startHintTimer();
  void stopHintTimer();

  // Steps of the pipeline, public for the screen's issue and for tests.
  void handleVideoFrame(const media::SampleBufferRef& sampleBuffer);
  // Calibration of one frame (on a calibration worker): landmarks on the whole camera frame.
  void detectCalibrationLandmarks(const media::SampleBufferRef& sampleBuffer,
                                  const graphics::PixelBufferRef& square);
  // With the whole camera frame, the face also places the session's square (CameraSquare.h): a
  // face that square cannot hold is too close, and the frame's square at that place is the one
  // checked and synced. Without the frame, `square` is, at the centre.
  void calibrate(const std::vector<vision::FaceObservation>& observations,
                 const graphics::PixelBufferRef& square,
                 const graphics::PixelBufferRef& frame = nullptr);
  // The quick check's completion: enters sync with the square when the check passed and the
  // state is still defaultState in the calibration run the check was started in (`run`;
  // without one, the current run). The session's squares are then cut at `squareTop` (nothing:
  // centred).
  void enterSyncStateIfIdle(bool passed, const graphics::PixelBufferRef& square);
  void enterSyncStateIfIdle(bool passed, const graphics::PixelBufferRef& square, std::uint64_t run,
                            std::optional<double> squareTop = std::nullopt);
  // The key-point job's completion (nothing: the job was dropped). The user's own camera shows
  // again only once no face has been found for kFaceLostSeconds of camera time: a face in view
  // keeps the animated photo on screen, whatever it does.
  void updatePreviewVisibility(const std::optional<DrivingDetection>& detection);
  static constexpr double kFaceLostSeconds = 0.25;
  void showGeneratedFrame(const std::optional<GeneratedResult>& result);

  // Read-only views of the model's parts.
  face::FaceDistance currentFaceDistance() const;
  ViewState state() const;
  face::FaceCalibrator faceCalibrator() const;
  int validatorSuccessCount() const;
  ml::MultiArrayRef initialKp() const;
  std::shared_ptr<compositing::ImageMerger> watermarkMerger() const;
  compositing::SharingAnalytics sharingAnalytics() const;
  const std::shared_ptr<CaptureBufferSource>& source() const { return source_; }
  const std::shared_ptr<SyncRecordingManager>& syncRecordingManager() const {
    return syncRecordingManager_;
  }
  const std::shared_ptr<LiveModelWrapper>& model() const { return dependencies_.model; }
  foundation::FPSMeasuring& fpsMeasuring() { return *fpsMeasuring_; }
  const std::shared_ptr<face::QueueManager>& modelVivicantoModelManager() const {
    return modelVivicantoModelManager_;
  }
  const std::shared_ptr<face::QueueManager>& modelKPDetectorManager() const {
    return modelKPDetectorManager_;
  }
  const Dependencies& dependencies() const { return dependencies_; }

  // Recording and hand-off ------------------------------------------------------------------

  ScreenCaptureHolder screenCaptureHolder;
  // The record button's tap: stops a running recording, or starts one while animating.
  void recordTapped();
  // The toggle's sink, on the main queue: true starts a recording, false stops it.
  void handleRecordingToggle(bool start);
  // The recorder's progress (seconds / 60); at 1 the recording stops itself.
  void applyRecordingProgress(double progress);
  // The original movie is written (main queue): hand it on, or drop a recording without frames.
  void finishRecording(SyncRecordingManager::Outcome outcome);
  // The record handed to processing, and its model; nothing without a full-size photo.
  std::optional<planning::ProcessingInfo> makeProcessingInfo();
  std::shared_ptr<flow::ProcessingViewModel> makeProcessingViewModel();
  planning::PostProcessingInfo makePostProcessingInfo();
  // The screen will disappear or its scene goes to the background (main thread).
  void stopSession();
  // The camera stopped by itself (the source's captureFailure): a recording under way ends and
  // what it holds is handed on (main thread).
  void cameraDidStop();
  // Starts the stopped camera again, calibrating anew (main thread).
  void retryCamera();
  // Ends the background work that reads the services (main thread; the screen calls it as it
  // goes, so that none of it outlives the services at quit): the camera stops delivering, jobs
  // not yet begun do nothing, and the call returns once the running ones have ended, or after
  // `limit`. Whether they all ended.
  bool endBackgroundWork(dispatch::Seconds limit = dispatch::Seconds(5));
  // The screen's captured state changed. The desktop tells no app that its screen is being
  // recorded, so nothing calls this here; it keeps the measure for a platform that does.
  void screenCaptureChanged(bool isCaptured);
  // Seconds rounded to tenths, halves away from zero.
  static double recordingLength(double secondsPast);

  // Avatars and capture access ------------------------------------------------------------

  void selectAvatar(const content::UniversalItemModel& item) override;
  void avatarsWillBeginScrolling() override;
  void avatarsDidSettle(const content::UniversalItemModel& item) override;
  void removeAvatar(const content::UniversalItemModel& item) override;
  void setHidePlayButtonInnerCircle(bool hidden) override;
  // The selected avatar's picture into the model wrapper, with the detail its animated frames
  // are shown with (on a worker: it runs the encoder).
  void prepareAvatar(const graphics::Image& image);
  void setSelectedAvatar(const content::UniversalItemModel& item) override;
  void imagePickerDidSelect(const content::UniversalItemModel& item) override;
  void didTapCameraAccess(AccessPhotoAudioView* view) override;
  void didTapAudioAccess(AccessPhotoAudioView* view) override;
  void requestCaptureAccess(intake::CaptureMediaType mediaType);
  static std::vector<content::UniversalItemModel> makeUserAvatarItems(
      const std::vector<content::ImageStoredUUID>& records);
  const std::vector<content::UniversalItemModel>& userAvatars() const { return userAvatars_; }
  // The selected avatar's full-size picture, the background of the live result.
  std::optional<graphics::Image> fullImage() const;
  bool isSetuped() const { return isSetuped_; }
  const std::shared_ptr<content::UserAvatarController>& userAvatarController() const {
    return userAvatarController_;
  }

 private:
  // The background jobs: how many run, and whether new ones may begin.
  struct Jobs {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
    bool closed = false;
  };
  // A job's hold of the model, taken as the job begins: empty when the model is gone or its
  // background work has ended; counted as running while held.
  class JobHold {
   public:
    explicit JobHold(const std::weak_ptr<LiveViewModel>& model);
    ~JobHold();
    JobHold(const JobHold&) = delete;
    JobHold& operator=(const JobHold&) = delete;
    explicit operator bool() const { return self_ != nullptr; }
    LiveViewModel* operator->() const { return self_.get(); }

   private:
    std::shared_ptr<Jobs> jobs_;  // kept apart: the model may go with the hold's release
    std::shared_ptr<LiveViewModel> self_;
  };

  explicit LiveViewModel(Dependencies dependencies);
  void subscribe();
  void synchronise(const graphics::PixelBufferRef& frame);
  std::optional<DrivingDetection> detectDrivingKeypoints(const graphics::PixelBufferRef& square,
                                                         media::MediaTime time);
  std::optional<GeneratedResult> generateAnimatedFrame(media::MediaTime time);
  void setState(const ViewState& state);  // under stateMutex_
  // A new calibration run: quick checks started before it cannot enter sync.
  void endCalibrationRun() { ++calibrationRun_; }

  Dependencies dependencies_;
  std::shared_ptr<SyncRecordingManager> syncRecordingManager_;
  std::shared_ptr<CaptureBufferSource> source_;
  std::shared_ptr<face::QueueManager> modelVivicantoModelManager_;
  std::shared_ptr<face::QueueManager> modelKPDetectorManager_;
  std::unique_ptr<foundation::FPSMeasuring> fpsMeasuring_;
  dispatch::DispatchQueue calibrationQueue_;
  // One calibration check at a time: frames that come while one runs are only shown (a check a
  // frame piled up behind a slow detector and answered seconds late).
  std::atomic<bool> calibrating_{false};
  std::shared_ptr<Jobs> jobs_ = std::make_shared<Jobs>();
  std::vector<reactive::Subscription> cancellable_;

  // The pipeline state and what calibration shares with it.
  mutable std::recursive_mutex stateMutex_;
  ViewState state_;
  face::FaceCalibrator faceCalibrator_;
  graphics::Size configuredMask_;
  CalibrationValidator validator_;
  face::FaceDistance currentFaceDistance_ = face::FaceDistance::good;
  std::uint64_t calibrationRun_ = 0;
  // Where the squares of the synced session are cut from the camera frame (nothing: centred).
  std::optional<double> squareTop_;

  mutable std::mutex fieldsMutex_;  // the reference key points, the merger, the analytics
  ml::MultiArrayRef initialKp_;
  std::optional<std::array<double, 2>> referenceEyeDarkness_;  // the reference frame's eyes
  PoseSmoother smoother_;
  std::optional<double> faceLostSince_;  // camera seconds of the first frame without a face
  std::shared_ptr<compositing::ImageMerger> watermarkMerger_;
  compositing::SharingAnalytics sharingAnalytics_;
  std::shared_ptr<const face::PhotoDetailLayer> detail_;    // the avatar's, at the display's size
  std::shared_ptr<const StillNeighbours> stillNeighbours_;  // the avatar's other faces, if any

  MainTimers::Cancel timer_;
  std::uint64_t interactionDebounce_ = 0;

  // Recording and avatars.
  void subscribeRecording();
  void subscribeAvatars();
  void refreshAvatars();
  bool isStillSelected(const content::UniversalItemModel& item) const;
  void loadSelectedAvatar(const content::UniversalItemModel& item);
  void applyAvatarImage(const content::UniversalItemModel& item, content::ImageResult result);
  void loadFullImage(const content::UniversalItemModel& item);
  void applyCaptureAccess(bool bothAuthorized);
  defaults::UserDefaults& defaults() const;
  // The properties' values replace those of the same keys (the screen's own come first).
  void addSharingAnalytics(const compositing::SharingAnalytics& properties);

  bool isRecording_ = false;      // main queue: a recording was started and not yet stopped
  bool stoppedByCamera_ = false;  // main queue: the recording being stopped lost its camera
  std::shared_ptr<content::UserAvatarController> userAvatarController_;
  dispatch::DispatchQueue avatarQueue_;
  std::vector<content::UniversalItemModel> userAvatars_;  // main queue
  std::optional<graphics::Image> fullImage_;              // under fieldsMutex_
  bool isSetuped_ = false;                                // main queue
};

}  // namespace live
