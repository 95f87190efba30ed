// The whole film flow through the models, over the services root with a fresh profile, the
// bundled catalogue and a temporary photo library: the songs model picks "happy_birthday", the
// preview takes a library photo, finds its faces and goes on, and the processing model runs the
// real generation to the result.
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "content/CoreDataPHAssetController.h"
#include "content/LocalDatabase.h"
#include "content/UserAvatarController.h"
#include "flow/models/FlowFactories.h"
#include "intake/models/LibraryManager.h"
#include "planning/VideoGenerationModel.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/store/PersistentContainer.h"
#include "services/Services.h"
#include "sharing/models/ShareViewModel.h"
#include "shell/models/SceneLifecycle.h"
#include "songs/models/SongsViewModel.h"
#include "tests/support/FakeServices.h"
#include "tests/support/MovieFixtures.h"

namespace fs = std::filesystem;

namespace {

// Sample photos from the dlib package; face() reads them from here, so the tests that call it need
// that package's examples installed.
const fs::path kFaces = "/usr/share/doc/libdlib19.1/examples/faces";
// The key openPreview() looks up in the songs model's serverDictionary; with no such entry there
// is no preview to test.
const char kSong[] = "song_happy_birthday";

// A favourites history that answers with an empty list as soon as it is subscribed to and fetches
// nothing, so favourites cannot shape what the songs model does.
class NoHistory final : public songs::FavoriteSongsHistory {
 public:
  void startFetching() override {}
  reactive::Publisher<std::vector<content::CoreDataFavoriteSong>> items() override {
    return published.publisher();
  }
  reactive::Published<std::vector<content::CoreDataFavoriteSong>> published{{}};
};

class NoCrossPromotion final : public songs::CrossPromotionSchedule {
 public:
  reactive::Publisher<bool> shouldShow() override { return signal.publisher(); }
  void recordAppearance() override {}
  // Nothing sets this after construction, so shouldShow() goes on saying false and no promotion
  // comes between the song and its preview.
  reactive::Published<bool> signal{false};
};

// Each test gets its own root, database and folders, built in SetUp in the order they need one
// another. The helpers then walk the flow: addToLibrary() puts a photo in place, openPreview()
// goes from the song to its preview model, and choose() hands the photo over and returns the next
// step.
class FlowEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's own thread becomes the main loop, so work queued for the main queue runs when a
    // test calls pump() or runUntil(), and not in between.
    dispatch::MainLoop::adoptCurrentThread();
    fs::create_directories(folder.path() / "Pictures");
    fs::create_directories(folder.path() / "Documents");
    ::setenv("XDG_CACHE_HOME", (folder.path() / "cache").c_str(), 1);
    services::Services::Options options;
    // The defaults file, photo library and documents are pointed into the temporary folder, which
    // gives the fresh profile the exact counts in the tests rely on.
    options.defaultsFile = folder.path() / "defaults.json";
    options.photoLibrary = folder.path() / "Pictures";
    options.documentsFolder = folder.path() / "Documents";
    auto events = std::make_unique<fakes::Analytics>();
    // The raw pointer is taken before the move, since the root owns the fake from then on; it must
    // not be used once root is reset.
    analytics = events.get();
    options.analytics = std::move(events);
    root = std::make_unique<services::Services>(std::move(options));

    // The container is global to the process. It is cleared first and set again only after its
    // stores have loaded, so a failed load ends SetUp with no half-ready container installed.
    content::setPersistentContainer(nullptr);
    auto container = std::make_shared<store::PersistentContainer>(content::localDatabaseModel(),
                                                                  folder.path() / "data");
    ASSERT_FALSE(container->loadPersistentStores());
    content::setPersistentContainer(container);
    // The same Documents folder as in the options above, so the avatars and the services look at
    // the same files.
    avatars = content::UserAvatarController::make(foundation::Filer(folder.path() / "Documents"));
    recents = content::CoreDataPHAssetController::make(avatars);
    recents->startFetching();
    library = std::make_shared<intake::LibraryManager>(root->photoLibrary());

    // Made last, because the factories take the root, the library manager, the recent photos and
    // the view context prepared above. The notification and attribution sources give null.
    factories.emplace(flow::makeFlowFactories({.root = *root,
                                               .libraryManager = library,
                                               .isLibraryAccessGranted = [] { return true; },
                                               .recentPhotos = recents,
                                               .viewContext = content::viewContext(),
                                               .notification = [] { return nullptr; },
                                               .attribution = nullptr}));
  }
  void TearDown() override {
    // Work still queued on the main loop may use the controllers and the root, so it runs before
    // they go. The controllers then go before the container they work over, and the root after
    // both.
    dispatch::MainLoop::pump();
    recents.reset();
    avatars.reset();
    content::setPersistentContainer(nullptr);
    root.reset();
    // What the ended generation gives back reads tables the program's statics own.
    EXPECT_TRUE(planning::VideoGenerationModel::waitForReturnedMemory(std::chrono::seconds(0)))
        << "the root went before the generation had given its memory back";
  }

  // The photo's library identifier, once it is in the library.
  std::string addToLibrary(const cv::Mat& picture, const std::string& name) {
    // The file is written first and then looked up by its name among the library's assets, so each
    // photo in a test needs a name of its own. The extension chooses the image format.
    const fs::path file = folder.path() / "Pictures" / name;
    EXPECT_TRUE(cv::imwrite(file.string(), picture));
    for (const auto& asset : root->photoLibrary().fetchAssets())
      if (asset.url.filename() == name) return asset.localIdentifier;
    // A helper that returns a value cannot use ASSERT, so the miss is recorded as a failure and
    // the caller gets an empty identifier.
    ADD_FAILURE() << name << " is not in the library";
    return {};
  }
  static cv::Mat face(const std::string& name) {
    // IMREAD_COLOR gives three channels whatever the file holds, which lets two pictures be joined
    // later. A file that cannot be read gives an empty matrix, not an exception.
    return cv::imread((kFaces / name).string(), cv::IMREAD_COLOR);
  }

  // The songs model's preview of "happy_birthday", through the real assembly and factory.
  std::shared_ptr<flow::PreviewViewModel> openPreview() {
    // The factory passed here is the one SetUp made, so the preview that comes out of the songs
    // model is built by the real flow assembly.
    songs::SongsServices services{root->catalogue(),
                                  root->settings(),
                                  root->analytics(),
                                  history,
                                  schedule,
                                  [] { return std::shared_ptr<shell::ZerbaViewModel>(); },
                                  songs::stickerModelProviderFactory(),
                                  factories->makePreviewViewModel,
                                  notifications,
                                  songs::Clock::system()};
    songsModel = songs::SongsViewModel::make(
        services, songs::SongCollection::SectionType::songSection(""), std::nullopt);
    EXPECT_TRUE(songsModel->serverDictionary.count(kSong));
    // The expectation above only records the failure; this return keeps at() from throwing, and
    // the caller's ASSERT_TRUE on the null preview ends the test.
    if (!songsModel->serverDictionary.count(kSong)) return nullptr;
    songsModel->selectSong(songsModel->serverDictionary.at(kSong), 0);
    // The outcome of the wait is not checked here: whether it ended or ran out after 60 seconds,
    // the segue decides, and a load failure's text becomes the message.
    dispatch::MainLoop::runUntil([&] { return !songsModel->loading.get(); }, dispatch::Seconds(60));
    auto segue = songsModel->segueType.get();
    EXPECT_TRUE(segue && segue->preview) << songsModel->loadFailure.get().value_or("no segue");
    if (!segue || !segue->preview) return nullptr;
    // No screen exists in these tests, so the call a screen would make is made by hand, and the
    // pump runs what it queued on the main loop.
    segue->preview->viewDidLoad();
    dispatch::MainLoop::pump();
    return segue->preview;
  }
  // Chooses the library photo as the picker would hand it over, and waits for the next step.
  static std::optional<flow::PreviewViewModel::SegueType> choose(flow::PreviewViewModel& preview,
                                                                 const std::string& identifier) {
    // The image handed over is a plain grey 8 x 8 square. The faces the tests expect can therefore
    // come only from the library photo that the asset's identifier names.
    auto photo = std::make_shared<content::MediaPhoto>(graphics::Image(
        graphics::Bitmap::makeBGRA(cv::Mat(8, 8, CV_8UC4, cv::Scalar::all(128)), false)));
    photo->asset = photos::Asset{identifier, photos::MediaType::image, {}, {}, {}};
    preview.imagePickerDidSelect(content::UniversalItemModel::initFromLibraryPhoto(photo));
    // The wait ends on whatever segue is set, an old one included, so a second choice on the same
    // preview must clear segueType first. A timeout returns nullopt.
    dispatch::MainLoop::runUntil([&] { return preview.segueType.get().has_value(); },
                                 dispatch::Seconds(30));
    return preview.segueType.get();
  }

  // Declared first and so destroyed last: the members below may still have files open under this
  // folder.
  testsupport::TemporaryFolder folder;
  std::unique_ptr<services::Services> root;
  fakes::Analytics* analytics = nullptr;
  dispatch::NotificationCenter notifications;
  std::shared_ptr<content::UserAvatarController> avatars;
  std::shared_ptr<content::CoreDataPHAssetController> recents;
  std::shared_ptr<intake::LibraryManager> library;
  // Optional because the factories need the root, which does not exist before SetUp.
  std::optional<flow::FlowFactories> factories;
  NoHistory history;
  NoCrossPromotion schedule;
  // Declared last so that it is destroyed first, before the history, schedule and notifications it
  // was built with.
  std::shared_ptr<songs::SongsViewModel> songsModel;
};

TEST_F(FlowEndToEnd, AOneFacePhotoSingsHappyBirthdayToTheResult) {
  const std::string identifier = addToLibrary(face("Tom_Cruise_avp_2014_4.jpg"), "portrait.jpg");
  auto preview = openPreview();
  ASSERT_TRUE(preview);
  auto next = choose(*preview, identifier);
  ASSERT_TRUE(next);
  // A new user: no quality sheet, straight to processing.
  ASSERT_EQ(next->kind, flow::PreviewViewModel::SegueType::Kind::processing);
  auto processing = next->processing;
  ASSERT_TRUE(processing);
  EXPECT_EQ(processing->numberOfFaces(), 1);
  processing->start();
  // The wait returns false on a timeout, and the assertion ends the test there, so the segue is
  // not compared before a result has come.
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return processing->segue.get().has_value(); },
                                           dispatch::Seconds(300)));
  ASSERT_EQ(processing->segue.get(),
            flow::ProcessingViewModel::SegueType::successGeneratedFullVideo)
      << processing->videoGeneration->failureDescription().value_or("");
  auto result = processing->makeShareViewModel();
  ASSERT_TRUE(result);
  const auto videos = result->items.get();
  // The order matters as well as the count: the checks below probe the first video, the full film,
  // and ask of the second only that its file exists.
  ASSERT_EQ(videos.size(), 2u);
  EXPECT_EQ(videos[0].modelType, face::VideoModel::ModelType::fullbody);
  EXPECT_EQ(videos[1].modelType, face::VideoModel::ModelType::simple);

  // The film: H.264 and AAC, as long as the song within a frame.
  const auto& sound = preview->stickerModel.films.front().soundUrl;
  ASSERT_TRUE(sound);
  auto song = testsupport::probeMovie(*sound);
  auto facts = testsupport::probeMovie(videos[0].outputURL);
  ASSERT_TRUE(facts.ok && song.ok) << videos[0].outputURL;
  // Both streams are checked for null before the lines below dereference them.
  ASSERT_TRUE(facts.first("video") && facts.first("audio"));
  EXPECT_EQ(facts.first("video")->codecName, "h264");
  EXPECT_EQ(facts.first("audio")->codecName, "aac");
  // The frame count divides the duration on the next line, so zero has to stop the test here.
  ASSERT_GT(facts.first("video")->frames, 0);
  // The mean length of a frame. A film of 240 frames over 10 seconds gives 0.0417 s, so its length
  // may differ from the song's by up to 0.0427 s.
  const double frame = facts.first("video")->duration / facts.first("video")->frames;
  EXPECT_NEAR(facts.first("video")->duration, song.duration, frame + 1e-3);
  EXPECT_TRUE(fs::exists(videos[1].outputURL));

  // The photo is remembered by its library identifier, which shows that the identifier given to
  // choose() went through the whole flow.
  EXPECT_EQ(content::lastAddedUniversalItemImageKey(root->userDefaults()).text, identifier);
  // The recent photos are published later on the main loop. The wait's result is ignored because
  // the size check below fails on an empty list.
  dispatch::MainLoop::runUntil([&] { return !recents->items.get().empty(); }, dispatch::Seconds(5));
  ASSERT_EQ(recents->items.get().size(), 1u);
  EXPECT_EQ(root->settings().value(services::Setting::numberOfRecordedVideo), 1);
  EXPECT_EQ(root->settings().value(services::Setting::numberOfFinishedProcessing), 1);
  EXPECT_TRUE(root->settings().value(services::Setting::alreadyCreateVideo));
}

TEST_F(FlowEndToEnd, TwoFacesOpenTheFaceSelectionAndNoFaceTheHandFraming) {
  cv::Mat left = face("Tom_Cruise_avp_2014_4.jpg"), right = face("2008_002506.jpg");
  // Both pictures must have been read: the next line divides by the right one's height.
  ASSERT_FALSE(left.empty() || right.empty());
  // Joining side by side needs equal heights, so the right picture is scaled to the left one's
  // with its ratio kept. At 500 x 375 beside a picture 750 high it becomes 500 * 750 / 375 = 1000
  // wide.
  cv::resize(right, right, {right.cols * left.rows / right.rows, left.rows});
  cv::Mat both;
  cv::hconcat(left, right, both);
  const std::string two = addToLibrary(both, "two.jpg");
  const std::string none =
      addToLibrary(cv::Mat(400, 300, CV_8UC3, cv::Scalar(40, 160, 90)), "plain.jpg");

  auto preview = openPreview();
  ASSERT_TRUE(preview);
  auto next = choose(*preview, two);
  ASSERT_TRUE(next && next->faceSelection);
  EXPECT_EQ(next->faceSelection->mode.numberOfFace, flow::FaceMode::NumberOfFace::multiple());
  const auto& crops = next->faceSelection->mode.crops;
  // At least two and not exactly two, so a further face found in the photos does not fail the
  // test. The loop then compares neighbours, and equal positions pass.
  ASSERT_GE(crops.size(), 2u);
  for (std::size_t i = 1; i < crops.size(); ++i)
    EXPECT_LE(crops[i - 1].frame.origin.x, crops[i].frame.origin.x) << "left to right";

  // Without this, choose() would see the segue of the first photo, return at once and never wait
  // for the second.
  preview->segueType = std::nullopt;
  next = choose(*preview, none);
  ASSERT_TRUE(next && next->faceSelection);
  EXPECT_EQ(next->faceSelection->mode.kind, flow::FaceMode::Kind::custom);
}

// A desktop app is minimised while its user waits for the film: the run goes on to its result.
TEST_F(FlowEndToEnd, TheBackgroundLeavesTheRunGoingToItsResult) {
  const std::string identifier = addToLibrary(face("Tom_Cruise_avp_2014_4.jpg"), "portrait.jpg");
  auto preview = openPreview();
  ASSERT_TRUE(preview);
  auto next = choose(*preview, identifier);
  ASSERT_TRUE(next && next->processing);
  auto processing = next->processing;
  processing->start();
  // The run must be under way before the notifications are posted; sent earlier, they would show
  // nothing about a generation in progress.
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return processing->currentProgress.get() > 0.05; },
                                           dispatch::Seconds(120)));
  // These go to the root's notification centre; the fixture's own one serves the songs model only.
  root->notifications().post(shell::willResignActiveNotification);
  root->notifications().post(shell::didEnterBackgroundNotification);
  // No return to the foreground is posted, so the result has to come while the app still counts as
  // in the background.
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return processing->segue.get().has_value(); },
                                           dispatch::Seconds(300)));
  EXPECT_EQ(processing->segue.get(),
            flow::ProcessingViewModel::SegueType::successGeneratedFullVideo);
  EXPECT_EQ(root->settings().value(services::Setting::numberOfRecordedVideo), 1);
}

// A square framed by hand where the models find no face: the run fails before its first frame
// and says why; the preview keeps the song and the photo.
TEST_F(FlowEndToEnd, ASquareWithoutAFaceFailsSayingSo) {
  auto preview = openPreview();
  ASSERT_TRUE(preview);
  // Four channels, as makeBGRA needs, with alpha 255 for an opaque picture of one colour.
  cv::Mat plain(400, 300, CV_8UC4, cv::Scalar(40, 160, 90, 255));
  graphics::Image photo(graphics::Bitmap::makeBGRA(plain, false));
  // The selection is written by hand, skipping the picker and detection: one crop, and index 0
  // marking it as used. The two arrays have to agree.
  content::ImageCropInfo faces;
  faces.arrayOfShouldUsedIndexes = {0};
  faces.arrayOfCropInfo = {{{0.5, 0.5}, 0, {{0.1, 0.1}, {0.8, 0.6}}}};
  auto record = preview->makeProcessingInfo(photo, faces);
  ASSERT_TRUE(record);
  auto processing = factories->makeProcessingViewModel(*record);
  processing->start();
  // The wait is for the failure message only, so a run that succeeded instead would time out and
  // fail here.
  ASSERT_TRUE(dispatch::MainLoop::runUntil(
      [&] { return processing->failureMessage.get().has_value(); }, dispatch::Seconds(120)));
  EXPECT_EQ(*processing->failureMessage.get(),
            "No face in this photo could be animated. Choose another photo.");
  // The whole photo has no face, so the run must stop early; progress of half or more would mean
  // that it went on to frames first.
  EXPECT_LT(processing->currentProgress.get(), 0.5) << "the failure waited for the frames";
  EXPECT_FALSE(processing->segue.get());
}

}  // namespace
