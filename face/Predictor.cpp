/*
 * Loads a chain of seven models and runs it from pose features and an encoded source to a
 * generated image and a head mask. Each stage reads what earlier stages gave, under feature names
 * looked up in fixed tables, and the pose arrays can be put into the models' point order
 * beforehand. A stage that fails to load or to predict returns its error, while a missing
 * resource, name or feature ends the program. makeInstance gives a chain of fresh model instances
 * without loading from the files again.
 */
#include "face/Predictor.h"

#include <filesystem>
#include <future>
#include <mutex>
#include <opencv2/core/utility.hpp>

#include "face/FeatureNameTables.h"
#include "foundation/Fatal.h"

namespace face {

// The tables below are never destroyed: a model's step that outlives main (a worker still running
// while the program ends) reads them after the program's other objects have gone.
const std::vector<std::pair<std::string, std::string>>& weightsResourceTable() {
  // Several models share one weights file: five names lead to "large" and eight to "small". The
  // static is set up once even when several threads come here first, which matters because the
  // chain's stages load at the same time.
  static const auto& table = *new std::vector<std::pair<std::string, std::string>>{
      {"EncryptedQKPDetector", "detector"},
      {"EncryptedQKEMOLargeMetal", "large"},
      {"EncryptedQKEMOSmallMetal", "large"},
      {"EncryptedQDecoder", "large"},
      {"EncryptedQDecoderSmall", "large"},
      {"EncryptedQDMNPredictor", "large"},
      {"EncryptedQEncoder", "encoder"},
      {"EncryptedDMNDownscale", "small"},
      {"EncryptedDMNSparseMotionGeneratorMetalTransposed", "small"},
      {"EncryptedDMNSparseMotionGeneratorMetalTransposedObfuscated", "small"},
      {"EncryptedDMNRelativeJacobianCalculator", "small"},
      {"EncryptedWarpModuleMetalNoMultiply", "small"},
      {"EncryptedWarpModuleMetalNoMultiplyObfuscated", "small"},
      {"EncryptedIdentityMotionMaskApplier", "small"},
      {"EncryptedKPRelativeNorm", "small"},
  };
  return table;
}

// Fills both tables for the whole list of models and then builds only modelName. Trouble with the
// tables or files ends the program; a failure to build the model is returned to the caller.
ml::Result<std::shared_ptr<EncryptedPredictor>, RebuildError> EncryptedPredictor::create(
    const std::string& modelName, const ml::ModelConfiguration& configuration) {
  auto predictor = std::make_shared<EncryptedPredictor>();
  const std::filesystem::path folder = modelResourceFolder();
  for (const auto& [name, resource] : weightsResourceTable()) {
    auto path = folder / (resource + ".bin");
    // Each listed resource is checked, not just the one asked for: with small.bin absent, loading
    // EncryptedQEncoder ends the program too, although its own weights are in encoder.bin.
    if (!std::filesystem::is_regular_file(path))
      foundation::fatal("Fatal error: missing model resource " + path.string());
    predictor->weightsFilenames[name] = path.string();
  }
  const auto& tables = modelPartTables();
  for (const auto& [name, resource] : weightsResourceTable()) {
    auto found = tables.find(name);
    if (found == tables.end()) foundation::fatal("Fatal error: no stored parts for model " + name);
    predictor->encryptedData[name] = found->second;
  }
  auto parts = predictor->encryptedData.find(modelName);
  auto weights = predictor->weightsFilenames.find(modelName);
  // Both tables were filled from the same list, so this catches a modelName that the list does not
  // hold, before the iterators are dereferenced below.
  if (parts == predictor->encryptedData.end() || weights == predictor->weightsFilenames.end())
    foundation::fatal("Fatal error: unknown model " + modelName);
  auto model = EncryptedModel::create(parts->second, weights->second, configuration);
  if (!model) return model.error();
  predictor->model = *model;
  return predictor;
}

namespace {
template <std::size_t N>
std::map<std::string, std::string> mapOf(const std::array<tables::NamePair, N>& pairs) {
  std::map<std::string, std::string> map;
  // emplace keeps the first pair of a repeated key, so a later pair with the same name changes
  // nothing.
  for (const auto& [from, to] : pairs) map.emplace(from, to);
  return map;
}
}  // namespace

const std::map<std::string, std::string>& inputFeatureNameMap() {
  static const auto& map = *new auto(mapOf(tables::kInputFeatureNames));
  return map;
}

const std::map<std::string, std::string>& outputFeatureNameMap() {
  static const auto& map = *new auto(mapOf(tables::kOutputFeatureNames));
  return map;
}

// Ends the program on a name the table lacks, so a misspelt plain name shows at its first lookup
// and not as a feature silently left out.
std::string mappedInputName(const std::string& plain) {
  auto found = inputFeatureNameMap().find(plain);
  if (found == inputFeatureNameMap().end())
    foundation::fatal("Fatal error: no input feature name for " + plain);
  return found->second;
}

std::string mappedOutputName(const std::string& plain) {
  auto found = outputFeatureNameMap().find(plain);
  if (found == outputFeatureNameMap().end())
    foundation::fatal("Fatal error: no output feature name for " + plain);
  return found->second;
}

// The key is the slot to fill and the value the slot it is filled from. Swapping the two would
// apply the inverse order.
std::map<int, int> pointPermutation() {
  std::map<int, int> permutation;
  for (const auto& [slot, from] : tables::kPointPermutation) permutation.emplace(slot, from);
  return permutation;
}

std::set<std::string> FieldInputProvider::featureNames() const {
  std::set<std::string> names;
  for (const auto& [plain, value] : fields_) names.insert(mappedInputName(plain));
  return names;
}

// Expects the model's name for the feature, not the plain one the fields are stored under: each
// field's name is mapped and compared in turn. A name that matches no field gives nullopt, but a
// field whose plain name is not in the table ends the program.
std::optional<ml::FeatureValue> FieldInputProvider::featureValue(const std::string& name) const {
  for (const auto& [plain, value] : fields_)
    if (mappedInputName(plain) == name) return value;
  return std::nullopt;
}

// provider has to be built before the two image fields, because they move the parameters away.
// That order follows the declarations in the class, not this list, so moving the declarations
// about could leave provider with null images.
KEMOCutPredictorOutput::KEMOCutPredictorOutput(PixelBufferRef generatedImage,
                                               PixelBufferRef headMask)
    : provider({{mappedOutputName("generated_image"), ml::FeatureValue::image(generatedImage)},
                {mappedOutputName("head_mask"), ml::FeatureValue::image(headMask)}}),
      generatedImage_(std::move(generatedImage)),
      headMask_(std::move(headMask)) {}

ml::Result<std::shared_ptr<EncryptedKEMOCutPredictor>, RebuildError>
EncryptedKEMOCutPredictor::create(const ml::ModelConfiguration& configuration, bool large,
                                  bool obfuscated) {
  auto chain = std::make_shared<EncryptedKEMOCutPredictor>();
  // The loading threads hold pointers to this and to the caller's configuration. It is declared
  // before the futures, so on an early return they are destroyed first, and a future from
  // std::async waits for its thread when destroyed.
  ml::ModelConfiguration cpuAndGPU;
  cpuAndGPU.computeUnits = ml::ComputeUnits::cpuAndGPU;
  // Load order as the stages were tuned to load, decoder first; fields are filled as they come.
  const std::pair<std::shared_ptr<BasePredictor>*,
                  std::pair<const char*, const ml::ModelConfiguration*>>
      order[] = {
          {&chain->decoder,
           {large ? "EncryptedQDecoder" : "EncryptedQDecoderSmall", &configuration}},
          {&chain->warpModule, {"EncryptedWarpModuleMetalNoMultiplyObfuscated", &cpuAndGPU}},
          {&chain->identityMotionMaskApplier,
           {"EncryptedIdentityMotionMaskApplier", &configuration}},
          {&chain->dmnPredictor, {"EncryptedQDMNPredictor", &configuration}},
          {&chain->sparseMotionGenerator,
           {"EncryptedDMNSparseMotionGeneratorMetalTransposedObfuscated", &cpuAndGPU}},
          {&chain->relativeJacobianCalculator,
           {"EncryptedDMNRelativeJacobianCalculator", &cpuAndGPU}},
          {&chain->kpRelativeNorm, {"EncryptedKPRelativeNorm", &cpuAndGPU}},
      };
  // The stages load side by side (each rebuilds its own model in a folder of its own) and are
  // taken in that order: the first stage that failed in that order gives the error, and the
  // stages loaded go with `chain`.
  std::vector<std::future<ml::Result<std::shared_ptr<EncryptedPredictor>, RebuildError>>> loads;
  // The async policy is named because the default one may put a load off until get(), which would
  // run the loads one after another. The lambda copies the two pointers, so it does not depend on
  // the loop's bindings.
  for (const auto& [field, model] : order)
    loads.push_back(std::async(std::launch::async, [name = model.first, with = model.second] {
      return EncryptedPredictor::create(name, *with);
    }));
  std::size_t next = 0;
  for (const auto& [field, model] : order) {
    // get() waits for the load and may be called once per future. next steps along with order, so
    // each result lands in the field whose model it loaded. On an error the return still waits for
    // the loads not yet taken.
    auto predictor = loads[next++].get();
    if (!predictor) return predictor.error();
    *field = *predictor;
  }
  chain->obfuscated = obfuscated;
  return chain;
}

namespace {

// An instance of a model that has loaded once cannot fail but for want of memory: it ends the
// program as a model that cannot load does.
ml::ModelRef instanceOrEnd(const ml::ModelRef& model) {
  auto instance = model->makeInstance();
  if (!instance) foundation::fatal("Fatal error: " + instance.error().message);
  return *instance;
}

}  // namespace

// Null stays null. A predictor that offers no instance of its own is handed back itself, so the
// result may be shared with the original.
std::shared_ptr<BasePredictor> instanceOf(const std::shared_ptr<BasePredictor>& predictor) {
  if (!predictor) return nullptr;
  auto instance = predictor->makeInstance();
  return instance ? instance : predictor;
}

std::vector<std::shared_ptr<BasePredictor>> instancesOf(
    const std::vector<std::shared_ptr<BasePredictor>>& predictors) {
  // Sized before the work starts, so each worker writes to its own element and needs no lock, and
  // the results keep the order of the input.
  std::vector<std::shared_ptr<BasePredictor>> instances(predictors.size());
  const int count = int(predictors.size());
  cv::parallel_for_(
      cv::Range(0, count),
      [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i)
          instances[std::size_t(i)] = instanceOf(predictors[std::size_t(i)]);
      },
      count);
  return instances;
}

std::shared_ptr<BasePredictor> Predictor::makeInstance() const {
  return std::make_shared<Predictor>(instanceOrEnd(model));
}

// Carries the tables over and makes a new instance of the loaded model, which skips the file
// checks and the rebuilding done in create.
std::shared_ptr<BasePredictor> EncryptedPredictor::makeInstance() const {
  auto instance = std::make_shared<EncryptedPredictor>();
  instance->weightsFilenames = weightsFilenames;
  instance->encryptedData = encryptedData;
  instance->model.model = instanceOrEnd(model.model);
  return instance;
}

std::shared_ptr<BasePredictor> EncryptedKEMOCutPredictor::makeInstance() const {
  return withStages(instancesOf(stages()));
}

// The order the stages run in, which is not the order they load in. withStages reads the list by
// position, so the two must change together.
std::vector<std::shared_ptr<BasePredictor>> EncryptedKEMOCutPredictor::stages() const {
  return {kpRelativeNorm, relativeJacobianCalculator, sparseMotionGenerator,
          dmnPredictor,   identityMotionMaskApplier,  warpModule,
          decoder};
}

std::shared_ptr<EncryptedKEMOCutPredictor> EncryptedKEMOCutPredictor::withStages(
    const std::vector<std::shared_ptr<BasePredictor>>& stages) const {
  auto chain = std::make_shared<EncryptedKEMOCutPredictor>();
  // Guards the indexing below. Only the number is checked: the stages share one base type, so two
  // swapped entries would compile and pass here.
  if (stages.size() != 7) foundation::fatal("Fatal error: a generator chain has seven stages");
  chain->kpRelativeNorm = stages[0];
  chain->relativeJacobianCalculator = stages[1];
  chain->sparseMotionGenerator = stages[2];
  chain->dmnPredictor = stages[3];
  chain->identityMotionMaskApplier = stages[4];
  chain->warpModule = stages[5];
  chain->decoder = stages[6];
  chain->obfuscated = obfuscated;
  return chain;
}

namespace {

// Ends the program both when the feature is absent and when it is of another kind. stage serves
// only the message, to tell which link of the chain broke.
MultiArrayRef requireArray(const ml::FeatureProvider& provider, const std::string& name,
                           const char* stage) {
  auto value = provider.featureValue(name);
  if (!value || !value->multiArrayValue())
    foundation::fatal(std::string("Fatal error: ") + stage + " gave no multi-array " + name);
  return value->multiArrayValue();
}

PixelBufferRef requireImage(const ml::FeatureProvider& provider, const std::string& name,
                            const char* stage) {
  auto value = provider.featureValue(name);
  if (!value || !value->imageBufferValue())
    foundation::fatal(std::string("Fatal error: ") + stage + " gave no image " + name);
  return value->imageBufferValue();
}

}  // namespace

// Runs the stages strictly in turn, as each needs an earlier one's output; the first error
// returned stops the chain. The results stay in local variables because some are read again later:
// stage 4 feeds stage 5 with the deformation, stage 7 with the occlusion map and the final output
// with the head mask.
PredictionResult EncryptedKEMOCutPredictor::prediction(const ml::FeatureProvider& input) const {
  auto in = [&](const char* plain) {
    return requireArray(input, mappedInputName(plain), "the chain input");
  };
  auto out = [](const char* plain) { return mappedOutputName(plain); };

  // The driving pose is normed against the source and initial poses first. Its two outputs part
  // here: the jacobian goes to stage 2, the key points straight to stage 3.
  auto stage1 = kpRelativeNorm->prediction(
      _KPRelativeNormInput(in("kp_source"), in("source_jacobian"), in("kp_driving"),
                           in("driving_jacobian"), in("kp_initial"), in("initial_jacobian")));
  if (!stage1) return stage1.error();
  auto stage2 = relativeJacobianCalculator->prediction(_DMNRelativeJacobianCalculatorInput(
      requireArray(**stage1, out("driving_jacobian_norm"), "stage 1"), in("source_jacobian")));
  if (!stage2) return stage2.error();
  auto stage3 =
      sparseMotionGenerator->prediction(_DMNSparseMotionGeneratorMetalTransposedObfuscatedInput(
          requireImage(input, mappedInputName("source_downscaled"), "the chain input"),
          in("kp_source"), requireArray(**stage1, out("kp_driving_norm"), "stage 1"),
          requireArray(**stage2, out("relative_jacobian"), "stage 2")));
  if (!stage3) return stage3.error();
  auto stage4 = dmnPredictor->prediction(
      _DMNPredictorInput(requireArray(**stage3, out("dmn_features"), "stage 3"),
                         requireArray(**stage3, out("sparse_motions"), "stage 3")));
  if (!stage4) return stage4.error();
  auto stage5 = identityMotionMaskApplier->prediction(
      _IdentityMotionMaskApplierInput(requireArray(**stage4, out("deformation"), "stage 4")));
  if (!stage5) return stage5.error();
  // The source's encoded features enter only here, so the stages before this one work on motion
  // alone.
  auto stage6 = warpModule->prediction(_WarpModuleMetalNoMultiplyObfuscatedInput(
      in("source_encoded"), requireArray(**stage5, out("modified_deformation"), "stage 5")));
  if (!stage6) return stage6.error();
  auto stage7 =
      decoder->prediction(_QDecoderInput(requireArray(**stage6, out("warped_features"), "stage 6"),
                                         requireArray(**stage4, out("occlusion_map"), "stage 4")));
  if (!stage7) return stage7.error();
  auto generated = requireImage(**stage7, out("generated_image"), "stage 7");
  // Taken from stage 4, not from the decoder, whose only output read here is the image.
  auto headMask = requireImage(**stage4, out("head_mask"), "stage 4");
  return ml::FeatureProviderRef(std::make_shared<KEMOCutPredictorOutput>(generated, headMask));
}

std::map<std::string, MultiArrayRef> reorderGeneratorInputsForModel(
    const std::map<std::string, ml::FeatureValue>& features) {
  return reorderGeneratorInputsForModel(features, pointPermutation());
}

// Returns new arrays for the six pose features, keyed by the models' names; other features are
// left out. The flat indexing below takes the points of dimension 1 to lie back to back from the
// array's start.
std::map<std::string, MultiArrayRef> reorderGeneratorInputsForModel(
    const std::map<std::string, ml::FeatureValue>& features,
    const std::map<int, int>& permutation) {
  static const char* const kNames[] = {"kp_source",        "source_jacobian", "kp_driving",
                                       "driving_jacobian", "kp_initial",      "initial_jacobian"};
  const std::set<std::string> jacobians = {
      mappedInputName("source_jacobian"), mappedInputName("driving_jacobian"),
      mappedInputName("initial_jacobian"), mappedInputName("relative_jacobian")};
  std::map<std::string, MultiArrayRef> result;
  for (const char* plain : kNames) {
    const std::string name = mappedInputName(plain);
    auto found = features.find(name);
    if (found == features.end() || !found->second.multiArrayValue())
      foundation::fatal("Fatal error: no pose feature " + name + " to reorder");
    const auto& a = found->second.multiArrayValue();
    if (a->shape().size() != 4)
      foundation::fatal("Fatal error: pose feature " + name + " is not four-dimensional");
    const auto slots = a->shape()[1];
    // A separate array of the same shape and type: permuting in place would read slots that had
    // already been overwritten.
    auto b = ml::MultiArray::create(a->shape(), a->dataType());
    if (!b) foundation::fatal("Fatal error: " + b.error().message);
    // Values held per point: four for a jacobian, two for a key point.
    const int e = jacobians.count(name) ? 4 : 2;
    for (std::int64_t i = 0; i < slots; ++i) {
      auto from = permutation.find(int(i));
      if (from == permutation.end())
        foundation::fatal("Fatal error: the point permutation has no slot " + std::to_string(i));
      // Moves one point's values as a block. If slot 3 is filled from slot 7, a jacobian's values
      // 12 to 15 come from 28 to 31, and a key point's 6 and 7 from 14 and 15.
      for (int j = 0; j < e; ++j) (*b)->setValueAt(e * i + j, a->valueAt(e * from->second + j));
    }
    result.emplace(name, *b);
  }
  return result;
}

}  // namespace face
