#include <gtest/gtest.h>

#include <fstream>

#include "face/ModelWrapper.h"
#include "planning/StickerOperations.h"
#include "planning/VideoGenerationModel.h"
#include "tests/planning/PlanningTestSupport.h"

namespace {

using namespace planning;
using Case = foundation::AsyncOperation::FinishedType::Case;

const char kPortrait[] = "/usr/share/doc/libdlib19.1/examples/faces/Tom_Cruise_avp_2014_4.jpg";

std::vector<std::uint8_t> readBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One wrapper for the program (loading the set takes a while) and a motion made from the pose
// the wrapper finds in the portrait, nudged a little every frame.
class StickerOperationTestBase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    planningtest::cachesFolder();
    wrapper = new face::ModelWrapper(face::ModelWrapper::Model::load(true));
    portrait = new graphics::Image(*graphics::Image::fromData(readBytes(kPortrait)));
    wrapper->setupSourceImage(*portrait);
    pose = wrapper->detectKeypoints(wrapper->sourcePixelBuffer());
  }
  static void TearDownTestSuite() {
    delete wrapper;
    delete portrait;
  }
  void SetUp() override { ASSERT_TRUE(pose) << "no pose in the portrait"; }

  static face::StickerModelInfo motion(int frames, double duration) {
    face::StickerModelInfo info;
    info.duration = duration;
    info.initialKp.array.assign(pose->kp->floats(), pose->kp->floats() + 24);
    info.initialJacobian.array.assign(pose->jacobian->floats(), pose->jacobian->floats() + 48);
    for (int k = 0; k < frames; ++k) {
      face::DrivingFrameInfo frame{info.initialKp, info.initialJacobian};
      for (auto& value : frame.drivingKp.array) value += 0.01f * float(k % 3);
      info.drivingFramesInfo.push_back(frame);
    }
    return info;
  }

  static FlatScene scene(face::StickerModelInfo info, foundation::CropInfo crop = wholePhoto()) {
    return FlatScene(*portrait, std::nullopt, std::move(info), FaceInfoUnit{crop, 0});
  }

  static foundation::CropInfo wholePhoto() { return planningtest::crop(0, 0, 1, 1); }

  static Case run(const std::shared_ptr<foundation::ProgressOperation>& op) {
    dispatch::OperationQueue queue("sticker test");
    queue.addOperation(op);
    EXPECT_TRUE(
        dispatch::MainLoop::runUntil([&] { return op->isFinished(); }, dispatch::Seconds(120)));
    queue.waitUntilAllOperationsAreFinished();
    dispatch::MainLoop::pump();
    auto state = op->state();
    return state.finishedType() ? state.finishedType()->kind() : Case::failure;
  }

  static inline face::ModelWrapper* wrapper = nullptr;
  static inline graphics::Image* portrait = nullptr;
  static inline std::optional<face::Pose> pose;
};

class StickerOperationTest : public StickerOperationTestBase {};

TEST_F(StickerOperationTest, MediumQualityWritesEveryOtherFrameOfBothVideos) {
  auto op = std::make_shared<StickerOperationWithoutAudio>(scene(motion(5, 1.0)), wrapper);
  op->setHdQualitySelected(false);
  ASSERT_EQ(run(op), Case::success);
  EXPECT_DOUBLE_EQ(op->currentProgress(), 1.0);
  auto picture = testsupport::probeMovie(op->outputURL());
  auto mask = testsupport::probeMovie(op->alphaRecording->settings.makeOutputURL());
  ASSERT_TRUE(picture.first("video") && mask.first("video"));
  EXPECT_EQ(picture.first("video")->frames, 3);  // frames 0, 2 and 4
  EXPECT_EQ(picture.first("video")->width, 544);
  EXPECT_EQ(mask.first("video")->frames, 3);
  EXPECT_EQ(mask.first("video")->width, 256);
}

TEST_F(StickerOperationTest, ASoundWithoutPicturesStillGetsTheAnimatedFrames) {
  auto sound = planningtest::cachesFolder() / "tone.m4a";
  ASSERT_TRUE(testsupport::runProgram({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i",
                                       "sine=frequency=440:sample_rate=44100:duration=1", "-c:a",
                                       "aac", sound.string()}));
  auto flat = scene(motion(30, 1.0));
  auto op = std::make_shared<StickerOperationWithAudio>(flat, sound, wrapper);
  op->setHdQualitySelected(true);
  ASSERT_EQ(run(op), Case::success) << planningtest::cachesFolder().path();
  auto picture = testsupport::probeMovie(op->outputURL());
  ASSERT_TRUE(picture.first("video"));
  ASSERT_TRUE(picture.first("audio"));
  EXPECT_EQ(picture.first("audio")->codecName, "aac");
  // Best quality on this (fast) machine: every frame.
  EXPECT_EQ(picture.first("video")->frames, 30);
  EXPECT_NEAR(picture.duration, 1.0, 0.1);
  EXPECT_TRUE(std::filesystem::exists(op->alphaRecording->settings.makeOutputURL()));
}

TEST_F(StickerOperationTest, MotionsAndFacesThatCannotBeAnimatedFail) {
  auto shortPose = motion(3, 1.0);
  shortPose.drivingFramesInfo[1].drivingJacobian.array.pop_back();
  struct Case {
    const char* name;
    FlatScene scene;
  } cases[] = {
      {"a driving pose one value short", scene(shortPose)},
      {"a crop outside the photo", scene(motion(3, 1.0), planningtest::crop(3, 3, 1, 1))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(compositing::RecordSettings::gif(0).makeOutputURL()) << "an earlier run's video";
    auto op = std::make_shared<StickerOperationWithoutAudio>(c.scene, wrapper);
    EXPECT_EQ(run(op), ::Case::failure);
    EXPECT_FALSE(std::filesystem::exists(op->outputURL()));
  }
}

// The check made before a generation starts: a crop holding the face gives key points; a crop
// of the wall behind it, or one outside the photo, does not and would write no frame.
TEST_F(StickerOperationTest, OnlyFacesThatGiveKeyPointsCanBeAnimated) {
  struct Case {
    const char* name;
    foundation::CropInfo crop;
    bool animated;
  } cases[] = {
      {"the face", planningtest::crop(0.05, 0.05, 0.9, 0.9), true},
      {"a corner of the wall", planningtest::crop(0, 0, 0.12, 0.08), false},
      {"outside the photo", planningtest::crop(3, 3, 1, 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(faceCanBeAnimated(scene(motion(2, 1.0), c.crop), *wrapper), c.animated);
  }
}

TEST_F(StickerOperationTest, CancellingLeavesNoHalfWrittenVideos) {
  auto op = std::make_shared<StickerOperationWithoutAudio>(scene(motion(400, 10.0)), wrapper);
  op->setHdQualitySelected(true);
  dispatch::OperationQueue queue("sticker cancel");
  queue.addOperation(op);
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return op->currentProgress() > 0.05; },
                                           dispatch::Seconds(60)));
  op->cancel();
  queue.waitUntilAllOperationsAreFinished();
  // The recorders finish on the main queue, then the files go.
  EXPECT_TRUE(dispatch::MainLoop::runUntil(
      [&] {
        return !std::filesystem::exists(op->outputURL()) &&
               !std::filesystem::exists(op->alphaRecording->settings.makeOutputURL());
      },
      dispatch::Seconds(30)));
  EXPECT_EQ(op->state().finishedType()->kind(), Case::cancelled);
}

}  // namespace

namespace {

using namespace planning;

// The whole chain with the real operations: a face, its merge, the effect plot, the magazine
// cover and the fortune wheel, each later step reading what the one before wrote.
class WholeGenerationTest : public StickerOperationTestBase {};

TEST_F(WholeGenerationTest, EveryStepReadsWhatTheOneBeforeWrote) {
  installRenderingOperationMakers(stickerOperationMakers(wrapper));
  auto crop = planningtest::crop(0.05, 0.05, 0.9, 0.9);
  Scene scene{*portrait, {{crop, 0}}, std::nullopt, motion(12, 0.4)};
  VEPlot plot{VEAspectRatioType::square,
              12,
              {{0, 5, VEEffectType::faceZoom({1.5, 0})}, {6, 11, VEEffectType::fullFrame()}}};
  Film film{{scene}, plot, planningtest::photo(72, 102)};
  ImageCropInfo faces;
  faces.arrayOfShouldUsedIndexes = {0};
  faces.arrayOfCropInfo = {crop};
  auto request = VideoGenerationInfo::make(
      ProcessOperationType::film({film}, {planningtest::photo(30, 30)}), *portrait, faces);
  auto model = VideoGenerationModel::make(request);
  model->startGeneration(true);
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return model->outcome.get().has_value(); },
                                           dispatch::Seconds(300)));
  installRenderingOperationMakers(stickerOperationMakers());
  ASSERT_EQ(*model->outcome.get(), VideoGenerationModel::Outcome::finished)
      << model->failureDescription().value_or("");
  EXPECT_EQ(model->numberOfCompletedFaces.get(), 1);
  ASSERT_TRUE(model->fullbodyVideoModel());
  std::filesystem::path result = model->fullbodyVideoModel()->outputURL;
  EXPECT_EQ(result.filename(), "merged.mov");
  auto facts = testsupport::probeMovie(result);
  ASSERT_TRUE(facts.first("video"));
  EXPECT_EQ(facts.first("video")->width, 724);
  EXPECT_EQ(facts.first("video")->height, 1024);
}

}  // namespace

namespace {

using namespace planning;

// Two generations at once in one caches folder, as two renders sharing it run: each writes its
// own films, reads back its own frame count, and takes its folder with it when it goes. (Each
// has its own wrapper: a process animates one face at a time.)
TEST_F(WholeGenerationTest, TwoGenerationsAtOnceKeepTheirOwnFilms) {
  face::ModelWrapper second(face::ModelWrapper::Model::load(true));
  face::ModelWrapper* wrappers[] = {wrapper, &second};
  auto crop = planningtest::crop(0.05, 0.05, 0.9, 0.9);
  auto generation = [&](int frames) {
    Scene scene{*portrait, {{crop, 0}}, std::nullopt, motion(frames, frames / 30.0)};
    ImageCropInfo faces;
    faces.arrayOfShouldUsedIndexes = {0};
    faces.arrayOfCropInfo = {crop};
    auto request = VideoGenerationInfo::make(
        ProcessOperationType::film({Film{{scene}, std::nullopt, std::nullopt}}), *portrait, faces);
    return VideoGenerationModel::make(request);
  };
  const int frameCounts[] = {9, 16};
  std::vector<std::shared_ptr<VideoGenerationModel>> models;
  for (int frames : frameCounts) models.push_back(generation(frames));
  // The makers are read while a generation is planned, at its start.
  for (std::size_t i = 0; i < models.size(); ++i) {
    installRenderingOperationMakers(stickerOperationMakers(wrappers[i]));
    models[i]->startGeneration(true);
  }
  ASSERT_TRUE(dispatch::MainLoop::runUntil(
      [&] { return models[0]->outcome.get().has_value() && models[1]->outcome.get().has_value(); },
      dispatch::Seconds(300)));
  installRenderingOperationMakers(stickerOperationMakers());
  const auto records = compositing::recordsDirectory();
  std::vector<std::filesystem::path> folders;
  for (std::size_t i = 0; i < models.size(); ++i) {
    SCOPED_TRACE(frameCounts[i]);
    const auto& model = models[i];
    ASSERT_EQ(*model->outcome.get(), VideoGenerationModel::Outcome::finished)
        << model->failureDescription().value_or("");
    ASSERT_TRUE(model->fullbodyVideoModel() && model->recordsFolder());
    std::filesystem::path film = model->fullbodyVideoModel()->outputURL;
    EXPECT_EQ(film.parent_path(), model->recordsFolder()->url());
    EXPECT_EQ(film.parent_path().parent_path(), records);
    auto facts = testsupport::probeMovie(film);
    ASSERT_TRUE(facts.first("video"));
    EXPECT_EQ(facts.first("video")->frames, frameCounts[i]);
    folders.push_back(film.parent_path());
  }
  EXPECT_NE(folders[0], folders[1]);
  // Nothing of either generation lies loose in the records folder.
  for (const auto& entry : std::filesystem::directory_iterator(records))
    EXPECT_EQ(entry.path().filename().string().rfind("generation-", 0), 0u) << entry.path();
  models.clear();
  dispatch::MainLoop::pump();
  for (const auto& folder : folders) EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
}

}  // namespace
