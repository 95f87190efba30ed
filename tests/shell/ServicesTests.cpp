/*
 * Exercises the service locator, the notification and tracking permission flows, and the tables
 * that map statuses and segue names. The push and tracking tests share one fixture: a scripted
 * prompter answers the permission store, fake clients write what they receive into one call log,
 * and the test thread plays the main queue. A test starts a flow, runs the main loop until the
 * awaited line or value turns up, then compares the log. Analytics is installed through static
 * calls, so SetUp and TearDown must stay paired around each test.
 */
#include <gtest/gtest.h>

#include <thread>

#include "content/CoreDataPHAssetController.h"
#include "content/UserAvatarController.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "shell/models/ATTManager.h"
#include "shell/models/RemoteNotification.h"
#include "shell/models/Segues.h"
#include "shell/models/ServiceLocator.h"
#include "shell/models/ViAnalytics.h"
#include "tests/shell/FakeClients.h"
#include "tests/support/DefaultCenter.h"

namespace {

using desktop::AuthorizationStatus;
using desktop::PermissionKind;
using shell::ServiceLocator;

// Counts its own constructions in a static shared by the tests, so a test that checks the number
// sets it to zero first. It is atomic because the threaded test may run the factory on either of
// two threads.
struct Counter {
  static inline std::atomic<int> made{0};
  Counter() { ++made; }
};
// Holds the pointer its factory read from another slot. The death test uses the same type as one
// that has no factory.
struct Outer {
  std::shared_ptr<Counter> inner;
};

TEST(ServiceLocator, ASlotKeepsTheOneServiceItMade) {
  ServiceLocator locator;
  Counter::made = 0;
  locator.setFactory<Counter>([](ServiceLocator&) { return std::make_shared<Counter>(); });
  // Setting a factory builds nothing; the service is made by the first read.
  EXPECT_FALSE(locator.hasService<Counter>());
  auto first = locator.service<Counter>();
  EXPECT_EQ(locator.service<Counter>(), first);
  EXPECT_EQ(Counter::made, 1);
}

TEST(ServiceLocator, AFactoryMayReadAnotherSlot) {
  ServiceLocator locator;
  locator.setFactory<Counter>([](ServiceLocator&) { return std::make_shared<Counter>(); });
  // The factory calls back into the locator while its own slot is being filled, so making one
  // service must not block the reading of a different slot.
  locator.setFactory<Outer>(
      [](ServiceLocator& l) { return std::make_shared<Outer>(Outer{l.service<Counter>()}); });
  auto outer = locator.service<Outer>();
  EXPECT_EQ(outer->inner, locator.service<Counter>());
}

TEST(ServiceLocator, ThePhotoControllerTakesTheAvatarControllerOfTheLocator) {
  ServiceLocator locator;
  auto photos = locator.coreDataPHAssetController();
  // Checked before userAvatarController() is called below, because that call could fill the slot
  // itself and hide a photo controller that had not asked for it.
  EXPECT_TRUE(locator.hasService<content::UserAvatarController>());
  EXPECT_EQ(photos->userAvatarController, locator.userAvatarController());
  EXPECT_EQ(locator.coreDataPHAssetController(), photos);
}

TEST(ServiceLocator, TheMuteFlagStartsOnAndKeepsTheLastValue) {
  ServiceLocator locator;
  EXPECT_TRUE(locator.isOnboardingVideoMuted());
  locator.setIsOnboardingVideoMuted(false);
  EXPECT_FALSE(locator.isOnboardingVideoMuted());
}

TEST(ServiceLocator, TwoThreadsReadingAnEmptySlotGetOneService) {
  // A slot is empty just once in a locator's life, so each round builds a new locator to give the
  // race another chance.
  for (int round = 0; round < 20; ++round) {
    ServiceLocator locator;
    Counter::made = 0;
    locator.setFactory<Counter>([](ServiceLocator&) {
      // Keeps the factory busy long enough for the second thread to reach the slot before the
      // first has stored its service. Without a guard in the locator both threads would build one,
      // and made would be 2.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return std::make_shared<Counter>();
    });
    std::shared_ptr<Counter> a, b;
    std::thread first([&] { a = locator.service<Counter>(); });
    std::thread second([&] { b = locator.service<Counter>(); });
    first.join();
    second.join();
    EXPECT_EQ(a, b);
    EXPECT_EQ(Counter::made, 1);
  }
}

TEST(ServiceLocatorDeath, ASlotWithoutFactoryEndsTheProgram) {
  ServiceLocator locator;
  // The statement runs in a child process, so the ending does not take the test run with it. The
  // text is matched against what the child writes to stderr.
  EXPECT_DEATH(locator.service<Outer>(), "no factory");
}

TEST(Segues, IdentifiersParseExactly) {
  // Matching is case-sensitive: "mainNav" parses, while "MainNav" and "mainnav" give nullopt.
  EXPECT_EQ(shell::viewControllerSegueFromRawValue("mainNav"), shell::ViewControllerSegue::mainNav);
  EXPECT_EQ(shell::viewControllerSegueFromRawValue("MainNav"), std::nullopt);
  EXPECT_EQ(shell::viewControllerSegueFromRawValue("mainnav"), std::nullopt);
  EXPECT_EQ(shell::viewControllerSegueFromRawValue("other"), std::nullopt);
  EXPECT_EQ(shell::viewControllerSegueFromRawValue(""), shell::ViewControllerSegue::unnamed);
  EXPECT_EQ(shell::rawValue(shell::ViewControllerSegue::redesignVideoView), "redesignVideoView");
}

// The main queue of the test thread and fake clients behind analytics.
class PushTest : public shelltest::ScratchTest {
 protected:
  // Answers from fields that a test can set beforehand: tokenValue is what token() returns, and a
  // subscribeError makes the subscription end with that text.
  struct FakeMessaging : shell::MessagingService {
    std::optional<std::string> tokenValue = "token-1";
    std::optional<std::string> subscribeError;
    std::shared_ptr<shelltest::CallLog> log;
    std::optional<std::string> token() override { return tokenValue; }
    void subscribe(const std::string& topic,
                   std::function<void(std::optional<std::string>)> completion) override {
      log->add("messaging.subscribe " + topic);
      // Completes on a global queue rather than in the call, so the code under test has to reach
      // the main queue by itself.
      dispatch::DispatchQueue::global().async([=, this] { completion(subscribeError); });
    }
  };

  void SetUp() override {
    ScratchTest::SetUp();
    // Comes before the objects under test are built, since they hand their results to the main
    // queue and this thread is the one that runs it.
    dispatch::MainLoop::adoptCurrentThread();
    auto clients = shelltest::fakeClients(log);
    social = clients.social;
    shell::ViAnalytics::install({clients.cloudAnalytics,
                                 clients.attribution,
                                 clients.productAnalytics,
                                 [] { return std::map<std::string, std::any>{}; },
                                 {}});
    permissions = std::make_unique<desktop::PermissionStore>(*store);
    messaging = std::make_shared<FakeMessaging>();
    messaging->log = log;
    notification = std::make_shared<shell::RemoteNotification>(messaging, *permissions);
  }
  void TearDown() override {
    // Lets blocks still queued for the main queue run while analytics, the permission store and
    // the notification object exist. After that, objects go in the reverse order of their making:
    // the notification was built on *permissions, and the permissions on *store.
    dispatch::MainLoop::runFor(dispatch::Seconds(0.05));
    shell::ViAnalytics::uninstall();
    notification.reset();
    permissions.reset();
    ScratchTest::TearDown();
  }
  // Scripts the user's reply. The prompt is logged before the answer is given, and the answer
  // comes within the prompter's own call, so the prompt line precedes whatever the answer sets
  // off.
  void answerWith(bool granted) {
    permissions->setPrompter(
        [this, granted](PermissionKind kind, std::function<void(bool)> answer) {
          log->add(std::string("prompt ") +
                   (kind == PermissionKind::tracking ? "tracking" : "notifications"));
          answer(granted);
        });
  }
  // Runs the main loop until the log holds exactly this line. It looks at a snapshot, so the lines
  // stay in the log for the comparison that follows.
  bool waitForLine(const std::string& line) {
    return dispatch::MainLoop::runUntil([&] {
      auto lines = log->snapshot();
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
  }

  std::shared_ptr<shell::SocialSDK> social;
  std::unique_ptr<desktop::PermissionStore> permissions;
  std::shared_ptr<FakeMessaging> messaging;
  std::shared_ptr<shell::RemoteNotification> notification;
};

// The restricted status has no sentence of its own and shows the fallback text.
TEST(PushMessages, EachStatusPrintsItsLine) {
  struct {
    AuthorizationStatus status;
    const char* line;
  } cases[] = {
      {AuthorizationStatus::notDetermined, "Notification permission haven't been asked yet"},
      {AuthorizationStatus::denied, "User denied notification permission"},
      {AuthorizationStatus::authorized, "User granted permission for notification"},
      {AuthorizationStatus::provisional,
       "The application is authorized to post non-interruptive user notifications."},
      {AuthorizationStatus::ephemeral,
       "The application is temporarily authorized to post notifications. Only available to app "
       "clips."},
      {AuthorizationStatus::restricted, "Unknow Status"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::notificationSettingsMessage(c.status), c.line)
        << desktop::statusName(c.status);
}

TEST_F(PushTest, TheAskerAsksOnceAndOnlyFromTheSecondFinishedGeneration) {
  answerWith(true);
  struct {
    int finished;
    bool asks;
  } cases[] = {{0, false}, {1, false}, {2, true}, {5, true}};
  for (const auto& c : cases) {
    store->set("numberOfFinishedProcessing", c.finished);
    // A fresh asker for each count, because an asker decides once: its first consultation settles
    // the matter, whatever the count was.
    shell::RemoteNotificationAsker asker(*store, [this] { return notification; });
    EXPECT_EQ(asker.askPermissionIfNeeded(), c.asks) << c.finished;
    // The flag records the consultation, not a prompt: it is true for counts 0 and 1 as well,
    // where nothing was asked.
    EXPECT_TRUE(asker.alreadyAskPermissionForNotification);
    EXPECT_FALSE(asker.askPermissionIfNeeded()) << "a second consultation never asks";
  }
}

TEST_F(PushTest, ADeniedAnswerStillSubscribesLogsAndPublishesOnTheMainQueue) {
  answerWith(false);
  std::vector<std::optional<AuthorizationStatus>> seen;
  std::vector<bool> onMain;
  auto subscription = notification->authorizationStatus.publisher().sink([&](const auto& status) {
    seen.push_back(status);
    onMain.push_back(dispatch::MainLoop::isMainThread());
  });
  store->set("numberOfFinishedProcessing", 2);
  shell::RemoteNotificationAsker asker(*store, [this] { return notification; });
  ASSERT_TRUE(asker.askPermissionIfNeeded());
  // Two values are awaited, and the last one has to be the denial. Values seen before it are
  // checked just for the thread they arrived on.
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return seen.size() >= 2; }));
  EXPECT_EQ(seen.back(), AuthorizationStatus::denied);
  for (bool main : onMain) EXPECT_TRUE(main);
  auto lines = log->snapshot();
  EXPECT_EQ(lines[0], "prompt notifications");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "messaging.subscribe countdown"), lines.end());
  EXPECT_EQ(permissions->status(PermissionKind::notifications), AuthorizationStatus::denied);
}

TEST_F(PushTest, ASubscriptionIsReportedOnlyWhenItWorked) {
  // One round per outcome, and each expects exactly one of the two messages. With "disk full" the
  // success line must be absent and the failure line present; without an error it is the other way
  // round.
  for (auto error : {std::optional<std::string>(), std::optional<std::string>("disk full")}) {
    messaging->subscribeError = error;
    ::testing::internal::CaptureStdout();
    shell::RemoteNotification::handleAuthorizationResult(true, {}, notification);
    // The fake completes on a global queue, so the loop runs for a fixed time to let the message
    // be printed before the capture ends.
    dispatch::MainLoop::runFor(dispatch::Seconds(0.2));
    auto out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Subscribed to weather topic") != std::string::npos, !error) << out;
    EXPECT_EQ(out.find("Subscribing to the topic failed: disk full") != std::string::npos,
              error.has_value())
        << out;
  }
}

TEST_F(PushTest, TheTokenIsPostedAndAnAbsentOneAsEmptyText) {
  std::vector<std::string> tokens;
  testsupport::DefaultCenter center;
  auto id = center.center().addObserver(
      shell::fcmTokenNotification, [&](const dispatch::Notification& n) {
        // The payload type is part of the contract: any_cast throws unless the object is exactly a
        // map of strings, and at() throws when the "token" key is missing.
        tokens.push_back(std::any_cast<std::map<std::string, std::string>>(n.object).at("token"));
      });
  notification->didReceiveRegistrationToken(std::string("abc"));
  notification->didReceiveRegistrationToken(std::nullopt);
  // The observer writes to tokens by reference, so it is removed while the vector still exists.
  center.center().removeObserver(id);
  EXPECT_EQ(tokens, (std::vector<std::string>{"abc", ""}));
}

TEST_F(PushTest, RegistrationHandsTheDeviceTokenOn) {
  std::string handed;
  // Set before register_(), and checked right after it without running the main loop, so the token
  // has to be handed over within the call.
  notification->didRegisterWithDeviceToken = [&](const std::string& token) { handed = token; };
  notification->register_();
  EXPECT_EQ(handed, "token-1");
}

TEST_F(PushTest, TheCloudStandInKeepsOneTokenPerInstallation) {
  shell::CloudMessagingService first(folder / "cloud");
  auto token = first.token();
  ASSERT_TRUE(token);
  // A second service on the same folder stands for the next start of the program: it must find the
  // stored token rather than make a new one.
  shell::CloudMessagingService second(folder / "cloud");
  EXPECT_EQ(second.token(), token);
  auto perms = std::filesystem::status(folder / "cloud" / "messaging_token").permissions();
  // The mask leaves the group-read bit alone to be compared, so this says that the group may not
  // read the token file.
  EXPECT_EQ(perms & std::filesystem::perms::group_read, std::filesystem::perms::none);
}

// Restricted and denied keep separate names but both become disallowed. Provisional is no tracking
// outcome, so it falls to "unknown" and unspecified.
TEST(TrackingNames, StatusesMapToNamesAndAdvertiserStatuses) {
  struct {
    AuthorizationStatus status;
    const char* name;
    shell::AdvertiserTrackingStatus advertiser;
  } cases[] = {
      {AuthorizationStatus::notDetermined, "notDetermined",
       shell::AdvertiserTrackingStatus::unspecified},
      {AuthorizationStatus::restricted, "restricted", shell::AdvertiserTrackingStatus::disallowed},
      {AuthorizationStatus::denied, "denied", shell::AdvertiserTrackingStatus::disallowed},
      {AuthorizationStatus::authorized, "authorized", shell::AdvertiserTrackingStatus::allowed},
      {AuthorizationStatus::provisional, "unknown", shell::AdvertiserTrackingStatus::unspecified},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::trackingStatusName(c.status), c.name);
    EXPECT_EQ(shell::advertiserTrackingStatus(c.status), c.advertiser) << c.name;
  }
}

TEST_F(PushTest, AllowingTrackingLogsAsksReportsAndCompletesOnTheMainQueue) {
  // Only "gif_generated" leaves analytics: the ask events end inside the gate, so what the fakes
  // see is the user property and the social SDK's settings.
  answerWith(true);
  auto manager = std::make_shared<shell::ATTManager>(*permissions, social);
  bool completedOnMain = false;
  // One flag checks two things: it turns true only if the completion ran and ran on the main
  // thread. On another thread it would stay false and the wait below would fail.
  manager->requestAuthorization([&] { completedOnMain = dispatch::MainLoop::isMainThread(); });
  ASSERT_TRUE(waitForLine("social.idCollection on"));
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return completedOnMain; }));
  auto lines = log->take();
  // Comparing the whole list fixes the order too: the prompt, then the user property, then the two
  // social SDK settings.
  EXPECT_EQ(lines,
            (std::vector<std::string>{"prompt tracking", R"(product.set att_status "authorized")",
                                      "social.tracking 2", "social.idCollection on"}));
}

TEST_F(PushTest, ADecidedStatusAsksNothingAndStillCompletes) {
  permissions->setStatus(PermissionKind::tracking, AuthorizationStatus::denied);
  // A prompter is installed although none should be needed; a prompt shown by mistake would leave
  // a "prompt tracking" line in the log.
  answerWith(true);
  auto manager = std::make_shared<shell::ATTManager>(*permissions, social);
  bool completed = false;
  manager->requestAuthorization([&] { completed = true; });
  EXPECT_FALSE(completed) << "the completion waits for the next turn of the main queue";
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return completed; }));
  EXPECT_TRUE(log->take().empty());
  // With a decided status, requestAuthorization reported nothing, as the empty log showed.
  // Reporting is a separate call, which sends the stored status.
  manager->reportTrackingStatus();
  EXPECT_EQ(log->take(),
            (std::vector<std::string>{R"(product.set att_status "denied")", "social.tracking 1",
                                      "social.idCollection off"}));
}

}  // namespace
