/*
 * Turns camera frames into an animated photo by moving through three states: calibrating, taking
 * one frame as the reference, and animating. handleVideoFrame branches on a copy of the state:
 * calibration ends in enterSyncStateIfIdle, the next frame then runs synchronise, and later frames
 * go from detectDrivingKeypoints to generateAnimatedFrame to showGeneratedFrame. stateMutex_
 * covers the state and the calibration parts, fieldsMutex_ what the inference jobs share; where
 * both are held, stateMutex_ is taken first. Work queued elsewhere captures the model weakly and
 * looks it up again when it runs. endBackgroundWork closes that work down in a fixed order.
 */
#include "live/models/LiveViewModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/Fatal.h"
#include "foundation/ImageUtils.h"
#include "foundation/PixelBufferUtils.h"
#include "foundation/Print.h"
#include "intake/models/AccessChecker.h"
#include "live/models/CameraSquare.h"

namespace live {

namespace {

// Relies on fatal not returning, as the empty value would be dereferenced next. Every number read
// through here is therefore mandatory in the configuration.
double requiredNumber(const face::ConfigNumbers& config, const std::string& key) {
  auto value = config.doubleValue(key);
  if (!value) foundation::fatal("Fatal error: no remote configuration value " + key);
  return *value;
}

std::string accessStatusName(desktop::AuthorizationStatus status) {
  switch (status) {
    case desktop::AuthorizationStatus::notDetermined:
      return "notDetermined";
    case desktop::AuthorizationStatus::restricted:
      return "restricted";
    case desktop::AuthorizationStatus::denied:
      return "denied";
    case desktop::AuthorizationStatus::authorized:
      return "authorized";
    default:
      return "unknown";
  }
}

// Key points move the photo by how far they moved from the reference's: a mouth open at the
// reference shut the photo's as the user's opened. So a frame becomes the reference only while
// its lips rest: the inner lips less than a quarter of the inner mouth's width apart (teeth
// that a smile bares read as about a fifth).
constexpr double kRestingLipGap = 0.25;

// Compares the distance between points 62 and 66 with that between points 60 and 64. With a width
// of 40 the limit is 10, so a gap of 8 rests and a gap of 12 does not.
bool lipsRest(const vision::FaceObservation& face) {
  const auto& p = face.imagePoints;
  const double width = std::hypot(p[64].x - p[60].x, p[64].y - p[60].y);
  // The negated test also catches a NaN width, which a plain comparison with zero would let
  // through to the ratio below.
  if (!(width > 0)) return true;  // no lips to go by
  return std::hypot(p[66].x - p[62].x, p[66].y - p[62].y) < kRestingLipGap * width;
}

// Gives two decimals after a leading space, so 24.987 becomes " 24.99 FPS"; snprintf cuts the text
// at the buffer's size rather than overrunning it.
std::string formatFPS(double fps) {
  char text[64];
  std::snprintf(text, sizeof text, " %.2f FPS", fps);
  return text;
}

}  // namespace

// Construction has two stages because weak_from_this yields nothing until a shared_ptr owns the
// object. The delegate and the subscriptions need that pointer, so they are set up here and not in
// the constructor.
std::shared_ptr<LiveViewModel> LiveViewModel::make(Dependencies dependencies) {
  auto model = std::shared_ptr<LiveViewModel>(new LiveViewModel(std::move(dependencies)));
  {
    std::lock_guard lock(model->stateMutex_);
    model->validator_.delegate = model;
  }
  model->subscribe();
  model->subscribeRecording();
  model->subscribeAvatars();
  if (model->userAvatarController_) model->userAvatarController_->startFetching();
  return model;
}

// The initialisers read the member dependencies_, not the argument, which has been moved from by
// then. This works because dependencies_ is declared before the members made from it; keep that
// order in the class.
LiveViewModel::LiveViewModel(Dependencies dependencies)
    : dependencies_(std::move(dependencies)),
      calibrationQueue_(dependencies_.calibrationQueue.value_or(
          dispatch::DispatchQueue::global(dispatch::QualityOfService::userInitiated))),
      faceCalibrator_(dependencies_.config),
      validator_(dependencies_.config, dependencies_.now),
      userAvatarController_(dependencies_.userAvatarController),
      avatarQueue_(dependencies_.avatarQueue.value_or(
          dispatch::DispatchQueue::global(dispatch::QualityOfService::userInteractive))) {
  if (!dependencies_.model) foundation::fatal("LiveViewModel: no model wrapper");
  if (!dependencies_.config) foundation::fatal("LiveViewModel: no remote configuration");
  // Filled in before any use: startHintTimer and the interaction debounce call the timers without
  // a null check.
  if (!dependencies_.timers) dependencies_.timers = dispatchMainTimers();
  syncRecordingManager_ = dependencies_.syncRecordingManager ? dependencies_.syncRecordingManager
                                                             : SyncRecordingManager::make();
  source_ = CaptureBufferSource::make(dependencies_.cameras);
  modelVivicantoModelManager_ =
      face::QueueManager::create("ModelBufferManager", dispatch::QualityOfService::userInitiated);
  modelKPDetectorManager_ = face::QueueManager::create("ModelKPDetectorManager",
                                                       dispatch::QualityOfService::userInitiated);
  avatars = dependencies_.builtInAvatars;
  // The library's image manager exists from here on (it is made on first use).
  if (dependencies_.libraryManager) dependencies_.libraryManager->makeImageManagerIfMissing();
  fpsMeasuring_ = std::make_unique<foundation::FPSMeasuring>(dependencies_.fpsClock);

  const face::ConfigNumbers& config = *dependencies_.config;
  faceCalibrator_.eyeRateMatch = requiredNumber(config, "eye_centroid_match");
  faceCalibrator_.horizontalPercentMatch =
      requiredNumber(config, "horizontal_position_match_in_percent");
  faceCalibrator_.sizePercentMatch = requiredNumber(config, "size_match_in_percent");
  configuredMask_ = {requiredNumber(config, "mask_width"), requiredNumber(config, "mask_height")};
  // The calibrator and the published size both begin at the configured mask. configuredMask_
  // itself stays unscaled, so each later update starts from it and growth never compounds.
  faceCalibrator_.calibratorSize = configuredMask_;
  maskSize = configuredMask_;
}

// Takes a strong reference first, then asks the job list for admission. The closed test and the
// count share one lock, so endBackgroundWork either finds this job counted or this job finds the
// list closed.
LiveViewModel::JobHold::JobHold(const std::weak_ptr<LiveViewModel>& model) : self_(model.lock()) {
  if (!self_) return;
  auto jobs = self_->jobs_;
  {
    std::lock_guard lock(jobs->mutex);
    if (!jobs->closed) {
      ++jobs->running;
      jobs_ = std::move(jobs);
      return;
    }
  }
  // Reached when the list is closed. The reference is dropped after the lock's scope has ended,
  // since letting go of the last one runs the model's destructor.
  self_.reset();
}

// The model is released before the count falls, so if this was the last reference its destructor
// has finished by the time a waiter sees zero. A refused hold has no jobs_ and was never counted,
// so it leaves the count alone.
LiveViewModel::JobHold::~JobHold() {
  if (!jobs_) return;
  self_.reset();
  std::lock_guard lock(jobs_->mutex);
  --jobs_->running;
  jobs_->ended.notify_all();
}

// The order matters: new jobs are refused first, then the camera is stopped and detached, then
// both delivery queues are drained, and only then are the running jobs awaited. A call from inside
// a job would wait out the whole limit, because that job's own hold keeps the count above zero.
bool LiveViewModel::endBackgroundWork(dispatch::Seconds limit) {
  {
    std::lock_guard lock(jobs_->mutex);
    jobs_->closed = true;
  }
  source_->setRunning(false);
  source_->setDelegate({});
  // A delivery under way holds the model until it returns on its queue.
  source_->videoDataOutputQueue().sync([] {});
  source_->audioDataOutputQueue().sync([] {});
  std::unique_lock lock(jobs_->mutex);
  // The condition is tested before waiting, so with nothing running this returns true at once. It
  // returns false if jobs are still running when the limit passes.
  return jobs_->ended.wait_for(lock, limit, [this] { return jobs_->running == 0; });
}

LiveViewModel::~LiveViewModel() {
  cancellable_.clear();
  if (timer_) timer_();
  foundation::printLine("deinit LiveViewModel");
}

// The sinks get the model weakly because the model stores the subscriptions itself; a strong
// capture would be a cycle that keeps it alive for good.
void LiveViewModel::subscribe() {
  std::weak_ptr<LiveViewModel> weak = weak_from_this();
  auto main = dispatch::DispatchQueue::main();

  cancellable_.push_back(fpsMeasuring_->fps.publisher().receiveOn(main).sink(
      weak, std::function<void(LiveViewModel&, const double&)>(
                [](LiveViewModel& self, const double& fps) { self.fpsText = formatFPS(fps); })));

  // A false value comes back to true once 500 ms have passed without another false.
  cancellable_.push_back(enableCollectionViewUserInteraction.publisher().sink(
      weak, std::function<void(LiveViewModel&, const bool&)>(
                [weak](LiveViewModel& self, const bool& enabled) {
                  // A true value needs no timer, and this also ends the round when the timer below
                  // writes true.
                  if (enabled) return;
                  std::uint64_t mine = 0;
                  {
                    std::lock_guard lock(self.fieldsMutex_);
                    // Numbers each false so that only the latest one's timer acts. With falses at
                    // 0 and 300 ms, the timer at 500 ms finds 2 where it holds 1 and does nothing;
                    // the one at 800 ms matches and switches interaction back on.
                    mine = ++self.interactionDebounce_;
                  }
                  self.dependencies_.timers->after(dispatch::Seconds(0.5), [weak, mine] {
                    auto model = weak.lock();
                    if (!model) return;
                    {
                      std::lock_guard lock(model->fieldsMutex_);
                      if (model->interactionDebounce_ != mine) return;
                    }
                    model->enableCollectionViewUserInteraction = true;
                  });
                })));

  cancellable_.push_back(
      videoBounds.publisher()
          .combineLatest(source_->bufferSize.publisher())
          .filter([](const std::pair<std::optional<graphics::Rect>, graphics::Size>& pair) {
            // Nothing passes until the view has real bounds and the camera has reported a size.
            // The sink dereferences the optional bounds on the strength of this test.
            const auto& bounds = pair.first;
            return bounds && !(*bounds == graphics::Rect()) &&
                   (pair.second.width != 0 || pair.second.height != 0);
          })
          .sink(
              weak,
              std::function<void(LiveViewModel&,
                                 const std::pair<std::optional<graphics::Rect>, graphics::Size>&)>(
                  [](LiveViewModel& self,
                     const std::pair<std::optional<graphics::Rect>, graphics::Size>& pair) {
                    const graphics::Rect& b = *pair.first;
                    char line[160];
                    std::snprintf(line, sizeof line, "(%g, %g, %g, %g) (%g, %g)", b.origin.x,
                                  b.origin.y, b.size.width, b.size.height, pair.second.width,
                                  pair.second.height);
                    foundation::printLine(line);
                    self.updateCalibrationFrame(b, pair.second);
                  })));
}

// Session ----------------------------------------------------------------------------------

void LiveViewModel::startSession() {
  if (dependencies_.analytics) {
    nlohmann::json properties = nlohmann::json::object();
    for (const auto& [key, value] : sharingAnalytics()) {
      // Only string values are logged; an entry holding another type is left out.
      if (auto text = std::any_cast<std::string>(&value)) properties[key] = *text;
    }
    auto& checker = dependencies_.accessChecker;
    properties["video_access"] =
        checker ? accessStatusName(checker->videoAccessStatus.get()) : "unknown";
    properties["audio_access"] =
        checker ? accessStatusName(checker->audioAccessStatus.get()) : "unknown";
    dependencies_.analytics->logEvent("screen_viewed", properties);
  }
  // Picks the first avatar only when none is selected, so coming back to the screen keeps the
  // user's choice. With an empty list the selection stays empty.
  if (!selectedAvatar.get()) {
    auto list = avatars.get();
    if (!list.empty()) selectedAvatar = list.front();
  }
  openSettings = false;
  source_->setRunning(true);
  startHintTimer();
}

// Everything calibration depends on changes under one lock, so a worker sees it either before or
// after the reset. squareTop_ may keep its old value: it is read only outside the default state,
// and entering sync sets it afresh.
void LiveViewModel::resetToCalibration() {
  {
    std::lock_guard lock(stateMutex_);
    setState(ViewState::defaultState());
    // Quick checks already under way carry the old run number and are turned away when they
    // complete.
    endCalibrationRun();
    validator_.isCorrectPosition = false;
    validator_.validate();
    currentFaceDistance_ = face::FaceDistance::good;
  }
  showCollectionView = true;
  videoRate = 0.0;
}

// state_ is what the pipeline decides by, viewState what the screen observes; both change together
// here. The mutex is recursive, so code reached on the same thread during the assignment may still
// call state().
void LiveViewModel::setState(const ViewState& state) {
  state_ = state;
  viewState = state;
}

LiveViewModel::ViewState LiveViewModel::state() const {
  std::lock_guard lock(stateMutex_);
  return state_;
}

face::FaceDistance LiveViewModel::currentFaceDistance() const {
  std::lock_guard lock(stateMutex_);
  return currentFaceDistance_;
}

face::FaceCalibrator LiveViewModel::faceCalibrator() const {
  std::lock_guard lock(stateMutex_);
  return faceCalibrator_;
}

int LiveViewModel::validatorSuccessCount() const {
  std::lock_guard lock(stateMutex_);
  return validator_.successInRawCount;
}

ml::MultiArrayRef LiveViewModel::initialKp() const {
  std::lock_guard lock(fieldsMutex_);
  return initialKp_;
}

std::shared_ptr<compositing::ImageMerger> LiveViewModel::watermarkMerger() const {
  std::lock_guard lock(fieldsMutex_);
  return watermarkMerger_;
}

compositing::SharingAnalytics LiveViewModel::sharingAnalytics() const {
  std::lock_guard lock(fieldsMutex_);
  // Until something has been added, the screen's two default entries stand in. The first addition
  // is merged onto them, so they are kept unless overwritten.
  if (sharingAnalytics_.empty())
    return {{"segment_screen_name", std::string("live")}, {"screen_name", screenAnalyticTitle}};
  return sharingAnalytics_;
}

// The current properties are fetched before the lock is taken, because sharingAnalytics locks the
// same non-recursive mutex and would deadlock under it.
void LiveViewModel::addSharingAnalytics(const compositing::SharingAnalytics& properties) {
  auto merged = sharingAnalytics();
  for (const auto& [key, value] : properties) merged[key] = value;
  std::lock_guard lock(fieldsMutex_);
  sharingAnalytics_ = std::move(merged);
}

// Hint and calibration frame ---------------------------------------------------------------

graphics::Rect LiveViewModel::calibrationFrame(const graphics::Rect& bounds,
                                               graphics::Size bufferSize) {
  // The buffer's sides are swapped for the turned picture. A 1280 x 720 buffer in bounds of 390 x
  // 844 gives a scale of min(390/720, 844/1280), about 0.54, hence a frame of 390 x 693.3 placed
  // 75.3 below the top of the bounds.
  const double bw = bufferSize.width, bh = bufferSize.height;
  const double scale = std::min(bounds.size.width / bh, bounds.size.height / bw);
  const double width = bh * scale, height = bw * scale;
  return graphics::Rect(bounds.origin.x + (bounds.size.width - width) / 2,
                        bounds.origin.y + (bounds.size.height - height) / 2, width, height);
}

graphics::Size LiveViewModel::maskSizeFor(graphics::Size configured, const graphics::Rect& frame,
                                          std::optional<double> pictureWidth) {
  if (!pictureWidth || !(*pictureWidth > 0)) return configured;
  // A 200 x 280 mask drawn for a width of 390 doubles to 400 x 560 on a frame 780 wide. A frame
  // 300 wide would give a factor of 0.77, which is raised to 1.
  const double scale = std::max(1.0, frame.size.width / *pictureWidth);
  return {configured.width * scale, configured.height * scale};
}

void LiveViewModel::updateCalibrationFrame(const graphics::Rect& bounds,
                                           graphics::Size bufferSize) {
  graphics::Size mask;
  {
    std::lock_guard lock(stateMutex_);
    // Must come before the mask is computed, as the mask's scale is taken from this frame's width.
    faceCalibrator_.videoFrame = calibrationFrame(bounds, bufferSize);
    mask = maskSizeFor(configuredMask_, faceCalibrator_.videoFrame, dependencies_.maskPictureWidth);
    faceCalibrator_.calibratorSize = mask;
  }
  // Published after the lock is released, and only on a change, so a layout pass that alters
  // nothing does not notify the screen.
  if (!(maskSize.get() == mask)) maskSize = mask;
}

// A bad verdict alternates with good from tick to tick, which makes the hint flash. If the verdict
// changes while an older one is shown, the next tick shows good and the one after it the new
// verdict. A good verdict clears the hint at the next tick.
void LiveViewModel::blinkFaceDistance() {
  face::FaceDistance verdict = currentFaceDistance();
  face::FaceDistance shown = faceDistance.get();
  if (verdict == face::FaceDistance::good)
    faceDistance = face::FaceDistance::good;
  else
    faceDistance = shown == face::FaceDistance::good ? verdict : face::FaceDistance::good;
}

void LiveViewModel::startHintTimer() {
  // Cancels the earlier timer first, so repeated startSession calls do not leave several timers
  // blinking against each other.
  stopHintTimer();
  std::weak_ptr<LiveViewModel> weak = weak_from_this();
  timer_ = dependencies_.timers->repeating(dispatch::Seconds(2.0), dispatch::Seconds(0.1), [weak] {
    if (auto self = weak.lock()) self->blinkFaceDistance();
  });
}

void LiveViewModel::stopHintTimer() {
  if (timer_) timer_();
  // Cleared so that a second stop, or the destructor, does not call the same cancel again.
  timer_ = nullptr;
}

// The gray is the colour the mask starts with, so losing the position restores the initial look.
void LiveViewModel::validatorDidChangePosition(CalibrationValidator&, bool isCorrect) {
  maskColor = isCorrect ? PaletteColor{"green", 1} : PaletteColor{"gray", 0.32};
}

// Capture ----------------------------------------------------------------------------------

void LiveViewModel::captureOutputVideoWithDidOutput(const media::SampleBufferRef& sampleBuffer) {
  handleVideoFrame(sampleBuffer);
}

void LiveViewModel::captureOutputAudioWithDidOutput(const media::SampleBufferRef& sampleBuffer) {
  // The sound goes into both recordings. The flag selects the movie as it does for appendVideo:
  // false for the camera's squares, true for the animated frames.
  syncRecordingManager_->appendAudio(sampleBuffer, false);
  syncRecordingManager_->appendAudio(sampleBuffer, true);
}

void LiveViewModel::handleVideoFrame(const media::SampleBufferRef& sampleBuffer) {
  if (!sampleBuffer || !sampleBuffer->imageBuffer) return;
  graphics::PixelBuffer& frame = *sampleBuffer->imageBuffer;
  const media::MediaTime time = sampleBuffer->presentationTime;

  ViewState current;
  std::optional<double> top;
  {
    std::lock_guard lock(stateMutex_);
    // The rest of the method works from this copy, so a transition made meanwhile takes effect
    // with the next frame rather than halfway through this one.
    current = state_;
    // While calibrating, top stays empty and the centred square is shown; the place chosen for the
    // session applies from sync on.
    if (current.kind != ViewState::Kind::defaultState) top = squareTop_;
    if (current.kind == ViewState::Kind::startCapturing) {
      validator_.isCorrectPosition = false;
      validator_.validate();
    }
  }
  // The camera frame waits for its square: it is shrunk in bands side by side.
  auto square =
      top ? foundation::croppedAndScaled(frame, 0, int(std::lround(*top)), frame.width(),
                                         frame.width(), kSquareSide, kSquareSide, kShownFrameBands)
          : foundation::croppedCenterSquare(frame, kSquareSide, 0, kShownFrameBands);
  if (!square) return;
  switch (current.kind) {
    case ViewState::Kind::startCapturing: {
      // Recorded before the key-point job is offered, so the camera's movie gets this square even
      // if the busy queue drops the inference.
      syncRecordingManager_->appendVideo(square, time, false);
      std::weak_ptr<LiveViewModel> weak = weak_from_this();
      modelKPDetectorManager_->execute<DrivingDetection>(
          [weak, square, time]() -> std::optional<DrivingDetection> {
            JobHold self(weak);
            if (!self) return std::nullopt;
            return self->detectDrivingKeypoints(square, time);
          },
          [weak](std::optional<DrivingDetection> detection) {
            if (auto self = weak.lock()) self->updatePreviewVisibility(detection);
          });
      break;
    }
    case ViewState::Kind::sync:
      // Uses the square stored in the state, which passed the quick check, and not the frame that
      // has just arrived. It runs on the calling queue, so the frames behind it wait until the
      // reference is ready.
      synchronise(current.frame);
      break;
    case ViewState::Kind::defaultState: {
      previewIsVisible = true;
      std::weak_ptr<LiveViewModel> weak = weak_from_this();
      // The exchange reads and sets the flag in one step, so only the frame that finds it false
      // starts a check. The job clears it after the check, whatever the outcome.
      if (!calibrating_.exchange(true)) {
        calibrationQueue_.async([weak, sampleBuffer, square] {
          JobHold self(weak);
          if (!self) return;
          self->detectCalibrationLandmarks(sampleBuffer, square);
          self->calibrating_ = false;
        });
      }
      videoImage = foundation::imageFromPixelBuffer(*square);
      break;
    }
  }
}

// Animation --------------------------------------------------------------------------------

void LiveViewModel::synchronise(const graphics::PixelBufferRef& frame) {
  {
    std::lock_guard lock(stateMutex_);
    currentFaceDistance_ = face::FaceDistance::good;
  }
  auto& model = *dependencies_.model;
  model.setFinishedSetupInitialImage(false);
  // Inference runs without stateMutex_, so a reset from the screen need not wait for it. That is
  // why the state has to be compared again below.
  auto initial = model.setInitialKeypoints(model.detectKeypoints(frame));
  ml::MultiArrayRef keypoints = initial ? tenPointKeypoints(initial->kp) : nullptr;
  const auto eyes = initial && frame ? eyeDarkness(*frame, *initial) : std::nullopt;

  std::lock_guard lock(stateMutex_);
  // Two sync states are equal only when they hold the same buffer, so a reset followed by a sync
  // on another square also stops this older result.
  if (!(state_ == ViewState::sync(frame))) return;  // reset meanwhile
  if (!keypoints) {
    // Without reference key points nothing could ever be generated: calibrate again.
    foundation::printLine(
        "LiveViewModel: no key points on the calibrated frame, calibrating again");
    setState(ViewState::defaultState());
    endCalibrationRun();
    return;
  }
  {
    // Taken while stateMutex_ is held. Code that needs both must keep this order, as the reverse
    // could deadlock.
    std::lock_guard fields(fieldsMutex_);
    initialKp_ = keypoints;
    referenceEyeDarkness_ = eyes;
    // The smoothed pose and the lost-face time belong to the previous session and would otherwise
    // carry over into the first frames of this one.
    smoother_.reset();
    faceLostSince_.reset();
    watermarkMerger_ =
        compositing::makeWatermarkMerger({double(kDisplaySide), double(kDisplaySide)});
  }
  // Called after the inner scope has closed: watermarkMerger locks fieldsMutex_, which is not
  // recursive.
  if (!watermarkMerger()) foundation::fatal("LiveViewModel: could not make the frame compositor");
  previewIsVisible = false;
  // Set once the reference data are in place, so the first frame handled as capturing finds them.
  setState(ViewState::startCapturing());
  hidePlayButtonInnerCircle = false;
}

std::optional<LiveViewModel::DrivingDetection> LiveViewModel::detectDrivingKeypoints(
    const graphics::PixelBufferRef& square, media::MediaTime time) {
  auto& model = *dependencies_.model;
  auto pose = model.detectKeypoints(square);
  if (pose) {
    std::optional<std::array<double, 2>> referenceEyes;
    {
      std::lock_guard lock(fieldsMutex_);
      referenceEyes = referenceEyeDarkness_;
    }
    // The lids as the picture shows them: the key points read a shut eye as narrowed.
    face::Pose driving = *pose;
    if (referenceEyes && square)
      if (auto eyes = eyeDarkness(*square, driving))
        driving = withEyesOpenedTo(driving, eyeOpenings(*eyes, *referenceEyes));
    {
      // The smoother is also reset by synchronise and updatePreviewVisibility, hence the lock. It
      // is fed the camera's time, so delays in the queues do not alter the spacing of the poses.
      std::lock_guard lock(fieldsMutex_);
      driving = smoother_.smooth(driving, time.seconds());
    }
    // Stored before the generation job is queued, which takes its pose from the model wrapper and
    // not from an argument.
    model.setLastCorrectDriving(driving);
  }
  std::weak_ptr<LiveViewModel> weak = weak_from_this();
  // Queued even when no face was found: the wrapper then still has the last pose it was given, so
  // the photo stays on screen.
  modelVivicantoModelManager_->execute<GeneratedResult>(
      [weak, time]() -> std::optional<GeneratedResult> {
        JobHold self(weak);
        if (!self) return std::nullopt;
        return self->generateAnimatedFrame(time);
      },
      [weak](std::optional<GeneratedResult> result) {
        if (auto self = weak.lock()) self->showGeneratedFrame(result);
      });
  // Reports the points as detected, before eye correction and smoothing; a null array tells
  // updatePreviewVisibility that this frame had no face.
  return DrivingDetection{pose ? tenPointKeypoints(pose->kp) : nullptr, time};
}

std::optional<LiveViewModel::GeneratedResult> LiveViewModel::generateAnimatedFrame(
    media::MediaTime time) {
  auto frame = dependencies_.model->generateFromLastCorrectKeypoints(false);
  if (!frame || !frame->generatedImage) return std::nullopt;
  std::shared_ptr<const face::PhotoDetailLayer> detail;
  std::shared_ptr<const StillNeighbours> still;
  {
    // The shared pointers are copied under the lock, so a change of avatar during the drawing
    // cannot free the layers in use.
    std::lock_guard lock(fieldsMutex_);
    detail = detail_;
    still = stillNeighbours_;
  }
  // The photo's other faces as the photo shows them, in the recording and on the screen.
  if (still && frame->generatedImage->pixelFormat() == graphics::kPixelFormat32BGRA) {
    // Applied before scaling, so the recorded buffer and the enlarged copy made from it both carry
    // the still faces.
    cv::Mat pixels = frame->generatedImage->mat();
    still->apply(pixels);
  }
  // Shown larger than the models drew it, the face is given the photo's detail back; here,
  // beside the next frame's key points, rather than on the main queue.
  auto shown = foundation::scaledBufferToSize(*frame->generatedImage, double(kDisplaySide),
                                              double(kDisplaySide));
  if (shown && detail && shown->pixelFormat() == graphics::kPixelFormat32BGRA) {
    // The layer is made for the display's size, so it goes onto the enlarged copy only; the buffer
    // that is recorded goes without it.
    cv::Mat pixels = shown->mat();
    detail->apply(pixels, frame->eyesShut, kShownFrameBands);
  }
  return GeneratedResult{frame->generatedImage, time, shown};
}

void LiveViewModel::showGeneratedFrame(const std::optional<GeneratedResult>& result) {
  if (!result) return;
  // Recorded ahead of the display steps, so a failure to scale, lock or compose costs the screen a
  // frame but not the recording.
  syncRecordingManager_->appendVideo(result->buffer, result->time, true);
  auto scaled = result->shown ? result->shown
                              : foundation::scaledBufferToSize(
                                    *result->buffer, double(kDisplaySide), double(kDisplaySide));
  if (!scaled) return;
  // Paired with the unlock at the end; a return added in between would leave the buffer locked.
  if (!scaled->lockBaseAddress(graphics::LockFlags::readOnly)) return;
  auto merger = watermarkMerger();
  // synchronise normally makes the merger. This covers a frame shown without one, and the second
  // test under the lock keeps one that another thread has made in the meantime.
  if (!merger) {
    std::lock_guard lock(fieldsMutex_);
    if (!watermarkMerger_)
      watermarkMerger_ =
          compositing::makeWatermarkMerger({double(kDisplaySide), double(kDisplaySide)});
    merger = watermarkMerger_;
  }
  auto composed =
      merger ? merger->merge(*scaled, compositing::ImageMerger::InputFormat::bgra) : nullptr;
  if (composed) {
    // The frame at the size it is shown, with the photo's detail: the models' own 256 x 256
    // frame, enlarged by the screen, looks out of focus beside the photo.
    videoImage = foundation::imageFromPixelBuffer(*scaled);
    // Counted here so that the rate reflects frames put on screen, not those dropped or failed on
    // the way.
    fpsMeasuring_->frameDone();
    if (dependencies_.generatedFrameShown) dependencies_.generatedFrameShown(result->time);
  }
  scaled->unlockBaseAddress(graphics::LockFlags::readOnly);
}

void LiveViewModel::updatePreviewVisibility(const std::optional<DrivingDetection>& detection) {
  if (!detection) return;  // a dropped job saw nothing either way
  const double seconds = detection->time.seconds();
  bool lost = false;
  {
    std::lock_guard lock(fieldsMutex_);
    if (detection->keypoints) {
      // A face back after a while: its pose starts afresh rather than gliding from the old one.
      if (faceLostSince_ && seconds - *faceLostSince_ >= kFaceLostSeconds) smoother_.reset();
      faceLostSince_.reset();
    } else {
      // A time earlier than the stored one restarts the measure, since the difference would be
      // negative. With the face lost at 10.0 s, a frame at 10.1 s changes nothing and one at 10.3
      // s, past the 0.25 s limit, brings the camera preview back.
      if (!faceLostSince_ || seconds < *faceLostSince_) faceLostSince_ = seconds;
      lost = seconds - *faceLostSince_ >= kFaceLostSeconds;
      if (!lost) return;
    }
  }
  // Reached with false as soon as a face is found, which hides the preview at once; only showing
  // it is delayed.
  previewIsVisible = lost;
}

// Calibration ------------------------------------------------------------------------------

void LiveViewModel::detectCalibrationLandmarks(const media::SampleBufferRef& sampleBuffer,
                                               const graphics::PixelBufferRef& square) {
  if (!sampleBuffer || !sampleBuffer->imageBuffer) {
    // A frame without a picture counts as one without a face and takes back the correct position,
    // unlike a detector that could not run, which leaves the validator as it was.
    calibrate({}, square);
    return;
  }
  // The state is looked at before the detector runs to spare its cost; calibrate tests it again
  // under the lock, as it may change while the detector works.
  if (!dependencies_.faceLandmarks || state().kind != ViewState::Kind::defaultState) return;
  auto observations = dependencies_.faceLandmarks(*sampleBuffer->imageBuffer);
  if (!observations) return;  // the request could not run: nothing for this frame
  calibrate(*observations, square, sampleBuffer->imageBuffer);
}

void LiveViewModel::calibrate(const std::vector<vision::FaceObservation>& observations,
                              const graphics::PixelBufferRef& square,
                              const graphics::PixelBufferRef& frame) {
  std::uint64_t run = 0;
  std::optional<CameraSquarePlacement> placement;
  {
    std::lock_guard lock(stateMutex_);
    if (state_.kind != ViewState::Kind::defaultState) return;
    if (observations.empty()) {
      validator_.isCorrectPosition = false;
      validator_.validate();
      // With no face there is no distance to complain of, so the hint is cleared.
      currentFaceDistance_ = face::FaceDistance::good;
      return;
    }
    // The face in the picture's own coordinates, as the calibrator places its mask: a picture
    // set off sideways in a wide window would otherwise never overlap the mask.
    const graphics::Rect picture(0, 0, faceCalibrator_.videoFrame.size.width,
                                 faceCalibrator_.videoFrame.size.height);
    // Only the first observation is judged; further faces in the frame have no influence.
    auto info = face::FaceInfo::initWithObservation(picture, observations.front(), true);
    bool correct = faceCalibrator_.checkFace(
        info,
        face::FaceCalibrationOptions::size | face::FaceCalibrationOptions::horizontalPosition |
            face::FaceCalibrationOptions::yaw | face::FaceCalibrationOptions::roll |
            face::FaceCalibrationOptions::eyePosition,
        [this](face::FaceDistance verdict) { currentFaceDistance_ = verdict; });
    const bool resting = lipsRest(observations.front());
    if (correct && frame && resting) {
      // The mask admits faces whose chin the centred square cuts off: the square moves to hold
      // the face, and a face no square holds is too close. Judged on a resting face, the one
      // that can become the reference: a jaw that sings has used some of its allowance.
      placement =
          cameraSquareFor(observations.front(), {double(frame->width()), double(frame->height())});
      if (!placement->holdsFace) {
        correct = false;
        currentFaceDistance_ = face::FaceDistance::toClose;
      }
    }
    validator_.isCorrectPosition = correct;
    validator_.validate();
    // Lips that are apart only postpone the reference: the validator has already been told of the
    // position, so a later resting frame can go on from there.
    if (!validator_.isRunComplete() || !resting) return;
    // Read under the same lock as the verdict, so the number belongs to the run in which this
    // frame was judged.
    run = calibrationRun_;
  }
  if (!dependencies_.quickFaceCheck) return;
  graphics::PixelBufferRef checked = square;
  std::optional<double> top;
  // Only a frame taller than wide leaves room to move a full-width square up or down. In a 720 x
  // 1280 frame a top of 200 takes rows 200 to 919.
  if (placement && frame->height() > frame->width()) {
    top = placement->top;
    checked = foundation::croppedAndScaled(*frame, 0, int(std::lround(*top)), frame->width(),
                                           frame->width(), kSquareSide, kSquareSide);
    if (!checked) return;
  }
  std::weak_ptr<LiveViewModel> weak = weak_from_this();
  // The completion keeps the very square that was checked, so the picture that passed is the one
  // that becomes the reference. The call is made without the lock, so a slow check does not hold
  // up the frames.
  dependencies_.quickFaceCheck(checked, [weak, checked, run, top](bool passed) {
    if (auto self = weak.lock()) self->enterSyncStateIfIdle(passed, checked, run, top);
  });
}

// Adopts the run current at this moment, so only a reset between the two locks can make it stale.
void LiveViewModel::enterSyncStateIfIdle(bool passed, const graphics::PixelBufferRef& square) {
  std::uint64_t run = 0;
  {
    std::lock_guard lock(stateMutex_);
    run = calibrationRun_;
  }
  enterSyncStateIfIdle(passed, square, run);
}

void LiveViewModel::enterSyncStateIfIdle(bool passed, const graphics::PixelBufferRef& square,
                                         std::uint64_t run, std::optional<double> squareTop) {
  if (!passed) return;
  std::lock_guard lock(stateMutex_);
  // Testing and changing the state under one lock lets a single completion win; later ones find
  // another state or an outdated run.
  if (state_.kind != ViewState::Kind::defaultState || run != calibrationRun_) return;
  endCalibrationRun();
  // Set together with the state under the lock, so the next frame handled reads the new state and
  // its matching cut.
  squareTop_ = squareTop;
  setState(ViewState::sync(square));
}

}  // namespace live
