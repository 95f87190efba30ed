// The drop-while-busy queue of live mode, with a pumped main queue.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "face/QueueManager.h"

namespace face {
namespace {

using dispatch::MainLoop;

// The test thread plays the main thread, so a completion runs only while a test pumps the loop,
// and the plain results vectors need no lock. The pump here clears what an earlier test left
// queued.
class Queue : public ::testing::Test {
 protected:
  void SetUp() override {
    MainLoop::adoptCurrentThread();
    MainLoop::pump();
  }
};

TEST_F(Queue, LabelNamesTheManager) {
  auto manager =
      QueueManager::create("ModelKPDetectorManager", dispatch::QualityOfService::userInitiated);
  EXPECT_EQ(manager->queue().label(), "com.n58ocean.vivicanto.ModelKPDetectorManager");
  EXPECT_EQ(manager->queue().qualityOfService(), dispatch::QualityOfService::userInitiated);
}

TEST_F(Queue, AJobOfferedWhileAnotherRunsIsDropped) {
  auto manager =
      QueueManager::create("ModelBufferManager", dispatch::QualityOfService::userInitiated);
  // started tells the test that the job is really running and release ends it, so the second offer
  // surely falls in between.
  std::promise<void> started, release;
  auto releaseFuture = release.get_future().share();
  std::vector<std::optional<int>> results;
  std::atomic<int> secondRan = 0;
  manager->execute<int>(
      [&] {
        started.set_value();
        releaseFuture.wait();
        return std::optional<int>(1);
      },
      [&](std::optional<int> r) { results.push_back(r); });
  started.get_future().wait();
  manager->execute<int>([&] { return ++secondRan, std::optional<int>(2); },
                        [&](std::optional<int> r) { results.push_back(r ? *r : -1); });
  // One pump is enough: the drop is answered at the offer, while the first job, still blocked,
  // cannot answer yet.
  MainLoop::pump();
  ASSERT_EQ(results.size(), 1u) << "the dropped job's answer comes first";
  EXPECT_EQ(results[0], -1);
  release.set_value();
  ASSERT_TRUE(MainLoop::runUntil([&] { return results.size() == 2; }));
  EXPECT_EQ(results[1], 1);
  EXPECT_EQ(secondRan, 0);
}

TEST_F(Queue, OfTwoOffersCloseTogetherOnlyTheFirstRuns) {
  auto manager = QueueManager::create("test", dispatch::QualityOfService::userInitiated);
  std::vector<std::optional<int>> results;
  // The queue is held, so neither job has started when the second is offered: the flag is
  // taken at the offer, not when the job starts.
  std::promise<void> release;
  auto held = release.get_future().share();
  manager->queue().async([held] { held.wait(); });
  manager->execute<int>([] { return std::optional<int>(1); },
                        [&](std::optional<int> r) { results.push_back(r); });
  std::atomic<bool> secondRan = false, thirdRan = false;
  manager->execute<int>([&] { return secondRan = true, std::optional<int>(2); },
                        [&](std::optional<int> r) { results.push_back(r); });
  // A dropped offer without a completion has nobody to answer, so results must stay at one entry.
  manager->execute<int>([&] { return thirdRan = true, std::optional<int>(3); },
                        nullptr);  // no completion
  MainLoop::pump();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], std::nullopt) << "the second offer is answered with nothing at once";
  release.set_value();
  ASSERT_TRUE(MainLoop::runUntil([&] { return results.size() == 2; }));
  EXPECT_EQ(results[1], 1);
  EXPECT_FALSE(secondRan);
  EXPECT_FALSE(thirdRan);

  // Once the result has been handed over, the next offer runs; an absent result passes through.
  ASSERT_TRUE(MainLoop::runUntil([&] { return !manager->isExistInQueue(); }));
  // A dropped offer would give an empty result too; because the flag was seen clear first, this
  // one is the job's own.
  manager->execute<int>([] { return std::optional<int>(); },
                        [&](std::optional<int> r) { results.push_back(r.value_or(-1)); });
  ASSERT_TRUE(MainLoop::runUntil([&] { return results.size() == 3; }));
  EXPECT_EQ(results[2], -1);
}

TEST_F(Queue, AReleasedManagerRunsNothingMore) {
  auto manager = QueueManager::create("test", dispatch::QualityOfService::userInitiated);
  // This copy keeps the queue usable after the manager is gone, so the test can still wait for it.
  auto queue = manager->queue();
  std::promise<void> release;
  auto future = release.get_future().share();
  // Holds the queue, so that the job is still waiting when the manager is released.
  queue.async([future] { future.wait(); });
  std::atomic<bool> jobRan = false, completionRan = false;
  manager->execute<int>([&] { return jobRan = true, std::optional<int>(1); },
                        [&](auto) { completionRan = true; });
  manager.reset();
  release.set_value();
  std::promise<void> drained;
  // The queue runs its blocks one at a time in order, so this one runs after the job's turn has
  // passed. The pump then gives a stray completion its chance to show.
  queue.async([&] { drained.set_value(); });
  drained.get_future().wait();
  MainLoop::pump();
  EXPECT_FALSE(jobRan);
  EXPECT_FALSE(completionRan);
}

}  // namespace
}  // namespace face
