// The shell room: a view model over the typed settings and the analytics, from fakes.
#include <gtest/gtest.h>

#include "tests/support/FakeServices.h"

namespace {

class LaunchModel {
 public:
  LaunchModel(services::Settings& settings, services::Analytics& analytics)
      : settings_(settings), analytics_(analytics) {}
  // Counts the launch; true when onboarding is still to be shown.
  bool launch() {
    settings_.set(services::Setting::launchCount,
                  settings_.value(services::Setting::launchCount) + 1);
    analytics_.logEvent("app_start", {{"launch", settings_.value(services::Setting::launchCount)}});
    return !settings_.value(services::Setting::alreradyPastOnboarding);
  }

 private:
  services::Settings& settings_;
  services::Analytics& analytics_;
};

TEST(ShellRoom, TypedKeysReadAbsentAndIllTypedValuesAsTheirDefault) {
  fakes::Settings settings;
  EXPECT_EQ(settings.value(services::Setting::launchCount), 0);
  EXPECT_FALSE(settings.value(services::Setting::enableCustomQuality));
  settings.stored["enableCustomQuality"] = "yes";  // text is no flag
  EXPECT_FALSE(settings.value(services::Setting::enableCustomQuality));
  settings.stored["enableCustomQuality"] = 1;  // a number is, as the store reads it
  EXPECT_TRUE(settings.value(services::Setting::enableCustomQuality));
  settings.stored["launchCount"] = 2.7;
  EXPECT_EQ(settings.value(services::Setting::launchCount), 2);
}

TEST(ShellRoom, ModelCountsLaunchesThroughItsServices) {
  fakes::Settings settings;
  fakes::Analytics analytics;
  LaunchModel model(settings, analytics);
  EXPECT_TRUE(model.launch());
  settings.set(services::Setting::alreradyPastOnboarding, true);
  EXPECT_FALSE(model.launch());
  EXPECT_EQ(settings.stored.at("launchCount"), 2);
  ASSERT_EQ(analytics.events.size(), 2u);
  EXPECT_EQ(analytics.events[1].second.at("launch"), 2);
}

}  // namespace
