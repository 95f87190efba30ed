#include <gtest/gtest.h>

#include <limits>

#include "planning/GenerationRecords.h"
#include "tests/planning/PlanningTestSupport.h"
#include "tests/support/StandardDefaults.h"

namespace {

using namespace planning;

TEST(ProcessingTimeCalculation, EstimatesWholeSecondsPerFace) {
  struct Case {
    int frames;
    double fps;
    bool isGif;
    bool best;
    int faces;
    bool fastDevice;
    bool customQuality;
    int seconds;
  } cases[] = {
      {72, 15, true, true, 1, false, false, 3},    // base 12, full rate
      {72, 15, true, false, 1, false, false, 7},   // base 12, 0.4 of the rate
      {72, 15, true, false, 1, true, false, 5},    // a fast device counts as best, base 24
      {72, 15, true, false, 1, false, true, 13},   // the switch raises the base
      {240, 10, false, true, 2, false, false, 5},  // live: the rate's whole part is taken off
      {72, 15, true, true, 0, false, false, 1},    // no faces
      {0, 15, true, true, 3, false, false, 1},     // no frames
      {72, 0, true, true, 1, false, false, 3},     // no rate: the default 15 a second
      {72, -4, true, false, 1, false, false, 7},   // nor a negative one
      {std::numeric_limits<int>::max(), 1e-300, true, true, 1000, false, false,
       std::numeric_limits<int>::max()},  // saturates
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames at " << c.fps << " fps, gif " << c.isGif
                                    << ", best " << c.best << ", faces " << c.faces << ", fast "
                                    << c.fastDevice << ", switch " << c.customQuality);
    ProcessingTimeCalculation calculation{c.frames, c.fps, c.isGif};
    EXPECT_EQ(calculation.estimatedSeconds(c.best, c.faces, c.fastDevice, c.customQuality),
              c.seconds);
  }
}

TEST(ProcessingLogic, TheFrameRuleRendersEveryOrEveryOtherFrame) {
  struct Case {
    SelectedQuality quality;
    bool fastDevice;
    bool customQuality;
    std::vector<bool> taken;
  } cases[] = {
      {SelectedQuality::medium, true, true, {true, false, true, false, true}},
      {SelectedQuality::best, false, false, {true, false, true, false, true}},
      {SelectedQuality::best, true, false, {true, true, true, true, true}},
      {SelectedQuality::best, false, true, {true, true, true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "best " << (c.quality == SelectedQuality::best) << " fast "
                                    << c.fastDevice << " switch " << c.customQuality);
    ProcessingLogic logic;
    logic.selectedQuality = c.quality;
    std::vector<bool> taken;
    for (std::size_t k = 0; k < c.taken.size(); ++k)
      taken.push_back(takesFrame(logic, c.fastDevice, c.customQuality));
    EXPECT_EQ(taken, c.taken);
  }
  // A skip every million frames at best quality.
  ProcessingLogic logic;
  logic.selectedQuality = SelectedQuality::best;
  logic.frameCount = 999998;
  EXPECT_TRUE(takesFrame(logic, true, false));
  EXPECT_FALSE(takesFrame(logic, true, false));
  EXPECT_EQ(logic.frameCount, 0);
}

TEST(VideoGenerationInfo, FortuneWheelNeedsTwoImagesAndAFilm) {
  auto image = planningtest::photo(8, 8);
  Film withCover{{}, std::nullopt, image};
  Film without{{}, std::nullopt, std::nullopt};
  struct Case {
    std::vector<Film> films;
    std::size_t otherCovers;
    bool wheel;
  } cases[] = {{{without, without}, 1, false},
               {{without}, 2, true},
               {{withCover}, 1, true},
               {{withCover}, 0, false},
               {{withCover, withCover}, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.films.size() << " films, " << c.otherCovers << " others");
    auto info = VideoGenerationInfo::make(
        ProcessOperationType::film(c.films, std::vector<graphics::Image>(c.otherCovers, image)),
        image, wholeImage());
    EXPECT_EQ(info.makesFortuneWheel(), c.wheel);
  }
  PostProcessingInfo live;
  live.origStartTimeMinusModStartTime = 300;
  auto info = VideoGenerationInfo::make(ProcessOperationType::live(live), image, wholeImage());
  EXPECT_FALSE(info.makesFortuneWheel());
  EXPECT_DOUBLE_EQ(info.delayInSeconds, 0.5);
}

TEST(ImageCropInfo, WholeImageComparesEveryField) {
  ImageCropInfo same = wholeImage();
  EXPECT_EQ(same, wholeImage());
  ImageCropInfo other = wholeImage();
  other.alreadyUsedIndexesSet = {0};
  EXPECT_NE(other, wholeImage());
  other = wholeImage();
  other.arrayOfCropInfo[0].frame.size.width = 0.5;
  EXPECT_NE(other, wholeImage());
  EXPECT_EQ(
      selectCropInfos({2, 0, 7},
                      {planningtest::crop(0, 0, 1, 1), {}, planningtest::crop(0.5, 0, 0.1, 0.1)})
          .size(),
      2u);
}

TEST(ProcessingInfo, CopiesShareTheQualityChoice) {
  testsupport::StandardDefaults standard;  // the quality choice's store
  auto image = planningtest::photo(8, 8);
  auto info = ProcessingInfo::make(
      VideoGenerationInfo::make(ProcessOperationType::film({}), image, wholeImage()), 72);
  EXPECT_EQ(info.fromScreenType, ShareFromScreenType::gifs);
  EXPECT_TRUE(info.timeCalculation.isGif);
  ProcessingInfo copy = info;
  copy.qualityAction->selectedQuality = SelectQualityAction::VideoQuality::hd;
  EXPECT_EQ(info.qualityAction->selectedQuality, SelectQualityAction::VideoQuality::hd);
}

}  // namespace
