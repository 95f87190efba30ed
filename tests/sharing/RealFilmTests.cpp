// A film rendered here by the real engine goes through the result model's save request into a
// photo library, and through the share dialog's "save to Pictures" into it a second time.
#include <gtest/gtest.h>

#include <fstream>

#include "face/ModelWrapper.h"
#include "planning/Planner.h"
#include "planning/StickerOperations.h"
#include "planning/VideoGenerationModel.h"
#include "platform/base/HeldInstance.h"
#include "platform/photos/PhotoLibrary.h"
#include "sharing/ShareSheet.h"
#include "sharing/models/PhotoLibrarySaving.h"
#include "sharing/models/ResultServices.h"
#include "sharing/models/ShareViewModel.h"
#include "tests/planning/PlanningTestSupport.h"
#include "tests/support/FakeServices.h"
#include "tests/support/StandardDefaults.h"

namespace fs = std::filesystem;

namespace {

const char kPortrait[] = "/usr/share/doc/libdlib19.1/examples/faces/Tom_Cruise_avp_2014_4.jpg";

std::vector<std::uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A short motion from the pose the wrapper finds in the portrait, nudged every frame.
face::StickerModelInfo motionFrom(const face::Pose& pose, int frames) {
  face::StickerModelInfo info;
  info.duration = frames / 30.0;
  info.initialKp.array.assign(pose.kp->floats(), pose.kp->floats() + 24);
  info.initialJacobian.array.assign(pose.jacobian->floats(), pose.jacobian->floats() + 48);
  for (int k = 0; k < frames; ++k) {
    face::DrivingFrameInfo frame{info.initialKp, info.initialJacobian};
    for (auto& value : frame.drivingKp.array) value += 0.01f * float(k % 3);
    info.drivingFramesInfo.push_back(frame);
  }
  return info;
}

TEST(RealFilm, TheSaveRequestAndTheShareDialogPutTheFilmIntoTheLibrary) {
  testsupport::StandardDefaults standard;  // the custom-quality switch
  const auto& caches = planningtest::cachesFolder();
  fs::path library = caches.path() / "library";
  fs::create_directories(library);
  // The program's shared library, which the share dialog saves into, over the test's folder.
  base::HeldInstance<photos::PhotoLibrary> sharedLibrary(
      std::make_shared<photos::PhotoLibrary>(library));

  face::ModelWrapper wrapper(face::ModelWrapper::Model::load(true));
  auto portrait = graphics::Image::fromData(readBytes(kPortrait));
  ASSERT_TRUE(portrait);
  wrapper.setupSourceImage(*portrait);
  auto pose = wrapper.detectKeypoints(wrapper.sourcePixelBuffer());
  ASSERT_TRUE(pose) << "no pose in the portrait";

  auto crop = planningtest::crop(0.05, 0.05, 0.9, 0.9);
  planning::Scene scene{*portrait, {{crop, 0}}, std::nullopt, motionFrom(*pose, 12)};
  content::ImageCropInfo faces;
  faces.arrayOfShouldUsedIndexes = {0};
  faces.arrayOfCropInfo = {crop};
  auto request = planning::VideoGenerationInfo::make(
      planning::ProcessOperationType::film({planning::Film{{scene}, std::nullopt, std::nullopt}}),
      *portrait, faces);
  // The app's planner, its faces made over this test's wrapper.
  auto generation = planning::VideoGenerationModel::make(
      request, [makers = planning::stickerOperationMakers(&wrapper)](const auto& request) {
        return planning::planVideoGeneration(request, makers, [](std::uint64_t) { return 0; });
      });
  generation->startGeneration(false);
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return generation->outcome.get().has_value(); },
                                           dispatch::Seconds(300)));
  ASSERT_EQ(*generation->outcome.get(), planning::VideoGenerationModel::Outcome::finished)
      << generation->failureDescription().value_or("");
  ASSERT_TRUE(generation->fullbodyVideoModel() && generation->previewVideoModel());

  fakes::Analytics analytics;
  auto info = planning::ProcessingInfo::make(request, 12);
  info.title = "Happy birthday";
  auto model = sharing::ShareViewModel::make(
      {*generation->fullbodyVideoModel(), *generation->previewVideoModel()}, info,
      sharing::ShareFromScreenType::gifs, {analytics, false});
  ASSERT_TRUE(model);
  dispatch::MainLoop::pump();
  EXPECT_EQ(model->commands(), (std::vector<sharing::Command>{sharing::Command::changeSize}));

  // The screen's part: carry the save request out through the gallery.
  std::optional<sharing::ShareViewModel::Share> share;
  auto subscription = model->share.sink([&](const auto& value) { share = value; });
  model->save();
  ASSERT_TRUE(share);
  EXPECT_EQ(share->type, sharing::ShareViewModel::Share::ActionType::save);
  fs::path film = share->url;
  ASSERT_EQ(film, fs::path(generation->fullbodyVideoModel()->outputURL));
  // Named after the item and when the film was made, as a person looks for it.
  EXPECT_EQ(share->savedName, sharing::savedFilmName("Happy birthday", sharing::filmMadeAt(film)));
  sharing::GalleryVideoSaver saver(photos::PhotoLibrary::shared(), [] { return true; });
  std::optional<sharing::LibrarySave> saved;
  saver.saveVideo(film, share->savedName, [&](sharing::LibrarySave result) { saved = result; });
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return saved.has_value(); }));
  ASSERT_EQ(saved->outcome, sharing::LibrarySave::Outcome::saved);
  EXPECT_EQ(saved->placeholder->localIdentifier, share->savedName + film.extension().string());
  auto inLibrary =
      photos::PhotoLibrary::shared().pathForIdentifier(saved->placeholder->localIdentifier);
  ASSERT_TRUE(inLibrary && fs::exists(*inLibrary));
  EXPECT_EQ(readBytes(*inLibrary), readBytes(film));

  // A second save of the same film, by the main button or the share dialog's "save to
  // Pictures", finds that copy instead of adding another.
  std::optional<sharing::LibrarySave> again;
  saver.saveVideo(film, share->savedName, [&](sharing::LibrarySave result) { again = result; });
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return again.has_value(); }));
  EXPECT_EQ(again->placeholder->localIdentifier, saved->placeholder->localIdentifier);
  sharing::ShareSheetController sheet(QString::fromStdString(film.string()),
                                      QString::fromStdString(share->savedName));
  EXPECT_TRUE(sheet.perform(sharing::ActivityType::saveToCameraRoll));
  auto videos = photos::PhotoLibrary::shared().fetchAssets(
      photos::FetchOptions{photos::MediaType::video, false, std::nullopt});
  ASSERT_EQ(videos.size(), 1u);
  EXPECT_EQ(readBytes(videos.front().url), readBytes(film));
}

}  // namespace
