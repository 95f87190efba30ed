// The quality state of a request: the new-user rule, the quality a run uses, the count of
// finished videos with its one attribution event, and the sheet's estimate texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "flow/models/SelectQualityViewModel.h"
#include "platform/defaults/UserDefaults.h"

namespace {

using Quality = planning::SelectQualityAction::VideoQuality;

class QualityChoice : public ::testing::Test {
 protected:
  // Some tests also call this at the top of each row. Removing the file before opening a new store
  // means that nothing a previous row stored carries over.
  void SetUp() override {
    file = std::filesystem::temp_directory_path() /
           ("quality-choice-" + std::to_string(::getpid()) + ".json");
    std::filesystem::remove(file);
    store = std::make_unique<defaults::UserDefaults>(file);
  }
  void TearDown() override { std::filesystem::remove(file); }
  std::filesystem::path file;
  std::unique_ptr<defaults::UserDefaults> store;
};

// The reference moment is midnight in the local time zone, and a launch exactly on it still counts
// as new. The test fixes the zone because the result would otherwise depend on the machine it runs
// on.
TEST_F(QualityChoice, NewUserRuleFollowsTheFirstLaunchInLocalTime) {
  // 1 February 2021, 00:00 in Tokyo is 31 January, 15:00 UTC.
  const char* previous = std::getenv("TZ");
  // Copied, since the setenv below may invalidate the pointer that getenv returned. The pointer
  // itself is later used only to tell an unset variable from an empty one.
  const std::string saved = previous ? previous : "";
  ::setenv("TZ", "JST-9", 1);
  ::tzset();
  // 1612137600 is midnight UTC on 1 February 2021, and Tokyo reaches its midnight nine hours
  // earlier, at 1612105200. A launch at 1612137599 is therefore new by local time, though a rule
  // in UTC would call it old. The minus in JST-9 means ahead of UTC in the POSIX notation.
  constexpr double tokyoMidnight = 1612137600.0 - 9 * 3600;
  struct Row {
    const char* name;
    std::optional<double> firstLaunch;
    bool madeVideo;
    bool isNew;
  } rows[] = {
      {"empty store", std::nullopt, false, true},
      {"exactly the reference", tokyoMidnight, false, true},
      {"one second earlier", tokyoMidnight - 1, false, false},
      {"the UTC midnight is later than the local one", 1612137600.0 - 1, false, true},
      {"after a first video", tokyoMidnight + 86400, true, false},
  };
  for (const auto& row : rows) {
    SetUp();
    // Without a value the key stays absent, and a missing first launch counts as a new user.
    if (row.firstLaunch) store->set("firstLaunchTime", *row.firstLaunch);
    if (row.madeVideo) store->set("alreadyCreateVideo", true);
    planning::SelectQualityAction action(*store);
    EXPECT_EQ(action.isNewUserFirstVideo(), row.isNew) << row.name;
  }
  // The time zone belongs to the whole process, so later tests would inherit Tokyo. A variable
  // that was unset is removed again instead of being set to an empty string.
  if (previous)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

// A stored choice holds only for someone who is not new and animates one more. The fast column
// shows this: sd wins in the third row alone, while the others follow the device to hd. A slow
// device gives sd throughout.
TEST_F(QualityChoice, EffectiveQualityFollowsTheDeviceUnlessAStoredChoiceMayHold) {
  struct Row {
    const char* name;
    bool newUser;
    std::optional<Quality> selected;
    bool animateOneMore;
    Quality fast, slow;
  } rows[] = {
      {"new user, sd stored", true, Quality::sd, true, Quality::hd, Quality::sd},
      {"no choice", false, std::nullopt, false, Quality::hd, Quality::sd},
      {"sd stored, animate one more", false, Quality::sd, true, Quality::sd, Quality::sd},
      {"sd stored", false, Quality::sd, false, Quality::hd, Quality::sd},
  };
  for (const auto& row : rows) {
    SetUp();
    // The flag for an earlier video is enough to end the new-user state, whatever the first launch
    // was.
    if (!row.newUser) store->set("alreadyCreateVideo", true);
    planning::SelectQualityAction action(*store);
    action.selectedQuality = row.selected;
    action.isAnimateOneMore = row.animateOneMore;
    EXPECT_EQ(action.effectiveQuality(true), row.fast) << row.name << " (fast)";
    EXPECT_EQ(action.effectiveQuality(false), row.slow) << row.name << " (slow)";
  }
}

TEST_F(QualityChoice, TheFirstFinishedVideoOfTheInstallationIsAttributedOnce) {
  std::vector<std::string> attributed;
  auto log = [&](const std::string& event) { attributed.push_back(event); };
  planning::SelectQualityAction first(*store);
  EXPECT_TRUE(first.isNewUserFirstVideo());
  first.countGeneratedVideo(log);
  first.countGeneratedVideo(log);
  // Made after the two counts above, this action finds the flag they left in the shared store and
  // stays silent. Its own count starts from zero, hence 2 for the first and 1 for this one.
  planning::SelectQualityAction later(*store);  // a later request of the same installation
  later.countGeneratedVideo(log);
  EXPECT_EQ(attributed, std::vector<std::string>{"af_gif_generated"});
  EXPECT_EQ(first.processedVideoCount, 2);
  EXPECT_EQ(later.processedVideoCount, 1);
  EXPECT_TRUE(store->boolForKey("alreadyCreateVideo"));
  EXPECT_FALSE(later.isNewUserFirstVideo());
}

TEST(VideoQuality, RawValuesRoundTrip) {
  EXPECT_EQ(planning::rawValue(Quality::hd), "hd_quality");
  EXPECT_EQ(planning::rawValue(Quality::sd), "sd_quality");
  EXPECT_EQ(planning::videoQualityFromRawValue("hd_quality"), Quality::hd);
  EXPECT_EQ(planning::videoQualityFromRawValue("sd_quality"), Quality::sd);
  // The match is case-sensitive, and an unknown string gives no value instead of a default
  // quality.
  EXPECT_EQ(planning::videoQualityFromRawValue("HD_quality"), std::nullopt);
}

TEST(SelectQualityViewModel, TimeTextShowsMinutesFromSixtySeconds) {
  struct Row {
    int frames;
    double fps;
    int faces;
    bool customQuality;
    bool isLow;
    const char* text;
  } rows[] = {
      {232, 5, 1, false, false, "~59 sec"},      {236, 5, 1, false, false, "~1 min 0 sec"},
      {240, 5, 1, false, false, "~1 min 1 sec"}, {240, 5, 1, false, true, "~25 sec"},
      {240, 5, 2, true, false, "~4 min 1 sec"},  {240, 5, 2, true, true, "~49 sec"},
  };
  for (const auto& row : rows) {
    // The environment reads this by reference when it is asked, so it is declared before the model
    // and outlives it.
    bool customQuality = row.customQuality;
    flow::SelectQualityViewModel model({row.frames, row.fps, true}, row.faces,
                                       {[] { return false; }, [&] { return customQuality; },
                                        [](const std::string& key) { return key; }});
    EXPECT_EQ(model.timeText(row.isLow), row.text)
        << row.frames << " frames, " << row.faces << " faces, low " << row.isLow;
  }
}

// The localized words here contain percent sequences. Were they passed through a formatter, %d or
// %% would be replaced; joined as plain text they come out unchanged.
TEST(SelectQualityViewModel, TimeTextTakesTheWordsAsTheyAre) {
  flow::SelectQualityViewModel model({240, 5, true}, 1,
                                     {[] { return false; }, [] { return false; },
                                      [](const std::string& key) {
                                        return key == "min" ? std::string("%d%n min")
                                                            : std::string("s%%");
                                      }});
  EXPECT_EQ(model.timeText(false), "~1 %d%n min 1 s%%");
}

}  // namespace
