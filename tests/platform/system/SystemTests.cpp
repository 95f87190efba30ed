#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/system/PermissionStore.h"
#include "platform/system/URLOpener.h"

namespace {

using desktop::URLOpener;

TEST(URLScheme, IsTheLowerCasedSchemeOfAWellFormedURL) {
  EXPECT_EQ(desktop::urlScheme("HTTPS://example.com"), "https");
  EXPECT_EQ(desktop::urlScheme("instagram://user?username=x"), "instagram");
  EXPECT_EQ(desktop::urlScheme("mailto:a@b.c"), "mailto");
  EXPECT_EQ(desktop::urlScheme("-x:y"), std::nullopt);
  EXPECT_EQ(desktop::urlScheme("/etc/passwd"), std::nullopt);
  EXPECT_EQ(desktop::urlScheme(":x"), std::nullopt);
  EXPECT_EQ(desktop::urlScheme("no scheme:x"), std::nullopt);
}

class URLOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override { dispatch::MainLoop::adoptCurrentThread(); }
  std::mutex mutex;  // the launcher runs on a worker
  std::vector<std::vector<std::string>> launched;
  std::vector<std::vector<std::string>> queried;
  std::atomic<bool> launcherTakes = true;
  std::optional<std::string> handler = std::string("firefox.desktop\n");
  URLOpener opener{URLOpener::defaultAllowedSchemes(),
                   [this](const std::vector<std::string>& arguments) {
                     std::lock_guard lock(mutex);
                     launched.push_back(arguments);
                     return launcherTakes.load();
                   },
                   [this](const std::vector<std::string>& arguments) {
                     queried.push_back(arguments);
                     return handler;
                   }};
};

// The answer comes on the main queue, never during the call: whether the desktop took the URL
// is known only once its opener has run.
TEST_F(URLOpenerTest, AnswersOnTheMainQueueWhetherTheDesktopTookIt) {
  struct {
    const char* url;
    bool takes;
    bool expected;
  } cases[] = {
      {"https://example.com/a b", true, true},
      {"HTTP://example.com", true, true},
      {"mailto:hello@example.com", true, true},
      {"https://example.com", false, false},  // no opener, or nothing behind it
      {"file:///etc/passwd", true, false},    // a scheme not on the list
      {"javascript:alert(1)", true, false},
      {"https://example.com/\nrm", true, false},  // control characters
      {"--help", true, false},
  };
  for (const auto& c : cases) {
    launcherTakes = c.takes;
    {
      std::lock_guard lock(mutex);
      launched.clear();
    }
    std::optional<bool> answer;
    opener.open(c.url, [&](bool success) {
      EXPECT_TRUE(dispatch::MainLoop::isMainThread());
      answer = success;
    });
    EXPECT_FALSE(answer) << c.url;
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return answer.has_value(); })) << c.url;
    EXPECT_EQ(answer, c.expected) << c.url;
    std::lock_guard lock(mutex);
    if (!launched.empty()) {
      EXPECT_EQ(launched[0], (std::vector<std::string>{"xdg-open", c.url}));
    }
  }
}

// The real launcher: a program that ends well or still runs took the work; one that fails or
// cannot be started did not.
TEST(LaunchOpener, TellsAProgramThatFailedFromOneThatTookTheWork) {
  using std::chrono::milliseconds;
  EXPECT_TRUE(desktop::launchOpener({"true"}, milliseconds(2000)));
  EXPECT_FALSE(desktop::launchOpener({"false"}, milliseconds(2000)));
  EXPECT_FALSE(desktop::launchOpener({"/no/such/program"}, milliseconds(2000)));
  EXPECT_FALSE(desktop::launchOpener({"sh", "-c", "exit 3"}, milliseconds(2000)));
  EXPECT_TRUE(desktop::launchOpener({"sleep", "5"}, milliseconds(100)));
}

TEST_F(URLOpenerTest, CanOpenAnAppSchemeOnlyWhenAllowedAndSomeoneTakesIt) {
  EXPECT_FALSE(opener.canOpenURL("instagram://user?username=vivicanto"));
  EXPECT_TRUE(queried.empty()) << "a scheme off the list is not even asked about";
  opener.allowScheme("Instagram");
  EXPECT_TRUE(opener.canOpenURL("instagram://user?username=vivicanto"));
  EXPECT_EQ(queried.back(), (std::vector<std::string>{"xdg-mime", "query", "default",
                                                      "x-scheme-handler/instagram"}));
  handler = std::string("\n");
  EXPECT_FALSE(opener.canOpenURL("instagram://x"));
  handler.reset();
  EXPECT_FALSE(opener.canOpenURL("instagram://x"));
}

TEST(RealPrograms, CaptureReportsOutputAndFailure) {
  EXPECT_EQ(desktop::runAndCapture({"printf", "a;b $(x)"}), "a;b $(x)");
  EXPECT_EQ(desktop::runAndCapture({"false"}), std::nullopt);
  EXPECT_EQ(desktop::runAndCapture({"/no/such/program"}), std::nullopt);
}

class PermissionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::MainLoop::adoptCurrentThread();
    file = std::filesystem::temp_directory_path() /
           ("permissions-" + std::to_string(::getpid()) + ".json");
    std::filesystem::remove(file);
    store = std::make_unique<defaults::UserDefaults>(file);
    permissions = std::make_unique<desktop::PermissionStore>(*store);
  }
  void TearDown() override { std::filesystem::remove(file); }
  std::optional<std::pair<bool, desktop::AuthorizationStatus>> request(
      desktop::PermissionKind kind) {
    std::mutex mutex;
    std::optional<std::pair<bool, desktop::AuthorizationStatus>> result;
    permissions->request(kind, [&](bool granted, desktop::AuthorizationStatus status) {
      std::lock_guard lock(mutex);
      result = std::pair{granted, status};
    });
    dispatch::MainLoop::runUntil([&] {
      std::lock_guard lock(mutex);
      return result.has_value();
    });
    return result;
  }
  std::filesystem::path file;
  std::unique_ptr<defaults::UserDefaults> store;
  std::unique_ptr<desktop::PermissionStore> permissions;
};

TEST_F(PermissionStoreTest, AsksOnceKeepsTheAnswerAndAnswersLaterRequestsFromIt) {
  int prompts = 0;
  bool promptOnMain = false;
  permissions->setPrompter([&](desktop::PermissionKind, std::function<void(bool)> answer) {
    ++prompts;
    promptOnMain = dispatch::MainLoop::isMainThread();
    answer(false);
  });
  using desktop::AuthorizationStatus;
  EXPECT_EQ(request(desktop::PermissionKind::tracking),
            (std::pair{false, AuthorizationStatus::denied}));
  EXPECT_EQ(request(desktop::PermissionKind::tracking),
            (std::pair{false, AuthorizationStatus::denied}));
  EXPECT_EQ(prompts, 1);
  EXPECT_TRUE(promptOnMain);
  EXPECT_EQ(store->stringForKey("trackingAuthorizationStatus"), "denied");
  EXPECT_EQ(permissions->status(desktop::PermissionKind::notifications),
            AuthorizationStatus::notDetermined);
  defaults::UserDefaults reread(file);
  EXPECT_EQ(desktop::PermissionStore(reread).status(desktop::PermissionKind::tracking),
            AuthorizationStatus::denied);
}

TEST_F(PermissionStoreTest, WithoutADialogNothingIsAskedOrKept) {
  EXPECT_EQ(request(desktop::PermissionKind::notifications),
            (std::pair{false, desktop::AuthorizationStatus::notDetermined}));
  EXPECT_FALSE(store->stringForKey("notificationAuthorizationStatus"));
  // A dialog that could not be shown asked nobody either: asked again, it is shown then.
  bool shown = false;
  permissions->setPrompter([&](desktop::PermissionKind, desktop::PermissionStore::Answer answer) {
    answer(shown ? std::optional(true) : std::nullopt);
  });
  EXPECT_EQ(request(desktop::PermissionKind::notifications),
            (std::pair{false, desktop::AuthorizationStatus::notDetermined}));
  EXPECT_FALSE(store->stringForKey("notificationAuthorizationStatus"));
  shown = true;
  EXPECT_EQ(request(desktop::PermissionKind::notifications),
            (std::pair{true, desktop::AuthorizationStatus::authorized}));
}

TEST_F(PermissionStoreTest, CaptureAndLibraryKindsAreKeptApartAndTellTheirObservers) {
  using desktop::AuthorizationStatus;
  using desktop::PermissionKind;
  std::vector<PermissionKind> told;
  auto observation = permissions->addObserver([&](PermissionKind kind) { told.push_back(kind); });
  permissions->setPrompter([](PermissionKind, std::function<void(bool)> answer) { answer(true); });

  EXPECT_EQ(request(PermissionKind::camera), (std::pair{true, AuthorizationStatus::authorized}));
  EXPECT_EQ(permissions->status(PermissionKind::microphone), AuthorizationStatus::notDetermined);
  EXPECT_EQ(store->stringForKey("cameraAuthorizationStatus"), "authorized");

  // Limited access is set on the permissions page, with its selection; it counts as granted.
  permissions->setLimitedSelection({"Trip/a.jpg", "b.png"});
  permissions->setStatus(PermissionKind::photoLibrary, AuthorizationStatus::limited);
  EXPECT_EQ(request(PermissionKind::photoLibrary), (std::pair{true, AuthorizationStatus::limited}));
  EXPECT_EQ(permissions->limitedSelection(), (std::vector<std::string>{"Trip/a.jpg", "b.png"}));
  EXPECT_EQ(told, (std::vector<PermissionKind>{PermissionKind::camera, PermissionKind::photoLibrary,
                                               PermissionKind::photoLibrary}));
  observation.reset();
  permissions->setStatus(PermissionKind::camera, AuthorizationStatus::denied);
  EXPECT_EQ(told.size(), 3u);
  // A handle that outlives its store lets go safely.
  auto late = permissions->addObserver([](PermissionKind) {});
  permissions.reset();
  late.reset();
}

TEST_F(PermissionStoreTest, WithoutACameraNothingIsAskedAndNothingGranted) {
  int prompts = 0;
  permissions->setPrompter([&](desktop::PermissionKind, std::function<void(bool)> answer) {
    ++prompts;
    answer(true);
  });
  permissions->setDeviceCheck(desktop::PermissionKind::camera, [] { return false; });
  std::vector<desktop::PermissionKind> told;
  bool toldOnMain = false;
  permissions->setAbsentDeviceNotice([&](desktop::PermissionKind kind) {
    told.push_back(kind);
    toldOnMain = dispatch::MainLoop::isMainThread();
  });
  EXPECT_EQ(request(desktop::PermissionKind::camera),
            (std::pair{false, desktop::AuthorizationStatus::notDetermined}));
  EXPECT_EQ(prompts, 0);
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return !told.empty(); }));
  EXPECT_TRUE(toldOnMain);
  EXPECT_EQ(request(desktop::PermissionKind::microphone),
            (std::pair{true, desktop::AuthorizationStatus::authorized}));
  dispatch::MainLoop::runFor(dispatch::Seconds(0.05));
  EXPECT_EQ(told, (std::vector<desktop::PermissionKind>{desktop::PermissionKind::camera}));
  EXPECT_FALSE(store->stringForKey("cameraAuthorizationStatus"));
}

}  // namespace
