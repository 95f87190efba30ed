#include "face/ModelWrapper.h"

#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "face/FaceMotionField.h"
#include "face/FeatureNameTables.h"
#include "foundation/DeviceModel.h"
#include "foundation/Fatal.h"
#include "foundation/ImageUtils.h"

namespace face {

namespace {

std::atomic<double> loadTime{0.0};

double mediaClock() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

using PredictorLoad = std::future<ml::Result<std::shared_ptr<EncryptedPredictor>, RebuildError>>;

PredictorLoad loading(const char* name, const ml::ModelConfiguration& configuration) {
  return std::async(std::launch::async, [name, &configuration] {
    return EncryptedPredictor::create(name, configuration);
  });
}

std::shared_ptr<BasePredictor> loadedOrEnd(PredictorLoad& load) {
  auto predictor = load.get();
  if (!predictor) foundation::fatal("Fatal error: " + predictor.error().localizedDescription());
  return *predictor;
}

ml::FeatureProviderRef predictOrEnd(const BasePredictor& predictor,
                                    const ml::FeatureProvider& input, const char* what) {
  auto result = predictor.prediction(input);
  if (!result)
    foundation::fatal(std::string("Fatal error: ") + what + " failed: " + result.error().message);
  return *result;
}

// Sleeps for at least `duration`. A thread's sleep runs on by its timer slack (50 us by default)
// so that the kernel can group wake-ups; for this pause, once a frame, the slack is taken off.
void pause(std::chrono::microseconds duration) {
  const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  if (slack > 1) prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
  std::this_thread::sleep_for(duration);
  if (slack > 1) prctl(PR_SET_TIMERSLACK, slack, 0, 0, 0);
}

}  // namespace

ModelWrapper::Model ModelWrapper::Model::load(bool isHighPerformanceDevice) {
  const double start = mediaClock();
  ml::ModelConfiguration configuration;
  configuration.computeUnits = ml::ComputeUnits::all;
  // The models load side by side, each rebuilt in a folder of its own; they are taken in the
  // set's order, so that a failure ends the program with the error loading them one after
  // another gives first.
  auto kpDetector = loading("EncryptedQKPDetector", configuration);
  auto encoder = loading("EncryptedQEncoder", configuration);
  auto downscale = loading("EncryptedDMNDownscale", configuration);
  std::future<ml::Result<std::shared_ptr<EncryptedKEMOCutPredictor>, RebuildError>> chain;
  PredictorLoad small, large;
  if (isHighPerformanceDevice) {
    chain = std::async(std::launch::async, [&configuration] {
      return EncryptedKEMOCutPredictor::create(configuration, true, true);
    });
  } else {
    small = loading("EncryptedQKEMOSmallMetal", configuration);
    large = loading("EncryptedQKEMOLargeMetal", configuration);
  }
  Model model;
  model.kp_detector = loadedOrEnd(kpDetector);
  model.encoder = loadedOrEnd(encoder);
  model.downscale = loadedOrEnd(downscale);
  if (isHighPerformanceDevice) {
    auto loaded = chain.get();
    if (!loaded) foundation::fatal("Fatal error: " + loaded.error().localizedDescription());
    model.modelANE = *loaded;
    model.existAdditionalLargeModel = false;
  } else {
    model.modelGPUSmall = loadedOrEnd(small);
    model.modelGPULarge = loadedOrEnd(large);
    model.existAdditionalLargeModel = true;
  }
  model.origin = std::make_shared<const int>(0);
  loadTime = mediaClock() - start;
  return model;
}

ModelWrapper::Model ModelWrapper::Model::instance() const {
  Model model;
  // Every model's instance at once, the generator chain's stages among them (a chain made
  // inside the loop would make its stages one after another).
  std::vector<std::shared_ptr<BasePredictor>> parts = {kp_detector, encoder, downscale,
                                                       modelGPUSmall, modelGPULarge};
  auto chain = std::dynamic_pointer_cast<const EncryptedKEMOCutPredictor>(modelANE);
  if (chain) {
    auto stages = chain->stages();
    parts.insert(parts.end(), stages.begin(), stages.end());
  } else {
    parts.push_back(modelANE);
  }
  auto made = instancesOf(parts);
  model.kp_detector = made[0];
  model.encoder = made[1];
  model.downscale = made[2];
  model.modelGPUSmall = made[3];
  model.modelGPULarge = made[4];
  if (chain)
    model.modelANE = chain->withStages({made.begin() + 5, made.end()});
  else
    model.modelANE = made[5];
  model.existAdditionalLargeModel = existAdditionalLargeModel;
  model.origin = origin;
  return model;
}

ModelWrapper::Model ModelWrapper::Model::sourceInstance() const {
  Model model;
  auto made = instancesOf({kp_detector, encoder, downscale});
  model.kp_detector = made[0];
  model.encoder = made[1];
  model.downscale = made[2];
  model.existAdditionalLargeModel = existAdditionalLargeModel;
  model.origin = origin;
  return model;
}

ModelWrapper::ModelWrapper() : ModelWrapper(Model::load(foundation::isHighPerformanceDevice())) {}

ModelWrapper::ModelWrapper(Model model) : model_(std::move(model)) {}

namespace {
std::atomic<ModelWrapper::SharedInstance*> sharedInstance{nullptr};
}  // namespace

ModelWrapper::SharedInstance::SharedInstance() {
  SharedInstance* none = nullptr;
  if (!sharedInstance.compare_exchange_strong(none, this))
    foundation::fatal("a second shared model wrapper was made");
}

ModelWrapper::SharedInstance::~SharedInstance() {
  sharedInstance = nullptr;
}

ModelWrapper& ModelWrapper::SharedInstance::wrapper() {
  // The first caller loads, racing callers wait for that one load.
  std::call_once(loaded_, [this] { wrapper_ = std::make_unique<ModelWrapper>(); });
  return *wrapper_;
}

ModelWrapper& ModelWrapper::shared() {
  auto* instance = sharedInstance.load();
  if (!instance) foundation::fatal("no services root holds the model set");
  return instance->wrapper();
}

double ModelWrapper::modelLoadTime() {
  return loadTime;
}

void ModelWrapper::setupSourceImage(const graphics::Image& image) {
  {
    std::lock_guard lock(mutex_);
    finishedSetupSourceImage_ = false;
  }
  auto buffer = foundation::pixelBufferOfSize(image, kModelInputSide, kModelInputSide);
  if (!buffer)
    foundation::fatal("Fatal error: the source image cannot be made into a pixel buffer");
  auto downscaled = predictOrEnd(*model_.downscale, _DMNDownscaleInput(buffer), "the downscaler")
                        ->featureValue(mappedOutputName("source_downscaled"));
  if (!downscaled) foundation::fatal("Fatal error: the downscaler gave no source_downscaled");
  auto encoded = predictOrEnd(*model_.encoder, _EncoderInput(buffer), "the encoder")
                     ->featureValue(mappedOutputName("source_encoded"));
  if (!encoded || !encoded->multiArrayValue())
    foundation::fatal("Fatal error: the encoder gave no source_encoded");
  {
    std::lock_guard lock(mutex_);
    sourcePixelBuffer_ = buffer;
    sourceDownscaled_ = *downscaled;
    sourceEncoded_ = encoded->multiArrayValue();
  }
  // The key-point detector follows a face from one picture to the next: it searches around
  // where it found the face before, at its own scale, and the whole picture only when that
  // fails. The source is detected twice, so that its key points always come from the search
  // around the face itself, whatever the detector saw before.
  auto pose = detectKeypoints(buffer);
  if (pose) pose = detectKeypoints(buffer);
  if (!pose) return;
  std::lock_guard lock(mutex_);
  sourceKp_ = pose->kp;
  sourceJacobian_ = pose->jacobian;
  finishedSetupSourceImage_ = true;
}

std::optional<ModelWrapper::SourceSetup> ModelWrapper::sourceSetup() const {
  std::lock_guard lock(mutex_);
  if (!sourcePixelBuffer_ || !sourceDownscaled_) return std::nullopt;
  SourceSetup setup{sourcePixelBuffer_, *sourceDownscaled_, sourceEncoded_, std::nullopt};
  if (finishedSetupSourceImage_) setup.pose = Pose{sourceKp_, sourceJacobian_};
  return setup;
}

void ModelWrapper::takeSourceSetup(const SourceSetup& setup) {
  std::lock_guard lock(mutex_);
  sourcePixelBuffer_ = setup.buffer;
  sourceDownscaled_ = setup.downscaled;
  sourceEncoded_ = setup.encoded;
  finishedSetupSourceImage_ = setup.pose.has_value();
  if (!setup.pose) return;
  sourceKp_ = setup.pose->kp;
  sourceJacobian_ = setup.pose->jacobian;
}

std::optional<Pose> ModelWrapper::detectKeypoints(const graphics::PixelBufferRef& frame) const {
  keypointsDetected_ = true;
  auto result =
      predictOrEnd(*model_.kp_detector, _KPDetectorInput(frame), "the key-point detector");
  auto kp = result->featureValue(mappedOutputName("kp"));
  auto jacobian = result->featureValue(mappedOutputName("jacobian"));
  if (!kp || !jacobian || !kp->multiArrayValue() || !jacobian->multiArrayValue())
    return std::nullopt;
  return Pose{kp->multiArrayValue(), jacobian->multiArrayValue()};
}

std::optional<Pose> ModelWrapper::setInitialKeypoints(std::optional<Pose> pose) {
  std::lock_guard lock(mutex_);
  finishedSetupInitialImage_ = false;
  if (pose) {
    initialKp_ = pose->kp;
    initialJacobian_ = pose->jacobian;
    finishedSetupInitialImage_ = true;
  }
  return pose;
}

std::optional<Pose> ModelWrapper::updateLastCorrectDrivingKeypoints(
    const graphics::PixelBufferRef& frame) {
  auto pose = detectKeypoints(frame);
  if (pose) setLastCorrectDriving(*pose);
  return pose;
}

std::optional<GeneratedFrame> ModelWrapper::generateFromLastCorrectKeypoints(bool useLargeModel) {
  std::optional<Pose> last;
  {
    std::lock_guard lock(mutex_);
    if (!finishedSetupSourceImage_ || !finishedSetupInitialImage_ || !lastCorrectDrivingKp_ ||
        !lastCorrectDrivingJacobian_)
      return std::nullopt;
    timing_.startTime.reset();
    timing_.isStarted = false;
    last = Pose{lastCorrectDrivingKp_, lastCorrectDrivingJacobian_};
  }
  return generateFrame(last->kp, last->jacobian, useLargeModel);
}

std::optional<GeneratedFrame> ModelWrapper::generateFrame(const ml::MultiArrayRef& drivingKp,
                                                          const ml::MultiArrayRef& drivingJacobian,
                                                          bool useLargeModel) {
  ml::MultiArrayRef sourceKp, sourceJacobian, initialKp, initialJacobian, encoded;
  std::optional<ml::FeatureValue> downscaled;
  {
    std::lock_guard lock(mutex_);
    if (!finishedSetupSourceImage_ || !finishedSetupInitialImage_) return std::nullopt;
    sourceKp = sourceKp_, sourceJacobian = sourceJacobian_, initialKp = initialKp_;
    initialJacobian = initialJacobian_, encoded = sourceEncoded_, downscaled = sourceDownscaled_;
  }
  pause(std::chrono::microseconds(1000));
  if (!drivingKp || !drivingJacobian || !initialKp || !initialJacobian)
    foundation::fatal("Fatal error: a pose for generation is missing");
  std::map<std::string, ml::FeatureValue> poses = {
      {mappedInputName("kp_source"), ml::FeatureValue::multiArray(sourceKp)},
      {mappedInputName("kp_driving"), ml::FeatureValue::multiArray(drivingKp)},
      {mappedInputName("kp_initial"), ml::FeatureValue::multiArray(initialKp)},
      {mappedInputName("source_jacobian"), ml::FeatureValue::multiArray(sourceJacobian)},
      {mappedInputName("initial_jacobian"), ml::FeatureValue::multiArray(initialJacobian)},
      {mappedInputName("driving_jacobian"), ml::FeatureValue::multiArray(drivingJacobian)},
  };
  std::map<std::string, ml::FeatureValue> inputs;
  for (auto& [name, array] : reorderGeneratorInputsForModel(poses))
    inputs[name] = ml::FeatureValue::multiArray(array);
  inputs[mappedInputName("source_encoded")] = ml::FeatureValue::multiArray(encoded);
  inputs[mappedInputName("source_downscaled")] = *downscaled;
  const BasePredictor* generator = model_.modelANE ? model_.modelANE.get()
                                   : useLargeModel ? model_.modelGPULarge.get()
                                                   : model_.modelGPUSmall.get();
  if (!generator) foundation::fatal("Fatal error: no generator was loaded for this device");
  auto result = predictOrEnd(*generator, ml::DictionaryFeatureProvider(inputs), "the generator");
  auto image = result->featureValue(mappedOutputName("generated_image"));
  auto mask = result->featureValue(mappedOutputName("head_mask"));
  if (!image || !mask || !image->imageBufferValue() || !mask->imageBufferValue())
    return std::nullopt;
  GeneratedFrame frame{image->imageBufferValue(), mask->imageBufferValue()};
  if (initialJacobian->count() >= 48 && drivingJacobian->count() >= 48)
    for (int eye = 0; eye < 2; ++eye) {
      const int slot = tables::kPointSlots[std::size_t(eye)];
      float initial[4], driving[4];
      for (int e = 0; e < 4; ++e) {
        initial[e] = float(initialJacobian->valueAt(4 * slot + e));
        driving[e] = float(drivingJacobian->valueAt(4 * slot + e));
      }
      frame.eyesShut[std::size_t(eye)] = drivenEyeClosure(initial, driving);
    }
  return frame;
}

ml::MultiArrayRef ModelWrapper::initialKp() const {
  std::lock_guard lock(mutex_);
  return initialKp_;
}
ml::MultiArrayRef ModelWrapper::initialJacobian() const {
  std::lock_guard lock(mutex_);
  return initialJacobian_;
}
void ModelWrapper::setInitialKp(ml::MultiArrayRef kp) {
  std::lock_guard lock(mutex_);
  initialKp_ = std::move(kp);
}
void ModelWrapper::setInitialJacobian(ml::MultiArrayRef jacobian) {
  std::lock_guard lock(mutex_);
  initialJacobian_ = std::move(jacobian);
}
bool ModelWrapper::finishedSetupInitialImage() const {
  std::lock_guard lock(mutex_);
  return finishedSetupInitialImage_;
}
void ModelWrapper::setFinishedSetupInitialImage(bool finished) {
  std::lock_guard lock(mutex_);
  finishedSetupInitialImage_ = finished;
}
bool ModelWrapper::finishedSetupSourceImage() const {
  std::lock_guard lock(mutex_);
  return finishedSetupSourceImage_;
}
std::optional<Pose> ModelWrapper::lastCorrectDriving() const {
  std::lock_guard lock(mutex_);
  if (!lastCorrectDrivingKp_ || !lastCorrectDrivingJacobian_) return std::nullopt;
  return Pose{lastCorrectDrivingKp_, lastCorrectDrivingJacobian_};
}
void ModelWrapper::setLastCorrectDriving(const Pose& pose) {
  std::lock_guard lock(mutex_);
  lastCorrectDrivingKp_ = pose.kp;
  lastCorrectDrivingJacobian_ = pose.jacobian;
}
RateTiming ModelWrapper::timing() const {
  std::lock_guard lock(mutex_);
  return timing_;
}
void ModelWrapper::resetTiming() {
  std::lock_guard lock(mutex_);
  timing_.startTime.reset();
  timing_.isStarted = false;
}
graphics::PixelBufferRef ModelWrapper::sourcePixelBuffer() const {
  std::lock_guard lock(mutex_);
  return sourcePixelBuffer_;
}

}  // namespace face
