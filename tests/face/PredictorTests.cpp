// Name maps, input providers, the pose reordering and the wiring of the seven-stage chain.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "face/FeatureNameTables.h"
#include "face/KeypointSlots.h"
#include "face/Predictor.h"

namespace face {
namespace {

using ml::FeatureValue;

// Element i holds start + i, so a value tells where it came from: ramp({1, 12, 2, 2}, 100) holds
// 100 to 147.
ml::MultiArrayRef ramp(std::vector<std::int64_t> shape, float start = 0) {
  auto array = *ml::MultiArray::create(shape, ml::MultiArrayDataType::float32);
  for (std::int64_t i = 0; i < array->count(); ++i) array->floats()[i] = start + float(i);
  return array;
}

// Each list holds as many different names as its map may hold, so a name added to a map but not
// listed here fails on the size, and a renamed one fails on its own name.
TEST(FeatureNames, MapsHoldEveryNameTheSystemUses) {
  EXPECT_EQ(inputFeatureNameMap().size(), 18u);
  EXPECT_EQ(outputFeatureNameMap().size(), 15u);
  for (const char* name :
       {"image", "source", "kp_source", "source_jacobian", "kp_driving", "driving_jacobian",
        "kp_initial", "initial_jacobian", "source_downscaled", "source_encoded", "source_image",
        "relative_jacobian", "dmn_features", "sparse_motions", "deformation",
        "modified_deformation", "warped_features", "occlusion_map"})
    EXPECT_EQ(inputFeatureNameMap().count(name), 1u) << name;
  for (const char* name :
       {"kp", "jacobian", "source_downscaled", "source_encoded", "driving_jacobian_norm",
        "kp_driving_norm", "relative_jacobian", "dmn_features", "sparse_motions", "deformation",
        "occlusion_map", "head_mask", "modified_deformation", "warped_features", "generated_image"})
    EXPECT_EQ(outputFeatureNameMap().count(name), 1u) << name;
  // "kp" is an output name only, so asking the input side for it ends the program with the name in
  // the message.
  EXPECT_DEATH(mappedInputName("kp"), "kp");
}

// A model's step still running while the program ends (a worker outliving main) reads the maps
// after the program's own objects have gone: the maps are never destroyed.
TEST(FeatureNames, MapsOutliveTheEndOfTheProgram) {
  // The threadsafe style starts the test program anew for the child, so it does not inherit maps
  // made by earlier tests. glibc also reads MALLOC_PERTURB_ as a process starts, so it takes
  // effect only in such a child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Freed memory is overwritten, so that a map read after its destruction shows it.
  setenv("MALLOC_PERTURB_", "165", 1);
  EXPECT_EXIT(
      {
        // Registered before the maps are made, it runs after anything they leave to the end.
        std::atexit([] {
          // Functions given to atexit run in reverse order of registration, together with the
          // destructors of static objects. A map left to such a destructor would already be gone
          // here.
          const bool found = inputFeatureNameMap().count("image") == 1 &&
                             outputFeatureNameMap().count("generated_image") == 1 &&
                             weightsResourceTable().size() == 15;
          // _Exit ends the process at once with the verdict as its status; std::exit must not be
          // called again while it is running its handlers.
          std::_Exit(found ? 0 : 3);
        });
        mappedInputName("image");
        outputFeatureNameMap();
        weightsResourceTable();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  unsetenv("MALLOC_PERTURB_");
}

TEST(InputProviders, AnswerOnlyTheirMappedNames) {
  auto driving = ramp({1, 12, 2, 2}), source = ramp({1, 12, 2, 2}, 100);
  _DMNRelativeJacobianCalculatorInput input(driving, source);
  EXPECT_EQ(input.featureNames(), (std::set<std::string>{mappedInputName("driving_jacobian"),
                                                         mappedInputName("source_jacobian")}));
  // Refs compare by identity, so this shows that the very array given is handed back, not an equal
  // copy.
  EXPECT_EQ(input.featureValue(mappedInputName("driving_jacobian"))->multiArrayValue(), driving);
  EXPECT_EQ(input.featureValue(mappedInputName("source_jacobian"))->multiArrayValue(), source);
  // Needed for the next check: if the mapped name equalled the plain one, asking for the plain
  // name would rightly find a value.
  ASSERT_NE(mappedInputName("source_jacobian"), "source_jacobian");
  EXPECT_FALSE(input.featureValue("source_jacobian").has_value())
      << "a plain name is not a model name";
  // kp_source is in the input map but is no input of this provider, which gives an empty answer
  // instead of ending the program.
  EXPECT_FALSE(input.featureValue(mappedInputName("kp_source")).has_value());
  auto image = graphics::PixelBuffer::create(4, 4, graphics::kPixelFormat32BGRA);
  EXPECT_EQ(_KPDetectorInput(image).featureValue(mappedInputName("image"))->imageBufferValue(),
            image);
}

// start grows by 1000 before each array: kp_source begins at 1000, initial_jacobian at 6000. The
// longest array has 48 elements, so no value occurs in two poses and a mix-up between them shows.
std::map<std::string, FeatureValue> sixPoses() {
  std::map<std::string, FeatureValue> poses;
  float start = 0;
  for (const char* name : {"kp_source", "kp_driving", "kp_initial"})
    poses[mappedInputName(name)] = FeatureValue::multiArray(ramp({1, 12, 2, 1}, start += 1000));
  for (const char* name : {"source_jacobian", "driving_jacobian", "initial_jacobian"})
    poses[mappedInputName(name)] = FeatureValue::multiArray(ramp({1, 12, 2, 2}, start += 1000));
  return poses;
}

// With slot i mapped to i the contents must come out unchanged, which tests the copying apart from
// the choice of permutation.
TEST(Reordering, IdentityGivesEqualArrays) {
  std::map<int, int> identity;
  for (int i = 0; i < 12; ++i) identity[i] = i;
  auto poses = sixPoses();
  auto reordered = reorderGeneratorInputsForModel(poses, identity);
  ASSERT_EQ(reordered.size(), 6u);
  for (const auto& [name, array] : reordered) {
    const auto& input = poses[name].multiArrayValue();
    EXPECT_NE(array, input) << "a new array";
    EXPECT_EQ(array->shape(), input->shape());
    EXPECT_TRUE(std::equal(array->floats(), array->floats() + array->count(), input->floats()))
        << name;
  }
}

// Slot s of the result takes slot permutation[s] of the input, not the other way round. Element 1
// of key-point slot 3 lies at 2 * 3 + 1 = 7 and must equal input element 2 * permutation[3] + 1.
TEST(Reordering, MovesWholeSlots) {
  auto poses = sixPoses();
  auto permutation = pointPermutation();
  auto reordered = reorderGeneratorInputsForModel(poses);
  for (const auto& [name, array] : reordered) {
    // The kind of pose is told from the mapped name, so mapped Jacobian names must keep the word
    // "jacobian". A Jacobian has 2 * 2 = 4 numbers a slot, a key point 2.
    const bool jacobian = name.find("jacobian") != std::string::npos;
    const int e = jacobian ? 4 : 2;
    const auto& input = poses[name].multiArrayValue();
    for (int slot = 0; slot < 12; ++slot)
      for (int j = 0; j < e; ++j)
        ASSERT_EQ(array->floats()[e * slot + j], input->floats()[e * permutation[slot] + j])
            << name << " slot " << slot << " element " << j;
  }
}

// at() throws for a slot without an entry and the set drops repeated targets, so twelve left mean
// that no input slot is taken twice.
TEST(Reordering, PermutationPutsTheTenPointsFirst) {
  auto permutation = pointPermutation();
  std::set<int> targets;
  for (int slot = 0; slot < 12; ++slot) targets.insert(permutation.at(slot));
  EXPECT_EQ(targets.size(), 12u) << "a permutation of the twelve slots";
  // Result slot p reads the slot where point p is stored, so the ten points come out in order and
  // the two remaining slots follow.
  for (int point = 0; point < 10; ++point)
    EXPECT_EQ(permutation.at(point), tables::kPointSlots[point]);
}

TEST(WeightsTable, BothOneModelGeneratorsReadTheLargeWeights) {
  std::map<std::string, std::string> table(weightsResourceTable().begin(),
                                           weightsResourceTable().end());
  EXPECT_EQ(table.size(), 15u);
  EXPECT_EQ(table["EncryptedQKEMOSmallMetal"], "large");
  EXPECT_EQ(table["EncryptedQKEMOLargeMetal"], "large");
  EXPECT_EQ(table["EncryptedQKPDetector"], "detector");
  EXPECT_EQ(table["EncryptedQEncoder"], "encoder");
  EXPECT_EQ(table["EncryptedKPRelativeNorm"], "small");
}

// A stage that records what it was given and answers fixed outputs.
class RecordingStage : public BasePredictor {
 public:
  explicit RecordingStage(std::map<std::string, FeatureValue> outputs)
      : outputs_(std::move(outputs)) {}
  // The record is cleared first, so it holds the last call only; it is mutable because prediction
  // is const. Each name the input lists must also have a value.
  PredictionResult prediction(const ml::FeatureProvider& input) const override {
    received.clear();
    for (const auto& name : input.featureNames()) received[name] = *input.featureValue(name);
    return ml::FeatureProviderRef(std::make_shared<ml::DictionaryFeatureProvider>(outputs_));
  }
  mutable std::map<std::string, FeatureValue> received;
  const std::map<std::string, FeatureValue>& outputs() const { return outputs_; }

 private:
  std::map<std::string, FeatureValue> outputs_;
};

// The seven recording stages are set into the chain and also kept as s1 to s7, so that a test can
// ask each what it received. A test may swap single stages before it calls prediction.
class ChainWiring : public ::testing::Test {
 protected:
  FeatureValue array() { return FeatureValue::multiArray(ramp({1, 2})); }
  FeatureValue image() {
    return FeatureValue::image(graphics::PixelBuffer::create(2, 2, graphics::kPixelFormat32BGRA));
  }
  // array() and image() run once per name, so no two outputs share an object and identity tells
  // them apart.
  std::shared_ptr<RecordingStage> stage(std::vector<const char*> outputs,
                                        std::vector<const char*> images = {}) {
    std::map<std::string, FeatureValue> values;
    for (const char* name : outputs) values[mappedOutputName(name)] = array();
    for (const char* name : images) values[mappedOutputName(name)] = image();
    return std::make_shared<RecordingStage>(values);
  }
  void SetUp() override {
    chain.kpRelativeNorm = s1 = stage({"driving_jacobian_norm", "kp_driving_norm"});
    chain.relativeJacobianCalculator = s2 = stage({"relative_jacobian"});
    chain.sparseMotionGenerator = s3 = stage({"dmn_features", "sparse_motions"});
    chain.dmnPredictor = s4 = stage({"deformation", "occlusion_map"}, {"head_mask"});
    chain.identityMotionMaskApplier = s5 = stage({"modified_deformation"});
    chain.warpModule = s6 = stage({"warped_features"});
    chain.decoder = s7 = stage({}, {"generated_image"});
    for (const char* name : {"kp_source", "source_jacobian", "kp_driving", "driving_jacobian",
                             "kp_initial", "initial_jacobian", "source_encoded"})
      input[mappedInputName(name)] = array();
    input[mappedInputName("source_downscaled")] = image();
  }
  // What arrives is looked up through the input map and what a stage gave through the output map,
  // even for the same plain name. at() throws if the stage was not handed that name.
  static ml::MultiArrayRef got(const RecordingStage& stage, const char* plain) {
    return stage.received.at(mappedInputName(plain)).multiArrayValue();
  }
  static ml::MultiArrayRef gave(const RecordingStage& stage, const char* plain) {
    return stage.outputs().at(mappedOutputName(plain)).multiArrayValue();
  }
  EncryptedKEMOCutPredictor chain;
  std::shared_ptr<RecordingStage> s1, s2, s3, s4, s5, s6, s7;
  std::map<std::string, FeatureValue> input;
};

TEST_F(ChainWiring, EachStageTakesWhatTheChainHandsOn) {
  auto result = chain.prediction(ml::DictionaryFeatureProvider(input));
  ASSERT_TRUE(result.ok());
  auto in = [&](const char* plain) { return input[mappedInputName(plain)].multiArrayValue(); };
  for (const char* name : {"kp_source", "source_jacobian", "kp_driving", "driving_jacobian",
                           "kp_initial", "initial_jacobian"})
    EXPECT_EQ(got(*s1, name), in(name)) << name;
  // The count shows that the second stage gets the two Jacobians and nothing else.
  EXPECT_EQ(s2->received.size(), 2u);
  EXPECT_EQ(got(*s2, "source_jacobian"), in("source_jacobian"));
  // The image enters the chain as source_downscaled and reaches the third stage as source_image.
  EXPECT_EQ(s3->received.at(mappedInputName("source_image")).imageBufferValue(),
            input[mappedInputName("source_downscaled")].imageBufferValue());
  EXPECT_EQ(got(*s3, "kp_source"), in("kp_source"));
  EXPECT_EQ(got(*s6, "source_encoded"), in("source_encoded"));
  const auto* output = dynamic_cast<const KEMOCutPredictorOutput*>(result->get());
  ASSERT_NE(output, nullptr);
  EXPECT_TRUE(output->generated_image());
  EXPECT_TRUE(output->head_mask());
}

TEST_F(ChainWiring, LaterStagesReadTheRightEarlierOutputs) {
  // Give each stage output a distinct array, then check the identity of what arrives.
  std::map<std::string, FeatureValue> o1 = {{mappedOutputName("driving_jacobian_norm"), array()},
                                            {mappedOutputName("kp_driving_norm"), array()}};
  std::map<std::string, FeatureValue> o4 = {{mappedOutputName("deformation"), array()},
                                            {mappedOutputName("occlusion_map"), array()},
                                            {mappedOutputName("head_mask"), image()}};
  std::map<std::string, FeatureValue> o2 = {{mappedOutputName("relative_jacobian"), array()}};
  chain.kpRelativeNorm = s1 = std::make_shared<RecordingStage>(o1);
  chain.relativeJacobianCalculator = s2 = std::make_shared<RecordingStage>(o2);
  chain.dmnPredictor = s4 = std::make_shared<RecordingStage>(o4);
  auto result = chain.prediction(ml::DictionaryFeatureProvider(input));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(got(*s2, "driving_jacobian"),
            o1[mappedOutputName("driving_jacobian_norm")].multiArrayValue());
  // The chain's raw input has the same plain name, so this guards against the first stage's result
  // being bypassed.
  EXPECT_NE(got(*s2, "driving_jacobian"),
            input[mappedInputName("driving_jacobian")].multiArrayValue());
  EXPECT_EQ(got(*s3, "kp_driving"), o1[mappedOutputName("kp_driving_norm")].multiArrayValue());
  EXPECT_EQ(got(*s3, "relative_jacobian"),
            o2[mappedOutputName("relative_jacobian")].multiArrayValue());
  EXPECT_EQ(got(*s5, "deformation"), o4[mappedOutputName("deformation")].multiArrayValue());
  // occlusion_map goes from the fourth stage straight to the seventh.
  EXPECT_EQ(got(*s7, "occlusion_map"), o4[mappedOutputName("occlusion_map")].multiArrayValue());
  EXPECT_EQ(got(*s7, "warped_features"), gave(*s6, "warped_features"));
  EXPECT_EQ(got(*s6, "modified_deformation"), gave(*s5, "modified_deformation"));
  const auto* output = dynamic_cast<const KEMOCutPredictorOutput*>(result->get());
  EXPECT_EQ(output->head_mask(), o4[mappedOutputName("head_mask")].imageBufferValue());
}

TEST_F(ChainWiring, AMissingHeadMaskOrImageEndsTheProgram) {
  // Without head_mask the chain ends the process and returns no error; the pattern checks that the
  // message names the missing output.
  chain.dmnPredictor = stage({"deformation", "occlusion_map"});
  EXPECT_DEATH(chain.prediction(ml::DictionaryFeatureProvider(input)), "head_mask");
  // Puts the full fourth stage back. Otherwise head_mask would still be missing, and the second
  // death could come from that instead of the decoder.
  SetUp();
  chain.decoder = stage({});
  EXPECT_DEATH(chain.prediction(ml::DictionaryFeatureProvider(input)), "generated_image");
}

class FailingStage : public BasePredictor {
 public:
  PredictionResult prediction(const ml::FeatureProvider&) const override {
    return ml::Error{"stage broke"};
  }
};

// The third stage fails, so the fourth is the first that must not run; its record stays empty
// because prediction alone writes it. The error message must arrive unchanged.
TEST_F(ChainWiring, AStageErrorStopsTheChain) {
  chain.sparseMotionGenerator = std::make_shared<FailingStage>();
  auto result = chain.prediction(ml::DictionaryFeatureProvider(input));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "stage broke");
  EXPECT_TRUE(s4->received.empty()) << "no later stage ran";
}

}  // namespace
}  // namespace face
