/*
 * Test doubles for the five outside clients, and a fixture that gives a test its log, folder and
 * defaults store. A fake answers with a fixed value where one is needed and otherwise only appends
 * text: a prefix for its client, the call's name and some or all of its arguments. Since one
 * helper builds all five on the same log, the lines keep the order of calls across clients, and a
 * test can compare a whole flow as a list of strings. Changing a line's wording here therefore
 * changes what such tests must expect.
 */
#pragma once
// Outside clients that write every call as one line into a shared log, and a scratch folder with
// its own user defaults for each test.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/defaults/UserDefaults.h"
#include "shell/models/OutsideClients.h"

namespace shelltest {

// The three methods each take the mutex once, so clients may log from several threads while a test
// reads. Reading `lines` directly bypasses that lock. The mutex also makes the struct uncopyable,
// which is why it is passed around by shared pointer.
struct CallLog {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  // Reads and empties in one locked step: a line added meanwhile from another thread lands either
  // in this batch or in the next, and none is lost or seen twice.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
  // Returns a copy and leaves the log as it is, so a later read still starts from the first call.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// With no indent given, dump() writes compact JSON on one line, and nlohmann::json sorts object
// keys by default: keys set as b, then a, come out as {"a":2,"b":1}. Expected lines must use that
// form.
inline std::string text(const nlohmann::json& value) {
  return value.dump();
}

struct FakeSocial : shell::SocialSDK {
  explicit FakeSocial(std::shared_ptr<CallLog> log) : log(std::move(log)) {}
  void didFinishLaunching(const std::optional<nlohmann::json>&) override {
    log->add("social.launch");
  }
  bool openURL(const std::string& url, const std::optional<std::string>& source,
               const std::optional<nlohmann::json>& annotation) override {
    // An absent source or annotation is written as "-", so the line keeps its number of fields: a
    // bare URL gives "social.openURL <url> - -".
    log->add("social.openURL " + url + " " + source.value_or("-") + " " +
             (annotation ? text(*annotation) : "-"));
    return true;
  }
  void setAdvertiserTrackingStatus(shell::AdvertiserTrackingStatus status) override {
    // The status is logged as its enum number, so reordering the enum changes the expected lines.
    log->add("social.tracking " + std::to_string(static_cast<int>(status)));
  }
  void setAdvertiserIDCollectionEnabled(bool enabled) override {
    log->add(std::string("social.idCollection ") + (enabled ? "on" : "off"));
  }
  std::shared_ptr<CallLog> log;
};

struct FakeAttribution : shell::AttributionClient {
  explicit FakeAttribution(std::shared_ptr<CallLog> log) : log(std::move(log)) {}
  void configure(const std::string& key, const std::string& store) override {
    // Only the key's length is logged, not its text: a key of five characters gives
    // "attribution.configure 5 " and then the store.
    log->add("attribution.configure " + std::to_string(key.size()) + " " + store);
  }
  void waitForTrackingAuthorization(double seconds) override {
    // The cast drops the fraction: 2.9 seconds is logged as 2.
    log->add("attribution.wait " + std::to_string(static_cast<int>(seconds)));
  }
  void logEvent(const std::string& name, const nlohmann::json& values) override {
    log->add("attribution.event " + name + " " + text(values));
  }
  void start() override { log->add("attribution.start"); }
  void handleOpenURL(const std::string& url, const nlohmann::json&) override {
    log->add("attribution.openURL " + url);
  }
  void continueUserActivity(const nlohmann::json&) override { log->add("attribution.activity"); }
  void handlePushNotification(const nlohmann::json&) override { log->add("attribution.push"); }
  void registerUninstall(const std::string&) override { log->add("attribution.uninstall"); }
  std::shared_ptr<CallLog> log;
};

struct FakeProductAnalytics : shell::ProductAnalyticsClient {
  explicit FakeProductAnalytics(std::shared_ptr<CallLog> log) : log(std::move(log)) {}
  void initialize(const std::string& token, bool automatic, int flush) override {
    log->add("product.initialize " + std::to_string(token.size()) + " " +
             (automatic ? "auto" : "manual") + " " + std::to_string(flush));
  }
  // Writes no line, unlike the other calls, so a test cannot see from the log that the id was
  // asked for.
  std::string distinctId() override { return "distinct-1"; }
  void identify(const std::string& id, bool people) override {
    log->add("product.identify " + id + (people ? " people" : ""));
  }
  void track(const std::string& event, const nlohmann::json& properties) override {
    log->add("product.track " + event + " " + text(properties));
  }
  void peopleSet(const std::string& key, const nlohmann::json& value) override {
    log->add("product.set " + key + " " + text(value));
  }
  void peopleSetOnce(const std::string& key, const nlohmann::json& value) override {
    log->add("product.setOnce " + key + " " + text(value));
  }
  void peopleIncrement(const std::string& key, double by) override {
    // The step is cut to a whole number, so an increment of 1.5 is logged as 1.
    log->add("product.increment " + key + " " + std::to_string(static_cast<int>(by)));
  }
  void registerSuperProperties(const nlohmann::json& properties) override {
    log->add("product.super " + text(properties));
  }
  std::shared_ptr<CallLog> log;
};

struct FakeCloudAnalytics : shell::CloudAnalyticsClient {
  explicit FakeCloudAnalytics(std::shared_ptr<CallLog> log) : log(std::move(log)) {}
  void logEvent(const std::string& name, const nlohmann::json& parameters) override {
    log->add("cloud.event " + name + " " + text(parameters));
  }
  void setUserProperty(const std::string& name, const std::optional<std::string>& value) override {
    // A present value is put in quotes so that the text none, logged as "none" with its quotes,
    // differs from a property being cleared, logged as a bare none.
    log->add("cloud.property " + name + " " + (value ? "\"" + *value + "\"" : "none"));
  }
  void setUserID(const std::optional<std::string>& id) override {
    log->add("cloud.userID " + id.value_or("none"));
  }
  std::shared_ptr<CallLog> log;
};

struct FakeShortVideo : shell::ShortVideoShareClient {
  explicit FakeShortVideo(std::shared_ptr<CallLog> log) : log(std::move(log)) {}
  void didFinishLaunching(const std::optional<nlohmann::json>&) override {
    log->add("shortVideo.launch");
  }
  bool openURL(const std::string& url, const std::optional<std::string>& source,
               const nlohmann::json& annotation) override {
    // The annotation is not optional here, so it is printed as JSON even when empty, where the
    // social fake may print "-".
    log->add("shortVideo.openURL " + url + " " + source.value_or("-") + " " + text(annotation));
    return true;
  }
  std::shared_ptr<CallLog> log;
};

// The order of the five must match the order in which OutsideClients takes them. Each fake holds
// its own share of the log, so the log lives as long as any client does.
inline shell::OutsideClients fakeClients(const std::shared_ptr<CallLog>& log) {
  return {std::make_shared<FakeSocial>(log), std::make_shared<FakeAttribution>(log),
          std::make_shared<FakeProductAnalytics>(log), std::make_shared<FakeCloudAnalytics>(log),
          std::make_shared<FakeShortVideo>(log)};
}

// A folder and a user-defaults file of the test's own, removed before and after it.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id, suite and test name together keep test processes running side by side out of
    // each other's folders.
    folder = std::filesystem::temp_directory_path() /
             ("shell-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    store = std::make_unique<defaults::UserDefaults>(folder / "defaults.json");
  }
  void TearDown() override {
    // The store goes first, so it never outlives the folder that holds its file.
    store.reset();
    std::filesystem::remove_all(folder);
  }

  std::filesystem::path folder;
  std::unique_ptr<defaults::UserDefaults> store;
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
};

}  // namespace shelltest
