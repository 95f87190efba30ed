// One app per profile: a later start hands its links to the running app and ends; the profile is
// free again once that app has gone, whatever it left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <fstream>
#include <future>

#include "shell/AppInstance.h"
#include "tests/support/TestFolder.h"

namespace {

namespace fs = std::filesystem;
using shell::AppInstance;

class AppInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { folder = testsupport::makeTestFolder("app-instance") / "data"; }
  void TearDown() override { fs::remove_all(folder.parent_path()); }

  // A later start, on a thread of its own: it waits for this thread's event loop to answer.
  std::future<AppInstance::Outcome> laterStart(std::vector<std::string> links,
                                               std::chrono::milliseconds patience) {
    return std::async(std::launch::async, [this, links, patience] {
      return AppInstance::claim(folder, links, patience);
    });
  }
  // Runs the event loop until `done` holds.
  template <class Done>
  bool pumpUntil(Done done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
      if (clock.elapsed() > 30000) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }

  fs::path folder;
};

TEST_F(AppInstanceTest, ALaterStartHandsItsLinksToTheRunningApp) {
  auto first = AppInstance::claim(folder, {});
  ASSERT_EQ(first.claim, AppInstance::Claim::first) << first.problem;
  std::vector<std::vector<std::string>> received;
  first.instance->laterStart = [&](std::vector<std::string> links) { received.push_back(links); };

  auto second = laterStart({"vivicanto://song/7", "broken\nvivicanto://x", "vivicanto://song/8"},
                           std::chrono::seconds(30));
  ASSERT_TRUE(pumpUntil([&] { return received.size() == 1; }));
  EXPECT_EQ(second.get().claim, AppInstance::Claim::handedOver);
  EXPECT_EQ(received[0], (std::vector<std::string>{"vivicanto://song/7", "vivicanto://song/8"}));

  // A start without links still brings the app to the front.
  auto third = laterStart({}, std::chrono::seconds(30));
  ASSERT_TRUE(pumpUntil([&] { return received.size() == 2; }));
  EXPECT_EQ(third.get().claim, AppInstance::Claim::handedOver);
  EXPECT_TRUE(received[1].empty());
}

TEST_F(AppInstanceTest, TheProfileIsFreeOnceTheAppHasGoneWhateverItLeft) {
  {
    auto first = AppInstance::claim(folder, {});
    ASSERT_EQ(first.claim, AppInstance::Claim::first);
  }
  // A socket of a start that died without cleaning up.
  auto first = AppInstance::claim(folder, {});
  ASSERT_EQ(first.claim, AppInstance::Claim::first) << first.problem;
  first.instance.reset();
  std::ofstream(AppInstance::socketPath(folder)) << "left behind";
  auto again = AppInstance::claim(folder, {});
  ASSERT_EQ(again.claim, AppInstance::Claim::first) << again.problem;
  bool reached = false;
  again.instance->laterStart = [&](std::vector<std::string>) { reached = true; };
  auto later = laterStart({}, std::chrono::seconds(30));
  ASSERT_TRUE(pumpUntil([&] { return reached; }));
  EXPECT_EQ(later.get().claim, AppInstance::Claim::handedOver);
}

// An app that is ending hands nothing on to its screens, which are going: the later start waits
// for the profile and runs the app itself once the ending one has let it go.
TEST_F(AppInstanceTest, AnEndingAppTakesNoLaterStartAndTheLaterStartRunsTheApp) {
  auto first = AppInstance::claim(folder, {});
  ASSERT_EQ(first.claim, AppInstance::Claim::first) << first.problem;
  bool reached = false;
  first.instance->laterStart = [&](std::vector<std::string>) { reached = true; };
  first.instance->stopListening();
  auto later = laterStart({"vivicanto://song/3"}, std::chrono::seconds(30));
  // The later start keeps knocking while the ending app still holds the profile.
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_FALSE(reached);
  first.instance.reset();
  auto outcome = later.get();
  EXPECT_EQ(outcome.claim, AppInstance::Claim::first) << outcome.problem;
}

TEST_F(AppInstanceTest, AnAppThatHoldsTheProfileButNeverAnswersFailsTheLaterStart) {
  fs::create_directories(folder);
  int held = ::open((folder / "vivicanto.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  auto later = AppInstance::claim(folder, {"vivicanto://song/1"}, std::chrono::milliseconds(300));
  EXPECT_EQ(later.claim, AppInstance::Claim::failed);
  EXPECT_NE(later.problem.find("already running for this profile"), std::string::npos)
      << later.problem;
  ::close(held);
}

}  // namespace
