// The bundled model set, loaded and run as the system runs it: key points on real faces, and
// the generators moving a face while its background stays still.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "face/FaceMotionField.h"
#include "face/FeatureNameTables.h"
#include "face/Predictor.h"
#include "tests/face/FaceFixtures.h"

namespace face {
namespace {

using ml::FeatureValue;

TEST(ModelSet, EveryModelRebuildsAndLoads) {
  for (const auto& [name, resource] : weightsResourceTable()) {
    SCOPED_TRACE(name);
    auto predictor = EncryptedPredictor::create(name, {});
    ASSERT_TRUE(predictor.ok()) << predictor.error().localizedDescription();
  }
}

struct Pose {
  ml::MultiArrayRef kp, jacobian;
};

ml::MultiArrayRef copyArray(const ml::MultiArrayRef& array) {
  auto copy = *ml::MultiArray::create(array->shape(), ml::MultiArrayDataType::float32);
  std::copy(array->floats(), array->floats() + array->count(), copy->floats());
  return copy;
}

class Generators : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto load = [](const char* name) {
      auto predictor = EncryptedPredictor::create(name, {});
      if (!predictor) ADD_FAILURE() << predictor.error().localizedDescription();
      return predictor ? *predictor : nullptr;
    };
    detector = load("EncryptedQKPDetector");
    encoder = load("EncryptedQEncoder");
    downscaler = load("EncryptedDMNDownscale");
    small = load("EncryptedQKEMOSmallMetal");
    large = load("EncryptedQKEMOLargeMetal");
    auto created = EncryptedKEMOCutPredictor::create({}, true, true);
    if (!created) ADD_FAILURE() << created.error().localizedDescription();
    chain = created ? *created : nullptr;
  }
  static void TearDownTestSuite() {
    detector = encoder = downscaler = small = large = nullptr, chain = nullptr;
  }

  static std::optional<Pose> detect(const graphics::PixelBufferRef& image) {
    auto result = detector->prediction(_KPDetectorInput(image));
    EXPECT_TRUE(result.ok()) << result.error().message;
    auto kp = (*result)->featureValue(mappedOutputName("kp"));
    auto jacobian = (*result)->featureValue(mappedOutputName("jacobian"));
    if (!kp || !jacobian) return std::nullopt;
    return Pose{kp->multiArrayValue(), jacobian->multiArrayValue()};
  }

  struct Source {
    graphics::PixelBufferRef image;
    Pose pose;
    FeatureValue downscaled;
    ml::MultiArrayRef encoded;
  };

  static Source prepare(const graphics::PixelBufferRef& image) {
    Source source{image, {}, {}, {}};
    auto pose = detect(image);
    EXPECT_TRUE(pose.has_value());
    if (pose) source.pose = *pose;
    source.downscaled = *(*downscaler->prediction(_DMNDownscaleInput(image)))
                             ->featureValue(mappedOutputName("source_downscaled"));
    source.encoded = (*(*encoder->prediction(_EncoderInput(image)))
                           ->featureValue(mappedOutputName("source_encoded")))
                         .multiArrayValue();
    return source;
  }

  // Runs a generator as the model wrapper does: the six poses in the generator's point order,
  // then the source's features.
  // The initial pose is the source's own unless given.
  static std::pair<graphics::PixelBufferRef, graphics::PixelBufferRef> generate(
      const BasePredictor& generator, const Source& source, const Pose& driving,
      const std::optional<Pose>& initialPose = std::nullopt) {
    const Pose& initial = initialPose ? *initialPose : source.pose;
    std::map<std::string, FeatureValue> poses = {
        {mappedInputName("kp_source"), FeatureValue::multiArray(source.pose.kp)},
        {mappedInputName("kp_driving"), FeatureValue::multiArray(driving.kp)},
        {mappedInputName("kp_initial"), FeatureValue::multiArray(initial.kp)},
        {mappedInputName("source_jacobian"), FeatureValue::multiArray(source.pose.jacobian)},
        {mappedInputName("initial_jacobian"), FeatureValue::multiArray(initial.jacobian)},
        {mappedInputName("driving_jacobian"), FeatureValue::multiArray(driving.jacobian)},
    };
    std::map<std::string, FeatureValue> inputs;
    for (auto& [name, array] : reorderGeneratorInputsForModel(poses))
      inputs[name] = FeatureValue::multiArray(array);
    inputs[mappedInputName("source_encoded")] = FeatureValue::multiArray(source.encoded);
    inputs[mappedInputName("source_downscaled")] = source.downscaled;
    auto result = generator.prediction(ml::DictionaryFeatureProvider(inputs));
    EXPECT_TRUE(result.ok()) << result.error().message;
    if (!result) return {};
    auto image = (*result)->featureValue(mappedOutputName("generated_image"));
    auto mask = (*result)->featureValue(mappedOutputName("head_mask"));
    EXPECT_TRUE(image && mask);
    if (!image || !mask) return {};
    return {image->imageBufferValue(), mask->imageBufferValue()};
  }

  static inline std::shared_ptr<EncryptedPredictor> detector, encoder, downscaler, small, large;
  static inline std::shared_ptr<EncryptedKEMOCutPredictor> chain;
};

float at(const ml::MultiArrayRef& kp, int point, int axis) {
  return kp->floats()[2 * tables::kPointSlots[point] + axis];
}

TEST_F(Generators, DetectorFindsTenOrderedPointsInsideEveryFace) {
  int faces = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testing::kFacePhotos)) {
    if (entry.path().extension() != ".jpg" || entry.path().filename() == "dogs.jpg") continue;
    SCOPED_TRACE(entry.path().filename().string());
    auto crop = testing::faceCrop(entry.path().string());
    ASSERT_TRUE(crop);
    auto pose = detect(crop);
    ASSERT_TRUE(pose.has_value());
    ++faces;
    // The crop is centred on the face, which spans about half of it.
    for (int i = 0; i < 10; ++i) {
      EXPECT_LT(std::fabs(at(pose->kp, i, 0)), 0.6f) << "point " << i;
      EXPECT_LT(std::fabs(at(pose->kp, i, 1)), 0.9f) << "point " << i;
      const float* j = pose->jacobian->floats() + 4 * tables::kPointSlots[i];
      EXPECT_GT(j[0] * j[3] - j[1] * j[2], 0.0f) << "point " << i << " has a mirrored Jacobian";
    }
    EXPECT_LT(at(pose->kp, 0, 0), at(pose->kp, 1, 0));  // left eye left of right eye
    EXPECT_LT(at(pose->kp, 2, 1), at(pose->kp, 0, 1));  // brow above eye
    EXPECT_LT(at(pose->kp, 0, 1), at(pose->kp, 4, 1));  // eye above nose tip
    EXPECT_LT(at(pose->kp, 4, 1), at(pose->kp, 7, 1));  // nose above upper lip
    EXPECT_LT(at(pose->kp, 7, 1), at(pose->kp, 9, 1));  // lips above chin
    EXPECT_LT(at(pose->kp, 8, 1), at(pose->kp, 9, 1));
    EXPECT_LT(at(pose->kp, 5, 0), at(pose->kp, 6, 0));  // mouth corners
    for (int slot : {0, 6}) EXPECT_EQ(pose->kp->floats()[2 * slot], 0.0f) << "empty slot " << slot;
  }
  EXPECT_GE(faces, 10);
}

TEST_F(Generators, DetectorWithoutAFaceGivesNoPose) {
  auto blank = graphics::PixelBuffer::create(256, 256, graphics::kPixelFormat32BGRA);
  blank->mat().setTo(cv::Scalar(128, 128, 128, 255));
  EXPECT_FALSE(detect(blank).has_value());
}

double meanDifference(const graphics::PixelBufferRef& a, const graphics::PixelBufferRef& b,
                      cv::Rect region) {
  cv::Mat diff;
  cv::absdiff(a->mat()(region), b->mat()(region), diff);
  auto mean = cv::mean(diff);
  return (mean[0] + mean[1] + mean[2]) / 3;
}

cv::Rect pixelsAround(const ml::MultiArrayRef& kp, int point, int radius) {
  int x = int((at(kp, point, 0) + 1) * 128), y = int((at(kp, point, 1) + 1) * 128);
  return cv::Rect(x - radius, y - radius, 2 * radius, 2 * radius) & cv::Rect(0, 0, 256, 256);
}

// The driving pose: the lower lip and the chin drop (the mouth opens) and the head turns to
// the image's right (points shift right, more in the middle of the face than at its sides).
Pose openMouthAndTurn(const Pose& pose) {
  Pose driving{copyArray(pose.kp), copyArray(pose.jacobian)};
  float* kp = driving.kp->floats();
  for (int i = 0; i < 10; ++i) kp[2 * tables::kPointSlots[i]] += (i == 4 ? 0.08f : 0.05f);
  kp[2 * tables::kPointSlots[8] + 1] += 0.12f;
  kp[2 * tables::kPointSlots[9] + 1] += 0.12f;
  return driving;
}

// The decoders turn the occlusion map's codes into the gains the face's motion means by them:
// in a face of colour each channel's own (the inside of the mouth redder than the lips), in a
// face without colour, as a black-and-white photo's, the grey of them in every channel.
TEST(ModelSet, DecodersGainTheWarpedColourAsTheCodesSay) {
  const struct {
    const char* face;
    cv::Vec3f colour;  // red, green, blue
    int gainOf[3];
  } faces[] = {
      {"skin", {0.8f, 0.56f, 0.46f}, {0, 1, 2}},
      {"grey", {0.8f, 0.8f, 0.8f}, {kGreyChannel, kGreyChannel, kGreyChannel}},
  };
  for (const char* name : {"EncryptedQDecoder", "EncryptedQDecoderSmall"}) {
    SCOPED_TRACE(name);
    auto decoder = EncryptedPredictor::create(name, {});
    ASSERT_TRUE(decoder.ok()) << decoder.error().localizedDescription();
    for (const auto& face : faces)
      for (float code :
           {-0.5f, 0.0f, 0.4f, 1.0f, 1.6f, 2.0f, 2.05f, 2.15f, 2.3f, 2.6f, 3.0f, 9.0f}) {
        SCOPED_TRACE(::testing::Message() << face.face << " face, code " << code);
        auto warped = *ml::MultiArray::create({1, 3, 256, 256}, ml::MultiArrayDataType::float32);
        for (int c = 0; c < 3; ++c)
          std::fill_n(warped->floats() + c * 256 * 256, 256 * 256, face.colour[c]);
        auto occlusion = *ml::MultiArray::create({1, 1, 64, 64}, ml::MultiArrayDataType::float32);
        std::fill(occlusion->floats(), occlusion->floats() + occlusion->count(), code);
        auto result = (*decoder)->prediction(_QDecoderInput(warped, occlusion));
        ASSERT_TRUE(result.ok()) << result.error().message;
        auto image = (*result)->featureValue(mappedOutputName("generated_image"));
        ASSERT_TRUE(image);
        ASSERT_EQ(image->imageBufferValue()->pixelFormat(), graphics::kPixelFormat32BGRA);
        const cv::Vec4b pixel = image->imageBufferValue()->mat().at<cv::Vec4b>(128, 100);
        // The model's channels are red, green, blue; the image's blue, green, red.
        for (int c = 0; c < 3; ++c)
          EXPECT_NEAR(pixel[2 - c], face.colour[c] * 255 * occlusionGain(code, face.gainOf[c]), 1.0)
              << c;
      }
  }
}

// The mouth's colour follows the face about it, not the rest of the picture: a grey face before
// a coloured background has a grey mouth, a coloured face in a grey picture a red one.
TEST(ModelSet, TheOpenMouthTakesItsColourFromTheFaceAroundIt) {
  const cv::Vec3f skin{0.8f, 0.56f, 0.46f}, grey{0.6f, 0.6f, 0.6f};
  const struct {
    const char* what;
    cv::Vec3f face, around;
    bool isGrey;
  } cases[] = {{"grey face, coloured background", grey, skin, true},
               {"coloured face, grey background", skin, grey, false}};
  const float back = kOcclusionKnots[6].code;  // the back of the mouth
  for (const char* name : {"EncryptedQDecoder", "EncryptedQDecoderSmall"}) {
    auto decoder = EncryptedPredictor::create(name, {});
    ASSERT_TRUE(decoder.ok()) << decoder.error().localizedDescription();
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << name << ": " << c.what);
      // The face a square in the middle of the picture, the open mouth a band in its lower half.
      auto warped = *ml::MultiArray::create({1, 3, 256, 256}, ml::MultiArrayDataType::float32);
      auto occlusion = *ml::MultiArray::create({1, 1, 64, 64}, ml::MultiArrayDataType::float32);
      for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
          const bool onFace = x >= 64 && x < 192 && y >= 64 && y < 192;
          for (int k = 0; k < 3; ++k)
            warped->floats()[(k * 256 + y) * 256 + x] = onFace ? c.face[k] : c.around[k];
        }
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
          occlusion->floats()[y * 64 + x] = x >= 26 && x < 38 && y >= 36 && y < 41 ? back : 1.0f;
      auto result = (*decoder)->prediction(_QDecoderInput(warped, occlusion));
      ASSERT_TRUE(result.ok()) << result.error().message;
      auto image = (*result)->featureValue(mappedOutputName("generated_image"));
      ASSERT_TRUE(image);
      const cv::Vec4b pixel = image->imageBufferValue()->mat().at<cv::Vec4b>(152, 128);
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(pixel[2 - k],
                    c.face[k] * 255 * occlusionGain(back, c.isGrey ? kGreyChannel : k), 1.0)
            << k;
    }
  }
}

TEST_F(Generators, NeutralPoseGivesTheSourceBack) {
  auto source = prepare(testing::faceCrop(std::string(testing::kFacePhotos) + "2008_002470.jpg"));
  for (const BasePredictor* generator : {static_cast<const BasePredictor*>(chain.get()),
                                         static_cast<const BasePredictor*>(small.get()),
                                         static_cast<const BasePredictor*>(large.get())}) {
    auto [image, mask] = generate(*generator, source, source.pose);
    ASSERT_TRUE(image);
    EXPECT_LT(meanDifference(image, source.image, cv::Rect(0, 0, 256, 256)), 1.5);
  }
}

TEST_F(Generators, ChainOpensTheMouthTurnsTheHeadAndKeepsTheBackgroundStill) {
  cv::Mat original;
  auto source = prepare(
      testing::faceCrop(std::string(testing::kFacePhotos) + "2008_002470.jpg", 256, &original));
  auto driving = openMouthAndTurn(source.pose);
  auto [image, mask] = generate(*chain, source, driving);
  ASSERT_TRUE(image && mask);

  // For a person to look at: source, generated frame, head mask.
  cv::Mat generated, maskColour, sheet;
  cv::cvtColor(image->mat(), generated, cv::COLOR_BGRA2BGR);
  cv::cvtColor(mask->mat(), maskColour, cv::COLOR_BGRA2BGR);
  cv::hconcat(std::vector<cv::Mat>{original, generated, maskColour}, sheet);
  cv::resize(sheet, sheet, cv::Size(), 2, 2, cv::INTER_CUBIC);
  cv::imwrite(std::string(VIVI_BINARY_DIR) + "/chain_open_mouth_turn.png", sheet);

  const double mouth = meanDifference(image, source.image, pixelsAround(source.pose.kp, 8, 20));
  const double chin = meanDifference(image, source.image, pixelsAround(source.pose.kp, 9, 16));
  const double nose = meanDifference(image, source.image, pixelsAround(source.pose.kp, 4, 16));
  EXPECT_GT(mouth, 10.0);
  EXPECT_GT(chin, 6.0);
  EXPECT_GT(nose, 6.0);
  for (cv::Rect corner : {cv::Rect(0, 0, 24, 24), cv::Rect(232, 0, 24, 24),
                          cv::Rect(0, 232, 24, 24), cv::Rect(232, 232, 24, 24)}) {
    EXPECT_LT(meanDifference(image, source.image, corner), 0.5) << corner;
    EXPECT_LT(cv::mean(mask->mat()(corner))[0], 8.0) << "head mask in corner " << corner;
  }
  EXPECT_GT(cv::mean(mask->mat()(pixelsAround(source.pose.kp, 4, 10)))[0], 240.0);
}

// The pose's ten points moved `factor` times as far from their middle, then by `shift`; the
// Jacobians and the spare slots stay.
Pose resized(const Pose& pose, float factor, std::array<float, 2> shift = {0, 0}) {
  Pose result{copyArray(pose.kp), copyArray(pose.jacobian)};
  float middle[2] = {0, 0};
  for (int i = 0; i < 10; ++i)
    for (int a = 0; a < 2; ++a) middle[a] += at(pose.kp, i, a) / 10;
  for (int i = 0; i < 10; ++i)
    for (int a = 0; a < 2; ++a)
      result.kp->floats()[2 * tables::kPointSlots[i] + a] =
          middle[a] + shift[a] + factor * (at(pose.kp, i, a) - middle[a]);
  return result;
}

// The driving pose's points moved from the initial's by `factor` times the change from `from`
// to `to`.
Pose withChange(const Pose& initial, const Pose& from, const Pose& to, float factor) {
  Pose result{copyArray(initial.kp), copyArray(to.jacobian)};
  for (int i = 0; i < 10; ++i)
    for (int a = 0; a < 2; ++a)
      result.kp->floats()[2 * tables::kPointSlots[i] + a] +=
          factor * (at(to.kp, i, a) - at(from.kp, i, a));
  return result;
}

// The relative norm's tests: a face of ten points in the generator's slots 0 to 9, and its
// arrays.
constexpr float kNormFace[10][2] = {{-0.3f, -0.2f}, {0.3f, -0.2f}, {-0.3f, -0.38f}, {0.3f, -0.38f},
                                    {0.0f, 0.1f},   {-0.2f, 0.3f}, {0.2f, 0.3f},    {0.0f, 0.26f},
                                    {0.0f, 0.36f},  {0.0f, 0.6f}};

ml::MultiArrayRef normArray(std::initializer_list<int> shape) {
  return *ml::MultiArray::create(std::vector<std::int64_t>(shape.begin(), shape.end()),
                                 ml::MultiArrayDataType::float32);
}

// Twelve identity Jacobians.
ml::MultiArrayRef normIdentity() {
  auto j = normArray({1, 12, 2, 2});
  for (int s = 0; s < 12; ++s) j->floats()[4 * s] = j->floats()[4 * s + 3] = 1;
  return j;
}

// A face's size: its ten points' root-mean-square distance from their middle.
double normSpread(const float* kp) {
  double mx = 0, my = 0, sum = 0;
  for (int i = 0; i < 10; ++i) mx += kp[2 * i] / 10, my += kp[2 * i + 1] / 10;
  for (int i = 0; i < 10; ++i)
    sum += ((kp[2 * i] - mx) * (kp[2 * i] - mx) + (kp[2 * i + 1] - my) * (kp[2 * i + 1] - my)) / 10;
  return std::sqrt(sum);
}

// The relative norm rolls the source by the driving head's roll about its own eyes, whatever its
// size and wherever its points lie, and moves it as the head moved at the source's own face size:
// a source half the initial face's size moves half as far, within a half to twice. A source
// turned aside, its nose off the line under its eyes, rolls without a nod.
TEST(ModelSet, RelativeMotionRollsTheSourceAboutItsEyesAndMovesItAtItsFaceSize) {
  auto norm = EncryptedPredictor::create("EncryptedKPRelativeNorm", {});
  ASSERT_TRUE(norm.ok()) << norm.error().localizedDescription();
  // Generator slots: the ten points in slots 0 to 9 (0 and 1 the eyes, 4 the nose), the spare
  // slots 10 and 11.
  const auto& face = kNormFace;
  auto array = normArray;
  auto identity = normIdentity;
  // The driving: a roll of 0.15 about the face's middle, the spare slots' values moved too.
  auto initial = array({1, 12, 2, 1}), driving = array({1, 12, 2, 1});
  const float c = std::cos(0.15f), s = std::sin(0.15f), pivot = 0.1f;
  for (int i = 0; i < 10; ++i) {
    float x = face[i][0], y = face[i][1] - pivot;
    initial->floats()[2 * i] = face[i][0], initial->floats()[2 * i + 1] = face[i][1];
    driving->floats()[2 * i] = c * x - s * y;
    driving->floats()[2 * i + 1] = s * x + c * y + pivot;
  }
  for (int v = 20; v < 24; ++v) initial->floats()[v] = 0.1f, driving->floats()[v] = 0.15f;
  // How far the initial face's eyes' middle moved with the roll.
  const float eyesY = face[0][1] - pivot;
  const float eyesMoved[2] = {-s * eyesY, c * eyesY - eyesY};

  struct Case {
    float size, noseAside;  // the nose moved across, in the source's eye distances
  } cases[] = {{1.0f, 0}, {0.5f, 0},    {0.7f, 0},     {1.5f, 0},     {0.3f, 0},
               {2.6f, 0}, {1.0f, 0.3f}, {0.6f, -0.3f}, {0.3f, -0.3f}, {2.6f, 0.3f}};
  for (const auto& test : cases) {
    SCOPED_TRACE(::testing::Message() << test.size << " nose aside " << test.noseAside);
    auto source = array({1, 12, 2, 1});
    const float eyeDistance = test.size * (face[1][0] - face[0][0]);
    for (int i = 0; i < 10; ++i)
      for (int a = 0; a < 2; ++a)
        source->floats()[2 * i + a] = (a ? -0.05f : 0.08f) + test.size * face[i][a] +
                                      (i == 4 && a == 0 ? test.noseAside * eyeDistance : 0.0f);
    for (int v = 20; v < 24; ++v) source->floats()[v] = 0.4f;
    auto result = (*norm)->prediction(
        _KPRelativeNormInput(source, identity(), driving, identity(), initial, identity()));
    ASSERT_TRUE(result.ok()) << result.error().message;
    auto moved = (*result)->featureValue(mappedOutputName("kp_driving_norm"))->multiArrayValue();
    const float* p = source->floats();
    const float scale =
        std::clamp(float(normSpread(p) / normSpread(initial->floats())), 0.5f, 2.0f);
    const float middle[2] = {(p[0] + p[2]) / 2, (p[1] + p[3]) / 2};
    for (int i = 0; i < 10; ++i) {
      const float x = p[2 * i] - middle[0], y = p[2 * i + 1] - middle[1];
      const float expected[2] = {middle[0] + scale * eyesMoved[0] + c * x - s * y,
                                 middle[1] + scale * eyesMoved[1] + s * x + c * y};
      for (int a = 0; a < 2; ++a)
        EXPECT_NEAR(moved->floats()[2 * i + a], expected[a], 1e-5f) << "point " << i << " " << a;
    }
    for (int v = 20; v < 24; ++v)
      EXPECT_NEAR(moved->floats()[v], p[v] + driving->floats()[v] - initial->floats()[v], 1e-5f)
          << "spare value " << v;
  }
}

// The mouth opens as far for its own width as the initial face's does for its: a source whose
// mouth is wide for its face (a smile, a broad mouth under a beard) parts its lips by the same
// share of its width, within half as far again as its face's size says; a nod, a roll or a
// shift of the head still moves every point, the lips and the chin too, at the face's size.
TEST(ModelSet, TheMouthOpensAsFarForItsWidthAsTheInitialFacesDoes) {
  auto norm = EncryptedPredictor::create("EncryptedKPRelativeNorm", {});
  ASSERT_TRUE(norm.ok()) << norm.error().localizedDescription();
  // Generator slots: the ten points in slots 0 to 9 (5, 6 the corners, 7 and 8 the lips, 9 the
  // chin).
  const auto& face = kNormFace;
  auto array = normArray;
  auto identity = normIdentity;
  auto initial = array({1, 12, 2, 1});
  for (int i = 0; i < 10; ++i)
    initial->floats()[2 * i] = face[i][0], initial->floats()[2 * i + 1] = face[i][1];
  // The driving: the whole head shifted and the upper lip raised a little, the lower lip and the
  // chin dropped by 0.12 under it.
  const float shift[2] = {0.03f, 0.05f}, lipRise = -0.02f, opening = 0.12f;
  auto driving = array({1, 12, 2, 1});
  for (int i = 0; i < 10; ++i)
    for (int a = 0; a < 2; ++a)
      driving->floats()[2 * i + a] = face[i][a] + shift[a] + (a == 1 && i >= 7 ? lipRise : 0.0f) +
                                     (a == 1 && i >= 8 ? opening : 0.0f);

  struct Case {
    float size, mouthWider;  // the source's face against the initial's, its mouth's width more
    // The lips' parting in the source's mouth widths, of the initial's in its own; 0: past the
    // cap, half again as far as the face's size says.
    float openingOfMouth;
  } cases[] = {{1.0f, 1.0f, 1.0f}, {0.5f, 1.0f, 1.0f}, {1.0f, 1.3f, 1.0f},
               {0.6f, 1.3f, 1.0f}, {0.8f, 0.8f, 1.0f}, {1.0f, 2.5f, 0.0f}};
  for (const auto& test : cases) {
    SCOPED_TRACE(::testing::Message() << test.size << " " << test.mouthWider);
    auto source = array({1, 12, 2, 1});
    for (int i = 0; i < 10; ++i)
      for (int a = 0; a < 2; ++a)
        source->floats()[2 * i + a] =
            (a ? -0.05f : 0.08f) +
            test.size * face[i][a] * (a == 0 && (i == 5 || i == 6) ? test.mouthWider : 1.0f);
    auto result = (*norm)->prediction(
        _KPRelativeNormInput(source, identity(), driving, identity(), initial, identity()));
    ASSERT_TRUE(result.ok()) << result.error().message;
    auto moved = (*result)->featureValue(mappedOutputName("kp_driving_norm"))->multiArrayValue();
    const float faceScale = float(normSpread(source->floats()) / normSpread(initial->floats()));
    auto change = [&](int i, int a) {
      return moved->floats()[2 * i + a] - source->floats()[2 * i + a];
    };
    // Every point but the lower lip and the chin, and those across, at the face's size.
    for (int i = 0; i < 10; ++i)
      for (int a = 0; a < 2; ++a) {
        if (a == 1 && i >= 8) continue;
        const float asked = driving->floats()[2 * i + a] - initial->floats()[2 * i + a];
        EXPECT_NEAR(change(i, a), faceScale * asked, 1e-5f) << "point " << i << " axis " << a;
      }
    const float expected = test.openingOfMouth > 0
                               ? test.openingOfMouth * opening * test.size * test.mouthWider
                               : 1.5f * faceScale * opening;  // as far as half again the face's
    for (int i : {8, 9}) EXPECT_NEAR(change(i, 1) - change(7, 1), expected, 1e-5f) << "point " << i;
  }
}

// Every generator moves a face by the driving at the face's own size: the driving of an initial
// face twice the source's size moves the source as half that driving of its own size does.
TEST_F(Generators, GeneratorsMoveTheSourceAtItsOwnFaceSize) {
  auto source = prepare(testing::faceCrop(std::string(testing::kFacePhotos) + "2008_002470.jpg"));
  auto opened = openMouthAndTurn(source.pose);
  const Pose initial = resized(source.pose, 2.0f, {0.1f, -0.05f});
  for (const BasePredictor* generator : {static_cast<const BasePredictor*>(chain.get()),
                                         static_cast<const BasePredictor*>(small.get()),
                                         static_cast<const BasePredictor*>(large.get())}) {
    auto own = generate(*generator, source, withChange(source.pose, source.pose, opened, 1)).first;
    auto larger =
        generate(*generator, source, withChange(initial, source.pose, opened, 2), initial).first;
    ASSERT_TRUE(own && larger);
    EXPECT_GT(meanDifference(own, source.image, pixelsAround(source.pose.kp, 8, 20)), 10.0);
    EXPECT_LT(meanDifference(larger, own, cv::Rect(0, 0, 256, 256)), 0.5);
  }
}

TEST_F(Generators, OneModelGeneratorsMoveLikeTheChain) {
  auto source = prepare(testing::faceCrop(std::string(testing::kFacePhotos) + "2008_002470.jpg"));
  auto driving = openMouthAndTurn(source.pose);
  auto chainImage = generate(*chain, source, driving).first;
  auto largeImage = generate(*large, source, driving).first;
  auto smallImage = generate(*small, source, driving).first;
  ASSERT_TRUE(chainImage && largeImage && smallImage);
  EXPECT_LT(meanDifference(largeImage, chainImage, cv::Rect(0, 0, 256, 256)), 0.5);
  EXPECT_LT(meanDifference(smallImage, chainImage, cv::Rect(0, 0, 256, 256)), 3.0);
  EXPECT_GT(meanDifference(smallImage, source.image, pixelsAround(source.pose.kp, 8, 20)), 10.0);
}

}  // namespace
}  // namespace face
