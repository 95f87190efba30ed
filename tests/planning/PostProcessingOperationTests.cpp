#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "face/ModelWrapper.h"
#include "foundation/Print.h"
#include "planning/PostProcessingOperation.h"
#include "tests/planning/PlanningTestSupport.h"
#include "tests/support/StandardDefaults.h"

namespace {

using namespace planning;

class PostProcessingTest : public ::testing::Test {
 protected:
  // The standard user defaults, which hold the custom-quality switch.
  testsupport::StandardDefaults standard;
  void SetUp() override {
    planningtest::cachesFolder();
    foundation::setPrintSink([this](const std::string& line) {
      if (line.rfind("     Action: ", 0) != 0) return;
      std::lock_guard lock(mutex);
      actions.push_back(line.substr(13));
    });
  }
  void TearDown() override {
    foundation::setPrintSink(nullptr);
    // The recordings are the live recording's, which the run only reads: they go with the test,
    // so that the records folder the program shares holds nothing of it afterwards.
    std::filesystem::remove(planningtest::cachesFolder() / "original.mov");
    std::filesystem::remove(compositing::RecordSettings::modified().makeOutputURL());
  }

  // An original recording of `originalFrames` and a modified one of `modifiedFrames`, both at
  // 30 frames a second from time 0.
  PostProcessingInfo recordings(int originalFrames, int modifiedFrames) {
    PostProcessingInfo info;
    info.modelSettings = compositing::RecordSettings::modified();
    info.realtimeURL = planningtest::cachesFolder() / "original.mov";
    info.outputURL = planningtest::cachesFolder() / "vivicanto.mp4";
    info.progressRate = 1.0 / originalFrames;
    // Live mode always hands over its wrapper; the operation refuses to run without one.
    static face::ModelWrapper wrapper(face::ModelWrapper::Model::load(true));
    info.model = &wrapper;
    testsupport::MovieRecipe original{64, 64, originalFrames / 30.0, 30, "testsrc", 440};
    testsupport::MovieRecipe modified{64, 64, modifiedFrames / 30.0, 30, "blue"};
    EXPECT_TRUE(testsupport::makeMovie(info.realtimeURL, original));
    EXPECT_TRUE(testsupport::makeMovie(info.modelSettings.makeOutputURL(), modified));
    return info;
  }

  foundation::AsyncOperation::FinishedType::Case run(
      const std::shared_ptr<PostProcessingOperation>& op) {
    dispatch::OperationQueue queue("post-processing test");
    queue.addOperation(op);
    EXPECT_TRUE(
        dispatch::MainLoop::runUntil([&] { return op->isFinished(); }, dispatch::Seconds(60)));
    queue.waitUntilAllOperationsAreFinished();
    return op->state().finishedType()->kind();
  }

  std::mutex mutex;
  std::vector<std::string> actions;
};

TEST_F(PostProcessingTest, MatchingFramesAlternateWithDropsAtMediumQuality) {
  auto op = std::make_shared<PostProcessingOperation>(recordings(6, 6));
  op->setHdQualitySelected(false);
  ASSERT_EQ(run(op), foundation::AsyncOperation::FinishedType::Case::success);
  EXPECT_EQ(actions, (std::vector<std::string>{"useModifiedFrame", "dropped", "useModifiedFrame",
                                               "dropped", "useModifiedFrame", "dropped"}));
  auto facts = testsupport::probeMovie(op->outputURL());
  ASSERT_TRUE(facts.first("video"));
  EXPECT_EQ(facts.first("video")->frames, 3);
  EXPECT_EQ(facts.first("video")->width, 544);
  EXPECT_TRUE(facts.first("audio"));  // the original's sound
}

TEST_F(PostProcessingTest, OriginalFramesWithoutAModifiedOneAreMadeAnew) {
  auto op = std::make_shared<PostProcessingOperation>(recordings(6, 3));
  op->setHdQualitySelected(true);  // this machine counts as fast: every frame is taken
  ASSERT_EQ(run(op), foundation::AsyncOperation::FinishedType::Case::success);
  EXPECT_EQ(actions,
            (std::vector<std::string>{"useModifiedFrame", "useModifiedFrame", "useModifiedFrame",
                                      "useOriginalFrame", "useOriginalFrame", "useOriginalFrame"}));
}

}  // namespace
