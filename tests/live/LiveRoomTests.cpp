// The live room: a view model that logs through the analytics service and reads a typed setting,
// from fakes.
#include <gtest/gtest.h>

#include "tests/support/FakeServices.h"

namespace {

class RecordModel {
 public:
  RecordModel(services::Settings& settings, services::Analytics& analytics)
      : settings_(settings), analytics_(analytics) {}
  void recorded() {
    auto count = settings_.value(services::Setting::numberOfRecordedVideo) + 1;
    settings_.set(services::Setting::numberOfRecordedVideo, count);
    analytics_.logEvent("live_recorded", {{"count", count}});
  }

 private:
  services::Settings& settings_;
  services::Analytics& analytics_;
};

TEST(LiveRoom, ModelCountsRecordingsThroughItsServices) {
  fakes::Settings settings;
  fakes::Analytics analytics;
  RecordModel model(settings, analytics);
  model.recorded();
  model.recorded();
  EXPECT_EQ(settings.value(services::Setting::numberOfRecordedVideo), 2);
  ASSERT_EQ(analytics.events.size(), 2u);
  EXPECT_EQ(analytics.events.back().first, "live_recorded");
}

}  // namespace
