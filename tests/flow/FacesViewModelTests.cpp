// The face step's model: the tap rules, the film it builds from a choice, and where it goes next.
#include <gtest/gtest.h>

#include <any>
#include <filesystem>
#include <opencv2/core.hpp>

#include "flow/models/FacesViewModel.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/NotificationCenter.h"
#include "tests/support/FakeServices.h"

namespace {

using flow::FaceMode;
using flow::FacesViewModel;
using intake::FaceCropResult;
using Number = FaceMode::NumberOfFace;

graphics::Image grey() {
  return graphics::Image(
      graphics::Bitmap::makeBGRA(cv::Mat(20, 20, CV_8UC4, cv::Scalar(90, 90, 90, 255)), false));
}

face::StickerModelInfo performer(int frames) {
  face::StickerModelInfo info;
  info.drivingFramesInfo.resize(frames);
  return info;
}

content::ParsedStickerCreationUnit singleUnit() {
  return {face::StickerPerformanceType::single(performer(30)), "/tmp/a.m4a", {}, {}};
}
content::ParsedStickerCreationUnit duetUnit() {
  return {face::StickerPerformanceType::duet(performer(40), performer(41)), "/tmp/b.m4a", {}, {}};
}

foundation::CropInfo crop(double x) {
  return {{0.5, 0.5}, 0, {{x, 0.1}, {0.2, 0.2}}};
}
std::vector<foundation::CropInfo> threeCrops() {
  return {crop(0.1), crop(0.4), crop(0.7)};
}

struct Machine {
  bool highPerformance = false;
  bool newUser = false;
  int logged = 0;
  defaults::UserDefaults store{std::filesystem::temp_directory_path() / "faces-vm-defaults.json"};
  fakes::Generation generation;
  fakes::Settings settings;
  fakes::Analytics analytics;
  FacesViewModel::Environment environment() {
    FacesViewModel::Environment env;
    env.localize = [](const std::string& key) { return "<" + key + ">"; };
    env.isHighPerformanceDevice = [this] { return highPerformance; };
    env.isNewUserFirstVideo = [this](const planning::SelectQualityAction&) { return newUser; };
    env.currentFPS = [] { return 12.0; };
    env.logGenerateButtonClicked = [this](const planning::SharingAnalytics&) { ++logged; };
    env.defaults = &store;
    env.makeProcessingViewModel = [this](planning::ProcessingInfo info) {
      return flow::ProcessingViewModel::make(std::move(info),
                                             {generation,
                                              settings,
                                              analytics,
                                              {},
                                              {},
                                              [this] { return highPerformance; },
                                              [] { return 0.0; },
                                              [](const std::string& key) { return key; }});
    };
    return env;
  }
  std::shared_ptr<FacesViewModel> make(FaceMode mode,
                                       std::vector<content::ParsedStickerCreationUnit> units) {
    content::ParsedStickerModel sticker;
    sticker.id = "song";
    sticker.films = std::move(units);
    return std::make_shared<FacesViewModel>(planning::SharingAnalytics{}, sticker, std::move(mode),
                                            grey(), "ID-1", environment());
  }
};

struct TapCase {
  const char* name;
  Number number;
  std::vector<int> taps;
  std::vector<int> selected;
  bool enabled;
};

class FaceTaps : public ::testing::TestWithParam<TapCase> {};

TEST_P(FaceTaps, FollowTheModeRules) {
  Machine machine;
  auto model = machine.make(FaceMode::selection(threeCrops(), GetParam().number), {singleUnit()});
  EXPECT_FALSE(model->mainButtonInfo.get().isEnabled);
  for (int tap : GetParam().taps) model->didTapFace(nullptr, tap);
  EXPECT_EQ(model->selectedIndexes(), GetParam().selected);
  EXPECT_EQ(model->mainButtonInfo.get().isEnabled, GetParam().enabled);
  EXPECT_EQ(model->mainButtonInfo.get().text, "<facesViewAnimateButtonTitle>");
  EXPECT_TRUE(model->alreadyUsedIndexes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FaceTaps,
    ::testing::Values(TapCase{"TwoOfTwoEnabled", Number::number(2), {0, 2}, {0, 2}, true},
                      TapCase{
                          "ThirdTapBeyondTwoIgnored", Number::number(2), {0, 2, 1}, {0, 2}, true},
                      TapCase{"UntapOfTwoDisables", Number::number(2), {0, 2, 0}, {2}, false},
                      TapCase{"MultipleKeepsOrder", Number::multiple(), {2, 0, 1, 0}, {2, 1}, true},
                      TapCase{"MultipleEmptyDisables", Number::multiple(), {1, 1}, {}, false},
                      TapCase{"SingleMoves", Number::single(), {0, 2, 2}, {2}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FacesViewModel, CustomModeStartsEnabledAndIgnoresTaps) {
  Machine machine;
  auto model = machine.make(FaceMode::custom(), {singleUnit()});
  EXPECT_TRUE(model->mainButtonInfo.get().isEnabled);
  model->didTapFace(nullptr, 0);
  EXPECT_TRUE(model->selectedIndexes().empty());
  EXPECT_EQ(model->titleText.get(), "<facesViewCropTitle>");
}

TEST(FacesViewModel, TitleKeysFollowTheNumberOfFaces) {
  const std::vector<std::pair<FaceMode, std::string>> cases = {
      {FaceMode::custom(), "facesViewCropTitle"},
      {FaceMode::selection({}, Number::single()), "facesViewSingleTitle"},
      {FaceMode::selection({}, Number::number(1)), "facesViewSingleTitle"},
      {FaceMode::selection({}, Number::number(2)), "facesViewDuetTitle"},
      {FaceMode::selection({}, Number::number(3)), "facesViewTitle"},
      {FaceMode::selection({}, Number::multiple()), "facesViewTitle"}};
  for (const auto& [mode, title] : cases) {
    EXPECT_EQ(FacesViewModel::titleKeys(mode).first, title);
    EXPECT_EQ(FacesViewModel::titleKeys(mode).second,
              title.substr(0, title.size() - 5) + "Subtitle");
  }
}

const planning::ProcessingInfo& record(const FacesViewModel& model) {
  EXPECT_TRUE(model.processingModel);
  return *model.processingModel;
}

// Any square can be framed by hand; one that shows no face would fail only at the end of the
// generation. The model asks the face check first, and stays with a message when it finds none.
TEST(FacesViewModel, AFramedSquareGoesOnOnlyWithAFace) {
  Machine machine;
  machine.highPerformance = true;
  std::vector<std::function<void(bool)>> asked;
  std::vector<foundation::CropInfo> checked;
  auto env = machine.environment();
  env.checkFace = [&](const graphics::Image&, const foundation::CropInfo& crop,
                      const face::StickerModelInfo& motion, std::function<void(bool)> answer) {
    EXPECT_EQ(motion.drivingFramesInfo.size(), 30u);  // the first film's performer
    checked.push_back(crop);
    asked.push_back(std::move(answer));
  };
  content::ParsedStickerModel sticker;
  sticker.id = "song";
  sticker.films = {singleUnit()};
  auto model = std::make_shared<FacesViewModel>(planning::SharingAnalytics{}, sticker,
                                                FaceMode::custom(), grey(), "ID-1", env);
  std::vector<std::optional<std::string>> messages;
  auto subscription = model->noFaceMessage.publisher().dropFirst().sink(
      [&](const std::optional<std::string>& message) { messages.push_back(message); });

  const auto framed = crop(0.3);
  model->faceCropDidFinish(nullptr, FaceCropResult::makeCustom(framed));
  EXPECT_TRUE(model->isCheckingFace.get());
  model->faceCropDidFinish(nullptr, FaceCropResult::makeCustom(framed));  // a second tap waits
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(checked.front(), framed);
  asked.front()(false);
  EXPECT_FALSE(model->isCheckingFace.get());
  EXPECT_FALSE(model->processingModel);
  EXPECT_FALSE(model->segueType.get());
  EXPECT_EQ(messages, std::vector<std::optional<std::string>>{"<facesViewNoFaceInSquare>"});
  EXPECT_EQ(machine.logged, 0);

  // Moved onto a face: the check finds it and the record is made.
  model->faceCropDidFinish(nullptr, FaceCropResult::makeCustom(framed));
  ASSERT_EQ(asked.size(), 2u);
  asked.back()(true);
  EXPECT_EQ(record(*model).videoGenerationInfo.facesInfo.arrayOfCropInfo,
            std::vector<foundation::CropInfo>{framed});
  EXPECT_TRUE(model->segueType.get());
  EXPECT_EQ(messages.size(), 1u);

  // Faces the detector found are not checked again.
  auto chosen = std::make_shared<FacesViewModel>(
      planning::SharingAnalytics{}, sticker, FaceMode::selection(threeCrops(), Number::single()),
      grey(), "ID-1", env);
  chosen->faceCropDidFinish(nullptr, FaceCropResult::faces({1}, threeCrops()));
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_TRUE(chosen->processingModel);
}

TEST(FacesViewModel, DuetUnitNeedsASecondFaceWhileSingleUnitsTakeAll) {
  Machine machine;
  machine.highPerformance = true;
  auto model = machine.make(FaceMode::selection(threeCrops(), Number::multiple()),
                            {duetUnit(), singleUnit()});
  model->faceCropDidFinish(nullptr, FaceCropResult::faces({2}, threeCrops()));
  const auto& films = record(*model).videoGenerationInfo.processOperationType.films;
  ASSERT_EQ(films.size(), 1u);  // the duet unit has no second face
  ASSERT_EQ(films[0].scenes.size(), 1u);
  ASSERT_EQ(films[0].scenes[0].faces.size(), 1u);
  EXPECT_EQ(films[0].scenes[0].faces[0].faceIndex, 2);

  model->flowDidReturn();
  model->faceCropDidFinish(nullptr, FaceCropResult::faces({2, 0}, threeCrops()));
  const auto& both = record(*model).videoGenerationInfo.processOperationType.films;
  ASSERT_EQ(both.size(), 2u);
  ASSERT_EQ(both[0].scenes.size(), 2u);  // performer a gets the first choice, b the second
  EXPECT_EQ(both[0].scenes[0].faces[0].faceIndex, 2);
  EXPECT_EQ(both[0].scenes[0].faces[0].cropInfo, crop(0.7));
  EXPECT_EQ(both[0].scenes[1].faces[0].faceIndex, 0);
  EXPECT_EQ(both[0].scenes[1].stickerInfo.drivingFramesInfo.size(), 41u);
  ASSERT_EQ(both[1].scenes[0].faces.size(), 2u);  // all chosen faces in one scene, in order
  EXPECT_EQ(both[1].scenes[0].faces[0].faceIndex, 2);
  EXPECT_EQ(both[1].scenes[0].faces[1].faceIndex, 0);
  const auto& faces = record(*model).videoGenerationInfo.facesInfo;
  EXPECT_EQ(faces, (content::ImageCropInfo{{}, "ID-1", 2, {2, 0}, threeCrops()}));
  EXPECT_EQ(std::any_cast<int>(model->sharingAnalytics.at("face_count")), 2);
  EXPECT_EQ(record(*model).timeCalculation.numberOfFrames, 40);
  EXPECT_TRUE(record(*model).timeCalculation.isGif);
  EXPECT_EQ(machine.logged, 2);
}

TEST(FacesViewModel, CustomCropDrivesEverySingleUnitAsFaceZero) {
  Machine machine;
  machine.highPerformance = true;
  auto model = machine.make(FaceMode::custom(), {singleUnit(), duetUnit(), singleUnit()});
  model->faceCropDidFinish(nullptr, FaceCropResult::makeCustom(crop(0.3)));
  const auto& films = record(*model).videoGenerationInfo.processOperationType.films;
  ASSERT_EQ(films.size(), 2u);
  for (const auto& film : films) {
    ASSERT_EQ(film.scenes[0].faces.size(), 1u);
    EXPECT_EQ(film.scenes[0].faces[0].faceIndex, 0);
    EXPECT_EQ(film.scenes[0].faces[0].cropInfo, crop(0.3));
  }
}

struct ConfirmCase {
  const char* name;
  bool highPerformance;
  bool newUser;
  FacesViewModel::SegueType::Kind next;
};

class Confirm : public ::testing::TestWithParam<ConfirmCase> {};

TEST_P(Confirm, ChoosesTheSheetOnlyForReturningUsersOnSlowerMachines) {
  Machine machine;
  machine.highPerformance = GetParam().highPerformance;
  machine.newUser = GetParam().newUser;
  auto model = machine.make(FaceMode::selection(threeCrops(), Number::number(2)), {duetUnit()});
  model->faceCropDidFinish(nullptr, FaceCropResult::faces({1, 0}, threeCrops()));
  ASSERT_TRUE(model->segueType.get());
  EXPECT_EQ(model->segueType.get()->kind, GetParam().next);
  if (GetParam().next == FacesViewModel::SegueType::Kind::selectQuality)
    EXPECT_EQ(model->segueType.get()->selectQuality->numberOfFace, 2);
  else
    EXPECT_TRUE(model->segueType.get()->processing);
}

INSTANTIATE_TEST_SUITE_P(Devices, Confirm,
                         ::testing::Values(ConfirmCase{"FastMachine", true, false,
                                                       FacesViewModel::SegueType::Kind::processing},
                                           ConfirmCase{"NewUser", false, true,
                                                       FacesViewModel::SegueType::Kind::processing},
                                           ConfirmCase{
                                               "ReturningUserSlowMachine", false, false,
                                               FacesViewModel::SegueType::Kind::selectQuality}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FacesViewModel, HighQualityChoiceReachesTheRecordThenProcessing) {
  Machine machine;
  auto model = machine.make(FaceMode::custom(), {singleUnit()});
  model->faceCropDidFinish(nullptr, FaceCropResult::makeCustom(crop(0.3)));
  ASSERT_EQ(model->segueType.get()->kind, FacesViewModel::SegueType::Kind::selectQuality);
  std::function<void()> afterDismissal;
  model->selectQualityDidChoose(true, [&](std::function<void()> done) { afterDismissal = done; });
  EXPECT_EQ(std::any_cast<std::string>(model->sharingAnalytics.at("video_quality")), "hd_quality");
  EXPECT_EQ(record(*model).qualityAction->selectedQuality,
            planning::SelectQualityAction::VideoQuality::hd);
  EXPECT_EQ(model->segueType.get()->kind, FacesViewModel::SegueType::Kind::selectQuality);
  afterDismissal();  // processing only once the sheet has gone
  EXPECT_EQ(model->segueType.get()->kind, FacesViewModel::SegueType::Kind::processing);
  EXPECT_EQ(model->segueType.get()->processing->processingInfo.qualityAction->selectedQuality,
            planning::SelectQualityAction::VideoQuality::hd);
}

TEST(FacesViewModel, ADoubleConfirmGivesOneSegue) {
  Machine machine;
  machine.highPerformance = true;
  auto model = machine.make(FaceMode::custom(), {singleUnit()});
  int segues = 0;
  auto subscription = model->segueType.sink([&](const auto& value) { segues += value ? 1 : 0; });
  model->faceCropDidFinish(nullptr, FaceCropResult::makeCustom(crop(0.3)));
  model->faceCropDidFinish(nullptr, FaceCropResult::makeCustom(crop(0.3)));
  EXPECT_EQ(segues, 1);
  model->flowDidReturn();  // back from processing: the user may animate again
  model->faceCropDidFinish(nullptr, FaceCropResult::makeCustom(crop(0.3)));
  EXPECT_EQ(segues, 2);
}

TEST(FacesViewModel, NoSegueForAnItemWithoutUnitsOrAnEmptyChoice) {
  Machine machine;
  machine.highPerformance = true;
  auto empty = machine.make(FaceMode::custom(), {});
  empty->faceCropDidFinish(nullptr, FaceCropResult::makeCustom(crop(0.3)));
  EXPECT_FALSE(empty->segueType.get());
  auto model = machine.make(FaceMode::selection(threeCrops(), Number::multiple()), {singleUnit()});
  model->faceCropDidFinish(nullptr, FaceCropResult::faces({}, threeCrops()));
  model->faceCropDidFinish(nullptr, FaceCropResult::faces({5}, threeCrops()));
  EXPECT_FALSE(model->segueType.get());
  EXPECT_FALSE(model->processingModel);
  EXPECT_EQ(machine.logged, 0);
}

}  // namespace
