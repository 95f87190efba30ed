// Per-frame cost of the animation models on one core, 256 x 256 frames: key-point detection,
// each stage of the seven-stage chain, the chain as a whole, and the one-model generators; and
// the face search of a whole photo (on the cores it is given).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "face/Predictor.h"
#include "foundation/Fatal.h"
#include "tests/face/FaceFixtures.h"

namespace {

using face::mappedInputName;
using face::mappedOutputName;
using ml::FeatureValue;

struct Models {
  std::shared_ptr<face::EncryptedPredictor> detector, encoder, downscaler, small, large;
  std::shared_ptr<face::EncryptedKEMOCutPredictor> chain;
  graphics::PixelBufferRef image;
  std::map<std::string, FeatureValue> generatorInputs;
  std::vector<ml::FeatureProviderRef> stageResults;

  static Models& once() {
    static Models models;
    return models;
  }

  Models() {
    cv::setNumThreads(1);
    auto load = [](const char* name) {
      auto predictor = face::EncryptedPredictor::create(name, {});
      if (!predictor) foundation::fatal(predictor.error().localizedDescription());
      return *predictor;
    };
    detector = load("EncryptedQKPDetector");
    encoder = load("EncryptedQEncoder");
    downscaler = load("EncryptedDMNDownscale");
    small = load("EncryptedQKEMOSmallMetal");
    large = load("EncryptedQKEMOLargeMetal");
    chain = *face::EncryptedKEMOCutPredictor::create({}, true, true);
    image = face::testing::faceCrop(std::string(face::testing::kFacePhotos) + "2008_002470.jpg");
    if (!image) foundation::fatal("no face photo");
    auto pose = *detector->prediction(face::_KPDetectorInput(image));
    auto kp = pose->featureValue(mappedOutputName("kp"))->multiArrayValue();
    auto jacobian = pose->featureValue(mappedOutputName("jacobian"))->multiArrayValue();
    auto driving = *ml::MultiArray::create(kp->shape(), ml::MultiArrayDataType::float32);
    for (int i = 0; i < 24; ++i) driving->floats()[i] = kp->floats()[i] + (i % 2 ? 0.05f : 0.03f);
    std::map<std::string, FeatureValue> poses = {
        {mappedInputName("kp_source"), FeatureValue::multiArray(kp)},
        {mappedInputName("kp_driving"), FeatureValue::multiArray(driving)},
        {mappedInputName("kp_initial"), FeatureValue::multiArray(kp)},
        {mappedInputName("source_jacobian"), FeatureValue::multiArray(jacobian)},
        {mappedInputName("initial_jacobian"), FeatureValue::multiArray(jacobian)},
        {mappedInputName("driving_jacobian"), FeatureValue::multiArray(jacobian)},
    };
    for (auto& [name, array] : face::reorderGeneratorInputsForModel(poses))
      generatorInputs[name] = FeatureValue::multiArray(array);
    generatorInputs[mappedInputName("source_encoded")] =
        *(*encoder->prediction(face::_EncoderInput(image)))
             ->featureValue(mappedOutputName("source_encoded"));
    generatorInputs[mappedInputName("source_downscaled")] =
        *(*downscaler->prediction(face::_DMNDownscaleInput(image)))
             ->featureValue(mappedOutputName("source_downscaled"));
  }

  ml::MultiArrayRef input(const char* plain) {
    return generatorInputs[mappedInputName(plain)].multiArrayValue();
  }
};

ml::MultiArrayRef array(const ml::FeatureProviderRef& result, const char* plain) {
  return result->featureValue(mappedOutputName(plain))->multiArrayValue();
}

void run(benchmark::State& state, const face::BasePredictor& predictor,
         const ml::FeatureProvider& input) {
  for (auto _ : state) {
    auto result = predictor.prediction(input);
    if (!result) state.SkipWithError(result.error().message.c_str());
    benchmark::DoNotOptimize(result);
  }
}

void KeypointDetection(benchmark::State& state) {
  auto& m = Models::once();
  run(state, *m.detector, face::_KPDetectorInput(m.image));
}
BENCHMARK(KeypointDetection)->Unit(benchmark::kMillisecond);

void SourceEncoder(benchmark::State& state) {
  auto& m = Models::once();
  run(state, *m.encoder, face::_EncoderInput(m.image));
}
BENCHMARK(SourceEncoder)->Unit(benchmark::kMillisecond);

void SourceDownscaler(benchmark::State& state) {
  auto& m = Models::once();
  run(state, *m.downscaler, face::_DMNDownscaleInput(m.image));
}
BENCHMARK(SourceDownscaler)->Unit(benchmark::kMillisecond);

// The stages one by one, each on the previous stage's real output.
void ChainStage(benchmark::State& state) {
  auto& m = Models::once();
  const auto& c = *m.chain;
  auto s1 = *c.kpRelativeNorm->prediction(face::_KPRelativeNormInput(
      m.input("kp_source"), m.input("source_jacobian"), m.input("kp_driving"),
      m.input("driving_jacobian"), m.input("kp_initial"), m.input("initial_jacobian")));
  auto s2 = *c.relativeJacobianCalculator->prediction(face::_DMNRelativeJacobianCalculatorInput(
      array(s1, "driving_jacobian_norm"), m.input("source_jacobian")));
  face::_DMNSparseMotionGeneratorMetalTransposedObfuscatedInput in3(
      m.generatorInputs[mappedInputName("source_downscaled")].imageBufferValue(),
      m.input("kp_source"), array(s1, "kp_driving_norm"), array(s2, "relative_jacobian"));
  auto s3 = *c.sparseMotionGenerator->prediction(in3);
  face::_DMNPredictorInput in4(array(s3, "dmn_features"), array(s3, "sparse_motions"));
  auto s4 = *c.dmnPredictor->prediction(in4);
  face::_IdentityMotionMaskApplierInput in5(array(s4, "deformation"));
  auto s5 = *c.identityMotionMaskApplier->prediction(in5);
  face::_WarpModuleMetalNoMultiplyObfuscatedInput in6(m.input("source_encoded"),
                                                      array(s5, "modified_deformation"));
  auto s6 = *c.warpModule->prediction(in6);
  face::_QDecoderInput in7(array(s6, "warped_features"), array(s4, "occlusion_map"));
  switch (state.range(0)) {
    case 1:
      return run(state, *c.kpRelativeNorm,
                 face::_KPRelativeNormInput(m.input("kp_source"), m.input("source_jacobian"),
                                            m.input("kp_driving"), m.input("driving_jacobian"),
                                            m.input("kp_initial"), m.input("initial_jacobian")));
    case 2:
      return run(state, *c.relativeJacobianCalculator,
                 face::_DMNRelativeJacobianCalculatorInput(array(s1, "driving_jacobian_norm"),
                                                           m.input("source_jacobian")));
    case 3:
      return run(state, *c.sparseMotionGenerator, in3);
    case 4:
      return run(state, *c.dmnPredictor, in4);
    case 5:
      return run(state, *c.identityMotionMaskApplier, in5);
    case 6:
      return run(state, *c.warpModule, in6);
    default:
      return run(state, *c.decoder, in7);
  }
}
BENCHMARK(ChainStage)->DenseRange(1, 7)->Unit(benchmark::kMillisecond);

void SevenStageChain(benchmark::State& state) {
  auto& m = Models::once();
  run(state, *m.chain, ml::DictionaryFeatureProvider(m.generatorInputs));
}
BENCHMARK(SevenStageChain)->Unit(benchmark::kMillisecond);

// The chain as the wrapper runs it, after a pause of a millisecond: while the thread sleeps the
// core runs others or idles, and the chain's code and data come back from memory. The CPU time
// over SevenStageChain's is what a frame pays for the pause beyond the pause itself.
void SevenStageChainAfterPause(benchmark::State& state) {
  auto& m = Models::once();
  const ml::DictionaryFeatureProvider input(m.generatorInputs);
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::microseconds(1000));
    auto result = m.chain->prediction(input);
    if (!result) state.SkipWithError(result.error().message.c_str());
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(SevenStageChainAfterPause)->Unit(benchmark::kMillisecond);

// The chain with one of its pose inputs changed.
template <typename Change>
void runChainWith(benchmark::State& state, const char* name, Change change) {
  auto& m = Models::once();
  auto inputs = m.generatorInputs;
  auto original = m.input(name);
  auto changed = *ml::MultiArray::create(original->shape(), ml::MultiArrayDataType::float32);
  std::copy(original->floats(), original->floats() + original->count(), changed->floats());
  change(changed->floats());
  inputs[mappedInputName(name)] = FeatureValue::multiArray(changed);
  run(state, *m.chain, ml::DictionaryFeatureProvider(inputs));
}

// The chain on a singing frame: the lower lip and the chin dropped (generator slots 8 and 9), so
// the jaw opens and the mouth cavity is drawn.
void SevenStageChainOpenMouth(benchmark::State& state) {
  runChainWith(state, "kp_driving", [](float* kp) {
    for (int slot : {8, 9}) kp[2 * slot + 1] += 0.08f;
  });
}
BENCHMARK(SevenStageChainOpenMouth)->Unit(benchmark::kMillisecond);

// The chain on a blinking frame: both eyes' local motions shut (generator slots 0 and 1), so
// the lids come down over the eyes.
void SevenStageChainShutEyes(benchmark::State& state) {
  runChainWith(state, "driving_jacobian", [](float* jacobian) {
    for (int slot : {0, 1}) jacobian[4 * slot + 3] /= 0.15f;
  });
}
BENCHMARK(SevenStageChainShutEyes)->Unit(benchmark::kMillisecond);

void SmallGenerator(benchmark::State& state) {
  auto& m = Models::once();
  run(state, *m.small, ml::DictionaryFeatureProvider(m.generatorInputs));
}
BENCHMARK(SmallGenerator)->Unit(benchmark::kMillisecond);

void LargeGenerator(benchmark::State& state) {
  auto& m = Models::once();
  run(state, *m.large, ml::DictionaryFeatureProvider(m.generatorInputs));
}
BENCHMARK(LargeGenerator)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
// The detector's parts: HOG search at a scale of the crop, and the landmarks.
void FaceSearch(benchmark::State& state) {
  auto& m = Models::once();
  cv::Mat gray = vision::grayImage(*m.image), scaled;
  double scale = state.range(0) / 100.0;
  cv::resize(gray, scaled, cv::Size(), scale, scale, cv::INTER_AREA);
  vision::FaceDetector detector;
  std::size_t found = 0;
  for (auto _ : state) found = detector.detect(scaled).size();
  state.counters["faces"] = double(found);
}
BENCHMARK(FaceSearch)->Arg(50)->Arg(63)->Arg(75)->Arg(100)->Unit(benchmark::kMillisecond);

// The search of a whole photo of 1024 x 1024, as a render's first step makes it.
void PhotoFaceSearch(benchmark::State& state) {
  cv::Mat portrait =
      cv::imread(std::string(face::testing::kFacePhotos) + "bald_guys.jpg", cv::IMREAD_GRAYSCALE);
  if (portrait.empty()) return state.SkipWithError("no photo");
  cv::Mat photo;
  cv::resize(portrait, photo, cv::Size(1024, 1024), 0, 0, cv::INTER_LINEAR);
  vision::FaceDetector detector;
  std::size_t found = 0;
  for (auto _ : state) found = detector.detect(photo).size();
  state.counters["faces"] = double(found);
}
BENCHMARK(PhotoFaceSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

void Landmarks(benchmark::State& state) {
  auto& m = Models::once();
  cv::Mat gray = vision::grayImage(*m.image);
  auto model = vision::LandmarkModel::shared(face::landmarkModelPath());
  vision::FaceDetector detector;
  auto faces = detector.detect(gray);
  if (faces.empty()) return state.SkipWithError("no face");
  for (auto _ : state) benchmark::DoNotOptimize(model->predict(gray, faces[0]));
}
BENCHMARK(Landmarks)->Unit(benchmark::kMillisecond);
}  // namespace

#include "face/ModelWrapper.h"
#include "face/PhotoDetailLayer.h"
#include "planning/StickerOperations.h"

namespace {

// One film frame: the wrapper's own part (a pose in, the generated face and head mask out, the
// 1 ms pause included), which is what the wrapper's thread does for a film frame; the writer's
// part (both scaled to the films' 544 x 544), which a face operation runs on its writing queue
// beside the wrapper; and the two one after the other on the same core. Live mode's detection
// plus generation of one camera square.
struct Wrappers {
  std::unique_ptr<face::ModelWrapper> fast, other;
  face::Pose pose;
  static Wrappers& once() {
    static Wrappers w;
    return w;
  }
  Wrappers() {
    auto& m = Models::once();
    fast = std::make_unique<face::ModelWrapper>(face::ModelWrapper::Model::load(true));
    other = std::make_unique<face::ModelWrapper>(face::ModelWrapper::Model::load(false));
    graphics::Image image(graphics::Bitmap::makeBGRA(m.image->mat().clone(), false));
    for (auto* w : {fast.get(), other.get()}) {
      w->setupSourceImage(image);
      pose = *w->detectKeypoints(m.image);
      w->setInitialKeypoints(pose);
      w->setLastCorrectDriving(pose);
    }
  }
  face::ModelWrapper& wrapper(const benchmark::State& state) {
    return state.range(0) ? *fast : *other;
  }
};

void writeFilmFrame(benchmark::State& state, const face::GeneratedFrame& generated) {
  planning::StickerFrame frame;
  if (!planning::stickerFilmFrame(generated, frame)) state.SkipWithError("no film frame");
  benchmark::DoNotOptimize(frame);
}

void FilmFrameThroughWrapper(benchmark::State& state) {
  auto& w = Wrappers::once();
  auto& wrapper = w.wrapper(state);
  for (auto _ : state)
    benchmark::DoNotOptimize(wrapper.generateFrame(w.pose.kp, w.pose.jacobian, false));
}
BENCHMARK(FilmFrameThroughWrapper)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void FilmFrameWriting(benchmark::State& state) {
  auto& w = Wrappers::once();
  auto generated = *w.wrapper(state).generateFrame(w.pose.kp, w.pose.jacobian, false);
  for (auto _ : state) writeFilmFrame(state, generated);
}
BENCHMARK(FilmFrameWriting)->Arg(1)->Unit(benchmark::kMillisecond);

void FilmFrameAndWriting(benchmark::State& state) {
  auto& w = Wrappers::once();
  auto& wrapper = w.wrapper(state);
  for (auto _ : state)
    writeFilmFrame(state, *wrapper.generateFrame(w.pose.kp, w.pose.jacobian, false));
}
BENCHMARK(FilmFrameAndWriting)->Arg(1)->Unit(benchmark::kMillisecond);

// The model set of a face's own wrapper, made over the loaded one (each face step and each face
// check makes one), on the cores the program is given.
void WrapperInstance(benchmark::State& state) {
  auto& w = Wrappers::once();
  const int threads = cv::getNumThreads();
  cv::setNumThreads(-1);
  for (auto _ : state) benchmark::DoNotOptimize(w.fast->model().instance());
  cv::setNumThreads(threads);
}
BENCHMARK(WrapperInstance)->Unit(benchmark::kMillisecond)->UseRealTime();

void LiveFrameThroughWrapper(benchmark::State& state) {
  auto& w = Wrappers::once();
  auto& m = Models::once();
  for (auto _ : state) {
    w.other->updateLastCorrectDrivingKeypoints(m.image);
    benchmark::DoNotOptimize(w.other->generateFromLastCorrectKeypoints(false));
  }
}
BENCHMARK(LiveFrameThroughWrapper)->Unit(benchmark::kMillisecond);

// The photo's detail laid over one generated face, on one core: the face video's 544 x 544
// frame (BGRA), and the face merged into the film at its own size (ARGB: the README's portrait
// drawn 724 x 1024 as the film draws it, its crop 970 pixels across). Both over the face's part
// of the crop. The generated face is the photo drawn at the models' 256 x 256 and moved a little;
// in the third case (the film's, "opening") it opens its mouth, which the photo never showed: the
// face agrees with the photo less than wholly, and the layer tries its finer flow too. In the
// fourth (the face video's, "shut") the layer knows the photo's eyes and lays both shut.
struct DetailCase {
  cv::Mat photo, frame;
  std::unique_ptr<face::PhotoDetailLayer> layer;
  face::EyesShut shut{};
  DetailCase(bool film, bool opening = false, bool eyes = false) {
    cv::Mat read =
        cv::imread(std::string(face::testing::kFacePhotos) + "Tom_Cruise_avp_2014_4.jpg");
    if (read.empty()) foundation::fatal("no face photo");
    cv::Rect crop;
    if (film) {
      cv::resize(read, read, {724, 1024}, 0, 0, cv::INTER_CUBIC);
      crop = cv::Rect(-123, 27, 970, 970);
    } else {
      cv::resize(read(cv::Rect(0, (read.rows - read.cols) / 2, read.cols, read.cols)), read,
                 {544, 544}, 0, 0, cv::INTER_CUBIC);
      crop = cv::Rect(0, 0, 544, 544);
    }
    const cv::Rect face(crop.x + crop.width / 5, crop.y + crop.height * 3 / 20, crop.width * 3 / 5,
                        crop.height * 4 / 5);
    cv::cvtColor(read, photo, cv::COLOR_BGR2BGRA);
    const int alpha = film ? 0 : 3;
    if (film) {
      const int toArgb[] = {3, 0, 2, 1, 1, 2, 0, 3};
      cv::Mat argb(photo.size(), CV_8UC4);
      cv::mixChannels(&photo, 1, &argb, 1, toArgb, 4);
      photo = argb;
    }
    frame = photo.clone();
    const cv::Rect shown = crop & cv::Rect(0, 0, photo.cols, photo.rows);
    cv::Mat small, moved;
    cv::resize(photo(shown), small, {}, 256.0 / crop.width, 256.0 / crop.height, cv::INTER_AREA);
    cv::warpAffine(small, small, cv::Matx23d(1, 0, 0.7, 0, 1, -0.4), small.size(), cv::INTER_LINEAR,
                   cv::BORDER_REPLICATE);
    if (opening) {
      // An open mouth: a dark cavity the photo never showed, below the nose.
      cv::ellipse(small, cv::Point(128, 178), cv::Size(26, 10), 0, 0, 360,
                  cv::Scalar(30, 20, 40, 255), cv::FILLED, cv::LINE_AA);
    }
    cv::resize(small, moved, shown.size(), 0, 0, cv::INTER_LINEAR);
    moved.copyTo(frame(shown));
    layer = std::make_unique<face::PhotoDetailLayer>(
        photo, face, crop.width / 256.0, alpha,
        eyes ? face::findEyes(photo, face, alpha) : std::nullopt);
    if (!layer->isActive()) foundation::fatal("the detail layer is off");
    if (eyes && !layer->knowsEyes()) foundation::fatal("the eyes are not found");
    if (eyes) shut = {1, 1};
  }
};

void PhotoDetail(benchmark::State& state) {
  cv::setNumThreads(1);
  static DetailCase video(false), film(true), opening(true, true), shut(false, false, true);
  auto& c = state.range(0) == 3   ? shut
            : state.range(0) == 2 ? opening
            : state.range(0)      ? film
                                  : video;
  cv::Mat frame = c.frame.clone();
  for (auto _ : state) {
    state.PauseTiming();
    c.frame.copyTo(frame);
    state.ResumeTiming();
    c.layer->apply(frame, c.shut);
  }
}
BENCHMARK(PhotoDetail)
    ->ArgName("film")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond);

// The photo's eyes found for the face video's detail layer, once a film.
void FindEyes(benchmark::State& state) {
  cv::setNumThreads(1);
  static DetailCase video(false);
  const cv::Rect face(544 / 5, 544 * 3 / 20, 544 * 3 / 5, 544 * 4 / 5);
  benchmark::DoNotOptimize(face::findEyes(video.photo, face, 3));
  for (auto _ : state) benchmark::DoNotOptimize(face::findEyes(video.photo, face, 3));
}
BENCHMARK(FindEyes)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
