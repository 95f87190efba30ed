/*
 * Checks when the app asks for a rating, which URL schemes it asks the system about, and what the
 * share sheet's model offers, publishes and logs. Fakes stand in for the settings, clock, URL
 * opener, short-video app and analytics, so each test sets the outside state, calls the code and
 * reads back what the fakes recorded. The rating tests depend on the stored time of the last
 * request and on a clock moved by hand.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "sharing/models/RateManager.h"
#include "sharing/models/ShareSheetViewModel.h"
#include "tests/sharing/SharingFakes.h"

namespace fs = std::filesystem;
using namespace sharing;

namespace {

// The hook runs inside the request, which lets a test look at the settings at that very moment.
struct Reviews : ReviewRequesting {
  void requestReview() override {
    ++requests;
    if (onRequest) onRequest();
  }
  int requests = 0;
  std::function<void()> onRequest;
};

class RateManagerTest : public ::testing::Test {
 protected:
  // The manual clock in seconds since the epoch, the same unit as the stored time, so the two
  // compare directly.
  double seconds() const {
    return std::chrono::duration<double>(clock.now.time_since_epoch()).count();
  }
  double storedTime() const { return settings.value(services::Setting::keyLastTimeAskedRateAs); }

  fakes::Settings settings;
  sharingfakes::ManualClock clock;
  Reviews reviews;
};

TEST_F(RateManagerTest, AsksAfterFourVideosAtMostOnceADay) {
  RateManager rate(settings, reviews, clock.clock());
  // Three videos are one too few, and a refusal must leave the stored time at 0, or it would start
  // the day's wait.
  settings.set(services::Setting::numberOfRecordedVideo, std::int64_t(3));
  rate.askForRatingIfNeeded();
  EXPECT_EQ(reviews.requests, 0);
  EXPECT_EQ(storedTime(), 0);

  settings.set(services::Setting::numberOfRecordedVideo, std::int64_t(4));
  // The hook stays set for the loop below, so the second request is checked for the same order:
  // time stored first, then the question.
  reviews.onRequest = [this] { EXPECT_EQ(storedTime(), seconds()) << "stored before the request"; };
  rate.askForRatingIfNeeded();
  EXPECT_EQ(reviews.requests, 1);
  double first = seconds();
  EXPECT_EQ(storedTime(), first);

  // The requests are running totals and the times count from the first request, not from the row
  // before. Exactly 86400 s is still too early; half a second more brings the second request.
  struct Case {
    double after;
    int requests;
  } cases[] = {{1, 1}, {86400, 1}, {86400.5, 2}};
  for (const auto& c : cases) {
    // The cast is needed because a duration in floating-point seconds does not convert implicitly
    // to the clock's own.
    clock.now = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(first + c.after)));
    rate.askForRatingIfNeeded();
    EXPECT_EQ(reviews.requests, c.requests) << "after " << c.after << " s";
  }
}

TEST_F(RateManagerTest, AStoredTimeInTheFutureBlocksUntilADayAfterIt) {
  RateManager rate(settings, reviews, clock.clock());
  settings.set(services::Setting::numberOfRecordedVideo, std::int64_t(10));
  // The stored time lies an hour ahead, so the elapsed time starts at -3600 s. Moving the clock by
  // 3600 + 86400 makes it exactly 86400, still refused; one more second makes it 86401.
  settings.set(services::Setting::keyLastTimeAskedRateAs, seconds() + 3600);
  rate.askForRatingIfNeeded();
  clock.now += std::chrono::seconds(3600 + 86400);
  rate.askForRatingIfNeeded();
  EXPECT_EQ(reviews.requests, 0);
  clock.now += std::chrono::seconds(1);
  rate.askForRatingIfNeeded();
  EXPECT_EQ(reviews.requests, 1);
}

TEST(CanOpenAnyURLScheme, AsksEverySchemeThatFormsAURL) {
  sharingfakes::URLOpener opener;
  opener.handled = {"instagram", "snapchat"};
  EXPECT_TRUE(canOpenAnyURLScheme({"instagram", "bad scheme", "1x", "instagram-stories"}, opener));
  // A scheme may not hold a space or begin with a digit, so two of the four are never asked. The
  // last is asked although the first already said yes: the search does not stop at a match.
  EXPECT_EQ(opener.asked, (std::vector<std::string>{"instagram", "instagram-stories"}));
  opener.asked.clear();
  EXPECT_FALSE(canOpenAnyURLScheme({}, opener));
  // The second string holds a letter outside ASCII, which no scheme may contain, so only the first
  // reaches the opener.
  EXPECT_FALSE(canOpenAnyURLScheme({"nothing", "b\xc3\xa4"}, opener));
  EXPECT_EQ(opener.asked, std::vector<std::string>{"nothing"});
}

// --- the share sheet's model ---

class ShareSheetTest : public ::testing::Test {
 protected:
  // The label function wraps its key in angle brackets in place of a translation. The given
  // analytics start with status false, which the logging test expects to see overwritten.
  std::unique_ptr<ShareSheetViewModel> make() {
    return std::make_unique<ShareSheetViewModel>(
        photos::AssetPlaceholder{"film.mp4"}, "/tmp/film.mp4",
        SharingAnalytics{{"screen_name", std::string("share_screen")}, {"status", false}},
        ShareSheetViewModel::Dependencies{opener, tiktok, analytics,
                                          [](const std::string& key) { return "<" + key + ">"; }});
  }
  static std::vector<ShareSheetViewModel::Name> top(const ShareSheetViewModel& model) {
    std::vector<ShareSheetViewModel::Name> names;
    for (const auto& item : model.collectionModel.sections.at(0).items) names.push_back(item.type);
    return names;
  }
  sharingfakes::URLOpener opener;
  sharingfakes::ShortVideoSharing tiktok;
  fakes::Analytics analytics;
};

// Either Instagram scheme brings the one Instagram tile, and both together do not bring two.
// Snapchat depends on the opener, TikTok on its own installed flag, and the last top tile and the
// whole bottom section are there in every case.
TEST_F(ShareSheetTest, OffersWhatCanOpenInAFixedOrder) {
  using N = ShareSheetViewModel::Name;
  struct Case {
    std::set<std::string> handled;
    bool tiktokInstalled;
    std::vector<N> top;
  } cases[] = {
      {{}, false, {N::more}},
      {{"instagram"}, false, {N::instagramPost, N::more}},
      {{"instagram-stories"}, false, {N::instagramPost, N::more}},
      {{"snapchat"}, true, {N::snapchat, N::tiktok, N::more}},
      {{"instagram", "instagram-stories", "snapchat"},
       true,
       {N::instagramPost, N::snapchat, N::tiktok, N::more}},
  };
  for (const auto& c : cases) {
    opener.handled = c.handled;
    tiktok.installed = c.tiktokInstalled;
    auto model = make();
    EXPECT_EQ(top(*model), c.top) << c.handled.size() << c.tiktokInstalled;
    const auto& sections = model->collectionModel.sections;
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].kind, ShareSheetViewModel::ShareSheetModel::Section::Kind::top);
    EXPECT_EQ(sections[1], (ShareSheetViewModel::ShareSheetModel::Section{
                               ShareSheetViewModel::ShareSheetModel::Section::Kind::bottom,
                               {{N::grumpy}, {N::exclam}}}));
  }
}

TEST_F(ShareSheetTest, EndOfSharingCarriesTheTitleAndWhetherItWentThrough) {
  auto model = make();
  model->logSaveFinished();
  // Without a second argument the share counts as gone through.
  model->logShareFinished(ShareSheetViewModel::Name::instagramStory);
  model->logShareFinished(ShareSheetViewModel::Name::tiktok, false);
  ASSERT_EQ(analytics.events.size(), 3u);
  EXPECT_EQ(analytics.events[0].first, "end_saving");
  EXPECT_EQ(analytics.events[0].second["status"], true);
  EXPECT_EQ(analytics.events[1].first, "end_sharing");
  EXPECT_EQ(analytics.events[1].second["shareType"], "Stories");
  EXPECT_EQ(analytics.events[1].second["status"], true);
  EXPECT_EQ(analytics.events[1].second["screen_name"], "share_screen");
  EXPECT_EQ(analytics.events[2].second["shareType"], "TikTok");
  EXPECT_EQ(analytics.events[2].second["status"], false);
}

// Picking an equal item again must still notify, so the published value may not drop repeats;
// otherwise a second tap on the same tile would do nothing.
TEST_F(ShareSheetTest, TheSameTileTwicePublishesTwice) {
  auto model = make();
  std::vector<std::optional<ShareSheetViewModel::Item>> seen;
  auto subscription = model->lastSelected.sink([&](const auto& item) { seen.push_back(item); });
  model->lastSelected = std::optional(ShareSheetViewModel::Item{ShareSheetViewModel::Name::more});
  model->lastSelected = std::optional(ShareSheetViewModel::Item{ShareSheetViewModel::Name::more});
  EXPECT_EQ(seen.size(), 3u);  // the empty value at subscription, then both picks
}

TEST(ShareSheetNames, RawValuesRoundTripForTheNineNamesOnly) {
  using M = ShareSheetViewModel;
  // The cast relies on the names being numbered 0 to 8 without gaps; a name added at the end is
  // not covered until the bound grows.
  for (int i = 0; i < 9; ++i) {
    auto name = static_cast<M::Name>(i);
    EXPECT_EQ(M::fromRawValue(M::rawValue(name)), name) << M::rawValue(name);
  }
  // Matching is exact in case and spaces, and a title is not a raw value: "Other" is what the tile
  // named more shows, yet it is refused here.
  for (std::string bad : {"", "Facebook", "instagram", "more ", "Other", "TIKTOK"})
    EXPECT_EQ(M::fromRawValue(bad), std::nullopt) << bad;
  EXPECT_EQ(M::title(M::Name::instagramPost), "Instagram");
  EXPECT_EQ(M::title(M::Name::more), "Other");
  // This title is looked up by key through the function passed in, so the brackets show which key
  // was asked for.
  EXPECT_EQ(M::title(M::Name::grumpy, [](const std::string& k) { return "[" + k + "]"; }),
            "[shareNotInterested]");
  EXPECT_EQ(M::imageName(M::Name::whatsapp), "picShareWhatsup");
}

}  // namespace
