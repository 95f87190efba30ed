// Detection on one thread while generation runs on another, as live mode does, under
// ThreadSanitizer (the models are stand-ins that answer at once); and the model set, whose
// models load side by side.

#include <gtest/gtest.h>

#include <opencv2/core/utility.hpp>
#include <thread>

#include "face/ModelWrapper.h"
#include "face/MultiArrayUtils.h"

namespace face {
namespace {

class Answering : public BasePredictor {
 public:
  explicit Answering(std::map<std::string, ml::FeatureValue> outputs)
      : outputs_(std::move(outputs)) {}
  PredictionResult prediction(const ml::FeatureProvider&) const override {
    return ml::FeatureProviderRef(std::make_shared<ml::DictionaryFeatureProvider>(outputs_));
  }

 private:
  std::map<std::string, ml::FeatureValue> outputs_;
};

ml::FeatureValue array(std::vector<std::int64_t> shape) {
  std::int64_t count = 1;
  for (auto s : shape) count *= s;
  return ml::FeatureValue::multiArray(
      makeFloatMultiArray(std::vector<float>(std::size_t(count), 0.5f), shape));
}

ml::FeatureValue image() {
  return ml::FeatureValue::image(graphics::PixelBuffer::create(8, 8, graphics::kPixelFormat32BGRA));
}

TEST(ModelWrapperRace, DetectionAndGenerationOnTwoThreads) {
  // OpenCV's worker pool (TBB) is not instrumented and reports its own hand-offs; our threads
  // are the ones under test.
  cv::setNumThreads(0);
  ModelWrapper::Model model;
  model.kp_detector = std::make_shared<Answering>(std::map<std::string, ml::FeatureValue>{
      {mappedOutputName("kp"), array({1, 12, 2, 1})},
      {mappedOutputName("jacobian"), array({1, 12, 2, 2})}});
  model.encoder = std::make_shared<Answering>(std::map<std::string, ml::FeatureValue>{
      {mappedOutputName("source_encoded"), array({1, 3, 4, 4})}});
  model.downscale = std::make_shared<Answering>(
      std::map<std::string, ml::FeatureValue>{{mappedOutputName("source_downscaled"), image()}});
  model.modelANE = std::make_shared<Answering>(std::map<std::string, ml::FeatureValue>{
      {mappedOutputName("generated_image"), image()}, {mappedOutputName("head_mask"), image()}});
  ModelWrapper wrapper(model);
  auto photo = graphics::PixelBuffer::create(32, 32, graphics::kPixelFormat32BGRA);
  wrapper.setupSourceImage(
      graphics::Image(graphics::Bitmap::makeBGRA(photo->mat().clone(), false)));
  wrapper.setInitialKeypoints(wrapper.detectKeypoints(photo));
  std::atomic<int> generated = 0;
  std::thread detection([&] {
    for (int i = 0; i < 100; ++i) wrapper.updateLastCorrectDrivingKeypoints(photo);
  });
  std::thread generation([&] {
    for (int i = 0; i < 100; ++i)
      if (wrapper.generateFromLastCorrectKeypoints(false)) ++generated;
  });
  std::thread reference([&] {
    for (int i = 0; i < 100; ++i) {
      wrapper.setFinishedSetupInitialImage(false);
      wrapper.setInitialKeypoints(wrapper.detectKeypoints(photo));
    }
  });
  detection.join(), generation.join(), reference.join();
  EXPECT_TRUE(wrapper.generateFromLastCorrectKeypoints(true));
  EXPECT_GE(generated, 0);
}

TEST(ModelWrapperRace, TheModelSetsModelsLoadSideBySide) {
  cv::setNumThreads(0);
  // The tables made on first use are made here first: they are made in libraries built without
  // the sanitizer, whose guards it does not see.
  for (const char* name : {"EncryptedDMNDownscale", "EncryptedKPRelativeNorm"})
    ASSERT_TRUE(EncryptedPredictor::create(name, {})) << name;
  for (bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "the chain" : "the two generators");
    const auto model = ModelWrapper::Model::load(fast);
    EXPECT_TRUE(model.kp_detector && model.encoder && model.downscale);
    if (fast) {
      const auto chain = std::dynamic_pointer_cast<const EncryptedKEMOCutPredictor>(model.modelANE);
      ASSERT_TRUE(chain);
      for (const auto& stage : chain->stages()) EXPECT_TRUE(stage);
    } else {
      EXPECT_TRUE(model.modelGPUSmall && model.modelGPULarge);
    }
  }
}

}  // namespace
}  // namespace face
