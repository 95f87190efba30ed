#include "planning/StickerOperations.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <system_error>
#include <utility>

#include "compositing/FaceLayer.h"
#include "face/FilmEyes.h"
#include "face/FloatMultiArray.h"
#include "foundation/DeviceModel.h"
#include "foundation/ImageUtils.h"
#include "foundation/PixelBufferUtils.h"
#include "foundation/RecentByPicture.h"
#include "platform/base/Allocator.h"
#include "platform/dispatch/Cores.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/graphics/ImageContext.h"
#include "platform/media/MovieHandOff.h"
#include "platform/vision/FaceLandmarks.h"

namespace planning {

using compositing::Recording;
using compositing::RecordSettings;

namespace {

constexpr int kOutputSide = 544;

double rateFor(const face::StickerModelInfo& info) {
  auto frames = info.drivingFramesInfo.size();
  return frames > 0 ? 1.0 / double(frames) : 1.0;
}

void removeFile(const std::filesystem::path& url) {
  std::error_code ec;
  std::filesystem::remove(url, ec);
}

// The buffers of a face's film frames, each taken again once its frame is written: a frame is
// made in the memory of one written before rather than in fresh pages (two pictures of
// 544 x 544 a frame). Safe from several threads.
class FramePools {
 public:
  std::shared_ptr<graphics::PixelBufferPool> of(int width, int height, graphics::FourCC format) {
    std::lock_guard lock(mutex_);
    for (const auto& pool : pools_) {
      if (pool->width() == width && pool->height() == height && pool->pixelFormat() == format)
        return pool;
    }
    auto pool = graphics::PixelBufferPool::create(width, height, format);
    if (pool) pools_.push_back(pool);
    return pool;
  }
  // The buffers not in use go; those in use go when let go.
  void clear() {
    std::lock_guard lock(mutex_);
    pools_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<graphics::PixelBufferPool>> pools_;
};

// `buffer` at the films' frame size, in a buffer of `pools` when given.
graphics::PixelBufferRef filmSized(graphics::PixelBuffer& buffer, FramePools* pools) {
  if (pools) {
    if (auto pool = pools->of(kOutputSide, kOutputSide, buffer.pixelFormat()))
      return foundation::scaledBuffer(buffer, *pool);
  }
  return foundation::scaledBuffer(buffer, kOutputSide, kOutputSide);
}

// The wrapper's head mask is one 8-bit channel; the writers take 32-bit pictures, so the mask
// goes into the three colour channels of an opaque picture.
graphics::PixelBufferRef maskPicture(graphics::PixelBuffer& mask, FramePools* pools) {
  if (graphics::bytesPerPixel(mask.pixelFormat()) == 4) return filmSized(mask, pools);
  if (mask.pixelFormat() != graphics::kPixelFormatOneComponent8) return nullptr;
  graphics::PixelBufferRef wide;
  if (auto pool =
          pools ? pools->of(mask.width(), mask.height(), graphics::kPixelFormat32BGRA) : nullptr)
    wide = pool->makeBuffer();
  else
    wide = graphics::PixelBuffer::create(mask.width(), mask.height(), graphics::kPixelFormat32BGRA);
  if (!wide) return nullptr;
  cv::Mat target = wide->mat();
  cv::cvtColor(mask.mat(), target, cv::COLOR_GRAY2BGRA);
  return filmSized(*wide, pools);
}

bool makeFilmFrame(const face::GeneratedFrame& generated, StickerFrame& frame,
                   const face::PhotoDetailLayer* detail, FramePools* pools) {
  frame.picture = filmSized(*generated.generatedImage, pools);
  frame.mask = maskPicture(*generated.headMask, pools);
  if (detail && frame.picture && frame.picture->pixelFormat() == graphics::kPixelFormat32BGRA) {
    cv::Mat pixels = frame.picture->mat();
    detail->apply(pixels, generated.eyesShut);
  }
  return frame.picture && frame.mask;
}

// Frames are scaled and written while the wrapper generates the next one, in the order they were
// given; a few at most wait to be written. The picture and the mask of a frame go to different
// encoders: a frame's mask is written on a lane (a queue) of its own once its picture was
// written, while the picture of the next frame is already being scaled and converted. Whoever
// gives the frames drains the writer before it stops or discards the recordings they go to.
class FrameWriter {
 public:
  // Writes the picture and tells whether the frame goes on to its mask.
  using PictureWriting = std::function<bool(const graphics::PixelBufferRef&)>;
  using MaskWriting = std::function<void(const graphics::PixelBufferRef&)>;

  FrameWriter()
      : making_("Sticker frame making", dispatch::DispatchQueue::Kind::concurrent, kMostMaking),
        pictures_("Sticker frame writing"),
        masks_("Sticker mask writing") {}
  // Set before the first frame is written; the first frame waits for it to be made.
  void setDetail(std::shared_future<std::shared_ptr<const face::PhotoDetailLayer>> detail) {
    detail_ = std::move(detail);
  }
  ~FrameWriter() { drain(); }
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Nothing of a frame whose picture or mask cannot be made is written. The frames are made
  // several at once (laying the photo's detail takes longer than the models take for a frame)
  // and written in the order they were given.
  void write(const face::GeneratedFrame& generated, PictureWriting picture, MaskWriting mask) {
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [this] { return waiting_ < kMostWaiting; });
      ++waiting_;
    }
    auto made = std::make_shared<std::promise<std::optional<StickerFrame>>>();
    std::shared_future<std::optional<StickerFrame>> frame = made->get_future().share();
    making_.async([this, generated, made] {
      StickerFrame frame;
      const face::PhotoDetailLayer* detail = detail_.valid() ? detail_.get().get() : nullptr;
      made->set_value(makeFilmFrame(generated, frame, detail, &pools_)
                          ? std::optional(std::move(frame))
                          : std::nullopt);
    });
    pictures_.async([this, frame, picture = std::move(picture), mask = std::move(mask)] {
      const auto& made = frame.get();
      if (!made || !picture(made->picture)) {
        written();
        return;
      }
      masks_.async([this, made = made->mask, mask] {
        mask(made);
        written();
      });
    });
  }
  // Returns once every frame given has been written.
  void drain() {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return waiting_ == 0; });
  }
  // Once drained, with no frame to come: the frames' buffers go.
  void letBuffersGo() { pools_.clear(); }

 private:
  void written() {
    std::lock_guard lock(mutex_);
    --waiting_;
    room_.notify_all();
  }

  static constexpr int kMostMaking = 3;
  static constexpr int kMostWaiting = kMostMaking + 2;
  std::shared_future<std::shared_ptr<const face::PhotoDetailLayer>> detail_;
  FramePools pools_;
  dispatch::DispatchQueue making_;
  dispatch::DispatchQueue pictures_;
  dispatch::DispatchQueue masks_;
  std::mutex mutex_;
  std::condition_variable room_;
  int waiting_ = 0;
};

}  // namespace

namespace {
std::atomic<int> faceStepsMade{0};
}  // namespace

FaceStepCount::FaceStepCount() {
  ++faceStepsMade;
}

FaceStepCount::~FaceStepCount() {
  --faceStepsMade;
}

int FaceStepCount::now() {
  return faceStepsMade.load();
}

int faceGenerationLanes(int faceSteps, bool readAsMade) {
  if (readAsMade) return 1;
  return faceSteps <= 1 && dispatch::usableCores() >= 8 ? 3 : 2;
}

namespace {

// The frames of a face made a few at a time, each in turn by one of as many wrappers over the
// same model set: the operation's and others over instances of its set, made beside the first
// frame and given the same source and reference. The generator's picture depends only on the
// source, the reference and the frame's driving pose, so a frame is the same whichever wrapper
// makes it; while the caller waits for one frame the next ones are already under way.
class FramesAhead {
 public:
  // `lanes` frames at a time, at least one (the operation's wrapper alone).
  FramesAhead(face::ModelWrapper& own, const face::StickerModelInfo& info, int lanes)
      : own_(own), info_(info), others_(std::size_t(std::max(lanes, 1) - 1)) {
    lanes_.emplace_back("Sticker generation");
    for (std::size_t i = 0; i < others_.size(); ++i)
      lanes_.emplace_back("Sticker generation ahead");
  }
  ~FramesAhead() { drain(); }
  FramesAhead(const FramesAhead&) = delete;
  FramesAhead& operator=(const FramesAhead&) = delete;

  // How many frames ahead the frame rule's frames are asked for.
  std::size_t framesAhead() const { return others_.size(); }

  // Once the operation's wrapper has its source and reference: the other lanes' wrappers are
  // made, each on its own lane.
  void start() {
    std::lock_guard lock(mutex_);
    if (started_ || others_.empty()) return;
    started_ = true;
    for (std::size_t i = 0; i < others_.size(); ++i) {
      auto made = std::make_shared<std::promise<void>>();
      othersMade_.push_back(made->get_future().share());
      lanes_[i + 1].async([this, i, made] {
        auto other = std::make_unique<face::ModelWrapper>(own_.model().instance());
        if (auto setup = own_.sourceSetup()) other->takeSourceSetup(*setup);
        other->setInitialKp(own_.initialKp());
        other->setInitialJacobian(own_.initialJacobian());
        other->setFinishedSetupInitialImage(own_.finishedSetupInitialImage());
        others_[i] = std::move(other);
        made->set_value();
      });
    }
  }

  // Frame k, generated or taken from where it was started; `next`, the frames the frame rule
  // takes after it (framesAhead() of them at most), start beside it. Without start() every
  // frame is made by the operation's wrapper alone, one after another.
  std::optional<face::GeneratedFrame> frame(std::size_t k, const std::vector<std::size_t>& next,
                                            bool useLargeModel) {
    std::shared_future<std::optional<face::GeneratedFrame>> made;
    {
      std::lock_guard lock(mutex_);
      if (!started_) return generate(own_, k, useLargeModel);
      made = submitLocked(k, useLargeModel);
      for (std::size_t j : next) submitLocked(j, useLargeModel);
    }
    auto frame = made.get();
    std::lock_guard lock(mutex_);
    pending_.erase(k);
    return frame;
  }

  // Waits for every frame under way, then lets the other lanes' wrappers go.
  void release() {
    drain();
    std::lock_guard lock(mutex_);
    for (auto& other : others_) other.reset();
  }

 private:
  std::optional<face::GeneratedFrame> generate(face::ModelWrapper& wrapper, std::size_t k,
                                               bool useLargeModel) const {
    const auto& driving = info_.drivingFramesInfo[k];
    auto kp = face::makeFloatMultiArray(driving.drivingKp);
    auto jacobian = face::makeFloatMultiArray(driving.drivingJacobian);
    if (!kp || !jacobian) return std::nullopt;
    return wrapper.generateFrame(kp.value(), jacobian.value(), useLargeModel);
  }

  std::shared_future<std::optional<face::GeneratedFrame>> submitLocked(std::size_t k,
                                                                       bool useLargeModel) {
    if (auto found = pending_.find(k); found != pending_.end()) return found->second;
    auto promise = std::make_shared<std::promise<std::optional<face::GeneratedFrame>>>();
    auto future = promise->get_future().share();
    pending_.emplace(k, future);
    const std::size_t lane = submitted_++ % lanes_.size();
    lanes_[lane].async([this, lane, k, useLargeModel, promise] {
      face::ModelWrapper* wrapper = lane == 0 ? &own_ : others_[lane - 1].get();
      promise->set_value(wrapper ? generate(*wrapper, k, useLargeModel) : std::nullopt);
    });
    return future;
  }

  void drain() {
    std::vector<std::shared_future<std::optional<face::GeneratedFrame>>> underWay;
    std::vector<std::shared_future<void>> made;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [k, future] : pending_) underWay.push_back(future);
      pending_.clear();
      made = othersMade_;
    }
    for (const auto& future : underWay) future.wait();
    for (const auto& future : made) future.wait();
  }

  face::ModelWrapper& own_;
  const face::StickerModelInfo& info_;
  std::vector<dispatch::DispatchQueue> lanes_;
  std::mutex mutex_;
  bool started_ = false;
  std::size_t submitted_ = 0;
  std::map<std::size_t, std::shared_future<std::optional<face::GeneratedFrame>>> pending_;
  std::vector<std::shared_future<void>> othersMade_;
  // Each set and read on its own lane only, reset after drain.
  std::vector<std::unique_ptr<face::ModelWrapper>> others_;
};

// The face video's detail, made on a worker while the wrapper is set up and the first frames are
// generated.
std::shared_future<std::shared_ptr<const face::PhotoDetailLayer>> detailMadeAside(
    const FlatScene& face) {
  auto promise = std::make_shared<std::promise<std::shared_ptr<const face::PhotoDetailLayer>>>();
  auto future = promise->get_future().share();
  dispatch::DispatchQueue::global(dispatch::QualityOfService::userInitiated).async([promise, face] {
    promise->set_value(faceVideoDetail(face));
  });
  return future;
}

// The frames the frame rule takes after the one it has just taken (its count as it is now), at
// most `count` of them.
std::vector<std::size_t> nextTakenFrames(const FrameRuleDevice& device,
                                         const ProcessingLogic& logic, std::size_t k,
                                         std::size_t frames, std::size_t count) {
  std::vector<std::size_t> taken;
  ProcessingLogic probe = logic;
  for (std::size_t j = k + 1; j < frames && taken.size() < count; ++j)
    if (device.takesFrame(probe)) taken.push_back(j);
  return taken;
}

// One face's animation: the set-up of the wrapper and the rendering of single frames, shared by
// both operations.
class FaceAnimator {
 public:
  FaceAnimator(face::ModelWrapper& model, const face::StickerModelInfo& info,
               const ProcessingLogic& logic)
      : model_(model), info_(info), logic_(logic) {}

  // Cuts the face out and makes it the wrapper's source, with the motion's initial pose as the
  // reference. The error (a StickerError) when there is no face picture, or no face in it that
  // the key-point detector finds: no frame could be generated then. `fresh`: the wrapper is the
  // operation's own, over an instance of its model set.
  std::optional<foundation::Error> setUp(const CroppedImageGenerator& generator, bool fresh) {
    auto face = generator.croppedImage();
    if (!face)
      return foundation::Error::of(StickerError::faceNotCutOut,
                                   "StickerOperation: the face could not be cut out of the photo");
    auto kp = face::makeFloatMultiArray(info_.initialKp);
    auto jacobian = face::makeFloatMultiArray(info_.initialJacobian);
    if (fresh)
      setUpFreshSource(model_, *face);
    else
      model_.setupSourceImage(*face);
    // The landmark predictor's pages that finding the key points read need not stay beside
    // the film's pictures.
    vision::LandmarkModel::restSharedPages();
    if (!model_.finishedSetupSourceImage())
      return foundation::Error::of(StickerError::noFaceInSquare,
                                   "StickerOperation: no face was found in the face's square");
    model_.setFinishedSetupInitialImage(false);
    // The lengths were checked before the run; a refused array leaves the reference unset, so
    // no frame is generated from it.
    if (!kp || !jacobian) return std::nullopt;
    model_.setInitialKp(kp.value());
    model_.setInitialJacobian(jacobian.value());
    model_.setFinishedSetupInitialImage(true);
    return std::nullopt;
  }

  enum class Outcome { written, nothing, cancelled };

  // Frame k, after the frame rule took it: the wrapper's picture and mask (stickerFilmFrame() makes
  // the films' frame of them). The driving pose becomes the wrapper's last correct one before
  // anything else, so that a cancelled run still leaves it there.
  // `ahead` (or nothing) makes the frame, and starts `next` beside it.
  Outcome render(std::size_t k, const std::function<bool()>& isCancelled,
                 face::GeneratedFrame& frame, FramesAhead* ahead = nullptr,
                 const std::vector<std::size_t>& next = {}) {
    const auto& driving = info_.drivingFramesInfo[k];
    auto kp = face::makeFloatMultiArray(driving.drivingKp);
    auto jacobian = face::makeFloatMultiArray(driving.drivingJacobian);
    if (kp && jacobian) model_.setLastCorrectDriving({kp.value(), jacobian.value()});
    if (isCancelled()) return Outcome::cancelled;
    if (!kp || !jacobian || !model_.finishedSetupSourceImage() ||
        !model_.finishedSetupInitialImage())
      return Outcome::nothing;
    model_.resetTiming();
    const bool large = logic_.selectedQuality == SelectedQuality::best;
    auto generated = ahead ? ahead->frame(k, next, large)
                           : model_.generateFrame(kp.value(), jacobian.value(), large);
    if (!generated || !generated->generatedImage || !generated->headMask) return Outcome::nothing;
    frame = *generated;
    if (isCancelled()) return Outcome::cancelled;
    return Outcome::written;
  }

 private:
  face::ModelWrapper& model_;
  const face::StickerModelInfo& info_;
  const ProcessingLogic& logic_;
};

// A model set, known by its origin while it lives.
struct ModelSetKey {
  std::weak_ptr<const int> origin;
  bool operator==(const ModelSetKey& other) const {
    auto mine = origin.lock();
    return mine && mine == other.origin.lock();
  }
};

// The source set-ups lately made on fresh wrappers, by picture and model set.
foundation::RecentByPicture<ModelSetKey, face::ModelWrapper::SourceSetup>& recentSourceSetups() {
  static foundation::RecentByPicture<ModelSetKey, face::ModelWrapper::SourceSetup> setups;
  return setups;
}

// A face whose frames are all generated lets its wrappers go; the pages they held go back to the
// system before the photo's film, the largest pictures of the generation, is composed.
void returnWrapperMemory() {
  dispatch::DispatchQueue::global(dispatch::QualityOfService::utility).async([] {
    base::returnFreedMemory();
  });
}

// The shared wrapper loads the model set: it is taken only when the work needs it.
face::ModelWrapper& wrapperOrShared(face::ModelWrapper* model) {
  return model ? *model : face::ModelWrapper::shared();
}

}  // namespace

bool stickerFilmFrame(const face::GeneratedFrame& generated, StickerFrame& frame,
                      const face::PhotoDetailLayer* detail) {
  return makeFilmFrame(generated, frame, detail, nullptr);
}

std::shared_ptr<const face::PhotoDetailLayer> faceVideoDetail(const CroppedImageGenerator& face) {
  auto picture = face.croppedImage();
  if (!picture) return nullptr;
  // The face picture as the films' frames show it: stretched over the frame, as the wrapper
  // stretches it over its source.
  return compositing::stretchedFaceDetail(*picture, kOutputSide);
}

face::ModelWrapper& OperationWrapper::get() const {
  if (use_ == FaceWrapper::shared) return wrapperOrShared(given_);
  std::lock_guard lock(mutex_);
  if (!own_ && making_.valid()) own_ = making_.get();
  if (!own_)
    own_ = std::make_unique<face::ModelWrapper>(wrapperOrShared(given_).model().instance());
  return *own_;
}

void OperationWrapper::prepare() {
  if (use_ == FaceWrapper::shared) return;
  std::lock_guard lock(mutex_);
  if (own_ || making_.valid()) return;
  making_ = std::async(std::launch::async, [given = given_] {
    return std::make_unique<face::ModelWrapper>(wrapperOrShared(given).model().instance());
  });
}

void OperationWrapper::release() {
  std::unique_ptr<face::ModelWrapper> made, gone;
  std::lock_guard lock(mutex_);
  if (making_.valid()) made = making_.get();
  gone.swap(own_);
}

namespace {

std::shared_ptr<ProcessingLogic> makeLogic(face::ModelWrapper* wrapper) {
  auto logic = std::make_shared<ProcessingLogic>();
  logic->selectedQuality = SelectedQuality::medium;
  logic->existLargeModel = [wrapper] {
    return wrapperOrShared(wrapper).model().existAdditionalLargeModel;
  };
  logic->frameCount = 0;
  return logic;
}

// A recorder that was started is closed without finishing its movie; its file is removed.
void discard(Recording& recording) {
  if (recording.started && recording.assetWriter) {
    recording.assetWriter->cancelWriting();
    recording.stopRecording();
  }
  removeFile(recording.settings.makeOutputURL());
}

// The head mask carries no sound, though its preset gives its recorder a sound input: that input
// is finished as soon as the recorder starts. A writer writes its movie's header once each input
// has given its first sample or is finished, and a reader taking the mask as it is made gets
// none of its pictures before that.
void startMaskRecording(Recording& recording) {
  if (recording.started) return;
  recording.startRecording();
  if (recording.started && recording.audioWriterInput) recording.audioWriterInput->markAsFinished();
}

std::optional<foundation::Error> poseLengthError(const face::StickerModelInfo& info) {
  if (auto error = face::checkPoseLengths(info))
    return foundation::Error("StickerOperation: " + error->message);
  return std::nullopt;
}

}  // namespace

bool faceCanBeAnimated(const CroppedImageGenerator& scene, face::ModelWrapper& model, bool fresh) {
  auto face = scene.croppedImage();
  if (!face) return false;
  if (fresh)
    setUpFreshSource(model, *face);
  else
    model.setupSourceImage(*face);
  return model.finishedSetupSourceImage();
}

bool setUpFreshSource(face::ModelWrapper& fresh, const graphics::Image& face) {
  if (!fresh.keypointsDetected()) {
    if (auto kept = recentSourceSetups().find(face, {fresh.model().origin})) {
      fresh.takeSourceSetup(*kept);
      return true;
    }
  }
  const bool keeps = !fresh.keypointsDetected();
  fresh.setupSourceImage(face);
  if (auto made = keeps ? fresh.sourceSetup() : std::nullopt; made && fresh.model().origin)
    recentSourceSetups().keep(face, {fresh.model().origin}, *made);
  return false;
}

AnimatableFaces animatableFaces(const graphics::Image& photo, const face::StickerModelInfo& motion,
                                const std::vector<foundation::CropInfo>& crops,
                                std::optional<std::size_t> wanted, face::ModelWrapper& model) {
  // Each check cuts its face out of the photo and runs the source models: about a tenth of a
  // second on one core.
  const std::size_t atOnce = std::size_t(std::clamp(dispatch::usableCores() / 2, 1, 4));
  AnimatableFaces faces;
  std::size_t next = 0;
  while (next < crops.size() && (!wanted || faces.animated.size() < *wanted)) {
    // As many as are still wanted: when every one of them gives key points, none is checked
    // that checking one after another would not have checked.
    std::size_t batch = crops.size() - next;
    if (wanted) batch = std::min(batch, *wanted - faces.animated.size());
    batch = std::min(batch, atOnce);
    std::vector<std::future<bool>> checks;
    for (std::size_t i = next; i < next + batch; ++i) {
      checks.push_back(std::async(std::launch::async, [&, i] {
        FlatScene scene(photo, std::nullopt, motion, FaceInfoUnit{crops[i], int(i)});
        // The face is cut while an instance of the source models is made (a check runs no
        // generator, whose networks took most of a whole instance's making); the check takes
        // the cut kept.
        auto cut = std::async(std::launch::async, [&scene] { return scene.croppedImage(); });
        face::ModelWrapper own(model.model().sourceInstance());
        cut.wait();
        return faceCanBeAnimated(scene, own, true);
      }));
    }
    for (std::size_t k = 0; k < checks.size(); ++k)
      (checks[k].get() ? faces.animated : faces.leftOut).push_back(next + k);
    next += batch;
  }
  return faces;
}

// ---- frame rule

FrameRuleDevice FrameRuleDevice::current() {
  return {foundation::isHighPerformanceDevice(), planning::enableCustomQuality()};
}

bool FrameRuleDevice::takesFrame(ProcessingLogic& logic) const {
  return planning::takesFrame(logic, isHighPerformanceDevice, enableCustomQuality);
}

bool FrameRuleDevice::takes(const ProcessingLogic& logic, int c) const {
  bool everyFrame = logic.selectedQuality == SelectedQuality::best &&
                    (isHighPerformanceDevice || enableCustomQuality);
  return everyFrame ? c < 1000000 : c < 2;
}

media::MediaTime stickerFrameTime(std::size_t k, std::size_t frames, double duration,
                                  std::int32_t timeScale) {
  if (frames == 0) return media::MediaTime::zero();
  return media::MediaTime::makeWithSeconds(double(k) * (duration / double(frames)), timeScale);
}

// ---- without a sound file

StickerOperationWithoutAudio::StickerOperationWithoutAudio(const FlatScene& scene,
                                                           face::ModelWrapper* wrapper,
                                                           FaceWrapper use)
    : foundation::ProgressOperation(rateFor(scene.stickerInfo)),
      recording(std::make_shared<Recording>(RecordSettings::gif(scene.faceInfoUnit.faceIndex))),
      alphaRecording(
          std::make_shared<Recording>(RecordSettings::alpha(scene.faceInfoUnit.faceIndex))),
      stickerInfo(scene.stickerInfo),
      logic(makeLogic(wrapper)),
      croppedImageGenerator(scene),
      wrapper_(wrapper, use) {
  setProgressRange({0, 1});
}

face::ModelWrapper& StickerOperationWithoutAudio::model() const {
  return wrapper_.get();
}

void StickerOperationWithoutAudio::setHdQualitySelected(bool selected) {
  logic->selectedQuality = selected ? SelectedQuality::best : SelectedQuality::medium;
}

bool StickerOperationWithoutAudio::hdQualitySelected() const {
  return logic->selectedQuality == SelectedQuality::best;
}

std::filesystem::path StickerOperationWithoutAudio::outputURL() const {
  return recording->settings.makeOutputURL();
}

compositing::RecordSettings StickerOperationWithoutAudio::outputSettings() const {
  return recording->settings;
}

std::filesystem::path StickerOperationWithoutAudio::maskURL() const {
  return alphaRecording->settings.makeOutputURL();
}

void StickerOperationWithoutAudio::main() {
  if (isCancelled()) return;
  removeFile(maskURL());
  removeFile(outputURL());
  face::FilmEyes::forget(outputURL());
  if (auto error = poseLengthError(stickerInfo)) {
    finish(FinishedType::failure(*error));
    return;
  }
  FaceAnimator animator(model(), stickerInfo, *logic);
  if (auto error = animator.setUp(croppedImageGenerator, wrapper_.isItsOwn())) {
    finish(FinishedType::failure(*error));
    return;
  }
  recording->startRecording();
  startMaskRecording(*alphaRecording);
  if (!recording->started || !alphaRecording->started) {
    discardRecordings();
    finish(FinishedType::failure(foundation::Error("StickerOperation: a recorder cannot start")));
    return;
  }
  if (isCancelled()) {
    discardRecordings();
    return;
  }

  const std::size_t n = stickerInfo.drivingFramesInfo.size();
  const auto timeScale = recording->settings.movieTimeScale;
  auto cancelled = [this] { return isCancelled(); };
  std::atomic<int> written = 0;
  logic->frameCount = 0;
  FrameWriter writer;
  writer.setDetail(detailMadeAside(croppedImageGenerator));
  const auto eyes = face::FilmEyes::begin(outputURL());
  FramesAhead ahead(model(), stickerInfo,
                    generationLanes.value_or(faceGenerationLanes(
                        FaceStepCount::now(), media::MovieHandOff::find(outputURL()) != nullptr)));
  ahead.start();
  for (std::size_t k = 0; k < n; ++k) {
    if (device.takesFrame(*logic)) {
      face::GeneratedFrame generated;
      auto outcome = animator.render(k, cancelled, generated, &ahead,
                                     nextTakenFrames(device, *logic, k, n, ahead.framesAhead()));
      if (outcome == FaceAnimator::Outcome::cancelled) {
        ahead.release();
        writer.drain();
        discardRecordings();
        return;
      }
      if (outcome == FaceAnimator::Outcome::written) {
        auto time = stickerFrameTime(k, n, stickerInfo.duration, timeScale);
        eyes->note(time.seconds(), generated.eyesShut);
        writer.write(
            generated,
            [this, time, &written](const graphics::PixelBufferRef& picture) {
              if (recording->appendPixelBuffer(picture, time)) ++written;
              return true;
            },
            [this, time](const graphics::PixelBufferRef& mask) {
              alphaRecording->appendPixelBuffer(mask, time);
            });
      }
    }
    reportProgress();
  }
  ahead.release();
  writer.drain();
  wrapper_.release();
  returnWrapperMemory();
  stopRecordings(written);
}

void StickerOperationWithoutAudio::discardRecordings() {
  discard(*recording);
  discard(*alphaRecording);
  face::FilmEyes::forget(outputURL());
}

void StickerOperationWithoutAudio::stopRecordings(int writtenFrames) {
  std::weak_ptr<dispatch::Operation> weak = weak_from_this();
  const bool expectedFrames = !stickerInfo.drivingFramesInfo.empty();
  recording->stopRecording([weak, writtenFrames,
                            expectedFrames](std::optional<foundation::Error> pictureError) {
    auto self = std::static_pointer_cast<StickerOperationWithoutAudio>(weak.lock());
    if (!self) return;
    self->alphaRecording->stopRecording([weak, writtenFrames, expectedFrames,
                                         pictureError](std::optional<foundation::Error> maskError) {
      auto self = std::static_pointer_cast<StickerOperationWithoutAudio>(weak.lock());
      if (!self) return;
      std::optional<foundation::Error> error = pictureError ? pictureError : maskError;
      if (!error && expectedFrames && writtenFrames == 0)
        error = foundation::Error("StickerOperation: no frame of the face could be generated");
      if (self->isCancelled() || error) {
        // Nothing of a cancelled or failed run may pass for a result.
        removeFile(self->outputURL());
        removeFile(self->maskURL());
        face::FilmEyes::forget(self->outputURL());
      }
      if (self->isCancelled()) return;
      self->finish(error ? FinishedType::failure(*error) : FinishedType::success());
    });
  });
}

// ---- over a sound file

struct StickerOperationWithAudio::Pairing {
  media::AssetWriterInputRef input;
  dispatch::DispatchGroup group;
  std::size_t k = 0;
  bool firstCall = true;
  std::atomic<bool> ended{false};
  std::atomic<bool> writeFailed{false};
  FrameWriter writer;
  std::unique_ptr<FramesAhead> ahead;
  std::shared_ptr<face::FilmEyes> eyes;
};

StickerOperationWithAudio::StickerOperationWithAudio(const FlatScene& scene,
                                                     const std::filesystem::path& soundURL,
                                                     face::ModelWrapper* wrapper, FaceWrapper use)
    : compositing::VideoOperation({media::Asset::make(soundURL)},
                                  RecordSettings::gif(scene.faceInfoUnit.faceIndex),
                                  rateFor(scene.stickerInfo)),
      alphaRecording(
          std::make_shared<Recording>(RecordSettings::alpha(scene.faceInfoUnit.faceIndex))),
      stickerInfo(scene.stickerInfo),
      settings(RecordSettings::gif(scene.faceInfoUnit.faceIndex)),
      logic(makeLogic(wrapper)),
      croppedImageGenerator(scene),
      wrapper_(wrapper, use) {
  setProgressRange({0, 1});
  removeFile(maskURL());
}

face::ModelWrapper& StickerOperationWithAudio::model() const {
  return wrapper_.get();
}

void StickerOperationWithAudio::setHdQualitySelected(bool selected) {
  logic->selectedQuality = selected ? SelectedQuality::best : SelectedQuality::medium;
}

bool StickerOperationWithAudio::hdQualitySelected() const {
  return logic->selectedQuality == SelectedQuality::best;
}

std::filesystem::path StickerOperationWithAudio::maskURL() const {
  return alphaRecording->settings.makeOutputURL();
}

void StickerOperationWithAudio::main() {
  if (isCancelled()) return;
  face::FilmEyes::forget(outputURL());
  if (auto error = poseLengthError(stickerInfo)) {
    removeFile(outputURL());
    finish(FinishedType::failure(*error));
    return;
  }
  // The face's wrapper and its video's detail are made while the sound is opened and the
  // writer started.
  wrapper_.prepare();
  detail_ = detailMadeAside(croppedImageGenerator);
  compositing::VideoOperation::main();
}

std::vector<compositing::VideoTrackPair> StickerOperationWithAudio::prepareTrack(
    const std::vector<std::vector<media::AssetReaderTrackOutputRef>>&) {
  const auto& sound = assets.front();
  const std::string name = sound->url().filename().string();
  auto tracks = sound->tracksWithMediaType(media::MediaType::audio);
  if (tracks.empty())
    throw foundation::Error("StickerOperation: the sound file " + name + " has no sound track");
  const auto filmEnd = media::MediaTime::makeWithSeconds(stickerInfo.duration, 600);
  auto starts = tracks.front()->timeRange().start;
  for (const auto& track : tracks) starts = media::minimum(starts, track->timeRange().start);
  if (stickerInfo.duration > 0 && starts >= filmEnd) {
    char text[160];
    std::snprintf(text, sizeof text, "starts at %.2f s, after the film's end at %.2f s",
                  starts.seconds(), filmEnd.seconds());
    throw foundation::Error("StickerOperation: the sound of " + name + " " + text);
  }
  compositing::VideoTrackPair pair;
  std::optional<media::OutputSettings> video;
  if (recordSettings.avOutputParams) video = *recordSettings.avOutputParams;
  pair.input = media::AssetWriterInput::make(media::MediaType::video, video);
  return {pair};
}

void StickerOperationWithAudio::transferVideoSamples(
    const std::vector<compositing::VideoTrackPair>& pairs, dispatch::DispatchGroup group) {
  for (const auto& pair : pairs) {
    auto pairing = std::make_shared<Pairing>();
    pairing->input = pair.input;
    pairing->group = group;
    // The detail goes with the frames' writer, which lets it go once the face is made.
    pairing->writer.setDetail(detail_.valid() ? std::exchange(detail_, {})
                                              : detailMadeAside(croppedImageGenerator));
    group.enter();
    dispatch::DispatchQueue queue("Sticker transfer queue");
    FaceAnimator animator(model(), stickerInfo, *logic);
    if (auto error = animator.setUp(croppedImageGenerator, wrapper_.isItsOwn())) {
      sampleTransferError = *error;
      pairing->ended = true;
      pair.input->markAsFinished();
      group.leave();
      continue;
    }
    if (isCancelled()) {
      pairing->ended = true;
      pair.input->markAsFinished();
      group.leave();
      continue;
    }
    pairing->eyes = face::FilmEyes::begin(outputURL());
    pairing->ahead = std::make_unique<FramesAhead>(
        model(), stickerInfo,
        generationLanes.value_or(faceGenerationLanes(
            FaceStepCount::now(), media::MovieHandOff::find(outputURL()) != nullptr)));
    pairing->ahead->start();
    std::weak_ptr<dispatch::Operation> weak = weak_from_this();
    pair.input->requestMediaDataWhenReady(queue, [weak, pairing] {
      auto self = std::static_pointer_cast<StickerOperationWithAudio>(weak.lock());
      if (!self) return;
      self->feed(pairing);
    });
  }
}

void StickerOperationWithAudio::feed(const std::shared_ptr<Pairing>& pairing) {
  if (pairing->ended) return;
  startMaskRecording(*alphaRecording);
  if (!alphaRecording->started) {
    sampleTransferError = foundation::Error("StickerOperation: the mask recorder cannot start");
    endPairing(pairing);
    return;
  }
  if (pairing->firstCall) {
    pairing->firstCall = false;
    logic->frameCount = 0;
  }
  const std::size_t n = stickerInfo.drivingFramesInfo.size();
  FaceAnimator animator(model(), stickerInfo, *logic);
  auto cancelled = [this] { return isCancelled(); };
  while (pairing->input->isReadyForMoreMediaData()) {
    // A writer that has failed or was cancelled ends the run; its status ends the operation.
    if (isCancelled() || pairing->k >= n || pairing->writeFailed) {
      endPairing(pairing);
      return;
    }
    const std::size_t k = pairing->k++;
    if (device.takesFrame(*logic)) {
      face::GeneratedFrame generated;
      auto outcome =
          animator.render(k, cancelled, generated, pairing->ahead.get(),
                          nextTakenFrames(device, *logic, k, n, pairing->ahead->framesAhead()));
      if (outcome == FaceAnimator::Outcome::cancelled) {
        endPairing(pairing);
        return;
      }
      if (outcome == FaceAnimator::Outcome::written) {
        auto time = stickerFrameTime(k, n, stickerInfo.duration, settings.movieTimeScale);
        pairing->eyes->note(time.seconds(), generated.eyesShut);
        pairing->writer.write(
            generated,
            [this, pairing, time](const graphics::PixelBufferRef& picture) {
              if (pairing->writeFailed) return false;
              if (!pixelBufferAdaptor || !pixelBufferAdaptor->appendPixelBuffer(picture, time)) {
                pairing->writeFailed = true;
                return false;
              }
              writtenFrames_ += 1;
              return true;
            },
            [this, time](const graphics::PixelBufferRef& mask) {
              alphaRecording->appendPixelBuffer(mask, time);
            });
      }
    }
    reportProgress();
  }
}

void StickerOperationWithAudio::endPairing(const std::shared_ptr<Pairing>& pairing) {
  if (pairing->ended.exchange(true)) return;
  if (pairing->ahead) pairing->ahead->release();
  pairing->writer.drain();
  pairing->writer.letBuffersGo();
  wrapper_.release();
  returnWrapperMemory();
  pairing->input->markAsFinished();
  if (isCancelled() || !alphaRecording->started) {
    discard(*alphaRecording);
    pairing->group.leave();
    return;
  }
  std::weak_ptr<dispatch::Operation> weak = weak_from_this();
  auto group = pairing->group;
  alphaRecording->stopRecording([weak, group](std::optional<foundation::Error> error) mutable {
    if (auto self = std::static_pointer_cast<StickerOperationWithAudio>(weak.lock())) {
      if (error && !self->sampleTransferError) self->sampleTransferError = error;
    }
    group.leave();
  });
}

void StickerOperationWithAudio::finish(FinishedType type) {
  // A late cancel or repeat must not touch the result of a finished run.
  if (isFinished()) {
    compositing::VideoOperation::finish(std::move(type));
    return;
  }
  if (type.isSuccess() && !stickerInfo.drivingFramesInfo.empty() && writtenFrames_ == 0) {
    type = FinishedType::failure(
        foundation::Error("StickerOperation: no frame of the face could be generated"));
  }
  if (!type.isSuccess()) {
    removeFile(maskURL());
    if (type.isFailure()) removeFile(outputURL());
    face::FilmEyes::forget(outputURL());
  }
  compositing::VideoOperation::finish(std::move(type));
}

// ---- the planner's makers

RenderingOperationMakers stickerOperationMakers(face::ModelWrapper* model, FaceWrapper use) {
  RenderingOperationMakers makers;
  const bool besideOthers = use == FaceWrapper::ofItsOwn;
  makers.withoutAudio = [model, use, besideOthers](const FlatScene& scene) {
    auto operation = std::make_shared<StickerOperationWithoutAudio>(scene, model, use);
    auto made = GenerateOperation::of(operation, {operation->maskURL()});
    made.runsBesideOtherSteps = besideOthers;
    return made;
  };
  makers.withAudio = [model, use, besideOthers](const FlatScene& scene,
                                                const std::filesystem::path& sound) {
    auto operation = std::make_shared<StickerOperationWithAudio>(scene, sound, model, use);
    auto made = GenerateOperation::of(operation, {operation->maskURL()});
    made.runsBesideOtherSteps = besideOthers;
    return made;
  };
  return makers;
}

}  // namespace planning
