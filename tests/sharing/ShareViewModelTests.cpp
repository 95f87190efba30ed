/*
 * Checks the model behind the share screen: which commands it offers, how it closes, switches
 * videos, mutes sound, and publishes save and share requests. The fixture's make() builds a
 * processing record from a small Request, creates the model and pumps the main loop once, so tests
 * start from delivered values. State set on the model reaches its published values through the
 * main loop, which is why many checks follow a pump. The analytics fake and the video list belong
 * to the fixture and are shared by the models a test makes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "platform/defaults/UserDefaults.h"
#include "sharing/models/ShareViewModel.h"
#include "tests/sharing/SharingFakes.h"

namespace fs = std::filesystem;
using namespace sharing;
using Quality = planning::SelectQualityAction::VideoQuality;

namespace {

graphics::Image pixel() {
  return graphics::Image(
      graphics::Bitmap::makeBGRA(cv::Mat(1, 1, CV_8UC4, cv::Scalar(0, 0, 0, 255)), false));
}

// A bare record with no films, faces, quality choice or analytics. The fixture's make() fills
// those in, while tests that need a model without them pass this record on directly.
planning::ProcessingInfo emptyRecord() {
  return planning::ProcessingInfo{
      planning::VideoGenerationInfo::make(planning::ProcessOperationType::film({}), pixel(), {}),
      0,
      {},
      planning::ShareFromScreenType::gifs,
      nullptr,
      {}};
}

class ShareViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps test processes running at the same time from using one settings
    // file.
    file = fs::temp_directory_path() /
           ("vivi-share-" + std::to_string(std::random_device()()) + ".json");
    store = std::make_unique<defaults::UserDefaults>(file);
  }
  void TearDown() override { fs::remove(file); }

  // The defaults describe the case where both commands are offered: two videos, a device that is
  // not fast, standard quality, no wheel and one animated face. A test names just the fields it
  // changes.
  struct Request {
    int videos = 2;
    bool fast = false;
    std::optional<Quality> quality = Quality::sd;
    bool fortuneWheel = false;
    int animated = 1;
    ShareFromScreenType from = ShareFromScreenType::gifs;
  };

  std::shared_ptr<ShareViewModel> make(const Request& r) {
    planning::ProcessingInfo info = emptyRecord();
    auto& faces = info.videoGenerationInfo.facesInfo;
    // Three faces are detected and the first r.animated of them are marked for use. With animated
    // = 2 the indexes are 0 and 1, and the analytics should report 2 animated out of 3 detected.
    // Values above 3 would index past the crop list.
    faces.arrayOfCropInfo.resize(3);
    for (int i = 0; i < r.animated; ++i) faces.arrayOfShouldUsedIndexes.push_back(i);
    if (r.fortuneWheel) {
      // A film operation holding two films is what makes the request a wheel one. Without it the
      // operation keeps the empty film list from emptyRecord().
      info.videoGenerationInfo.processOperationType = planning::ProcessOperationType::film(
          std::vector<planning::Film>{planning::Film{{}, std::nullopt, pixel()},
                                      planning::Film{{}, std::nullopt, pixel()}});
    }
    // The quality action is held through a shared pointer and refers to the fixture's store, so
    // the store has to exist before a model is made.
    info.qualityAction = std::make_shared<planning::SelectQualityAction>(*store);
    info.qualityAction->selectedQuality = r.quality;
    info.sharingAnalytics = {{"song", std::string("Happy")}, {"status", std::string("kept")}};
    // The list is a member so that tests can compare the selected item with it. It is rebuilt on
    // each call because several tests make more than one model.
    videos.clear();
    // The full-body video comes first, and the model starts on the first entry. The preview exists
    // only when two videos are requested.
    videos.emplace_back(face::VideoModel::ModelType::fullbody, graphics::Size{720, 1280},
                        "file:///tmp/full.mp4");
    if (r.videos > 1)
      videos.emplace_back(face::VideoModel::ModelType::simple, std::nullopt,
                          "file:///tmp/preview.mp4");
    auto model = ShareViewModel::make(videos, info, r.from, {analytics, r.fast});
    // Delivers what creating the model queued, so callers see settled values. Tests about the
    // moment before the first delivery call ShareViewModel::make themselves.
    dispatch::MainLoop::pump();
    return model;
  }

  fs::path file;
  std::unique_ptr<defaults::UserDefaults> store;
  std::vector<face::VideoModel> videos;
  fakes::Analytics analytics;
};

using sharingfakes::property;

// Runs all 2 x 2 x 3 x 2 x 2 = 48 combinations, so a condition that leaks from one command into
// the other shows up.
TEST_F(ShareViewModelTest, CommandsFollowVideosDeviceQualityWheelAndAnimatedFaces) {
  for (int videoCount : {1, 2})
    for (bool fast : {false, true})
      for (std::optional<Quality> quality :
           {std::optional(Quality::sd), std::optional(Quality::hd), std::optional<Quality>()})
        for (bool wheel : {false, true})
          for (int animated : {1, 2}) {
            auto model = make({videoCount, fast, quality, wheel, animated});
            std::vector<Command> expected;
            // Improving needs a device that is not fast, one animated face and standard quality.
            // An unset quality does not count as standard, so it offers nothing here.
            if (!fast && animated == 1 && quality == Quality::sd)
              expected.push_back(Command::improveQuality);
            // Changing size depends on neither speed nor quality. For example, two videos with one
            // face at high quality and no wheel give changeSize alone. The order of the pushes
            // matters, because the whole vector is compared.
            if (videoCount == 2 && animated == 1 && !wheel) expected.push_back(Command::changeSize);
            EXPECT_EQ(model->commands(), expected)
                << "videos " << videoCount << " fast " << fast << " quality "
                << (quality ? int(*quality) : -1) << " wheel " << wheel << " U " << animated;
          }
}

TEST_F(ShareViewModelTest, CloseAsksOnlyForSeveralFacesBeforeASave) {
  using S = ShareViewModel::SegueType;
  struct Case {
    int animated;
    bool saveFirst;
    S expected;
  } cases[] = {{1, false, S::closeWithoutAlert},
               {2, false, S::close},
               {2, true, S::closeWithoutAlert},
               {3, false, S::close}};
  for (const auto& c : cases) {
    auto model = make({.animated = c.animated});
    // Saving first removes the question even with two faces, because the result is no longer lost
    // by closing.
    if (c.saveFirst) model->save();
    model->close();
    EXPECT_EQ(model->segue(), c.expected) << c.animated << c.saveFirst;
  }
  // The alert is derived from the segue value alone through a static function, so these checks
  // need no model.
  EXPECT_EQ(ShareViewModel::segueAlert(S::close).alert->messageKey, "shareCloseMsg");
  EXPECT_EQ(ShareViewModel::segueAlert(S::close).segueValue, ShareViewModel::Destination::close);
  EXPECT_EQ(ShareViewModel::segueAlert(S::increase).segueValue,
            ShareViewModel::Destination::processingView);
  EXPECT_EQ(ShareViewModel::segueAlert(S::increase).alert->negative->style,
            ShareViewModel::AlertAction::Style::destructive);
  EXPECT_FALSE(ShareViewModel::segueAlert(S::closeWithoutAlert).alert);
}

TEST_F(ShareViewModelTest, ChangeSizeTogglesAndTheURLAndTypeFollow) {
  auto model = make({});
  EXPECT_EQ(model->videoUrl(), std::optional<std::string>("file:///tmp/full.mp4"));
  EXPECT_EQ(property<std::string>(model->sharingAnalytics, "video_type"), "fullbody");

  model->changeSize();
  // The new selection, its URL and the analytics entries are read after the main loop has
  // delivered the change.
  dispatch::MainLoop::pump();
  EXPECT_EQ(model->selectedItem(), videos[1]);
  EXPECT_EQ(model->videoUrl(), std::optional<std::string>("file:///tmp/preview.mp4"));
  EXPECT_EQ(property<std::string>(model->sharingAnalytics, "video_type"), "simple");
  EXPECT_TRUE(property<bool>(model->sharingAnalytics, "switch_status"));

  // The second switch goes through commandTapped, which must behave like a direct changeSize()
  // call, down to the logged event. That is why two events are expected at the end.
  model->commandTapped(Command::changeSize);
  dispatch::MainLoop::pump();
  EXPECT_EQ(model->selectedItem(), videos[0]);
  EXPECT_EQ(model->videoUrl(), std::optional<std::string>("file:///tmp/full.mp4"));
  EXPECT_EQ(property<std::string>(model->sharingAnalytics, "video_type"), "fullbody");
  EXPECT_FALSE(property<bool>(model->sharingAnalytics, "switch_status"));
  EXPECT_EQ(sharingfakes::eventsNamed(analytics, "change_size_clicked").size(), 2u);
}

TEST_F(ShareViewModelTest, SoundPlaysOnlyWhileShownAndUnmuted) {
  for (auto from : {ShareFromScreenType::gifs, ShareFromScreenType::live}) {
    auto model = make({.from = from});
    std::vector<bool> seen;
    // The subscriber gets the current value at once, so seen has a first entry without another
    // pump.
    auto subscription = model->isVideoMuted.sink([&](bool muted) { seen.push_back(muted); });
    // Live starts muted, a film unmuted; both are muted until the screen has appeared.
    EXPECT_EQ(seen.front(), true);
    EXPECT_TRUE(model->isVideoMuted());
    model->isAppeared = true;
    dispatch::MainLoop::pump();
    EXPECT_FALSE(model->isVideoMuted());
    model->soundControlViewDidTap();
    dispatch::MainLoop::pump();
    EXPECT_TRUE(model->isVideoMuted());
    // The logged status is the state after the tap: true means the sound has just been muted.
    EXPECT_EQ(sharingfakes::eventsNamed(analytics, "sound_button_clicked").back()["status"], true);
    // The user's choice and visibility are separate inputs. This tap unmutes, but the screen is
    // hidden before the pump, so the result stays muted. Showing the screen again brings the
    // unmuted choice back without another tap.
    model->soundControlViewDidTap();
    model->isAppeared = false;
    dispatch::MainLoop::pump();
    EXPECT_TRUE(model->isVideoMuted()) << "hidden, even though the user unmuted";
    model->isAppeared = true;
    dispatch::MainLoop::pump();
    EXPECT_FALSE(model->isVideoMuted());
  }
  // Before the first turn of the main queue the starting value shows.
  planning::ProcessingInfo info = emptyRecord();
  // These models are made directly because the fixture's helper would pump. The videos are the
  // ones left by the last pass of the loop.
  auto live = ShareViewModel::make(videos, info, ShareFromScreenType::live, {analytics, false});
  auto film = ShareViewModel::make(videos, info, ShareFromScreenType::gifs, {analytics, false});
  EXPECT_TRUE(live->isVideoMuted());
  EXPECT_FALSE(film->isVideoMuted());
  // The pump brings in that the screen has not appeared, which turns the film from unmuted to
  // muted.
  dispatch::MainLoop::pump();
  EXPECT_TRUE(film->isVideoMuted());
}

TEST_F(ShareViewModelTest, SaveAndShareRequestsCarryTheirOwnKeys) {
  auto model = make({});
  std::vector<ShareViewModel::Share> requests;
  // The publisher also delivers an empty value when there is no request, so empty ones are
  // skipped.
  auto subscription = model->share.sink([&](const auto& share) {
    if (share) requests.push_back(*share);
  });
  model->save();
  // The second request is equal to the first and must still be delivered, so the publisher may not
  // drop repeated values.
  model->save();
  ASSERT_EQ(requests.size(), 2u) << "every save publishes";
  EXPECT_EQ(requests[0].type, ShareViewModel::Share::ActionType::save);
  EXPECT_EQ(requests[0].url, "file:///tmp/full.mp4");
  EXPECT_EQ(property<std::string>(requests[0].params, "shareType"), "default");
  EXPECT_EQ(requests[0].params.count("share_type"), 0u);
  EXPECT_TRUE(analytics.events.empty()) << "the screen logs the save";

  // A new model starts with no save behind it, so alreadySaved can only come from the command
  // tapped on it.
  auto fresh = make({});
  auto freshSubscription = fresh->share.sink([&](const auto& share) {
    if (share) requests.push_back(*share);
  });
  fresh->commandTapped(Command::instagramColor);
  EXPECT_TRUE(fresh->alreadySaved);
  EXPECT_EQ(requests.back().type, ShareViewModel::Share::ActionType::instagram);
  EXPECT_EQ(property<std::string>(requests.back().params, "share_type"), "instagram");
  // Saving writes the key shareType, while this command writes share_type. The two spellings are
  // separate keys and must not appear together.
  EXPECT_EQ(requests.back().params.count("shareType"), 0u);
  EXPECT_EQ(fresh->sharingAnalytics.count("share_type"), 0u) << "added to a copy only";
  EXPECT_EQ(sharingfakes::eventsNamed(analytics, "tap_share").back()["share_type"], "instagram");

  auto third = make({});
  auto thirdSubscription = third->share.sink([&](const auto& share) {
    if (share) requests.push_back(*share);
  });
  third->commandTapped(Command::shareVideo);
  EXPECT_TRUE(third->alreadySaved);
  EXPECT_EQ(requests.back().type, ShareViewModel::Share::ActionType::share);
  // The two counts add up to zero only when neither key is present, so a plain share carries no
  // type.
  EXPECT_EQ(requests.back().params.count("share_type") + requests.back().params.count("shareType"),
            0u);
  third->close();
  EXPECT_EQ(third->segue(), ShareViewModel::SegueType::closeWithoutAlert);
}

TEST_F(ShareViewModelTest, ImproveQualityAsksForHighQualityOnConfirmation) {
  auto model = make({});
  model->commandTapped(Command::improveQuality);
  // Tapping the command only asks the question. The quality stays standard until
  // prepareForProcessing is called with the increase segue, and a close segue leaves it alone.
  EXPECT_EQ(model->segue(), ShareViewModel::SegueType::increase);
  EXPECT_TRUE(property<bool>(model->sharingAnalytics, "is_improve_tapped"));
  EXPECT_EQ(sharingfakes::eventsNamed(analytics, "improve_quality_clicked").size(), 1u);
  EXPECT_EQ(sharingfakes::eventsNamed(analytics, "tap_button").back()["button_name"],
            "improve_quality");
  EXPECT_EQ(model->processingInfo.qualityAction->selectedQuality, Quality::sd);
  model->prepareForProcessing(ShareViewModel::SegueType::close);
  EXPECT_EQ(model->processingInfo.qualityAction->selectedQuality, Quality::sd);
  model->prepareForProcessing(ShareViewModel::SegueType::increase);
  EXPECT_EQ(model->processingInfo.qualityAction->selectedQuality, Quality::hd);
}

TEST_F(ShareViewModelTest, AnalyticsCountTheFacesAndKeepTheFlowsEntries) {
  struct Case {
    int animated;
  } cases[] = {{1}, {2}};
  for (const auto& c : cases) {
    auto model = make({.animated = c.animated});
    EXPECT_EQ(property<int>(model->sharingAnalytics, "users_animated"), c.animated);
    EXPECT_EQ(property<int>(model->sharingAnalytics, "users_detected"), 3);
    EXPECT_EQ(property<std::string>(model->sharingAnalytics, "screen_name"), "share_screen");
    // The entry came in with the record, so the model must add its own keys without dropping those
    // already there.
    EXPECT_EQ(property<std::string>(model->sharingAnalytics, "song"), "Happy");
  }
}

TEST_F(ShareViewModelTest, NoVideosMakeNoModel) {
  // An empty list gives a null pointer and not a model without a selection, so callers have to
  // check the result.
  EXPECT_EQ(ShareViewModel::make({}, emptyRecord(), ShareFromScreenType::gifs, {analytics, false}),
            nullptr);
}

TEST_F(ShareViewModelTest, DeliveriesAfterTheModelIsGoneDoNothing) {
  auto model = make({});
  // Setting this queues work on the main loop. The model is released before the pump, so the
  // queued work must cope with its owner being gone. Reaching the end without a crash is the
  // check.
  model->isAppeared = true;
  model.reset();
  dispatch::MainLoop::pump();
  SUCCEED();
}

}  // namespace
