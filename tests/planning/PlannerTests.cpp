#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "planning/Planner.h"
#include "tests/planning/PlanningTestSupport.h"

namespace {

using namespace planning;
using planningtest::crop;
using planningtest::motion;
using planningtest::photo;

struct Step {
  std::string kind;
  double lower;
  double upper;
};

std::string kindOf(const VEInstruction& instruction) {
  if (dynamic_cast<const VEICreate*>(&instruction)) return "create";
  if (dynamic_cast<const VEIMergeCroppedVideoToFullimage*>(&instruction)) return "merge";
  if (dynamic_cast<const VEICompound*>(&instruction)) return "compound";
  if (dynamic_cast<const VEIEffect*>(&instruction)) return "effect";
  if (dynamic_cast<const VEIMagazineEffect*>(&instruction)) return "magazine";
  if (dynamic_cast<const VEICreateFortune*>(&instruction)) return "fortune";
  if (dynamic_cast<const VEIPostprocess*>(&instruction)) return "postprocess";
  return "?";
}

ProgressRange rangeOf(const VEInstruction& instruction) {
  if (auto* i = dynamic_cast<const VEICreate*>(&instruction)) return i->progressRange;
  if (auto* i = dynamic_cast<const VEIMergeCroppedVideoToFullimage*>(&instruction))
    return i->progressRange;
  if (auto* i = dynamic_cast<const VEICompound*>(&instruction)) return i->progressRange;
  if (auto* i = dynamic_cast<const VEIEffect*>(&instruction)) return i->progressRange;
  if (auto* i = dynamic_cast<const VEIMagazineEffect*>(&instruction)) return i->progressRange;
  if (auto* i = dynamic_cast<const VEICreateFortune*>(&instruction)) return i->progressRange;
  if (auto* i = dynamic_cast<const VEIPostprocess*>(&instruction)) return i->progressRange;
  return {};
}

std::string describe(const Plan& plan) {
  std::ostringstream text;
  for (const auto& step : plan) {
    auto range = rangeOf(*step);
    text << kindOf(*step) << " " << range.lower << "..." << range.upper << "; ";
  }
  return text.str();
}

void expectSteps(const Plan& plan, const std::vector<Step>& expected) {
  SCOPED_TRACE(describe(plan));
  ASSERT_EQ(plan.size(), expected.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_EQ(kindOf(*plan[i]), expected[i].kind);
    auto range = rangeOf(*plan[i]);
    EXPECT_NEAR(range.lower, expected[i].lower, 1e-9);
    EXPECT_NEAR(range.upper, expected[i].upper, 1e-9);
  }
}

template <class T>
const T& at(const Plan& plan, std::size_t index) {
  return dynamic_cast<const T&>(*plan.at(index));
}

// A request over one film of one scene with the given faces (index i uses crop i).
VideoGenerationInfo filmRequest(std::vector<int> faces, std::optional<VEPlot> plot,
                                std::optional<graphics::Image> cover,
                                std::vector<graphics::Image> otherCovers = {}, int width = 2000,
                                int height = 1000) {
  auto image = photo(width, height);
  std::vector<foundation::CropInfo> crops = {crop(0.1, 0.2, 0.2, 0.4), crop(0.6, 0.1, 0.2, 0.4),
                                             crop(0.4, 0.5, 0.1, 0.2)};
  Scene scene{image, {}, std::nullopt, motion(10)};
  for (int index : faces) scene.faces.push_back({crops[std::size_t(index)], index});
  Film film{{scene}, plot, cover};
  ImageCropInfo faceInfo;
  faceInfo.arrayOfShouldUsedIndexes = faces;
  faceInfo.arrayOfCropInfo = crops;
  return VideoGenerationInfo::make(ProcessOperationType::film({film}, std::move(otherCovers)),
                                   image, faceInfo);
}

Plan plan(const VideoGenerationInfo& info) {
  return planVideoGeneration(info, planningtest::fakeMakers(), [](std::uint64_t) { return 0; });
}

VEPlot squarePlot() {
  return VEPlot{VEAspectRatioType::square, 10, {{0, 9, VEEffectType::fullFrame()}}};
}

class PlannerTest : public ::testing::Test {
 protected:
  void SetUp() override { planningtest::cachesFolder(); }
};

TEST_F(PlannerTest, OneFaceWithAPlotRendersMergesAndAppliesTheEffect) {
  auto info = filmRequest({0}, squarePlot(), std::nullopt);
  info.hdQualitySelected = true;
  auto steps = plan(info);
  expectSteps(steps, {{"create", 0, 0.81}, {"merge", 0.819, 0.9}, {"effect", 0.9, 1.0}});
  const auto& create = at<VEICreate>(steps, 0);
  EXPECT_TRUE(create.enableCroppedVideo);
  EXPECT_TRUE(create.hdQualitySelected);
  const auto& merge = at<VEIMergeCroppedVideoToFullimage>(steps, 1);
  EXPECT_EQ(merge.inputURL, compositing::RecordSettings::gif(0).makeOutputURL());
  EXPECT_EQ(merge.headMaskURL, compositing::RecordSettings::alpha(0).makeOutputURL());
  EXPECT_EQ(merge.readFiles(), (std::vector{merge.inputURL, merge.headMaskURL}));
  EXPECT_DOUBLE_EQ(merge.progressRate, 0.1);
  const auto& effect = at<VEIEffect>(steps, 2);
  EXPECT_EQ(effect.inputUrl, compositing::RecordSettings::fullbody(1024, 1024).makeOutputURL());
  EXPECT_TRUE(effect.isHDQuality);
  EXPECT_EQ(effect.effectInfo.imageSize, (graphics::Size{1024, 512}));
  // A square of the full height around the face, moved back inside the picture.
  EXPECT_EQ(effect.effectInfo.outputFrameBasedOnPlot, (graphics::Rect{{0, 0}, {512, 512}}));
  EXPECT_EQ(effect.effectInfo.settings.frameSize, (graphics::Size{512, 512}));
  ASSERT_EQ(effect.effectInfo.cropInfoArray.size(), 1u);
  EXPECT_EQ(effect.effectInfo.cropInfoArray[0].frame,
            (graphics::Rect{{102.4, 102.4}, {204.8, 204.8}}));
}

TEST_F(PlannerTest, TwoFacesComposeEveryFaceSoFarAndNoneIsAPreview) {
  auto steps = plan(filmRequest({0, 2}, std::nullopt, std::nullopt));
  expectSteps(steps, {{"create", 0, 0.45},
                      {"merge", 0.455, 0.5},
                      {"create", 0.5, 0.75},
                      {"compound", 0.755, 1.0}});
  EXPECT_FALSE(at<VEICreate>(steps, 0).enableCroppedVideo);
  EXPECT_FALSE(at<VEICreate>(steps, 2).enableCroppedVideo);
  const auto& compound = at<VEICompound>(steps, 3);
  ASSERT_EQ(compound.indexedCropInfo.size(), 2u);
  EXPECT_EQ(compound.indexedCropInfo[0].index, 0);
  EXPECT_EQ(compound.indexedCropInfo[1].index, 2);
}

TEST_F(PlannerTest, MagazineAndFortuneFollowTheFaceSteps) {
  auto cover = photo(300, 400);
  struct Case {
    const char* name;
    std::vector<graphics::Image> otherCovers;
    std::vector<Step> steps;
  };
  std::vector<Case> cases = {
      {"cover alone", {}, {{"create", 0, 0.72}, {"merge", 0.728, 0.8}, {"magazine", 0.8, 1.0}}},
      {"cover and another",
       {photo(50, 50)},
       {{"create", 0, 0.72}, {"merge", 0.728, 0.8}, {"magazine", 0.8, 0.99}, {"fortune", 0.99, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto steps = plan(filmRequest({0}, std::nullopt, cover, c.otherCovers));
    expectSteps(steps, c.steps);
    const auto& magazine = at<VEIMagazineEffect>(steps, 2);
    EXPECT_EQ(magazine.inputUrl, compositing::RecordSettings::fullbody(1024, 1024).makeOutputURL());
    EXPECT_EQ(magazine.resizer.toSize, (graphics::Size{724, 1024}));
    ASSERT_TRUE(magazine.resizer.fromROI);
    EXPECT_NEAR(magazine.resizer.fromROI->size.height, 512, 1e-9);
    EXPECT_NEAR(magazine.resizer.fromROI->size.width, 512 / 1.4142, 1e-9);
    if (steps.size() == 4) {
      const auto& fortune = at<VEICreateFortune>(steps, 3);
      EXPECT_EQ(fortune.inputUrl, magazine.inputUrl);
      ASSERT_EQ(fortune.images.size(), 2u);
      for (const auto& image : fortune.images) EXPECT_EQ(image.size(), (graphics::Size{724, 1024}));
      EXPECT_EQ(fortune.userImage.size(), (graphics::Size{1024, 512}));
    }
  }
}

TEST_F(PlannerTest, WheelImagesCountTheCoversOfEveryFilm) {
  auto info = filmRequest({0}, std::nullopt, photo(30, 40));
  auto& films = info.processOperationType.films;
  films.push_back(films.front());  // a second film with its own cover
  EXPECT_TRUE(info.makesFortuneWheel());
  auto steps = plan(info);
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(at<VEICreateFortune>(steps, 3).images.size(), 2u);

  // Covers without one on the chosen film: no magazine, so no fortune either.
  films[0].cover.reset();
  info.processOperationType.otherCovers = {photo(10, 10)};
  EXPECT_TRUE(info.makesFortuneWheel());
  expectSteps(plan(info), {{"create", 0, 0.9}, {"merge", 0.91, 1.0}});
}

TEST_F(PlannerTest, TheWholePhotoAsCropSkipsTheFirstMergeAndKeepsTheEffectsOutput) {
  auto info = filmRequest({0}, squarePlot(), photo(30, 40));
  info.facesInfo = wholeImage();
  auto steps = plan(info);
  expectSteps(steps, {{"create", 0, 0.72}, {"effect", 0.8, 1.0}, {"magazine", 0.8, 1.0}});
  auto gif = compositing::RecordSettings::gif(0).makeOutputURL();
  auto fullbody = compositing::RecordSettings::fullbody(1024, 1024).makeOutputURL();
  EXPECT_EQ(at<VEIEffect>(steps, 1).inputUrl, gif);
  // The magazine covers what the effect wrote, not the bare face video.
  EXPECT_EQ(at<VEIMagazineEffect>(steps, 2).inputUrl, fullbody);

  // Without an effect the magazine reads the last face's video, and later faces still compose.
  info = filmRequest({0, 1}, std::nullopt, photo(30, 40));
  info.facesInfo = wholeImage();
  steps = plan(info);
  expectSteps(steps, {{"create", 0, 0.36},
                      {"create", 0.4, 0.6},
                      {"compound", 0.604, 0.8},
                      {"magazine", 0.8, 1.0}});
  EXPECT_EQ(at<VEIMagazineEffect>(steps, 3).inputUrl,
            compositing::RecordSettings::gif(1).makeOutputURL());
}

TEST_F(PlannerTest, LivePostProcessesAndPutsTheFaceBackUnlessItIsTheWholePhoto) {
  PostProcessingInfo live;
  live.outputURL = "/tmp/vivicanto.mp4";
  live.progressRate = 0.01;
  auto info =
      VideoGenerationInfo::make(ProcessOperationType::live(live), photo(512, 256), wholeImage());
  expectSteps(plan(info), {{"postprocess", 0, 0.95}});

  info.facesInfo.arrayOfCropInfo = {crop(0, 0, 0.5, 0.5), crop(0.5, 0.5, 0.5, 0.5)};
  info.facesInfo.currentSelectedIndex = 1;
  auto steps = plan(info);
  expectSteps(steps, {{"postprocess", 0, 0.95}, {"merge", 0.96, 1.0}});
  const auto& merge = at<VEIMergeCroppedVideoToFullimage>(steps, 1);
  EXPECT_EQ(merge.inputURL, live.outputURL);
  EXPECT_TRUE(merge.headMaskURL.empty());  // live mode's face has no head mask film
  EXPECT_EQ(merge.cropInfo, info.facesInfo.arrayOfCropInfo[1]);
  EXPECT_EQ(merge.fullImage.size(), (graphics::Size{1024, 512}));  // the redrawn photo

  info.facesInfo.currentSelectedIndex = 5;  // no such face: nothing to put back
  expectSteps(plan(info), {{"postprocess", 0, 0.95}});
}

TEST_F(PlannerTest, RequestsWithoutFilmsOrFacesPlanNothing) {
  auto noFilms = filmRequest({0}, std::nullopt, std::nullopt);
  noFilms.processOperationType.films.clear();
  EXPECT_TRUE(plan(noFilms).empty());
  EXPECT_TRUE(plan(filmRequest({}, squarePlot(), photo(10, 10))).empty());
}

TEST_F(PlannerTest, SoundDecidesTheRenderingOperation) {
  auto info = filmRequest({0}, std::nullopt, std::nullopt);
  info.processOperationType.films[0].scenes[0].soundURL = "/tmp/sound.mp4";
  auto steps = plan(info);
  auto* rendering = dynamic_cast<planningtest::FakeRendering*>(
      at<VEICreate>(steps, 0).generateOperation.operation.get());
  ASSERT_NE(rendering, nullptr);
  EXPECT_EQ(rendering->sound, std::filesystem::path("/tmp/sound.mp4"));
}

TEST(RedrawToFit, FitsIntoTheSquareEnlargingSmallPhotos) {
  struct Case {
    graphics::Size in;
    graphics::Size out;
  } cases[] = {{{512, 256}, {1024, 512}}, {{3000, 2000}, {1024, 2000 * 1024.0 / 3000}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.in.width) + " x " + std::to_string(c.in.height));
    auto drawn = redrawToFit(photo(int(c.in.width), int(c.in.height)), 1024);
    ASSERT_TRUE(drawn);
    EXPECT_NEAR(drawn->size().width, c.out.width, 0.5);
    EXPECT_NEAR(drawn->size().height, c.out.height, 0.5);
  }
}

}  // namespace
