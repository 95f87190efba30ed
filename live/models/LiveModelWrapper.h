#pragma once
// What live mode asks of the animation models: the calls of ModelWrapper in live mode's order,
// behind an interface so that tests drive the pipeline with a fake of settable speed.

#include <memory>
#include <optional>

#include "face/ModelWrapper.h"

namespace live {

class LiveModelWrapper {
 public:
  virtual ~LiveModelWrapper() = default;
  virtual void setupSourceImage(const graphics::Image& image) = 0;
  virtual bool finishedSetupSourceImage() const = 0;
  // The source as the models take it (their square); nothing before the first setup.
  virtual graphics::PixelBufferRef sourcePicture() const { return nullptr; }
  virtual void setFinishedSetupInitialImage(bool finished) = 0;
  virtual std::optional<face::Pose> detectKeypoints(const graphics::PixelBufferRef& frame) = 0;
  virtual std::optional<face::Pose> setInitialKeypoints(std::optional<face::Pose> pose) = 0;
  // The driving pose generation takes next (live mode detects it, then smooths it).
  virtual void setLastCorrectDriving(const face::Pose& pose) = 0;
  virtual std::optional<face::GeneratedFrame> generateFromLastCorrectKeypoints(
      bool useLargeModel) = 0;
};

// The process's model wrapper (or any other) seen through that interface.
class EngineModelWrapper : public LiveModelWrapper {
 public:
  explicit EngineModelWrapper(face::ModelWrapper& model) : model_(model) {}
  void setupSourceImage(const graphics::Image& image) override { model_.setupSourceImage(image); }
  bool finishedSetupSourceImage() const override { return model_.finishedSetupSourceImage(); }
  graphics::PixelBufferRef sourcePicture() const override { return model_.sourcePixelBuffer(); }
  void setFinishedSetupInitialImage(bool finished) override {
    model_.setFinishedSetupInitialImage(finished);
  }
  std::optional<face::Pose> detectKeypoints(const graphics::PixelBufferRef& frame) override {
    return model_.detectKeypoints(frame);
  }
  std::optional<face::Pose> setInitialKeypoints(std::optional<face::Pose> pose) override {
    return model_.setInitialKeypoints(std::move(pose));
  }
  void setLastCorrectDriving(const face::Pose& pose) override {
    model_.setLastCorrectDriving(pose);
  }
  std::optional<face::GeneratedFrame> generateFromLastCorrectKeypoints(
      bool useLargeModel) override {
    return model_.generateFromLastCorrectKeypoints(useLargeModel);
  }
  face::ModelWrapper& model() { return model_; }

 private:
  face::ModelWrapper& model_;
};

// The key points of a model output as ten points in the app's order (20 floats, shape
// [1, 10, 2]); nullptr when the output is missing or too short.
ml::MultiArrayRef tenPointKeypoints(const ml::MultiArrayRef& modelKeypoints);

}  // namespace live
