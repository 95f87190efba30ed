#pragma once
// The predictors that own and run the animation models, their input providers, the two
// feature-name maps, the reordering of poses into the generators' point order, and the
// seven-stage generator chain of fast devices.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "face/EncryptedModel.h"
#include "platform/ml/Feature.h"
#include "platform/ml/Model.h"

namespace face {

using PredictionResult = ml::Result<ml::FeatureProviderRef>;

class BasePredictor {
 public:
  virtual ~BasePredictor() = default;
  // Runs the model; a runtime error is passed on.
  virtual PredictionResult prediction(const ml::FeatureProvider& input) const = 0;
  // Another instance over the same loaded model with a network of its own (ml::Model's
  // makeInstance); null when the predictor has no instances of its own and is to be shared.
  virtual std::shared_ptr<BasePredictor> makeInstance() const { return nullptr; }
};

// The predictor's own instance, or the predictor itself when it has none.
std::shared_ptr<BasePredictor> instanceOf(const std::shared_ptr<BasePredictor>& predictor);
// instanceOf() of each predictor (null stays null), the instances made at once on the runtime's
// workers: each reads its graph into a network of its own.
std::vector<std::shared_ptr<BasePredictor>> instancesOf(
    const std::vector<std::shared_ptr<BasePredictor>>& predictors);

class Predictor : public BasePredictor {
 public:
  explicit Predictor(ml::ModelRef model) : model(std::move(model)) {}
  PredictionResult prediction(const ml::FeatureProvider& input) const override {
    return model->prediction(input);
  }
  std::shared_ptr<BasePredictor> makeInstance() const override;
  ml::ModelRef model;
};

// The weights resource of each of the 15 models, in table order.
const std::vector<std::pair<std::string, std::string>>& weightsResourceTable();

class EncryptedPredictor : public BasePredictor {
 public:
  // Rebuilds and loads the named model. A model name outside the tables or a missing weights
  // resource ends the program; a rebuilding error is passed on.
  static ml::Result<std::shared_ptr<EncryptedPredictor>, RebuildError> create(
      const std::string& modelName, const ml::ModelConfiguration& configuration);
  PredictionResult prediction(const ml::FeatureProvider& input) const override {
    return model.model->prediction(input);
  }
  std::shared_ptr<BasePredictor> makeInstance() const override;

  std::map<std::string, std::string> weightsFilenames;
  std::map<std::string, PartTable> encryptedData;
  EncryptedModel model;
};

// Plain feature name to the name the model files use. A name missing from a map ends the
// program (the maps are constants).
const std::map<std::string, std::string>& inputFeatureNameMap();
const std::map<std::string, std::string>& outputFeatureNameMap();
std::string mappedInputName(const std::string& plain);
std::string mappedOutputName(const std::string& plain);

// The point permutation, made from its constant pairs: generator slot to pose slot.
std::map<int, int> pointPermutation();

// Input providers over fixed fields: the feature names are the mapped names of the fields; a
// value is found by comparing the asked name with each field's mapped name in field order.
class FieldInputProvider : public ml::FeatureProvider {
 public:
  std::set<std::string> featureNames() const override;
  std::optional<ml::FeatureValue> featureValue(const std::string& name) const override;

 protected:
  void field(const std::string& plainName, ml::FeatureValue value) {
    fields_.emplace_back(plainName, std::move(value));
  }

 private:
  std::vector<std::pair<std::string, ml::FeatureValue>> fields_;
};

using graphics::PixelBufferRef;
using ml::MultiArrayRef;

struct _EncoderInput : FieldInputProvider {
  explicit _EncoderInput(PixelBufferRef source) {
    field("source", ml::FeatureValue::image(std::move(source)));
  }
};
struct _DMNDownscaleInput : FieldInputProvider {
  explicit _DMNDownscaleInput(PixelBufferRef source) {
    field("source", ml::FeatureValue::image(std::move(source)));
  }
};
struct _KPDetectorInput : FieldInputProvider {
  explicit _KPDetectorInput(PixelBufferRef image) {
    field("image", ml::FeatureValue::image(std::move(image)));
  }
};
struct _KPRelativeNormInput : FieldInputProvider {
  _KPRelativeNormInput(MultiArrayRef kp_source, MultiArrayRef source_jacobian,
                       MultiArrayRef kp_driving, MultiArrayRef driving_jacobian,
                       MultiArrayRef kp_initial, MultiArrayRef initial_jacobian) {
    field("kp_source", ml::FeatureValue::multiArray(std::move(kp_source)));
    field("source_jacobian", ml::FeatureValue::multiArray(std::move(source_jacobian)));
    field("kp_driving", ml::FeatureValue::multiArray(std::move(kp_driving)));
    field("driving_jacobian", ml::FeatureValue::multiArray(std::move(driving_jacobian)));
    field("kp_initial", ml::FeatureValue::multiArray(std::move(kp_initial)));
    field("initial_jacobian", ml::FeatureValue::multiArray(std::move(initial_jacobian)));
  }
};
struct _DMNRelativeJacobianCalculatorInput : FieldInputProvider {
  _DMNRelativeJacobianCalculatorInput(MultiArrayRef driving_jacobian,
                                      MultiArrayRef source_jacobian) {
    field("driving_jacobian", ml::FeatureValue::multiArray(std::move(driving_jacobian)));
    field("source_jacobian", ml::FeatureValue::multiArray(std::move(source_jacobian)));
  }
};
struct _DMNSparseMotionGeneratorMetalTransposedObfuscatedInput : FieldInputProvider {
  _DMNSparseMotionGeneratorMetalTransposedObfuscatedInput(PixelBufferRef source_image,
                                                          MultiArrayRef kp_source,
                                                          MultiArrayRef kp_driving,
                                                          MultiArrayRef relative_jacobian) {
    field("source_image", ml::FeatureValue::image(std::move(source_image)));
    field("kp_source", ml::FeatureValue::multiArray(std::move(kp_source)));
    field("kp_driving", ml::FeatureValue::multiArray(std::move(kp_driving)));
    field("relative_jacobian", ml::FeatureValue::multiArray(std::move(relative_jacobian)));
  }
};
struct _DMNPredictorInput : FieldInputProvider {
  _DMNPredictorInput(MultiArrayRef dmn_features, MultiArrayRef sparse_motions) {
    field("dmn_features", ml::FeatureValue::multiArray(std::move(dmn_features)));
    field("sparse_motions", ml::FeatureValue::multiArray(std::move(sparse_motions)));
  }
};
struct _IdentityMotionMaskApplierInput : FieldInputProvider {
  explicit _IdentityMotionMaskApplierInput(MultiArrayRef deformation) {
    field("deformation", ml::FeatureValue::multiArray(std::move(deformation)));
  }
};
struct _WarpModuleMetalNoMultiplyObfuscatedInput : FieldInputProvider {
  _WarpModuleMetalNoMultiplyObfuscatedInput(MultiArrayRef source_encoded,
                                            MultiArrayRef modified_deformation) {
    field("source_encoded", ml::FeatureValue::multiArray(std::move(source_encoded)));
    field("modified_deformation", ml::FeatureValue::multiArray(std::move(modified_deformation)));
  }
};
struct _QDecoderInput : FieldInputProvider {
  _QDecoderInput(MultiArrayRef warped_features, MultiArrayRef occlusion_map) {
    field("warped_features", ml::FeatureValue::multiArray(std::move(warped_features)));
    field("occlusion_map", ml::FeatureValue::multiArray(std::move(occlusion_map)));
  }
};

// The chain's result: the generated image and the head mask under their mapped names.
class KEMOCutPredictorOutput : public ml::FeatureProvider {
 public:
  KEMOCutPredictorOutput(PixelBufferRef generatedImage, PixelBufferRef headMask);
  std::set<std::string> featureNames() const override { return provider.featureNames(); }
  std::optional<ml::FeatureValue> featureValue(const std::string& name) const override {
    return provider.featureValue(name);
  }
  const PixelBufferRef& generated_image() const { return generatedImage_; }
  const PixelBufferRef& head_mask() const { return headMask_; }
  ml::DictionaryFeatureProvider provider;

 private:
  PixelBufferRef generatedImage_, headMask_;
};

// The generator of fast devices: seven models run one after the other, each handing its
// features on (stage wiring in prediction()).
class EncryptedKEMOCutPredictor : public BasePredictor {
 public:
  static ml::Result<std::shared_ptr<EncryptedKEMOCutPredictor>, RebuildError> create(
      const ml::ModelConfiguration& configuration, bool large, bool obfuscated);
  // Ensures: a KEMOCutPredictorOutput, or the error of the first failing stage. A stage result
  // without a feature the chain needs ends the program.
  PredictionResult prediction(const ml::FeatureProvider& input) const override;
  // Every stage's own instance.
  std::shared_ptr<BasePredictor> makeInstance() const override;
  // The seven stages in chain order, and a chain of the same kind over seven others in that
  // order (instances of these, made together with other models' instances).
  std::vector<std::shared_ptr<BasePredictor>> stages() const;
  std::shared_ptr<EncryptedKEMOCutPredictor> withStages(
      const std::vector<std::shared_ptr<BasePredictor>>& stages) const;

  // Each stage an EncryptedPredictor once created; held through the interface so that the
  // chain can be run over other predictors.
  std::shared_ptr<BasePredictor> kpRelativeNorm;
  std::shared_ptr<BasePredictor> relativeJacobianCalculator;
  std::shared_ptr<BasePredictor> sparseMotionGenerator;
  std::shared_ptr<BasePredictor> dmnPredictor;
  std::shared_ptr<BasePredictor> identityMotionMaskApplier;
  std::shared_ptr<BasePredictor> warpModule;
  std::shared_ptr<BasePredictor> decoder;
  bool obfuscated = false;
};

// The six poses in the generators' point order (keys: mapped names of "kp_source",
// "source_jacobian", "kp_driving", "driving_jacobian", "kp_initial", "initial_jacobian").
// Slot i of each result is slot perm(i) of its input: blocks of four elements for Jacobians,
// two for key points.
std::map<std::string, MultiArrayRef> reorderGeneratorInputsForModel(
    const std::map<std::string, ml::FeatureValue>& features);
// The same with a given permutation (tests use the identity).
std::map<std::string, MultiArrayRef> reorderGeneratorInputsForModel(
    const std::map<std::string, ml::FeatureValue>& features, const std::map<int, int>& permutation);

}  // namespace face
