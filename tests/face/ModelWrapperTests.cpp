// The model wrapper in the calling orders of film generation and live mode, on both device
// classes, with the bundled model set.

#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "face/FeatureNameTables.h"
#include "face/ModelWrapper.h"
#include "face/MultiArrayUtils.h"
#include "tests/face/FaceFixtures.h"

namespace face {
namespace {

graphics::Image imageOf(const graphics::PixelBufferRef& buffer) {
  return graphics::Image(graphics::Bitmap::makeBGRA(buffer->mat().clone(), false));
}

std::vector<float> floatsOf(const ml::MultiArrayRef& array) {
  return std::vector<float>(array->floats(), array->floats() + array->count());
}

// Colour as B, G, R whatever the buffer's byte order (the wrapper's source is 32-bit ARGB).
cv::Mat bgrOf(const graphics::PixelBufferRef& buffer) {
  cv::Mat pixels = buffer->mat(), bgr(pixels.rows, pixels.cols, CV_8UC3);
  if (buffer->pixelFormat() == graphics::kPixelFormat32ARGB) {
    int fromTo[] = {3, 0, 2, 1, 1, 2};
    cv::mixChannels(&pixels, 1, &bgr, 1, fromTo, 3);
  } else {
    cv::cvtColor(pixels, bgr, cv::COLOR_BGRA2BGR);
  }
  return bgr;
}

double meanDifference(const graphics::PixelBufferRef& a, const graphics::PixelBufferRef& b,
                      cv::Rect region) {
  cv::Mat diff;
  cv::absdiff(bgrOf(a)(region), bgrOf(b)(region), diff);
  auto mean = cv::mean(diff);
  return (mean[0] + mean[1] + mean[2]) / 3;
}

class Wrapper : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fast = std::make_unique<ModelWrapper>(ModelWrapper::Model::load(true));
    other = std::make_unique<ModelWrapper>(ModelWrapper::Model::load(false));
    face = testing::faceCrop(std::string(testing::kFacePhotos) + "2008_002470.jpg");
  }
  static void TearDownTestSuite() { fast.reset(), other.reset(), face.reset(); }

  // The film order: the source, then the motion's initial pose (here: the source's own pose).
  static Pose filmSetup(ModelWrapper& wrapper) {
    wrapper.setupSourceImage(imageOf(face));
    auto pose = wrapper.detectKeypoints(wrapper.sourcePixelBuffer());
    EXPECT_TRUE(pose.has_value());
    wrapper.setFinishedSetupInitialImage(false);
    wrapper.setInitialKp(makeFloatMultiArray(floatsOf(pose->kp), {1, 12, 2, 1}));
    wrapper.setInitialJacobian(makeFloatMultiArray(floatsOf(pose->jacobian), {1, 12, 2, 2}));
    wrapper.setFinishedSetupInitialImage(true);
    return *pose;
  }

  static Pose mouthOpen(const Pose& pose, float amount) {
    auto kp = floatsOf(pose.kp);
    for (int point : {8, 9}) kp[2 * tables::kPointSlots[point] + 1] += amount;
    for (int point = 0; point < 10; ++point) kp[2 * tables::kPointSlots[point]] += amount / 2;
    return Pose{makeFloatMultiArray(kp, {1, 12, 2, 1}),
                makeFloatMultiArray(floatsOf(pose.jacobian), {1, 12, 2, 2})};
  }

  static inline std::unique_ptr<ModelWrapper> fast, other;
  static inline graphics::PixelBufferRef face;
};

TEST_F(Wrapper, DeviceClassesLoadTheirGenerators) {
  EXPECT_TRUE(fast->model().modelANE);
  EXPECT_FALSE(fast->model().modelGPUSmall);
  EXPECT_FALSE(fast->model().existAdditionalLargeModel);
  EXPECT_FALSE(other->model().modelANE);
  EXPECT_TRUE(other->model().modelGPUSmall && other->model().modelGPULarge);
  EXPECT_TRUE(other->model().existAdditionalLargeModel);
  EXPECT_GT(ModelWrapper::modelLoadTime(), 0.0);
}

TEST_F(Wrapper, ASourceInstanceSetsUpASourceAsTheWholeSetDoes) {
  for (auto* set : {fast.get(), other.get()}) {
    ModelWrapper whole(set->model().instance()), source(set->model().sourceInstance());
    EXPECT_FALSE(source.model().modelANE || source.model().modelGPUSmall ||
                 source.model().modelGPULarge);
    EXPECT_EQ(source.model().origin, set->model().origin);
    whole.setupSourceImage(imageOf(face));
    source.setupSourceImage(imageOf(face));
    auto a = whole.sourceSetup(), b = source.sourceSetup();
    ASSERT_TRUE(a && b && a->pose && b->pose);
    EXPECT_EQ(floatsOf(a->encoded), floatsOf(b->encoded));
    EXPECT_EQ(floatsOf(a->pose->kp), floatsOf(b->pose->kp));
    EXPECT_EQ(floatsOf(a->pose->jacobian), floatsOf(b->pose->jacobian));
    const cv::Mat downscaledA = a->downscaled.imageBufferValue()->mat();
    const cv::Mat downscaledB = b->downscaled.imageBufferValue()->mat();
    ASSERT_EQ(downscaledA.size(), downscaledB.size());
    EXPECT_EQ(cv::norm(downscaledA, downscaledB, cv::NORM_INF), 0);
  }
}

TEST_F(Wrapper, NothingIsGeneratedBeforeSourceAndReference) {
  ModelWrapper wrapper(fast->model());
  auto pose = *wrapper.detectKeypoints(face);
  EXPECT_FALSE(wrapper.generateFrame(pose.kp, pose.jacobian, false));
  wrapper.setupSourceImage(imageOf(face));
  EXPECT_TRUE(wrapper.finishedSetupSourceImage());
  EXPECT_FALSE(wrapper.generateFrame(pose.kp, pose.jacobian, false)) << "no reference pose yet";
  EXPECT_EQ(wrapper.setInitialKeypoints(pose)->kp, pose.kp);
  auto frame = wrapper.generateFrame(pose.kp, pose.jacobian, false);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->generatedImage->width(), 256);
  EXPECT_EQ(frame->headMask->pixelFormat(), graphics::kPixelFormat32BGRA);
  // Clearing the reference leaves its arrays but stops generation.
  EXPECT_FALSE(wrapper.setInitialKeypoints(std::nullopt));
  EXPECT_TRUE(wrapper.initialKp());
  EXPECT_FALSE(wrapper.generateFrame(pose.kp, pose.jacobian, false));
}

TEST_F(Wrapper, ASourceWithoutAFaceStaysNotReady) {
  ModelWrapper wrapper(fast->model());
  auto pose = *wrapper.detectKeypoints(face);
  wrapper.setInitialKeypoints(pose);
  auto blank = graphics::PixelBuffer::create(300, 300, graphics::kPixelFormat32BGRA);
  blank->mat().setTo(cv::Scalar(90, 90, 90, 255));
  wrapper.setupSourceImage(imageOf(blank));
  EXPECT_FALSE(wrapper.finishedSetupSourceImage());
  EXPECT_FALSE(wrapper.generateFrame(pose.kp, pose.jacobian, true));
  wrapper.setupSourceImage(imageOf(face));
  EXPECT_TRUE(wrapper.generateFrame(pose.kp, pose.jacobian, true));
}

TEST_F(Wrapper, LiveOrderKeepsTheLastCorrectPose) {
  ModelWrapper wrapper(other->model());
  wrapper.setupSourceImage(imageOf(face));
  EXPECT_FALSE(wrapper.generateFromLastCorrectKeypoints(false)) << "no driving pose yet";
  wrapper.setFinishedSetupInitialImage(false);
  wrapper.setInitialKeypoints(wrapper.detectKeypoints(face));
  ASSERT_TRUE(wrapper.updateLastCorrectDrivingKeypoints(face));
  auto kept = *wrapper.lastCorrectDriving();
  auto blank = graphics::PixelBuffer::create(256, 256, graphics::kPixelFormat32BGRA);
  EXPECT_FALSE(wrapper.updateLastCorrectDrivingKeypoints(blank));
  EXPECT_EQ(wrapper.lastCorrectDriving()->kp, kept.kp) << "a failed detection keeps the last pose";
  auto frame = wrapper.generateFromLastCorrectKeypoints(false);
  ASSERT_TRUE(frame);
  EXPECT_FALSE(wrapper.timing().isStarted);
  EXPECT_FALSE(wrapper.timing().startTime.has_value());
  EXPECT_LT(
      meanDifference(frame->generatedImage, wrapper.sourcePixelBuffer(), cv::Rect(0, 0, 256, 256)),
      2.0);
}

TEST_F(Wrapper, QualityChoosesTheGeneratorOnlyOnOtherDevices) {
  Pose fastPose = filmSetup(*fast);
  auto driving = mouthOpen(fastPose, 0.12f);
  auto a = fast->generateFrame(driving.kp, driving.jacobian, true);
  auto b = fast->generateFrame(driving.kp, driving.jacobian, false);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(meanDifference(a->generatedImage, b->generatedImage, cv::Rect(0, 0, 256, 256)), 0.0);
  Pose otherPose = filmSetup(*other);
  driving = mouthOpen(otherPose, 0.12f);
  auto large = other->generateFrame(driving.kp, driving.jacobian, true);
  auto small = other->generateFrame(driving.kp, driving.jacobian, false);
  ASSERT_TRUE(large && small);
  EXPECT_GT(meanDifference(large->generatedImage, small->generatedImage, cv::Rect(0, 0, 256, 256)),
            0.0);
}

TEST_F(Wrapper, FilmOrderMovesTheMouthAndKeepsTheBackground) {
  Pose pose = filmSetup(*fast);
  const auto source = fast->sourcePixelBuffer();
  int x = int((pose.kp->floats()[2 * tables::kPointSlots[8]] + 1) * 128);
  int y = int((pose.kp->floats()[2 * tables::kPointSlots[8] + 1] + 1) * 128);
  const cv::Rect mouth(x - 20, y - 10, 40, 40), corner(0, 0, 24, 24);
  double previous = 0;
  for (int frame = 1; frame <= 5; ++frame) {
    auto driving = mouthOpen(pose, 0.03f * frame);
    fast->setLastCorrectDriving(driving);
    auto generated = fast->generateFromLastCorrectKeypoints(true);
    ASSERT_TRUE(generated);
    double moved = meanDifference(generated->generatedImage, source, mouth);
    EXPECT_GT(moved, previous) << "frame " << frame << " moves further";
    previous = moved;
    EXPECT_LT(meanDifference(generated->generatedImage, source, corner), 0.5) << "frame " << frame;
  }
  EXPECT_GT(previous, 8.0);
}

}  // namespace
}  // namespace face

namespace face {
namespace {

TEST_F(Wrapper, EveryFacePhotoMovesWhereTheMotionSays) {
  int photos = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testing::kFacePhotos)) {
    if (entry.path().extension() != ".jpg" || entry.path().filename() == "dogs.jpg") continue;
    SCOPED_TRACE(entry.path().filename().string());
    auto crop = testing::faceCrop(entry.path().string());
    ASSERT_TRUE(crop);
    ModelWrapper wrapper(fast->model());
    wrapper.setupSourceImage(imageOf(crop));
    ASSERT_TRUE(wrapper.finishedSetupSourceImage());
    auto pose = *wrapper.detectKeypoints(wrapper.sourcePixelBuffer());
    wrapper.setInitialKeypoints(pose);
    auto driving = mouthOpen(pose, 0.12f);
    wrapper.setLastCorrectDriving(driving);
    auto frame = wrapper.generateFromLastCorrectKeypoints(true);
    ASSERT_TRUE(frame);
    int x = int((pose.kp->floats()[2 * tables::kPointSlots[8]] + 1) * 128);
    int y = int((pose.kp->floats()[2 * tables::kPointSlots[8] + 1] + 1) * 128);
    const cv::Rect mouth = cv::Rect(x - 20, y - 10, 40, 40) & cv::Rect(0, 0, 256, 256);
    EXPECT_GT(meanDifference(frame->generatedImage, wrapper.sourcePixelBuffer(), mouth), 5.0);
    for (cv::Rect corner : {cv::Rect(0, 0, 16, 16), cv::Rect(240, 0, 16, 16)})
      EXPECT_LT(meanDifference(frame->generatedImage, wrapper.sourcePixelBuffer(), corner), 0.5)
          << corner;
    ++photos;
  }
  EXPECT_GE(photos, 10);
}

// A blink: both eyes' local maps lose most of their height and get it back, the rest of the pose
// stays. A shut eye must not fold the face: every frame stays close to its neighbours and the
// mouth, far from the eyes, stays where it was.
TEST_F(Wrapper, ABlinkMovesOnlyTheEyes) {
  Pose pose = filmSetup(*fast);
  const auto source = fast->sourcePixelBuffer();
  int x = int((pose.kp->floats()[2 * tables::kPointSlots[8]] + 1) * 128);
  int y = int((pose.kp->floats()[2 * tables::kPointSlots[8] + 1] + 1) * 128);
  const cv::Rect mouth = cv::Rect(x - 30, y - 20, 60, 40) & cv::Rect(0, 0, 256, 256);
  const cv::Rect whole(0, 0, 256, 256);
  std::vector<graphics::PixelBufferRef> frames;
  for (float height : {1.0f, 0.7f, 0.4f, 0.15f, 0.15f, 0.4f, 0.7f, 1.0f}) {
    auto jacobian = floatsOf(pose.jacobian);
    for (int eye : {0, 1})
      for (int entry : {2, 3}) jacobian[4 * tables::kPointSlots[eye] + entry] *= height;
    fast->setLastCorrectDriving({pose.kp, makeFloatMultiArray(jacobian, {1, 12, 2, 2})});
    auto generated = fast->generateFromLastCorrectKeypoints(true);
    ASSERT_TRUE(generated);
    // The generator may hand back the same buffer each time.
    auto copy = graphics::PixelBuffer::create(256, 256, generated->generatedImage->pixelFormat());
    generated->generatedImage->mat().copyTo(copy->mat());
    frames.push_back(copy);
    EXPECT_LT(meanDifference(copy, source, mouth), 4.0) << "eye height " << height;
  }
  for (std::size_t i = 1; i < frames.size(); ++i)
    EXPECT_LT(meanDifference(frames[i], frames[i - 1], whole), 4.0) << "frame " << i;
}

TEST(WrapperShared, TwoFirstAccessesShareOneLoadOfTheHoldersWrapper) {
  ModelWrapper::SharedInstance holder;
  ModelWrapper* first = nullptr;
  ModelWrapper* second = nullptr;
  std::thread a([&] { first = &ModelWrapper::shared(); });
  std::thread b([&] { second = &ModelWrapper::shared(); });
  a.join(), b.join();
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, &holder.wrapper());
  EXPECT_TRUE(first->model().kp_detector);
}

TEST(WrapperSharedDeathTest, WithoutAHolderOrWithTwoTheProgramEnds) {
  EXPECT_DEATH(ModelWrapper::shared(), "no services root holds the model set");
  ModelWrapper::SharedInstance holder;
  EXPECT_DEATH(ModelWrapper::SharedInstance(), "a second shared model wrapper");
}

}  // namespace
}  // namespace face
