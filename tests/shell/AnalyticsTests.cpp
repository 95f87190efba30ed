/*
 * Checks which outside client receives which analytics call, by sending events and user properties
 * through `ViAnalytics` and comparing the lines left in a shared call log. `ViAnalytics` is
 * installed for the whole process, so the fixture installs it before each test and removes it
 * afterwards. Taking the log also empties it, which lets one test go through many cases in a loop.
 * The remaining tests check dates and event names directly, or let the recording clients write to
 * a scratch folder and look at the files.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>

#include "shell/models/ViAnalytics.h"
#include "tests/shell/FakeClients.h"

namespace {

using shell::AmplitudeEvent;
using shell::AnalyticUserProperty;
using shell::ViAnalytics;
using shelltest::CallLog;

// The process's time zone while it lives (the dates below are the user's days).
class TimeZone {
 public:
  // The old value is copied at once, because the pointer from `getenv` may no longer hold after
  // `setenv`. Staying empty means that TZ was not set at all, which differs from being set to an
  // empty text.
  explicit TimeZone(const char* zone) {
    if (const char* was = std::getenv("TZ")) saved_ = was;
    set(zone);
  }
  // Puts the earlier zone back, or removes TZ again if there was none, so later tests see the
  // process as it was.
  ~TimeZone() { set(saved_ ? saved_->c_str() : nullptr); }
  // `tzset` makes the C library read TZ again; without it a conversion to local time could go on
  // using the former zone. The environment belongs to the whole process, so no other thread should
  // be using it meanwhile.
  static void set(const char* zone) {
    if (zone)
      ::setenv("TZ", zone, 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

class AnalyticsTest : public shelltest::ScratchTest {
 protected:
  // As a member it is built before `SetUp` and destroyed after `TearDown`, so the whole test runs
  // in UTC.
  TimeZone utc_{"UTC0"};
  void SetUp() override {
    ScratchTest::SetUp();
    auto clients = shelltest::fakeClients(log);
    ViAnalytics::install({clients.cloudAnalytics, clients.attribution, clients.productAnalytics,
                          [this] { return experiments; },
                          [] {
                            // 2024-02-29 23:30 UTC
                            return std::chrono::system_clock::time_point(
                                std::chrono::seconds(1709249400));
                          }});
  }
  void TearDown() override {
    // Removed while the fixture still exists, since the installed experiments lambda points into
    // it.
    ViAnalytics::uninstall();
    ScratchTest::TearDown();
  }
  // Looked up when an event is logged, not when the clients are installed, so a test can replace
  // it after `SetUp`.
  std::map<std::string, std::any> experiments{
      {"active_experiments", std::vector<std::string>{"paywall_v2"}}};
};

TEST_F(AnalyticsTest, OnlyGifGeneratedLeavesTheDevice) {
  // The loop takes `gif_generated` to be the last enumerator; an event added after it would not be
  // covered here.
  for (int i = 0; i <= static_cast<int>(AmplitudeEvent::gif_generated); ++i) {
    auto event = static_cast<AmplitudeEvent>(i);
    ViAnalytics::log(event, {{"screen_name", std::string("x")}});
    auto lines = log->take();
    if (event == AmplitudeEvent::gif_generated) {
      // One line for each of the three clients.
      EXPECT_EQ(lines.size(), 3u);
    } else {
      EXPECT_TRUE(lines.empty()) << shell::rawValue(event);
    }
  }
}

TEST_F(AnalyticsTest, GifGeneratedCarriesTheManagersExperimentsToAllThreeInOrder) {
  // The caller passes its own `active_experiments`, and the installed value wins: "caller" becomes
  // "paywall_v2", while `duration` goes through unchanged.
  ViAnalytics::log(AmplitudeEvent::gif_generated,
                   {{"active_experiments", std::vector<std::string>{"caller"}}, {"duration", 2.5}});
  const std::string properties = R"({"active_experiments":["paywall_v2"],"duration":2.5})";
  EXPECT_EQ(log->take(), (std::vector<std::string>{
                             "cloud.event gif_generated " + properties,
                             "attribution.event gif_generated " + properties,
                             "product.track gif_generated " + properties,
                         }));
}

TEST_F(AnalyticsTest, AnEventWithoutPropertiesStillCarriesAnEmptyExperimentList) {
  experiments = {{"active_experiments", std::vector<std::string>{}}};
  ViAnalytics::log(AmplitudeEvent::gif_generated);
  auto lines = log->take();
  ASSERT_EQ(lines.size(), 3u);
  // An empty list is still sent as `[]`; the key is not left out.
  EXPECT_EQ(lines[2], R"(product.track gif_generated {"active_experiments":[]})");
}

// A type of the test's own, which the product client cannot take as a property value.
struct Custom {
  int x = 1;
};

TEST_F(AnalyticsTest, ValuesTheProductClientRefusesReachOnlyTheOtherTwo) {
  ViAnalytics::log(AmplitudeEvent::gif_generated, {{"record", Custom{}}, {"ok", true}});
  auto lines = log->take();
  ASSERT_EQ(lines.size(), 3u);
  // Only the key is looked for, which leaves open how these two clients write the value. The
  // product client drops `record` alone and still sends the rest of the event.
  EXPECT_NE(lines[0].find("\"record\""), std::string::npos);
  EXPECT_NE(lines[1].find("\"record\""), std::string::npos);
  EXPECT_EQ(lines[2],
            R"(product.track gif_generated {"active_experiments":["paywall_v2"],"ok":true})");
}

TEST_F(AnalyticsTest, UserPropertiesGoThroughTheirChannels) {
  using C = AnalyticUserProperty::Case;
  // Each row lists every line its property may cause, in order. Two rows reach two channels:
  // `is_ane_device` goes to the cloud as the text "false" but to the product client as a boolean,
  // and the A/B test is set both as a super property and on the user.
  struct Case {
    AnalyticUserProperty property;
    std::vector<std::string> lines;
  } cases[] = {
      {AnalyticUserProperty::text(C::att_status, "denied"), {R"(product.set att_status "denied")"}},
      {AnalyticUserProperty::text(C::campaign, "spring"), {R"(product.set campaign "spring")"}},
      {AnalyticUserProperty::text(C::start_version_and_build, "version_1_build_2"),
       {R"(product.setOnce start_version_and_build "version_1_build_2")"}},
      {AnalyticUserProperty::abTest({"a", "b"}),
       {R"(product.super {"A/B_test":["a","b"]})", R"(product.set A/B_test ["a","b"])"}},
      {AnalyticUserProperty::isAneDevice(false),
       {R"(cloud.property is_ane_device "false")", "product.set is_ane_device false"}},
      {AnalyticUserProperty::averageFps(12.5), {"product.set average_fps 12.5"}},
      {AnalyticUserProperty::totalSecondsInCapturing(40),
       {"product.set total_seconds_in_capturing 40"}},
      {AnalyticUserProperty::finishedVideoRecordCount(),
       {"product.increment finished_video_record_count 1"}},
      {AnalyticUserProperty::startDate(), {R"(product.setOnce start_date "2024-02-29")"}},
  };
  for (const auto& c : cases) {
    ViAnalytics::setUserProperty(c.property);
    EXPECT_EQ(log->take(), c.lines) << c.property.key();
  }
}

TEST_F(AnalyticsTest, SetOnceKeepsTheFirstStartDateAndIncrementsAddUp) {
  auto product = std::make_shared<shell::RecordingProductAnalytics>(folder);
  product->initialize("token", true, 60);
  auto day = std::chrono::system_clock::time_point(std::chrono::seconds(1709249400));
  // Replaces the fixture's installation. Giving only the product client is enough, as the start
  // date and the record count go nowhere else. The clock captures `day` by reference, so the
  // change below reaches it.
  ViAnalytics::install({nullptr, nullptr, product, [] { return std::map<std::string, std::any>{}; },
                        [&] { return day; }});
  ViAnalytics::setUserProperty(AnalyticUserProperty::startDate());
  // One day on, the date would be 2024-03-01, but set-once keeps 2024-02-29. The two increments of
  // 1 add up to 2.
  day += std::chrono::hours(24);
  ViAnalytics::setUserProperty(AnalyticUserProperty::startDate());
  ViAnalytics::setUserProperty(AnalyticUserProperty::finishedVideoRecordCount());
  ViAnalytics::setUserProperty(AnalyticUserProperty::finishedVideoRecordCount());
  EXPECT_EQ(product->people()["start_date"], "2024-02-29");
  EXPECT_EQ(product->people()["finished_video_record_count"], 2.0);
}

// The user's day: late on 28 February in UTC is already 29 February fourteen hours east, and
// early on 29 February is still the 28th five hours west.
TEST(AnalyticsDate, IsTheGregorianDateInTheCurrentTimeZone) {
  using namespace std::chrono;
  // POSIX counts west as positive, so EAST-14 is fourteen hours ahead of UTC. 951782400 is
  // midnight UTC on 2000-02-29: an hour earlier is 13:00 on the 29th in EAST-14, and an hour later
  // is 20:00 on the 28th in WEST+5.
  const struct {
    const char* zone;  // POSIX: the offset west of UTC
    std::int64_t utc;
    const char* date;
  } cases[] = {{"UTC0", 0, "1970-01-01"},
               {"UTC0", 951782400, "2000-02-29"},
               {"EAST-14", 951782400 - 3600, "2000-02-29"},
               {"WEST+5", 951782400 + 3600, "2000-02-28"}};
  for (const auto& c : cases) {
    TimeZone zone(c.zone);
    EXPECT_EQ(shell::analyticsDate(system_clock::time_point(seconds(c.utc))), c.date) << c.zone;
  }
}

TEST(AmplitudeEvents, RawValuesAreTheCaseNamesAndParseExactly) {
  for (int i = 0; i <= static_cast<int>(AmplitudeEvent::gif_generated); ++i) {
    auto event = static_cast<AmplitudeEvent>(i);
    // Going to text and back must give the same event, so two events cannot share a raw value.
    EXPECT_EQ(shell::amplitudeEventFromRawValue(shell::rawValue(event)), event);
  }
  EXPECT_STREQ(shell::rawValue(AmplitudeEvent::change_favorite_status), "change_favorite_status");
  // The raw value is compared letter for letter, so respelling the enumerator fails here.
  EXPECT_STREQ(shell::rawValue(AmplitudeEvent::email_recieved), "email_recieved");
  // Matching is case-sensitive, and a text that names no event gives `nullopt`, not a default
  // event.
  EXPECT_EQ(shell::amplitudeEventFromRawValue("Gif_generated"), std::nullopt);
  EXPECT_EQ(shell::amplitudeEventFromRawValue(""), std::nullopt);
}

TEST(OutsideClientStandIns, AnEmptyKeySwitchesTheClientOffAndNothingIsWritten) {
  auto folder =
      std::filesystem::temp_directory_path() / ("shell-off-" + std::to_string(::getpid()));
  // Clears what an interrupted run with the same process id may have left; an old file would fail
  // the checks below.
  std::filesystem::remove_all(folder);
  shell::RecordingProductAnalytics product(folder);
  product.initialize("", true, 60);
  product.track("gif_generated", {});
  product.peopleSet("campaign", "x");
  shell::RecordingAttributionClient attribution(folder);
  attribution.configure("", "");
  attribution.logEvent("af_app_start", {});
  EXPECT_FALSE(product.isOn());
  EXPECT_FALSE(attribution.isOn());
  // The files must not exist at all; even an empty one would fail.
  EXPECT_FALSE(std::filesystem::exists(folder / "product_analytics.jsonl"));
  EXPECT_FALSE(std::filesystem::exists(folder / "attribution.jsonl"));
  std::filesystem::remove_all(folder);
}

TEST(OutsideClientStandIns, SecretsNeverReachTheRecords) {
  auto folder =
      std::filesystem::temp_directory_path() / ("shell-keys-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  {
    shell::RecordingProductAnalytics product(folder);
    product.initialize("5febde870afeebddb84e2653c8d07ee6", true, 60);
    shell::RecordingAttributionClient attribution(folder);
    attribution.configure("Qw2ZpHf6GwCk8NbL5PdQdW", "id123");
    attribution.logEvent("af_app_start", {});
    attribution.registerUninstall("device-token-secret");
  }
  std::string all;
  for (auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path());
    all += std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Proves that something was recorded; with an empty folder the search for the keys below would
  // pass without showing anything.
  EXPECT_NE(all.find("af_app_start"), std::string::npos);
  for (const char* secret :
       {"5febde870afeebddb84e2653c8d07ee6", "Qw2ZpHf6GwCk8NbL5PdQdW", "device-token-secret"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  std::filesystem::remove_all(folder);
}

}  // namespace
