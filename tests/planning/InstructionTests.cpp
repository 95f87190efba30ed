#include <gtest/gtest.h>

#include "compositing/MergeVideoOperation.h"
#include "compositing/WheelOperations.h"
#include "planning/VEInstructions.h"
#include "tests/planning/PlanningTestSupport.h"

namespace {

using namespace planning;
using planningtest::photo;
using Action = OperationWithAction::Action;

class InstructionTest : public planningtest::WithRecordingSteps {};

TEST(FittedFrameSize, FitsIntoTheSquareWithEvenSides) {
  struct Case {
    graphics::Size photo;
    graphics::Size fitted;
  } cases[] = {{{2000, 1000}, {1024, 512}},
               {{500, 1000}, {512, 1024}},
               {{3000, 2000}, {1024, 682}},
               {{1, 1000}, {2, 1024}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.photo.width) + " x " + std::to_string(c.photo.height));
    EXPECT_EQ(fittedFrameSize(c.photo), c.fitted);
    EXPECT_EQ(fittedFullbodySettings(c.photo).videoFilename, "fullbody");
  }
}

TEST_F(InstructionTest, MergeWithACoverRewritesItsOwnFileInTheLastHundredth) {
  for (bool withCover : {false, true}) {
    SCOPED_TRACE(withCover ? "cover" : "no cover");
    VEIMergeCroppedVideoToFullimage merge(photo(2000, 1000));
    merge.inputURL = "/records/gif_0.mp4";
    merge.headMaskURL = "/records/alpha_0.mp4";
    merge.progressRate = 0.25;
    merge.progressRange = {0.819, 0.9};
    if (withCover) merge.coverInfo = CoverInfo{"Title", "Sub", photo(10, 10)};
    auto chain = merge.operation();
    // With a cover: the face put back, its file moved aside, the cover step over it.
    ASSERT_EQ(chain.operations.size(), withCover ? 3u : 1u);
    EXPECT_NEAR(chain.operations[0]->progressRange().lower, 0.819, 1e-12);
    EXPECT_NEAR(chain.operations[0]->progressRange().upper, 0.89919, 1e-12);
    auto fullbody = fittedFullbodySettings({2000, 1000}).makeOutputURL();
    ASSERT_EQ(steps->fullImage.size(), withCover ? 2u : 1u);
    EXPECT_EQ(steps->fullImage.back().inputURL, merge.inputURL);
    EXPECT_EQ(steps->fullImage.back().headMaskURL, merge.headMaskURL);
    EXPECT_EQ(steps->fullImage.back().recordSettings.frameSize, (graphics::Size{1024, 512}));
    if (withCover) {
      EXPECT_NE(dynamic_cast<MoveAsideOperation*>(chain.operations[1].get()), nullptr);
      EXPECT_NEAR(chain.operations[2]->progressRange().lower, 0.899271, 1e-12);
      EXPECT_NEAR(chain.operations[2]->progressRange().upper, 0.9, 1e-12);
      EXPECT_EQ(steps->covers.back().inputURL, MoveAsideOperation::asideURL(fullbody));
      EXPECT_EQ(steps->covers.back().recordSettings.makeOutputURL(), fullbody);
    }
    EXPECT_EQ(chain.action.kind, Action::Case::completedFullVideo);
    EXPECT_EQ(chain.action.url, fullbody);
    EXPECT_EQ(chain.action.size, (graphics::Size{1024, 512}));
  }
}

TEST_F(InstructionTest, CompoundHandsOverTheFacesInTheirOrder) {
  VEICompound compound(photo(500, 1000));
  compound.indexedCropInfo = {{planningtest::crop(0, 0, 0.1, 0.1), 0},
                              {planningtest::crop(0.2, 0, 0.1, 0.1), 2},
                              {planningtest::crop(0.4, 0, 0.1, 0.1), 1}};
  compound.progressRange = {0.5, 1.0};
  auto chain = compound.operation();
  ASSERT_EQ(steps->compounds.size(), 1u);
  const auto& faces = steps->compounds[0].faces;
  ASSERT_EQ(faces.size(), 3u);
  int order[] = {0, 2, 1};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(faces[k].rgbURL, compositing::RecordSettings::gif(order[k]).makeOutputURL());
    EXPECT_EQ(faces[k].alphaURL, compositing::RecordSettings::alpha(order[k]).makeOutputURL());
    EXPECT_EQ(faces[k].cropInfo, compound.indexedCropInfo[k].cropInfo);
  }
  EXPECT_EQ(chain.action.size, (graphics::Size{512, 1024}));
}

TEST_F(InstructionTest, CreateSetsQualityAndRangeAndNamesThePreviewOnlyForOneFace) {
  for (bool cropped : {false, true}) {
    auto rendering = std::make_shared<planningtest::FakeRendering>(3, std::nullopt);
    VEICreate create;
    create.hdQualitySelected = true;
    create.progressRange = {0.1, 0.5};
    create.enableCroppedVideo = cropped;
    create.generateOperation = GenerateOperation::of(rendering);
    auto chain = create.operation();
    ASSERT_EQ(chain.operations.size(), 1u);
    EXPECT_EQ(chain.operations[0], rendering);
    EXPECT_TRUE(rendering->hd);
    EXPECT_DOUBLE_EQ(rendering->progressRange().upper, 0.5);
    if (cropped) {
      EXPECT_EQ(chain.action.kind, Action::Case::completedCroppedVideo);
      EXPECT_EQ(chain.action.url, compositing::RecordSettings::gif(3).makeOutputURL());
    } else {
      EXPECT_EQ(chain.action.kind, Action::Case::none);
    }
  }
}

TEST_F(InstructionTest, MagazineAndFortuneAlwaysEndAtTheCoverSize) {
  compositing::VEPBResizer resizer{graphics::Rect{{10, 0}, {300, 512}}, {724, 1024}};
  VEIMagazineEffect magazine(photo(724, 1024));
  magazine.inputUrl = "/records/fullbody.mov";
  magazine.resizer = resizer;
  magazine.progressRange = {0.8, 0.99};
  auto chain = magazine.operation();
  ASSERT_EQ(steps->magazines.size(), 1u);
  EXPECT_EQ(steps->magazines[0].recordSettings.frameSize, (graphics::Size{724, 1024}));
  EXPECT_EQ(chain.action.kind, Action::Case::effect);
  EXPECT_EQ(chain.action.size, (graphics::Size{724, 1024}));

  VEICreateFortune fortune(photo(1024, 512));
  fortune.inputUrl = "/records/fullbody.mov";
  fortune.images = {photo(724, 1024), photo(724, 1024)};
  fortune.resizer = resizer;
  fortune.progressRange = {0.99, 1.0};
  auto wheelChain = fortune.operation();
  ASSERT_EQ(wheelChain.operations.size(), 3u);
  auto* images =
      dynamic_cast<compositing::MergeAndResizeImageOperation*>(wheelChain.operations[0].get());
  auto* wheel =
      dynamic_cast<compositing::CreateWheelVideoOperation*>(wheelChain.operations[1].get());
  auto* merged = dynamic_cast<compositing::MergeVideoOperation*>(wheelChain.operations[2].get());
  ASSERT_TRUE(images && wheel && merged);
  EXPECT_EQ(wheel->dependencies().size(), 1u);
  EXPECT_EQ(merged->dependencies().size(), 1u);
  EXPECT_DOUBLE_EQ(wheel->progressRange().lower, 0.99);
  auto wheelURL = compositing::RecordSettings::wheelOfFortune(724, 1024).makeOutputURL();
  EXPECT_EQ(merged->input.values.size(), 2u);
  EXPECT_EQ(*merged->input.values[0], wheelURL);
  EXPECT_EQ(*merged->input.values[1], fortune.inputUrl);
  EXPECT_EQ(wheelChain.action.url, compositing::RecordSettings::merged(724, 1024).makeOutputURL());
  EXPECT_EQ(wheelChain.action.size, (graphics::Size{724, 1024}));
}

TEST(CoverPlacement, FillsTheWidthAtTheBottomLeft) {
  auto tall = CoverOverlayRequest::placement({512, 1024});
  auto wide = CoverOverlayRequest::placement({1024, 512});
  EXPECT_EQ(tall.calculator.sizeType, foundation::RedRectCalculator::SizeType::vertical);
  EXPECT_EQ(wide.calculator.sizeType, foundation::RedRectCalculator::SizeType::horizontal);
  EXPECT_EQ(wide.config.corner, foundation::CornerPosition::bottomLeft);
  EXPECT_DOUBLE_EQ(wide.config.imageHeightSquareRatioBasedOnHeight, 0.264);
  EXPECT_DOUBLE_EQ(wide.config.imageHeight16on9RatioBasedOnHeight, 0.264);
}

}  // namespace
