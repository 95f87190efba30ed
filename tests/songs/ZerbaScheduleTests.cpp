/*
 * Checks that a ZerbaSchedule calls its factory, and so reads the remote configuration, only when
 * it is first used. The test creates the schedule, fills in the configuration text afterwards,
 * subscribes, and then runs the timer's work by hand to see the signal.
 */
#include <gtest/gtest.h>

#include "content/RemoteConfigValues.h"
#include "platform/defaults/UserDefaults.h"
#include "songs/models/ZerbaSchedule.h"
#include "tests/support/TestFolder.h"

namespace {

struct Configuration : content::RemoteConfigSource {
  std::string text;
  std::string configValueData(const std::string&) const override { return text; }
};

// Keeps the latest work in pending and ignores the delay, so the test decides when it fires.
// Cancelling empties pending.
struct Timers : shell::AppearTimerSource {
  std::function<void()> schedule(double, std::function<void()> work) override {
    pending = std::move(work);
    return [this] { pending = {}; };
  }
  std::function<void()> pending;
};

// The app makes its schedule while it composes its screens, before the remote configuration
// has its defaults; the promotion's configuration is read as it is when the songs screen first
// comes up.
TEST(ZerbaSchedule, ReadsTheConfigurationAsItIsWhenFirstUsed) {
  // Declared first and therefore destroyed last, so the folder is removed only after the defaults
  // stored in it are gone.
  const struct Folder {
    std::filesystem::path path = testsupport::makeTestFolder("zerba-schedule");
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } folder;
  defaults::UserDefaults defaults(folder.path / "defaults.json");
  // Equal to start_at_launch_number below, so the third launch already qualifies.
  defaults.set("launchCount", 3);
  Configuration configuration;
  auto timers = std::make_shared<Timers>();
  songs::ZerbaSchedule schedule([&] {
    return std::make_shared<shell::ZerbaAppearManager>(
        defaults, shell::zerbaAppearConfig(configuration), timers);
  });
  configuration.text =
      R"({"start_at_launch_number": 3, "open_inteval": 5, "max_number_of_views": 3,
          "open_url_string": "https://example.com/zerba", "show_after_seconds": 20.0})";
  bool shown = false;
  auto subscription = schedule.shouldShow().sink([&](const bool& value) { shown = value; });
  schedule.scheduleAppearTimer();
  ASSERT_TRUE(timers->pending) << "no timer: the configuration was read before it was given";
  timers->pending();
  EXPECT_TRUE(shown);
}

}  // namespace
