#pragma once
// The one object through which the system runs the animation models: it loads the model set
// once, keeps one prepared source face, one reference pose and the last correct driving pose,
// and turns a driving pose into a generated face and its head mask. Every operation runs on the
// caller's thread; one lock guards the fields, never held while a model runs.

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "face/Predictor.h"
#include "platform/graphics/Image.h"

namespace face {

// A pose: key points [1, 12, 2, 1] and Jacobians [1, 12, 2, 2], 32-bit floats.
struct Pose {
  ml::MultiArrayRef kp;
  ml::MultiArrayRef jacobian;
};

struct GeneratedFrame {
  graphics::PixelBufferRef generatedImage;
  graphics::PixelBufferRef headMask;
  // How far the driving pose shut each eye against the reference (0 open, 1 shut), the viewer's
  // left eye first: what the frame's drawn lids stand for.
  std::array<float, 2> eyesShut{};
};

class RateTiming {
 public:
  std::optional<double> startTime;
  double duration = 1.2;
  double delay = 1.0;
  bool isStarted = false;
};

// The side of the square pictures every model takes: sources and driving frames are scaled to
// it, and the generated face is drawn from it.
inline constexpr int kModelInputSide = 256;

class ModelWrapper {
 public:
  // The loaded model set.
  struct Model {
    std::shared_ptr<BasePredictor> kp_detector;
    std::shared_ptr<BasePredictor> encoder;
    std::shared_ptr<BasePredictor> downscale;
    std::shared_ptr<BasePredictor> modelANE;       // the chain, on fast devices
    std::shared_ptr<BasePredictor> modelGPUSmall;  // the one-model generators, elsewhere
    std::shared_ptr<BasePredictor> modelGPULarge;
    bool existAdditionalLargeModel = false;
    // The load this set is, or is an instance of: sets of one load give the same outputs for
    // the same inputs (null for a set put together or changed by hand, which is like no other).
    std::shared_ptr<const int> origin;

    // Loads the set for the device class; a model that cannot load ends the program with its
    // error. Records the model load time.
    static Model load(bool isHighPerformanceDevice);
    // The same set with networks of its own: nothing is loaded again (the weights and the
    // landmark predictor are shared), but a wrapper over it runs beside the wrappers over this
    // set, and its models' state (the key-point detector follows the face of the frame before)
    // is its own.
    Model instance() const;
    // An instance of the three models that set up a source (the key-point detector, the
    // encoder and the downscaler) and no generator: a wrapper over it sets up sources only.
    Model sourceInstance() const;
  };

  // Loads the set for the running device.
  ModelWrapper();
  // Over a given set (tests, tools).
  explicit ModelWrapper(Model model);

  // The process's one wrapper: the one of the living `SharedInstance` (the services root's),
  // made on its first read; callers racing to it share one load. Without one the program ends.
  static ModelWrapper& shared();

  // Holds the wrapper shared() hands out while it lives. One at a time: making a second while
  // one lives ends the program. Nothing may use its wrapper once it has gone.
  class SharedInstance {
   public:
    SharedInstance();
    ~SharedInstance();
    SharedInstance(const SharedInstance&) = delete;
    SharedInstance& operator=(const SharedInstance&) = delete;
    // Loads the set for the running device on the first call.
    ModelWrapper& wrapper();

   private:
    std::once_flag loaded_;
    std::unique_ptr<ModelWrapper> wrapper_;
  };
  // Seconds the model set took to load; 0 before it has.
  static double modelLoadTime();

  const Model& model() const { return model_; }

  // Prepares the source face: scaled to kModelInputSide square, downscaled, encoded and its pose
  // detected. Ready only when the detection succeeds.
  void setupSourceImage(const graphics::Image& image);
  // What setupSourceImage() made, so that a wrapper over the same model set can take it for the
  // same picture instead of making it again.
  struct SourceSetup {
    graphics::PixelBufferRef buffer;
    ml::FeatureValue downscaled;
    ml::MultiArrayRef encoded;
    std::optional<Pose> pose;  // nothing: the source is not ready
  };
  // Nothing before the first setup.
  std::optional<SourceSetup> sourceSetup() const;
  // The source as setupSourceImage() leaves it when it makes `setup`. The key-point detector
  // does not run, so its state stays what it was.
  void takeSourceSetup(const SourceSetup& setup);
  // Sets (or, with nothing, un-readies) the reference pose; returns what it was given.
  std::optional<Pose> setInitialKeypoints(std::optional<Pose> pose);
  // Detects a pose and keeps it as the last correct one when there is one.
  std::optional<Pose> updateLastCorrectDrivingKeypoints(const graphics::PixelBufferRef& frame);
  std::optional<GeneratedFrame> generateFromLastCorrectKeypoints(bool useLargeModel);
  // Runs the key-point detector; changes nothing of the wrapper's fields.
  std::optional<Pose> detectKeypoints(const graphics::PixelBufferRef& frame) const;
  // Whether this wrapper has run its key-point detector (detectKeypoints, setupSourceImage).
  bool keypointsDetected() const { return keypointsDetected_; }
  // One frame for a driving pose; nothing while source or reference is not ready, or when the
  // generator gives no image or mask. Pauses 1 ms first.
  std::optional<GeneratedFrame> generateFrame(const ml::MultiArrayRef& drivingKp,
                                              const ml::MultiArrayRef& drivingJacobian,
                                              bool useLargeModel);

  // The public properties, each under the wrapper's lock.
  ml::MultiArrayRef initialKp() const;
  ml::MultiArrayRef initialJacobian() const;
  void setInitialKp(ml::MultiArrayRef kp);
  void setInitialJacobian(ml::MultiArrayRef jacobian);
  bool finishedSetupInitialImage() const;
  void setFinishedSetupInitialImage(bool finished);
  bool finishedSetupSourceImage() const;
  std::optional<Pose> lastCorrectDriving() const;
  void setLastCorrectDriving(const Pose& pose);
  RateTiming timing() const;
  void resetTiming();
  graphics::PixelBufferRef sourcePixelBuffer() const;

 private:
  Model model_;
  mutable std::mutex mutex_;
  RateTiming timing_;
  graphics::PixelBufferRef sourcePixelBuffer_;
  std::optional<ml::FeatureValue> sourceDownscaled_;
  ml::MultiArrayRef sourceEncoded_, sourceKp_, sourceJacobian_, initialJacobian_, initialKp_;
  bool finishedSetupSourceImage_ = false;
  bool finishedSetupInitialImage_ = false;
  mutable std::atomic<bool> keypointsDetected_{false};
  ml::MultiArrayRef lastCorrectDrivingKp_, lastCorrectDrivingJacobian_;
};

}  // namespace face
