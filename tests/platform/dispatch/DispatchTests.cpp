/*
 * Drives the dispatch queues, groups and main loop with real threads and checks order, overlap,
 * barriers, nesting, the wait at a program's end and thread priorities. Work items write into
 * locals captured by reference, so a test first lets its work finish (an empty sync or barrier, a
 * group wait, a join or a run of the main loop) and only then reads them. That closing step also
 * keeps the locals alive until the last item is done with them. Flags and counts start at values
 * that a missing run would leave in place, so an item that never ran fails the test.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainQueueDrain.h"

using namespace dispatch;

namespace {
// Waits (generously) until `count` parties have arrived: proves they ran at the same time.
class Rendezvous {
 public:
  explicit Rendezvous(int count) : count_(count) {}
  // Each party counts itself under the mutex, and the one that reaches the count wakes the rest.
  // The bound turns a queue that is too narrow into a false instead of a hang: with three workers
  // for a count of 4, the fourth item can start only after another has given up and returned
  // false.
  bool arriveAndWait() {
    std::unique_lock lock(mutex_);
    if (++arrived_ >= count_) changed_.notify_all();
    // The condition is tested before sleeping, so the last to arrive returns at once, and a
    // spurious wake-up only tests it again.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_ >= count_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_;
  // Never goes down, so one object serves one meeting.
  int arrived_ = 0;
};
}  // namespace

TEST(DispatchQueue, SerialQueueRunsOneItemAtATimeInOrder) {
  DispatchQueue queue("test.serial");
  EXPECT_EQ(queue.label(), "test.serial");
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 200; ++i)
    queue.async([&, i] {
      // The increment's result includes this item, so 2 or more means another item has not yet
      // reached its decrement.
      if (++running > 1) overlapped = true;
      // No lock here: the vector relies on the serial queue running one item at a time.
      order.push_back(i);
      --running;
    });
  // Queued behind the 200 items, so its return means that they have all run and `order` can be
  // read from this thread.
  queue.sync([] {});
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(overlapped.load());
}

TEST(DispatchQueue, ConcurrentQueueRunsItemsSideBySide) {
  DispatchQueue queue("test.concurrent", DispatchQueue::Kind::concurrent, 4);
  Rendezvous all(4);
  DispatchGroup group;
  std::atomic<int> met{0};
  for (int i = 0; i < 4; ++i)
    queue.async(group, [&] {
      if (all.arriveAndWait()) ++met;
    });
  // The bound is longer than the 10 seconds an item waits at the rendezvous, so a missed meeting
  // shows up as a low `met`.
  EXPECT_TRUE(group.wait(Seconds(20)));
  EXPECT_EQ(met.load(), 4);
}

TEST(DispatchQueue, BarrierWaitsForEarlierWorkAndHoldsBackLater) {
  DispatchQueue queue("test.barrier", DispatchQueue::Kind::concurrent, 4);
  std::atomic<int> before{0};
  // -1 tells a barrier that never ran from one that saw a count of 0.
  std::atomic<int> seenAtBarrier{-1};
  std::atomic<int> runningAtBarrier{-1};
  std::atomic<int> running{0};
  std::atomic<bool> laterRanFirst{false};
  std::atomic<bool> barrierDone{false};
  for (int i = 0; i < 8; ++i)
    queue.async([&] {
      ++running;
      // Keeps earlier items under way while the barrier is submitted; without the pause they could
      // all be done before it had anything to wait for.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ++before;
      --running;
    });
  queue.asyncBarrier([&] {
    runningAtBarrier = running.load();
    seenAtBarrier = before.load();
    barrierDone = true;
  });
  for (int i = 0; i < 4; ++i)
    queue.async([&] {
      if (!barrierDone) laterRanFirst = true;
    });
  // A barrier and not a plain sync: on a concurrent queue an empty sync could run beside the last
  // items, which still use the locals.
  queue.syncBarrier([] {});
  EXPECT_EQ(seenAtBarrier.load(), 8);
  EXPECT_EQ(runningAtBarrier.load(), 0);
  EXPECT_FALSE(laterRanFirst.load());
}

TEST(DispatchQueue, ManySubmittersNeverExceedTheWidthAndSerialOrderHolds) {
  struct Case {
    DispatchQueue::Kind kind;
    int width;
  };
  const Case cases[] = {{DispatchQueue::Kind::serial, 1}, {DispatchQueue::Kind::concurrent, 3}};
  constexpr int kSubmitters = 8;
  constexpr int kItems = 400;
  for (const auto& c : cases) {
    DispatchQueue queue("test.submitters", c.kind, c.width);
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    std::mutex mutex;
    // Sized before the threads start, so the outer vector never moves while items index it.
    std::vector<std::vector<int>> seen(kSubmitters);
    std::vector<std::thread> submitters;
    for (int s = 0; s < kSubmitters; ++s)
      submitters.emplace_back([&, s] {
        for (int i = 0; i < kItems; ++i) {
          queue.async([&, s, i] {
            int now = ++running;
            // Raises the maximum without a lock. A failed exchange reloads `most`: with now 3 and
            // most 1, if another thread has stored 2 meanwhile, the exchange fails, most becomes 2
            // and the loop tries again. It stops once the stored value is 3 or more.
            int most = mostAtOnce.load();
            while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
            }
            {
              std::lock_guard lock(mutex);
              seen[s].push_back(i);
            }
            // Now and then a pause, so that items pile up behind a running one.
            if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            --running;
          });
          // Now and then the submitter pauses, so that the queue runs dry and is served anew.
          if (i % 97 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
    // Joined before the barrier goes in, so no submission can come after it.
    for (auto& submitter : submitters) submitter.join();
    queue.syncBarrier([] {});
    // An upper bound only, since how many items really overlap is up to the scheduler.
    EXPECT_LE(mostAtOnce.load(), c.width) << c.width;
    for (int s = 0; s < kSubmitters; ++s) {
      ASSERT_EQ(seen[s].size(), std::size_t(kItems)) << c.width;
      // The submitters interleave freely, but a serial queue must keep the order within each one.
      // With a width of 3 neighbouring items may swap, so there only the number is checked.
      if (c.kind == DispatchQueue::Kind::serial) {
        std::vector<int> expected(kItems);
        for (int i = 0; i < kItems; ++i) expected[i] = i;
        EXPECT_EQ(seen[s], expected) << "submitter " << s;
      }
    }
  }
}

TEST(DispatchQueue, NestedSyncsDeeperThanAnyIdleThreadsComplete) {
  // Each queue's item waits for the next queue: every level needs a thread of its own at once.
  constexpr int kDepth = 48;
  std::vector<DispatchQueue> queues;
  for (int i = 0; i < kDepth; ++i) queues.emplace_back("test.nested." + std::to_string(i));
  // A std::function because a lambda cannot call itself by name. At level 48 it returns with all
  // 48 syncs still open above it.
  std::function<void(int)> descend = [&](int level) {
    if (level == kDepth) return;
    queues[level].sync([&, level] { descend(level + 1); });
  };
  std::atomic<bool> done{false};
  std::thread caller([&] {
    descend(0);
    done = true;
  });
  // The descent runs on a thread of its own so that this one can watch the clock: 2000 turns of 10
  // ms, about 20 seconds.
  for (int i = 0; i < 2000 && !done; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done.load());
  caller.join();
}

TEST(DispatchQueue, KnowsWhetherItIsCurrent) {
  DispatchQueue queue("test.current");
  DispatchQueue other("test.other");
  bool onQueue = false;
  // Starts as the opposite of the expected answer, so the check passes only if the item really
  // wrote it.
  bool onOther = true;
  queue.sync([&] {
    onQueue = queue.isCurrent();
    onOther = other.isCurrent();
  });
  EXPECT_TRUE(onQueue);
  EXPECT_FALSE(onOther);
  EXPECT_FALSE(queue.isCurrent());
}

TEST(MainQueue, RunsOnlyWhenPumpedInOrderOnTheMainThread) {
  MainLoop::adoptCurrentThread();
  std::vector<int> order;
  std::atomic<bool> queued{false};
  std::thread producer([&] {
    for (int i = 0; i < 5; ++i)
      DispatchQueue::main().async([&order, i] {
        EXPECT_TRUE(DispatchQueue::main().isCurrent());
        EXPECT_TRUE(MainLoop::isMainThread());
        order.push_back(i);
      });
    queued = true;
  });
  producer.join();
  // The join means that all five items are queued, yet none may have run, as nothing has pumped
  // the loop.
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(MainLoop::pump(), 5);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(DispatchQueue::main().isMain());
  EXPECT_FALSE(DispatchQueue::global().isMain());
}

TEST(MainQueue, SyncFromTheMainThreadDoesNotDeadlock) {
  MainLoop::adoptCurrentThread();
  int value = 0;
  // Queueing this item and then blocking would hang, because the blocked thread is the one that
  // has to run it.
  DispatchQueue::main().sync([&] { value = 1; });
  EXPECT_EQ(value, 1);

  // With an executor that collects the items (as an event loop would), a sync from the main
  // thread still completes.
  std::vector<Work> collected;
  MainLoop::setExecutor([&](Work work) { collected.push_back(std::move(work)); });
  DispatchQueue::main().sync([&] { value = 2; });
  DispatchQueue::main().async([&] { value = 3; });
  // The executor holds `collected` by reference, so it is taken out before that vector goes out of
  // scope.
  MainLoop::setExecutor({});
  EXPECT_EQ(value, 2);
  // One item only: the async one. The sync ran without going through the executor, and the async
  // waits until it is called below.
  ASSERT_EQ(collected.size(), 1u);
  collected[0]();
  EXPECT_EQ(value, 3);
}

// A program's end waits for the workers' last work, which may itself wait on the main queue, and
// gives up after its bound on work that does not end.
TEST(MainQueue, TheEndWaitsForTheWorkersLastWork) {
  MainLoop::adoptCurrentThread();
  std::atomic<bool> finished{false};
  DispatchQueue queue("test.last-work");
  queue.async([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Can finish only if the thread that waits for the workers also serves the main queue. The
    // item handed on next starts after that wait began, so the wait must count new work too.
    DispatchQueue::main().sync([] {});
    DispatchQueue("test.handed-on").async([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished = true;
    });
  });
  EXPECT_TRUE(waitForIdleWorkers(std::chrono::seconds(20)));
  EXPECT_TRUE(finished);
  EXPECT_TRUE(workersIdle());

  std::atomic<bool> release{false};
  queue.async([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_FALSE(waitForIdleWorkers(std::chrono::milliseconds(50)));
  // The item spins on this local, so it must be let go and waited for before the test returns.
  release = true;
  EXPECT_TRUE(waitForIdleWorkers(std::chrono::seconds(20)));
}

TEST(MainQueue, DelayedWorkRunsInDueOrder) {
  std::vector<int> order;
  // Work queued at once goes first; the delays are far apart so that a slow machine between the
  // two calls cannot swap their due times.
  DispatchQueue::main().async([&] { order.push_back(0); });
  // Submitted before the shorter delay, so the expected order can come only from the due times.
  DispatchQueue::main().asyncAfter(Seconds(0.4), [&] { order.push_back(2); });
  DispatchQueue::main().asyncAfter(Seconds(0.01), [&] { order.push_back(1); });
  EXPECT_TRUE(MainLoop::runUntil([&] { return order.size() == 3; }, Seconds(20)));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(DispatchGroup, NotifiesOnItsQueueWhenEveryEntryHasLeft) {
  DispatchQueue queue("test.group", DispatchQueue::Kind::concurrent);
  std::atomic<int> count{0};
  std::atomic<bool> notified{false};
  std::atomic<int> countAtNotify{-1};
  {
    // The group variable goes before its work has run: the queued work keeps it alive.
    DispatchGroup group;
    // Holds the notification back even when the ten items are done, until the detached thread
    // leaves through its own copy of the group.
    group.enter();  // a manual entry, as a writer input that finishes later
    for (int i = 0; i < 10; ++i) queue.async(group, [&] { ++count; });
    group.notify(DispatchQueue::main(), [&] {
      countAtNotify = count.load();
      notified = true;
    });
    std::thread([group]() mutable { group.leave(); }).detach();
  }
  EXPECT_TRUE(MainLoop::runUntil([&] { return notified.load(); }, Seconds(20)));
  EXPECT_EQ(countAtNotify.load(), 10);
}

TEST(DispatchGroup, EmptyGroupNotifiesAtOnceAndWaitReturns) {
  DispatchGroup group;
  EXPECT_TRUE(group.wait(Seconds(0)));
  group.leave();  // unmatched: ignored
  // Shows that the extra leave was not counted: at -1, this entry would bring the group to 0 and
  // the wait below would return true.
  group.enter();
  EXPECT_FALSE(group.wait(Seconds(0.01)));
  group.leave();
  EXPECT_TRUE(group.wait(Seconds(0)));
  std::atomic<bool> ran{false};
  DispatchQueue queue("test.group.empty");
  group.notify(queue, [&] { ran = true; });
  // The queue is serial, so this sync comes after the notification only if notify queued it during
  // the call.
  queue.sync([] {});
  EXPECT_TRUE(ran.load());
}

TEST(DispatchQueue, BackgroundWorkRunsAtALowerPriority) {
  // On Linux a nice value belongs to a thread, and PRIO_PROCESS with a thread id reads that thread
  // alone.
  auto niceOfThisThread = [] {
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  };
  // A program started with `nice` keeps that lower priority on every queue: the main thread
  // lowers its own first (always allowed), and each queue's workers go further from there.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)),
              std::min(19, niceOfThisThread() + 2));
  // Read again after the change. From a nice of 0 the base is 2, so background work is expected at
  // 12 and utility at 7; the cap of 19 is the lowest priority Linux has.
  int base = niceOfThisThread();
  struct Case {
    QualityOfService qos;
    int raisedBy;
  };
  const Case cases[] = {{QualityOfService::background, 10},
                        {QualityOfService::utility, 5},
                        {QualityOfService::userInitiated, 0}};
  for (const auto& c : cases) {
    auto queue = DispatchQueue::global(c.qos);
    EXPECT_EQ(queue.qualityOfService(), c.qos);
    // Outside the nice range of -20 to 19, so an item that did not run cannot pass for a real
    // reading.
    int seen = -100;
    queue.sync([&] { seen = niceOfThisThread(); });
    EXPECT_EQ(seen, std::min(19, base + c.raisedBy)) << static_cast<int>(c.qos);
  }
  DispatchQueue serial("test.qos", DispatchQueue::Kind::serial, QualityOfService::background);
  int seen = -100;
  serial.sync([&] { seen = niceOfThisThread(); });
  EXPECT_EQ(seen, std::min(19, base + 10));
  EXPECT_EQ(DispatchQueue::global(QualityOfService::standard), DispatchQueue::global());
}
