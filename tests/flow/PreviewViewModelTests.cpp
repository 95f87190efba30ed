// The preview model over fakes: its first state, the restored picture and the duet check, the
// main button's ways on (built-in avatar, one face, several, none), the quality gate, the
// record it builds, the loading of a picture and the favourite and sound buttons.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "flow/models/PreviewViewModel.h"
#include "intake/models/LibraryManager.h"
#include "planning/VEPlot.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/photos/PhotoLibrary.h"
#include "tests/planning/PlanningTestSupport.h"
#include "tests/support/FakeServices.h"

namespace {

using flow::PreviewViewModel;
using Kind = PreviewViewModel::SegueType::Kind;
using Number = flow::FaceMode::NumberOfFace;

// Only the number of driving frames matters here: resize fills the list with default frames. The
// count then marks the unit, so a test can tell from 60 frames which unit a scene came from.
face::StickerModelInfo performer(int frames) {
  face::StickerModelInfo info;
  info.drivingFramesInfo.resize(frames);
  return info;
}
// The sound path is the same for each single unit. A plot is either absent or an empty VEPlot,
// because the tests look at whether there is one and not at what it holds.
content::ParsedStickerCreationUnit single(int frames = 30, bool plot = false) {
  content::ParsedStickerCreationUnit unit{
      face::StickerPerformanceType::single(performer(frames)), "/songs/a.m4a", {}, {}};
  if (plot) unit.plot = planning::VEPlot{};
  return unit;
}
// The two performers differ by one frame, 40 against 41, and the sound path differs from that of
// single(), so the sound test can see that the URL comes from this unit.
content::ParsedStickerCreationUnit duet() {
  return {face::StickerPerformanceType::duet(performer(40), performer(41)), "/songs/b.m4a", {}, {}};
}
// The id is fixed, and tests look for it again in the segue's sticker and in the record's
// "gif_id". otherCovers adds covers without units: an item can then count as several films while
// it still has a single unit to generate.
content::ParsedStickerModel item(std::vector<content::ParsedStickerCreationUnit> units,
                                 int otherCovers = 0) {
  content::ParsedStickerModel sticker;
  sticker.id = "happy_song";
  sticker.films = std::move(units);
  for (int i = 0; i < otherCovers; ++i)
    sticker.otherFilmsCovers.push_back(planningtest::photo(4, 4));
  return sticker;
}

// Only the left edge varies, since the tests care about left-to-right order. The width is 0.2, so
// faces set 0.3 or 0.4 apart do not overlap.
vision::FaceObservation faceAt(double x) {
  vision::FaceObservation face;
  face.boundingBox = {{x, 0.3}, {0.2, 0.25}};
  return face;
}

// A picture item: a built-in avatar, or a library photo (by identifier) with its own source.
content::UniversalItemModel avatar(const graphics::Image& image) {
  content::UniversalItemModel model;
  model.identifier = "avatar";
  model.type = content::ItemModelType::offlineModels;
  model.imageDataOperation = std::make_shared<content::ImageOperationSimple>(image);
  model.additionalInformation = content::UniversalItemModel::OfflineAvatar{};
  return model;
}
// The identifier goes unchanged into the storing key and the asset, while the item's own
// identifier gets a "photo " prefix. A test that expects plain "ID-P" therefore fails if the
// item's identifier is passed on instead.
content::UniversalItemModel photo(const std::string& identifier, const graphics::Image& image) {
  content::UniversalItemModel model;
  model.identifier = "photo " + identifier;
  model.type = content::ItemModelType::libraryAvatar;
  model.keyForStoring = {content::RetrievingKey::Kind::assetLocalIdentifier, identifier};
  model.imageDataOperation = std::make_shared<content::ImageOperationSimple>(image);
  photos::Asset asset;
  asset.localIdentifier = identifier;
  model.additionalInformation = content::UniversalItemModel::PHAsset{asset};
  return model;
}

// An image source that answers on its own thread.
struct WorkerSource : content::ImageOperationProtocol {
  explicit WorkerSource(graphics::Image image) : image(std::move(image)) {}
  graphics::Image image;
  void loadImage(content::ImageCompletion completion) const override {
    // The thread takes its own copies of the completion and the image, so it does not need this
    // object once loadImage has returned. It is detached, so nothing joins it: a test has to wait
    // for the completion, which runs on that thread.
    std::thread([completion, image = image] { completion(image); }).detach();
  }
};

// Keeps the completion instead of running it, so a test can look at the model while the sheet is
// still closing and then end the dismissal by calling pending. A second dismissal would replace
// the first completion.
struct Sheet : flow::QualitySheet {
  std::function<void()> pending;
  void dismissAnimated(std::function<void()> completion) override {
    pending = std::move(completion);
  }
};

class Preview : public ::testing::Test {
 protected:
  // One test also calls this by hand between its rows. It removes the file only: values already
  // held by the store object need removing by key.
  void SetUp() override {
    planningtest::cachesFolder();
    std::filesystem::remove(file);
  }
  void TearDown() override {
    // Runs what is still queued on the main loop while the fixture is alive, since the service
    // closures capture this and would otherwise reach destroyed members.
    dispatch::MainLoop::pump();
    std::filesystem::remove(file);
  }

  // Most closures capture the fixture and read its fields when called, so a test may change faces,
  // counts, last or fast after the model is made. The library is handed over here instead, so a
  // test that needs one sets it before make().
  flow::PreviewServices services() {
    flow::PreviewServices s{.analytics = analytics,
                            .favorites = catalogue,
                            .userDefaults = store,
                            .libraryManager = library};
    s.reloadFavorites = [this] { ++reloads; };
    s.isLibraryAccessGranted = [] { return true; };
    s.lastItem = [this] { return last; };
    s.saveRecentAsset = [this](const content::MediaPhoto&) { ++recents; };
    // An identifier without an entry gives no value, which is not the same as a count of 0: the
    // loading test expects "single" for the first and "custom" for the second.
    s.faceCount = [this](const std::string& id) -> std::optional<int> {
      auto found = counts.find(id);
      return found == counts.end() ? std::nullopt : std::optional(found->second);
    };
    s.detectFaceLandmarks = [this](const graphics::Image& image, face::FaceRequestCompletion done) {
      // Noted before any answer is given, so the size of detected counts the checks started,
      // including those whose answer is still held.
      detected.push_back(image);
      // A copy, so an answer that is held or queued keeps the faces of the moment of the request,
      // even if the test changes them afterwards.
      auto result = faces;
      face::sortFacesLeftToRight(result);  // as the detection service answers
      auto answer = [done, result] { done(result); };
      if (holdAnswers)
        heldAnswers.push_back(answer);
      else
        dispatch::DispatchQueue::main().async(answer);
    };
    s.isHighPerformanceDevice = [this] { return fast; };
    s.currentFPS = [] { return 10.0; };
    // The brackets show that a text went through localisation: a bare key on the model would not
    // equal "<previewAddPhoto>".
    s.localize = [](const std::string& key) { return "<" + key + ">"; };
    // Reads s.localize, so this line has to stay below the one that sets it.
    s.qualityEnvironment = {[] { return false; }, [] { return false; }, s.localize};
    // Builds the real processing model over the fakes, so a test can read from the segue what the
    // record led to, such as isHDQuality.
    s.makeProcessingViewModel = [this](planning::ProcessingInfo info) {
      return flow::ProcessingViewModel::make(std::move(info), {generation,
                                                               settings,
                                                               analytics,
                                                               {},
                                                               {},
                                                               [] { return false; },
                                                               [] { return 0.0; },
                                                               [](const auto& k) { return k; }});
    };
    // Also the real model. Its localize gives the key back without brackets, unlike the preview's,
    // and its defaults point at the fixture's store, which therefore has to outlive the model.
    s.makeFacesViewModel = [this](flow::FaceMode mode, graphics::Image image, std::string id,
                                  content::ParsedStickerModel sticker,
                                  planning::SharingAnalytics properties) {
      auto env = flow::FacesViewModel::Environment();
      env.localize = [](const std::string& key) { return key; };
      env.defaults = &store;
      return std::make_shared<flow::FacesViewModel>(std::move(properties), std::move(sticker),
                                                    std::move(mode), std::move(image),
                                                    std::move(id), env);
    };
    return s;
  }
  // Pumps once before returning, so that work queued on the main loop while the model was made has
  // run before the test looks at its state.
  std::shared_ptr<PreviewViewModel> make(content::ParsedStickerModel sticker) {
    auto model =
        PreviewViewModel::make(std::move(sticker), {{"source", std::string("songs")}}, services());
    dispatch::MainLoop::pump();
    return model;
  }
  // A returning user (no sheet unless the device is slow).
  void returningUser() { store.set("firstLaunchTime", 1500000000.0); }
  // Gives up after two seconds without failing the test, so callers check segueType themselves
  // before they read through it.
  void pumpUntilSegue(const PreviewViewModel& model) {
    dispatch::MainLoop::runUntil([&] { return model.segueType.get().has_value(); },
                                 dispatch::Seconds(2));
  }
  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    for (const auto& [name, properties] : analytics.events) names.push_back(name);
    return names;
  }

  // The process id keeps test processes that run at the same time from sharing a file. It has to
  // be declared before store, because members are initialised in order of declaration and store is
  // built from it.
  std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("preview-" + std::to_string(::getpid()) + ".json");
  defaults::UserDefaults store{file};
  fakes::Analytics analytics;
  fakes::Catalogue catalogue;
  fakes::Generation generation;
  fakes::Settings settings;
  // Null unless a test sets it, and then pictures come from the item's own source.
  std::shared_ptr<content::LibraryImageManaging> library;
  std::optional<content::UniversalItemModel> last;
  std::map<std::string, int> counts;
  // May be filled in any order: the detector closure sorts its copy from left to right before it
  // answers.
  face::FaceObservations faces;
  std::vector<graphics::Image> detected;
  // Held, the detector's answers wait until the test gives them.
  bool holdAnswers = false;
  std::vector<std::function<void()>> heldAnswers;
  bool fast = false;
  int reloads = 0;
  int recents = 0;
  graphics::Image picture = planningtest::photo(40, 30);
};

// A single item keeps whatever picture was restored, while a duet item keeps only a photo with two
// faces. A refused picture leaves no avatar, a disabled main button and, on the duet item, a
// visible tag.
TEST_F(Preview, FirstStateAndTheRestoredPictureOnDuetAndSingleItems) {
  struct Row {
    const char* name;
    bool duetItem;
    std::optional<int> restoredFaces;  // none: a built-in avatar
    bool kept;
  } rows[] = {
      {"avatar on a single item", false, std::nullopt, true},
      {"avatar on a duet item", true, std::nullopt, false},
      {"one-face photo on a duet item", true, 1, false},
      {"two-face photo on a duet item", true, 2, true},
      {"one-face photo on a single item", false, 1, true},
  };
  for (const auto& row : rows) {
    // Without a last item the empty state can be checked first. The item to restore is set below,
    // before viewDidLoad asks for it.
    last.reset();
    auto model = make(row.duetItem ? item({duet()}) : item({single()}));
    EXPECT_EQ(model->imageButtonTitle.get(), "<previewAddPhoto>") << row.name;
    EXPECT_FALSE(model->isMainButtonEnable.get()) << row.name;
    EXPECT_EQ(model->isTagHidden.get(), !row.duetItem) << row.name;

    last = row.restoredFaces ? photo("ID-" + std::to_string(*row.restoredFaces), picture)
                             : avatar(picture);
    faces.clear();
    for (int i = 0; i < row.restoredFaces.value_or(0); ++i) faces.push_back(faceAt(0.1 + 0.4 * i));
    model->viewDidLoad();
    // The condition is never true, so this waits the full 0.05 seconds. A refused picture gives no
    // signal to wait for, and the loading and the face check need time to finish.
    dispatch::MainLoop::runUntil([] { return false; }, dispatch::Seconds(0.05));
    EXPECT_EQ(model->selectedImage.get().has_value(), row.kept) << row.name;
    EXPECT_EQ(model->selectedAvatar.has_value(), row.kept) << row.name;
    EXPECT_EQ(model->isMainButtonEnable.get(), row.kept) << row.name;
    // The tag shows only on a duet item without a usable picture. For the two-face photo, duetItem
    // and kept are both true, so it is expected to be hidden again.
    EXPECT_EQ(model->isTagHidden.get(), !(row.duetItem && !row.kept)) << row.name;
    EXPECT_FALSE(model->segueType.get()) << row.name;  // restoring never goes on by itself
  }
}

TEST_F(Preview, DetectedFacesChooseTheNextStep) {
  returningUser();
  // A fast device keeps the quality sheet out of the way, so the one-face row can reach processing
  // directly.
  fast = true;
  // With three faces, a plain item lets several be chosen, an item with a plot or other covers
  // asks for one, and a duet asks for two. With no face the next screen opens in custom mode,
  // where no number is expected.
  struct Row {
    const char* name;
    content::ParsedStickerModel sticker;
    int faces;
    Kind next;
    std::optional<flow::FaceMode::Kind> mode;
    std::optional<Number> number;
  } rows[] = {
      {"one face", item({single()}), 1, Kind::processing, std::nullopt, std::nullopt},
      {"three faces, no plot", item({single()}), 3, Kind::faceSelection,
       flow::FaceMode::Kind::selection, Number::multiple()},
      {"three faces, a plot", item({single(30, true)}), 3, Kind::faceSelection,
       flow::FaceMode::Kind::selection, Number::number(1)},
      {"three faces, several films", item({single()}, 2), 3, Kind::faceSelection,
       flow::FaceMode::Kind::selection, Number::number(1)},
      {"three faces, duet", item({duet()}), 3, Kind::faceSelection, flow::FaceMode::Kind::selection,
       Number::number(2)},
      {"no face", item({single()}), 0, Kind::faceSelection, flow::FaceMode::Kind::custom,
       std::nullopt},
  };
  for (const auto& row : rows) {
    analytics.events.clear();
    faces.clear();
    // Added from right to left: three faces come as 0.65, 0.35, 0.05. The order check on the crops
    // below can then pass only if they were sorted on the way.
    for (int i = row.faces - 1; i >= 0; --i) faces.push_back(faceAt(0.05 + 0.3 * i));
    auto model = make(row.sticker);
    model->imagePickerDidSelect(photo("ID-P", picture));
    pumpUntilSegue(*model);
    ASSERT_TRUE(model->segueType.get()) << row.name;
    const auto segue = *model->segueType.get();
    EXPECT_EQ(segue.kind, row.next) << row.name;
    ASSERT_TRUE(segue.sticker) << row.name;
    EXPECT_EQ(segue.sticker->id, "happy_song");
    // Only the way straight to processing notes face_count and sends the generate event. This row
    // has no face selection to look at, so the loop goes on to the next.
    if (row.next == Kind::processing) {
      ASSERT_TRUE(segue.processing);
      EXPECT_EQ(std::any_cast<int>(model->sharingAnalytics.at("face_count")), 1);
      EXPECT_EQ(eventNames(), std::vector<std::string>{"generate_gif_button_clicked"});
      continue;
    }
    ASSERT_TRUE(segue.faceSelection) << row.name;
    const auto& faceModel = *segue.faceSelection;
    EXPECT_EQ(faceModel.mode.kind, *row.mode) << row.name;
    EXPECT_EQ(faceModel.localIdentifier, "ID-P");
    // In custom mode the button can be pressed at once, while in selection mode it starts
    // disabled.
    EXPECT_EQ(faceModel.mainButtonInfo.get().isEnabled, *row.mode == flow::FaceMode::Kind::custom)
        << row.name;
    if (row.number) {
      EXPECT_EQ(faceModel.mode.numberOfFace, *row.number) << row.name;
      // In the detector's left-to-right order.
      ASSERT_EQ(faceModel.mode.crops.size(), 3u);
      EXPECT_LT(faceModel.mode.crops[0].frame.origin.x, faceModel.mode.crops[1].frame.origin.x);
    }
    EXPECT_EQ(eventNames(), std::vector<std::string>{"select_faces_button_clicked"}) << row.name;
    EXPECT_FALSE(model->sharingAnalytics.count("face_count")) << row.name;
  }
}

// An avatar cannot fill both parts of a duet, and neither can a photo with one detected face. Both
// end in the same message, with no segue and no processing model left behind.
TEST_F(Preview, ADuetItemWithOneFaceOrABuiltInAvatarAsksForTwoFaces) {
  for (bool builtIn : {true, false}) {
    faces = {faceAt(0.3)};
    auto model = make(item({duet()}));
    model->imagePickerDidSelect(builtIn ? avatar(picture) : photo("ID-1", picture));
    dispatch::MainLoop::runUntil([&] { return model->snackMessage.get().has_value(); });
    EXPECT_EQ(model->snackMessage.get(), "<previewNeedsTwoFaces>") << builtIn;
    EXPECT_FALSE(model->segueType.get()) << builtIn;
    EXPECT_FALSE(model->processingModel) << builtIn;
  }
}

// Both conditions are needed for the sheet: the first row meets them, and each of the others
// changes one and goes straight to processing.
TEST_F(Preview, TheQualitySheetOnlyForAReturningUserOnASlowDevice) {
  struct Row {
    const char* name;
    bool fastDevice;
    bool newUser;
    Kind next;
  } rows[] = {{"slow, returning", false, false, Kind::selectQuality},
              {"fast, returning", true, false, Kind::processing},
              {"slow, new user", false, true, Kind::processing}};
  for (const auto& row : rows) {
    SetUp();
    // The rows share one store, so the launch time set for a returning user would still be there
    // for the new user's row.
    store.removeObject("firstLaunchTime");
    if (!row.newUser) returningUser();
    fast = row.fastDevice;
    auto model = make(item({single()}));
    model->imagePickerDidSelect(avatar(picture));
    pumpUntilSegue(*model);
    ASSERT_TRUE(model->segueType.get()) << row.name;
    EXPECT_EQ(model->segueType.get()->kind, row.next) << row.name;
    if (row.next == Kind::selectQuality) {
      // An avatar counts as one face, and the 30 frames are the default length of single().
      EXPECT_EQ(model->segueType.get()->selectQuality->numberOfFace, 1);
      EXPECT_EQ(model->segueType.get()->selectQuality->timeCalculation.numberOfFrames, 30);
    }
  }
}

TEST_F(Preview, HighQualityOpensProcessingOnlyOnceTheSheetHasGone) {
  returningUser();
  auto model = make(item({single()}));
  model->imagePickerDidSelect(avatar(picture));
  pumpUntilSegue(*model);
  ASSERT_EQ(model->segueType.get()->kind, Kind::selectQuality);
  Sheet sheet;
  // The choice takes effect in two steps. The quality and the analytics value are set at once, but
  // the segue stays on the sheet until the dismissal's completion runs, so that processing does
  // not open while the sheet is closing.
  model->selectQualityDidChoose(sheet, true);
  EXPECT_EQ(std::any_cast<std::string>(model->sharingAnalytics.at("video_quality")), "hd_quality");
  EXPECT_EQ(model->processingModel->qualityAction->selectedQuality,
            planning::SelectQualityAction::VideoQuality::hd);
  EXPECT_EQ(model->segueType.get()->kind, Kind::selectQuality);
  ASSERT_TRUE(sheet.pending);
  sheet.pending();
  ASSERT_EQ(model->segueType.get()->kind, Kind::processing);
  EXPECT_TRUE(model->segueType.get()->processing->isHDQuality);
  // The record was built before the choice: its analytics do not carry it.
  EXPECT_FALSE(model->processingModel->sharingAnalytics.count("video_quality"));
}

// Units of 30, duet, 90 with a plot and 60 give three films: the duet is left out and the others
// keep their order. So films[1] is the third unit, the one with the plot, and films[2] has 60
// frames.
TEST_F(Preview, TheRecordHasOneFilmPerSingleUnit) {
  auto model = make(item({single(30), duet(), single(90, true), single(60)}));
  // The chosen indexes are 1 and then 0, the reverse of the crop list. The first face of a scene
  // must therefore be crop 1, which fails if the code goes by position in the list instead of by
  // chosen index.
  content::ImageCropInfo two{
      {},
      "ID",
      0,
      {1, 0},
      {{{0.2, 0.2}, 0, {{0.1, 0.1}, {0.2, 0.2}}}, {{0.7, 0.2}, 5, {{0.6, 0.1}, {0.2, 0.2}}}}};
  auto record = model->makeProcessingInfo(picture, two);
  ASSERT_TRUE(record);
  const auto& type = record->videoGenerationInfo.processOperationType;
  ASSERT_EQ(type.films.size(), 3u);
  for (const auto& film : type.films) {
    ASSERT_EQ(film.scenes.size(), 1u);
    ASSERT_EQ(film.scenes[0].faces.size(), 2u);
    EXPECT_EQ(film.scenes[0].faces[0].faceIndex, 1);
    EXPECT_EQ(film.scenes[0].faces[0].cropInfo, two.arrayOfCropInfo[1]);
    EXPECT_EQ(film.scenes[0].fullImage.size(), picture.size());
  }
  EXPECT_TRUE(type.films[1].plot);
  EXPECT_FALSE(type.films[0].plot);
  EXPECT_EQ(type.films[2].scenes[0].stickerInfo.drivingFramesInfo.size(), 60u);
  EXPECT_EQ(record->videoGenerationInfo.facesInfo, two);
  EXPECT_EQ(record->timeCalculation.numberOfFrames, 30);  // the first unit's
  EXPECT_DOUBLE_EQ(record->timeCalculation.currentFPS, 10);
  EXPECT_TRUE(record->timeCalculation.isGif);
  EXPECT_EQ(record->screenIndex, 0);
  EXPECT_EQ(record->qualityAction->processedVideoCount, 0);
  EXPECT_FALSE(record->qualityAction->selectedQuality);
  // The record keeps its own copy of the analytics, so a value added to the model afterwards does
  // not show up in it.
  model->sharingAnalytics["later"] = 1;
  EXPECT_FALSE(record->sharingAnalytics.count("later"));
  EXPECT_EQ(std::any_cast<std::string>(record->sharingAnalytics.at("gif_id")), "happy_song");

  auto whole = model->makeProcessingInfo(picture, planning::wholeImage());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->videoGenerationInfo.processOperationType.films[0].scenes[0].faces[0].faceIndex,
            0);

  // With only duet units no film is left, so there is no record at all, not a record with an empty
  // list.
  EXPECT_FALSE(make(item({duet(), duet()}))->makeProcessingInfo(picture, two));
  // Two crops allow the indexes 0 and 1. Index 2 points past the list and gives no record.
  content::ImageCropInfo outside{{}, "ID", 0, {2}, two.arrayOfCropInfo};
  EXPECT_FALSE(model->makeProcessingInfo(picture, outside));
}

// The face type follows the count stored for the photo: 0 is "custom", 1 is "single" and 2 is
// "multi". An avatar, or a photo without a stored count, is noted as "single".
TEST_F(Preview, LoadingNotesTheFaceTypeAndFallsBackToTheOwnSource) {
  struct Row {
    const char* name;
    bool builtIn;
    std::optional<int> count;
    const char* faceType;
  } rows[] = {{"built-in", true, std::nullopt, "single"},
              {"no record", false, std::nullopt, "single"},
              {"0 faces", false, 0, "custom"},
              {"1 face", false, 1, "single"},
              {"2 faces", false, 2, "multi"}};
  for (const auto& row : rows) {
    counts.clear();
    if (row.count) counts["ID-C"] = *row.count;
    auto model = make(item({single()}));
    bool done = false;
    model->loadItem(row.builtIn ? avatar(picture) : photo("ID-C", picture), [&] { done = true; });
    dispatch::MainLoop::runUntil([&] { return done; });
    EXPECT_TRUE(done) << row.name;
    EXPECT_EQ(std::any_cast<std::string>(model->sharingAnalytics.at("face_type")), row.faceType)
        << row.name;
    // No library here: the picture comes from the item's own source.
    ASSERT_TRUE(model->selectedImage.get()) << row.name;
    EXPECT_EQ(model->selectedImage.get()->size(), picture.size()) << row.name;
  }

  // Nothing to load: nothing changes and nothing goes on.
  auto model = make(item({single()}));
  bool called = false;
  // The completion is not called when there is no item, so a caller cannot count on it to learn
  // that loading has ended.
  model->loadItem(std::nullopt, [&] { called = true; });
  dispatch::MainLoop::pump();
  EXPECT_FALSE(called);
  EXPECT_FALSE(model->selectedAvatar);

  // A source that answers on its own thread: the picture is published on the main queue.
  auto item = photo("ID-W", picture);
  // From here the local item hides the item() helper, so further models have to be made above it.
  item.imageDataOperation = std::make_shared<WorkerSource>(picture);
  bool onMain = false;
  // Leaves out the value already held at the time of subscribing. It would arrive on this thread
  // and set onMain without any picture having been loaded.
  auto watch = model->selectedImage.publisher().dropFirst().sink(
      [&](const auto&) { onMain = dispatch::MainLoop::isMainThread(); });
  model->loadItem(item, [&] { called = true; });
  // called is still false from the empty load above, so this really waits for the worker's
  // picture.
  dispatch::MainLoop::runUntil([&] { return called; });
  EXPECT_TRUE(onMain);
}

TEST_F(Preview, ALibraryPhotoIsFittedWithin1024AndNeverEnlarged) {
  testsupport::TemporaryFolder folder;
  photos::PhotoLibrary photoLibrary(folder.path());
  // OpenCV takes rows before columns, so this picture is 3000 wide and 1500 high. Its longer side
  // is scaled to 1024, which makes 1500 * 1024 / 3000 = 512 for the other. The second picture, 200
  // by 300, already fits and keeps its size.
  cv::imwrite((folder.path() / "large.jpg").string(),
              cv::Mat(1500, 3000, CV_8UC3, cv::Scalar(10, 120, 200)));
  cv::imwrite((folder.path() / "small.jpg").string(),
              cv::Mat(300, 200, CV_8UC3, cv::Scalar(10, 120, 200)));
  library = std::make_shared<intake::LibraryManager>(photoLibrary);
  auto model = make(item({single()}));  // access granted: the image manager is made
  ASSERT_TRUE(library->cachingImageManager());
  std::map<std::string, graphics::Size> sizes;
  for (const auto& asset : photoLibrary.fetchAssets()) {
    // Its own source would give a 1 x 1 picture: the library's must win.
    auto entry = photo(asset.localIdentifier, planningtest::photo(1, 1));
    bool done = false;
    model->loadItem(entry, [&] { done = true; });
    dispatch::MainLoop::runUntil([&] { return done; });
    ASSERT_TRUE(model->selectedImage.get());
    // Stored by file name, so the checks do not depend on the order in which the library lists its
    // assets.
    sizes[asset.url.filename().string()] = model->selectedImage.get()->size();
  }
  EXPECT_EQ(sizes["large.jpg"], (graphics::Size{1024, 512}));
  EXPECT_EQ(sizes["small.jpg"], (graphics::Size{200, 300}));

  // A photo gone from the library: its own source.
  bool done = false;
  // No file of this name was written to the folder, so the library cannot supply it, and the
  // expected 3 x 2 size is that of the item's own picture.
  model->loadItem(photo("gone.jpg", planningtest::photo(3, 2)), [&] { done = true; });
  dispatch::MainLoop::runUntil([&] { return done; });
  ASSERT_TRUE(model->selectedImage.get());
  EXPECT_EQ(model->selectedImage.get()->size(), (graphics::Size{3, 2}));
}

TEST_F(Preview, FavouriteSoundAndPickButtons) {
  auto model = make(item({duet()}));
  model->viewDidLoad();
  EXPECT_FALSE(model->isFavorite.get());
  model->toggleFavorite(model->stickerModel);
  EXPECT_TRUE(model->isFavorite.get());
  // The second toggle undoes the first, so the count in its event is expected to be back at 0.
  // Each toggle also asks for one reload of the favourites.
  model->toggleFavorite(model->stickerModel);
  EXPECT_FALSE(model->isFavorite.get());
  EXPECT_EQ(reloads, 2);
  ASSERT_EQ(eventNames(),
            (std::vector<std::string>{"change_favorite_status", "change_favorite_status"}));
  EXPECT_EQ(analytics.events[0].second["is_favorite"], true);
  EXPECT_EQ(analytics.events[1].second["is_favorite"], false);
  EXPECT_EQ(analytics.events[1].second["favourite_count"], 0);
  EXPECT_EQ(analytics.events[1].second["screen_name"], "preview_screen");

  model->soundControlViewDidTap();
  EXPECT_TRUE(model->isVideoMuted.get());
  EXPECT_EQ(analytics.events.back().second["screen_name"], "preview");
  // Turns the sound on again, so the muted state checked below can only come from tapPickImage.
  model->soundControlViewDidTap();
  model->tapPickImage();  // always mutes
  EXPECT_TRUE(model->isVideoMuted.get());
  ASSERT_TRUE(model->segueType.get());
  EXPECT_EQ(model->segueType.get()->kind, Kind::imagePicker);
  EXPECT_TRUE(model->segueType.get()->imagePicker->isDuet);
  EXPECT_EQ(model->segueType.get()->imagePicker->minNumberOfFace, 2);
  EXPECT_EQ(eventNames().back(), "select_image_button_clicked");
  EXPECT_EQ(model->soundURL(), std::filesystem::path("/songs/b.m4a"));
  EXPECT_FALSE(make(item({single()}, 1))->soundURL());  // several films: no one sound
}

// Choosing a photo saves it as a recent asset, stores its key as the last one added and starts the
// face check without a press of the main button.
TEST_F(Preview, APickerChoiceIsRememberedAndGoesStraightOn) {
  returningUser();
  fast = true;
  faces = {faceAt(0.3)};
  auto model = make(item({single()}));
  auto media = std::make_shared<content::MediaPhoto>(picture);
  // The asset supplies the identifier that the test later expects in the record's faces info.
  media->asset = photos::Asset{"ID-M", photos::MediaType::image, {}, {}, {}};
  content::UniversalItemModel picked = content::UniversalItemModel::initFromLibraryPhoto(media);
  model->imagePickerDidSelect(picked);
  pumpUntilSegue(*model);
  EXPECT_EQ(recents, 1);
  EXPECT_EQ(content::lastAddedUniversalItemImageKey(store), picked.keyForStoring);
  ASSERT_TRUE(model->segueType.get());
  EXPECT_EQ(model->segueType.get()->kind, Kind::processing);
  ASSERT_EQ(detected.size(), 1u);
  EXPECT_EQ(model->processingModel->videoGenerationInfo.facesInfo.localIdentifier, "ID-M");
}

TEST_F(Preview, APressWhileTheFacesAreCheckedStartsNoSecondGeneration) {
  returningUser();
  fast = true;
  faces = {faceAt(0.3)};
  // Has to be set before the picture is chosen, because the detector closure decides at the
  // request whether to hold its answer.
  holdAnswers = true;
  auto model = make(item({single()}));
  // The picker's choice goes on by itself; the person presses the main button meanwhile.
  model->imagePickerDidSelect(photo("ID-P", picture));
  dispatch::MainLoop::runUntil([&] { return !heldAnswers.empty(); }, dispatch::Seconds(2));
  // The first check has no answer yet, so this press must not start another: detected stays at
  // one.
  model->tapMainButton();
  ASSERT_EQ(detected.size(), 1u);
  // Runs the answer directly on this thread, so the segue is expected as soon as the call returns,
  // without pumping.
  heldAnswers.front()();
  ASSERT_TRUE(model->segueType.get());
  EXPECT_EQ(model->segueType.get()->kind, Kind::processing);
  // Once the check has answered, a press checks again (back on the preview later).
  model->tapMainButton();
  EXPECT_EQ(detected.size(), 2u);
}

}  // namespace
