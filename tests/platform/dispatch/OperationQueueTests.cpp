/*
 * Runs small recording operations through operation queues and checks dependencies, the limit on
 * how many run at once, suspension, cancelling, notifications and the reuse of threads. The
 * operations share one record that holds the order of runs and the highest overlap. Tests set up
 * dependencies, limits or suspension before adding the operations, then wait for the queue to
 * empty before they read the record. The record is a local held by reference, so it must outlive
 * the operations' work.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/dispatch/Operation.h"

using namespace dispatch;

namespace {

// A synchronous operation that records the order of runs and how many ran at once.
struct Probe {
  // Guards `order` only; the two counts are atomic.
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
};

class Step : public Operation {
 public:
  Step(int number, Probe& probe) : number_(number), probe_(probe) {}
  // The count goes up first and down last, so the sleep and the recording both fall inside the
  // measured stretch.
  void main() override {
    int now = ++probe_.running;
    int most = probe_.mostAtOnce.load();
    // Lifts the maximum to `now` unless another thread has stored as much; a failed exchange
    // refreshes `most` for the next try.
    while (now > most && !probe_.mostAtOnce.compare_exchange_weak(most, now)) {
    }
    // Stretches each run so that operations that are allowed to overlap really do.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    {
      std::lock_guard lock(probe_.mutex);
      probe_.order.push_back(number_);
    }
    --probe_.running;
  }

 private:
  int number_;
  Probe& probe_;
};

// Numbers run from 0 in the order of the result, so a number in `order` is also the operation's
// index.
std::vector<std::shared_ptr<Operation>> steps(int count, Probe& probe) {
  std::vector<std::shared_ptr<Operation>> result;
  for (int i = 0; i < count; ++i) result.push_back(std::make_shared<Step>(i, probe));
  return result;
}

}  // namespace

TEST(OperationQueue, DependenciesOrderTheWork) {
  OperationQueue queue("test.dependencies");
  Probe probe;
  auto work = steps(4, probe);
  work[3]->addDependency(work[2]);
  work[2]->addDependency(work[1]);
  work[2]->addDependency(work[0]);
  EXPECT_FALSE(work[2]->isReady());
  EXPECT_EQ(work[2]->dependencies().size(), 2u);
  // Added in reverse, so the expected order can come only from the dependencies. The `true` makes
  // the call wait for them all.
  queue.addOperations({work[3], work[2], work[1], work[0]}, true);
  ASSERT_EQ(probe.order.size(), 4u);
  // Steps 0 and 1 do not depend on each other and may finish either way round, so only the last
  // two places are fixed.
  EXPECT_EQ(probe.order[2], 2);
  EXPECT_EQ(probe.order[3], 3);
  EXPECT_EQ(queue.operationCount(), 0u);
  EXPECT_EQ(queue.name(), "test.dependencies");
}

TEST(OperationQueue, NeverRunsMoreThanTheMaximumAtOnce) {
  for (int maximum : {1, 2, 3}) {
    SCOPED_TRACE(maximum);
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(maximum);
    EXPECT_EQ(queue.maxConcurrentOperationCount(), maximum);
    Probe probe;
    queue.addOperations(steps(12, probe), true);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(probe.order.size(), 12u);
    EXPECT_LE(probe.mostAtOnce.load(), maximum);
    // With one at a time and no dependencies, operations run in the order they were added.
    if (maximum == 1) {
      for (int i = 0; i < 12; ++i) EXPECT_EQ(probe.order[i], i);
    }
  }
}

TEST(OperationQueue, ASuspendedQueueStartsNothingUntilResumed) {
  OperationQueue queue;
  queue.setSuspended(true);
  EXPECT_TRUE(queue.isSuspended());
  Probe probe;
  auto work = steps(3, probe);
  for (auto& operation : work) queue.addOperation(operation);
  // Gives a queue that ignored the suspension time to start something; each step needs only 2 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(probe.order.empty());
  EXPECT_EQ(queue.operationCount(), 3u);
  queue.setSuspended(false);
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(probe.order.size(), 3u);
}

TEST(OperationQueue, CancelAllFinishesWaitingOperationsWithoutTheirWork) {
  OperationQueue queue;
  queue.setSuspended(true);
  queue.setMaxConcurrentOperationCount(1);
  Probe probe;
  auto work = steps(3, probe);
  auto blocked = std::make_shared<Step>(99, probe);
  // Depends on an operation that is cancelled and never does its work, so `blocked` must not wait
  // for it to run.
  blocked->addDependency(work[0]);
  for (auto& operation : work) queue.addOperation(operation);
  queue.addOperation(blocked);
  queue.cancelAllOperations();
  for (auto& operation : work) EXPECT_TRUE(operation->isCancelled());
  EXPECT_TRUE(blocked->isReady());  // a cancelled operation no longer waits for its dependencies
  // Resumed so that the queue can bring the cancelled operations to their finish; the empty order
  // then shows that none of their work ran.
  queue.setSuspended(false);
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(probe.order.empty());
  for (auto& operation : work) EXPECT_TRUE(operation->isFinished());
  EXPECT_TRUE(blocked->isFinished());
}

TEST(OperationQueue, ReadinessAndFinishAreNotifiedAndTheCompletionRunsOnce) {
  OperationQueue queue;
  Probe probe;
  auto first = std::make_shared<Step>(1, probe);
  auto second = std::make_shared<Step>(2, probe);
  second->addDependency(first);
  std::mutex mutex;
  std::vector<std::string> seen;
  // Observers are told of other kinds of change as well; counting only didChange means that the
  // state read here is the new one. The mutex is needed because the calls may come from different
  // threads.
  second->addObserver([&](Operation& operation, const std::string& key, KeyChange change) {
    if (change != KeyChange::didChange) return;
    std::lock_guard lock(mutex);
    if (key == "isReady" && operation.isReady()) seen.push_back("ready");
    if (key == "isFinished" && operation.isFinished()) seen.push_back("finished");
  });
  std::atomic<int> completions{0};
  second->setCompletionBlock([&] { ++completions; });
  // Goes in while its dependency is unfinished, so it becomes ready only after `first` has run.
  queue.addOperation(second);
  queue.addOperation(first);
  second->waitUntilFinished();
  // The completion is counted after the queue has emptied, and not as soon as the operation
  // reports its finish.
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(completions.load(), 1);
  std::lock_guard lock(mutex);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "ready");
  EXPECT_EQ(seen.back(), "finished");
}

TEST(OperationQueue, RunsBlocksAndReportsTheRunTimeClassName) {
  OperationQueue queue;
  std::atomic<bool> ran{false};
  queue.addOperation([&] { ran = true; });
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(ran.load());
  Probe probe;
  // The bare class name, without the unnamed namespace around it.
  EXPECT_EQ(Step(0, probe).typeName(), "Step");
}

// Operations run on the dispatch workers, which stay for the next ones: a queue that started a
// thread of its own for each operation (on the thread that handed it over) paid a thread's start
// per operation, on the main thread for the app's steps.
TEST(OperationQueue, OperationsRunOnReusedWorkersRatherThanAThreadEach) {
  OperationQueue queue("test.workers");
  queue.setMaxConcurrentOperationCount(1);
  // One flag per thread: it is false the first time a thread runs one of these operations and true
  // from then on, so freshThreads counts different threads.
  thread_local bool seenBefore = false;
  std::atomic<int> freshThreads{0};
  const int count = 40;
  for (int i = 0; i < count; ++i) {
    queue.addOperation([&] {
      if (!seenBefore) ++freshThreads;
      seenBefore = true;
    });
  }
  queue.waitUntilAllOperationsAreFinished();
  // Leaves room for a few workers taking turns: up to 19 for 40 operations pass, while a thread
  // for each would give 40.
  EXPECT_LT(freshThreads.load(), count / 2);
}

// Without a maximum every ready operation runs at once, however many there are: operations that
// wait for each other (as the sticker steps wait for room) must all be under way together.
TEST(OperationQueue, WithoutAMaximumEveryReadyOperationRunsAtOnce) {
  OperationQueue queue("test.unlimited");
  const int count = 80;
  std::mutex mutex;
  std::condition_variable allThere;
  int arrived = 0, sawEveryone = 0;
  for (int i = 0; i < count; ++i) {
    queue.addOperation([&] {
      std::unique_lock lock(mutex);
      ++arrived;
      allThere.notify_all();
      // Waiting gives up the mutex so that the others can arrive, and takes it again before
      // returning. The plain counters are therefore changed only under the lock. A queue that held
      // some operations back would let the wait run out and leave sawEveryone short of 80.
      if (allThere.wait_for(lock, std::chrono::seconds(20), [&] { return arrived == count; }))
        ++sawEveryone;
    });
  }
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(sawEveryone, count);
}
