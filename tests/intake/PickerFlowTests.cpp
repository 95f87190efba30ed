// The picker's decisions with a fake detector, saver and presenter: what reaches the client,
// cropped how, and what the user is shown instead.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "intake/models/PickerFlow.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/vision/FaceLandmarks.h"

namespace {

using content::MediaPhoto;
using content::UniversalItemModel;
using intake::FaceCropResult;
using intake::ImagePickerConfiguration;
using intake::PickerFlow;

// The matrix takes its rows, the height, first. The default 300 x 100 is also the picture size
// given to the faces made below.
graphics::Image grey(int width = 300, int height = 100) {
  return graphics::Image(graphics::Bitmap::makeBGRA(
      cv::Mat(height, width, CV_8UC4, cv::Scalar(90, 90, 90, 255)), false));
}

// A face of 40 x 50 pixels at `left` in a 300 x 100 picture.
vision::FaceObservation faceAt(int left) {
  vision::Landmarks68 points{};
  // Lays the points out ten to a row, 3 pixels apart and 5 between rows. They reach from left + 5
  // to left + 32 and from 30 to 60, so all 68 lie inside the face's box.
  for (int i = 0; i < 68; ++i) points[i] = {left + 5 + i % 10 * 3.0, 30 + i / 10 * 5.0};
  return vision::makeObservation(points, cv::Rect(left, 25, 40, 50), cv::Size(300, 100));
}

struct FailingOperation : content::ImageOperationProtocol {
  // Calls the completion before returning, so a test of a failed load can check the outcome
  // without running the main loop.
  void loadImage(content::ImageCompletion completion) const override {
    completion(foundation::Error("unreadable"));
  }
};

struct Client : intake::ImagePickerDelegate {
  std::vector<UniversalItemModel> items;
  void imagePickerDidSelect(const UniversalItemModel& item) override { items.push_back(item); }
};

struct Presenter : intake::PickerPresenter {
  // Goes up on show and down on hide, so 0 at the end means that every spinner shown was also
  // hidden, on the failing paths too.
  int spinners = 0;
  std::vector<std::string> alerts;
  // Empty means that the face screen was not shown; an empty list means that it was shown without
  // any crops. The table tells these two apart.
  std::optional<std::vector<foundation::CropInfo>> faceScreen;
  int cameraRestarts = 0;
  int dismissals = 0;
  std::vector<std::string> albums;
  void showSpinner() override { ++spinners; }
  void hideSpinner() override { --spinners; }
  void showAlert(const std::string& key) override { alerts.push_back(key); }
  void showFaceScreen(const graphics::Image&, std::vector<foundation::CropInfo> crops) override {
    faceScreen = std::move(crops);
  }
  void restartCamera() override { ++cameraRestarts; }
  void dismissPicker() override { ++dismissals; }
  void showAlbum(const intake::PickAlbum& album) override { albums.push_back(album.title); }
};

enum class Source { library, camera, builtIn, unreadable };

struct Case {
  const char* name;
  const ImagePickerConfiguration* configuration;
  Source source;
  int faces;
  // Left empty where no face screen should appear; the test then fails if one does.
  std::optional<FaceCropResult> faceAnswer;  // what the user does on the face screen
  std::optional<std::string> savedAs;        // the album save's identifier; none: refused
  // expected
  bool delivered;
  std::optional<std::string> alert;
  bool cropped;
  int cropInfoIndex;
  std::size_t crops;
  std::vector<int> selection;
  bool custom;
  int cameraRestarts;
};

// Gives equal values on every call, so a test can hand one to the flow and work out the expected
// key from another.
foundation::CropInfo framed() {
  return {{0.5, 0.5}, -90, {{0.1, 0.2}, {0.5, 0.3}}};
}

class PickerFlowTable : public ::testing::TestWithParam<Case> {};

TEST_P(PickerFlowTable, AnswersTheClientOnceAsTheRulesSay) {
  const Case& c = GetParam();
  Presenter presenter;
  auto client = std::make_shared<Client>();
  int detections = 0;
  auto flow = PickerFlow::make(
      *c.configuration, &presenter,
      [&](const graphics::Image&, face::FaceRequestCompletion done) {
        ++detections;
        face::FaceObservations found;
        // The faces start at 10, 100 and 190 and are 40 wide, so three of them stand side by side
        // without overlapping inside the 300 pixels.
        for (int i = 0; i < c.faces; ++i) found.push_back(faceAt(10 + i * 90));
        done(found);
      },
      [&](const graphics::Image&, const std::string& album,
          intake::PickPhotoSaver::Completion done) {
        EXPECT_EQ(album, "VivicantoAlbum");
        // An empty savedAs plays an album that refused the picture. The flow must deliver the
        // picture even then, with an identifier of its own making.
        done(c.savedAs);
      });
  flow->imagePickerDelegate = client;

  std::shared_ptr<MediaPhoto> photo;
  switch (c.source) {
    case Source::library: {
      photo = std::make_shared<MediaPhoto>(grey());
      // The asset's identifier is the stem of the item identifier checked at the end.
      photo->asset = photos::Asset{};
      photo->asset->localIdentifier = "ABCD";
      photo->arrayOfShouldUsedIndexes = {0};
      flow->libraryDidSelect(UniversalItemModel::initFromLibraryPhoto(photo));
      break;
    }
    case Source::camera:
      flow->cameraDidTakePhoto(grey());
      break;
    case Source::builtIn: {
      UniversalItemModel item;
      item.type = content::ItemModelType::offlineModels;
      item.identifier = "model_3";
      item.imageDataOperation = std::make_shared<content::ImageOperationSimple>(grey());
      flow->libraryDidSelect(item);
      break;
    }
    case Source::unreadable: {
      UniversalItemModel item;
      item.type = content::ItemModelType::libraryAvatar;
      item.identifier = "broken";
      item.imageDataOperation = std::make_shared<FailingOperation>();
      flow->libraryDidSelect(item);
      break;
    }
  }
  // Any of three outcomes ends the wait: a delivered item, an alert or the face screen. If none
  // comes, the wait gives up after 5 seconds and the checks below fail.
  dispatch::MainLoop::runUntil(
      [&] { return !client->items.empty() || !presenter.alerts.empty() || presenter.faceScreen; },
      dispatch::Seconds(5));
  if (presenter.faceScreen) {
    // Several faces give the screen one crop each to choose from. With no face found it gets an
    // empty list, and the user frames the picture by hand.
    EXPECT_EQ(presenter.faceScreen->size(), c.faces > 1 ? std::size_t(c.faces) : 0u);
    ASSERT_TRUE(c.faceAnswer) << "the face screen was not expected";
    flow->faceSelectionDidFinish(*c.faceAnswer);
    // The answer from the face screen leads to a second wait, this time for the delivery alone.
    dispatch::MainLoop::runUntil([&] { return !client->items.empty(); }, dispatch::Seconds(5));
  }
  EXPECT_EQ(presenter.spinners, 0);
  EXPECT_EQ(presenter.cameraRestarts, c.cameraRestarts);
  if (c.alert) {
    EXPECT_EQ(presenter.alerts, std::vector<std::string>{*c.alert});
  } else {
    EXPECT_TRUE(presenter.alerts.empty());
  }
  // A pick that ends in an alert must leave the picker open for another try, so there is neither
  // an item nor a dismissal.
  if (!c.delivered) {
    EXPECT_TRUE(client->items.empty());
    EXPECT_EQ(presenter.dismissals, 0);
    return;
  }
  ASSERT_EQ(client->items.size(), 1u);
  EXPECT_EQ(presenter.dismissals, 1);
  const auto& item = client->items.front();
  // A built-in item arrives as it was given and without any detection. It carries no photo, so the
  // test returns before the checks that need one.
  if (c.source == Source::builtIn) {
    EXPECT_EQ(item.identifier, "model_3");
    EXPECT_EQ(item.type, content::ItemModelType::offlineModels);
    EXPECT_EQ(detections, 0);
    return;
  }
  const auto* picked = std::get_if<UniversalItemModel::YPMediaPhoto>(&item.additionalInformation);
  ASSERT_TRUE(picked);
  const auto& got = *picked->photo;
  EXPECT_EQ(got.modifiedImage.has_value(), c.cropped);
  EXPECT_EQ(got.cropInfoIndex, c.cropInfoIndex);
  EXPECT_EQ(got.arrayOfNormalizedCropInfo.size(), c.crops);
  EXPECT_EQ(got.arrayOfShouldUsedIndexes, c.selection);
  EXPECT_EQ(got.custom, c.custom);
  if (c.custom) {
    // A crop framed by hand is told apart by the text form of its frame, since an index would be
    // the same for every frame.
    const auto suffix = content::rectTextForm(framed().frame);
    EXPECT_TRUE(item.identifier.ends_with(suffix)) << item.identifier;
  } else if (c.source == Source::library) {
    // The index follows the chosen face: choosing the third of three gives ABCDindex_2, while an
    // uncropped duet picture gives ABCDindex_0.
    EXPECT_EQ(item.identifier, "ABCDindex_" + std::to_string(c.cropInfoIndex));
  }
  if (c.source == Source::camera && c.configuration->shouldSaveNewPicturesToAlbum) {
    ASSERT_TRUE(got.fromCameraLocalIdentifier);
    using Kind = MediaPhoto::CameraLocalIdentifier::Kind;
    EXPECT_EQ(got.fromCameraLocalIdentifier->kind,
              c.savedAs ? Kind::localId : Kind::generatedLocalId);
    if (c.savedAs) {
      EXPECT_EQ(got.fromCameraLocalIdentifier->text, *c.savedAs);
    } else {
      // A generated identifier is different each time and cannot be compared with a fixed text, so
      // its length is checked instead.
      EXPECT_EQ(got.fromCameraLocalIdentifier->text.size(), 36u);
    }
  }
}

// The cases keep pointers, not copies, so these must refer to preset objects that last as long as
// the tests do.
const auto* duet = &ImagePickerConfiguration::duet();
const auto* live = &ImagePickerConfiguration::liveAddButton();
const auto* solo = &ImagePickerConfiguration::solo();

// The values follow the order of Case's fields. In LiveThreeFacesChooseTheThird the answer {2}
// gives crop index 2, three crops kept and the selection {2}. The two duet rows with one face
// differ in their source: after a camera shot the camera must also start again, hence the final 1.
// The solo rows pass with no face at all and show no face screen. The function at the end turns
// each case's name into a test name, so names must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Picker, PickerFlowTable,
    ::testing::Values(Case{"DuetOneFaceAlerts",
                           duet,
                           Source::library,
                           1,
                           {},
                           {},
                           false,
                           "libraryNeedTwoFacesMsg",
                           false,
                           0,
                           0,
                           {},
                           false,
                           0},
                      Case{"DuetCameraOneFaceRestartsTheCamera",
                           duet,
                           Source::camera,
                           1,
                           {},
                           {},
                           false,
                           "libraryNeedTwoFacesMsg",
                           false,
                           0,
                           0,
                           {},
                           false,
                           1},
                      Case{"DuetTwoFacesUncropped",
                           duet,
                           Source::library,
                           2,
                           {},
                           {},
                           true,
                           {},
                           false,
                           0,
                           0,
                           {0},
                           false,
                           0},
                      Case{"LiveOneFaceCropped",
                           live,
                           Source::library,
                           1,
                           {},
                           {},
                           true,
                           {},
                           true,
                           0,
                           1,
                           {0},
                           false,
                           0},
                      Case{"LiveThreeFacesChooseTheThird",
                           live,
                           Source::library,
                           3,
                           FaceCropResult::faces({2},
                                                 std::vector<foundation::CropInfo>(3, framed())),
                           {},
                           true,
                           {},
                           true,
                           2,
                           3,
                           {2},
                           false,
                           0},
                      Case{"LiveNoFaceFramedByHand",
                           live,
                           Source::library,
                           0,
                           FaceCropResult::makeCustom(framed()),
                           {},
                           true,
                           {},
                           true,
                           0,
                           1,
                           {0},
                           true,
                           0},
                      Case{"BuiltInPassesUnchanged",
                           live,
                           Source::builtIn,
                           1,
                           {},
                           {},
                           true,
                           {},
                           false,
                           0,
                           0,
                           {},
                           false,
                           0},
                      Case{"SoloCameraSaved",
                           solo,
                           Source::camera,
                           0,
                           {},
                           "SAVED-1",
                           true,
                           {},
                           false,
                           0,
                           0,
                           {0},
                           false,
                           0},
                      Case{"SoloCameraSaveRefused",
                           solo,
                           Source::camera,
                           0,
                           {},
                           {},
                           true,
                           {},
                           false,
                           0,
                           0,
                           {0},
                           false,
                           0},
                      Case{"DuetUnreadableImageAlerts",
                           duet,
                           Source::unreadable,
                           2,
                           {},
                           {},
                           false,
                           intake::unreadablePhotoAlertKey,
                           false,
                           0,
                           0,
                           {},
                           false,
                           0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PickerFlow, UnreadableCameraShotRestartsTheCamera) {
  Presenter presenter;
  // No detector or saver is given, and none is needed: the image fails to load before either could
  // be asked.
  auto flow = PickerFlow::make(*duet, &presenter);
  UniversalItemModel item;
  item.imageDataOperation = std::make_shared<FailingOperation>();
  // The second argument marks the item as a camera shot, which is why the camera is restarted
  // after the alert. The failing operation answers within this call, so the results can be checked
  // at once.
  flow->checkTwoFaces(item, true);
  EXPECT_EQ(presenter.alerts, std::vector<std::string>{intake::unreadablePhotoAlertKey});
  EXPECT_EQ(presenter.cameraRestarts, 1);
  EXPECT_EQ(presenter.spinners, 0);
}

TEST(PickerFlow, CloseTellsTheClientNothingAndAnEmptyChoiceIsIgnored) {
  Presenter presenter;
  auto client = std::make_shared<Client>();
  auto flow = PickerFlow::make(*live, &presenter,
                               [](const graphics::Image&, face::FaceRequestCompletion done) {
                                 // Two faces make the live configuration ask the user, which
                                 // brings up the face screen this test waits for.
                                 done({faceAt(10), faceAt(100)});
                               });
  flow->imagePickerDelegate = client;
  auto photo = std::make_shared<MediaPhoto>(grey());
  flow->libraryDidSelect(UniversalItemModel::initFromLibraryPhoto(photo));
  dispatch::MainLoop::runUntil([&] { return presenter.faceScreen.has_value(); });
  // The crops are handed back but no face is chosen. Accepting this would deliver an item and add
  // a dismissal to the one that close makes.
  flow->faceSelectionDidFinish(FaceCropResult::faces({}, *presenter.faceScreen));
  flow->close();
  // The condition is never true, so the loop runs for the full 0.05 seconds and a late delivery
  // would still be caught.
  dispatch::MainLoop::runUntil([] { return false; }, dispatch::Seconds(0.05));
  EXPECT_TRUE(client->items.empty());
  EXPECT_EQ(presenter.dismissals, 1);
}

TEST(PickerFlow, AnAlbumChoiceSetsTheTitleAndReloads) {
  Presenter presenter;
  auto flow = PickerFlow::make(*solo, &presenter);
  intake::PickAlbum album;
  album.title = "Holidays";
  flow->albumDidSelect(album);
  // The title and the presenter are both up to date when albumDidSelect returns, so the loop need
  // not run.
  EXPECT_EQ(flow->albumTitle.get(), "Holidays");
  EXPECT_EQ(presenter.albums, std::vector<std::string>{"Holidays"});
}

TEST(MediaPhotoKeys, FollowTheChosenCrop) {
  MediaPhoto photo(grey());
  // With neither an asset nor a camera identifier there is nothing to build a name from, so the
  // result is empty.
  EXPECT_FALSE(photo.avatarFileName(0));
  photo.fromCameraLocalIdentifier = {MediaPhoto::CameraLocalIdentifier::Kind::localId, "XYZ"};
  photo.arrayOfNormalizedCropInfo = {framed(), framed()};
  // The selection is deliberately out of order: imageCropInfo must hand it on as {1, 0} and not
  // sort it.
  photo.arrayOfShouldUsedIndexes = {1, 0};
  photo.cropInfoIndex = 1;
  // The name is the identifier, then "index_", then the number passed in. cropKey uses the frame
  // of the crop instead, even though the photo is not marked as custom.
  EXPECT_EQ(photo.avatarFileName(1), "XYZindex_1");
  EXPECT_EQ(photo.cropKey(), "XYZ" + content::rectTextForm(framed().frame));
  // The first member stays empty because the photo came from the camera and has no library asset;
  // its identifier goes into the second.
  const content::ImageCropInfo expected{{}, "XYZ", 1, {1, 0}, {framed(), framed()}};
  EXPECT_EQ(photo.imageCropInfo(), expected);
  // The mark alone changes the name from the index form to the frame form, with the same crops and
  // the same argument.
  photo.custom = true;
  EXPECT_EQ(photo.avatarFileName(1), "XYZ" + content::rectTextForm(framed().frame));
}

}  // namespace
