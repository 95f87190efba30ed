#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "platform/dispatch/Timer.h"

using namespace dispatch;

TEST(Timer, FiresOnItsQueueWhateverThreadScheduledItUntilInvalidated) {
  DispatchQueue queue("test.timer");
  std::atomic<int> ticks{0};
  std::atomic<bool> alwaysOnQueue{true};
  std::shared_ptr<Timer> timer;
  // The scheduling thread has no loop and is gone before the first tick.
  std::thread([&] {
    timer = Timer::scheduled(Seconds(0.005), true, queue, [&] {
      if (!queue.isCurrent()) alwaysOnQueue = false;
      ++ticks;
    });
  }).join();
  EXPECT_TRUE(MainLoop::runUntil([&] { return ticks.load() >= 3; }, Seconds(20)));
  int seen = 0;
  queue.sync([&] {
    timer->invalidate();
    seen = ticks.load();
  });
  // A tick after the invalidation would show up before this marker on the same queue.
  std::atomic<bool> marker{false};
  queue.asyncAfter(Seconds(0.05), [&] { marker = true; });
  EXPECT_TRUE(MainLoop::runUntil([&] { return marker.load(); }, Seconds(20)));
  queue.sync([] {});
  EXPECT_EQ(ticks.load(), seen);
  EXPECT_TRUE(alwaysOnQueue.load());
  EXPECT_FALSE(timer->isValid());
}

TEST(Timer, OneShotAndMainQueueTimers) {
  int fired = 0;
  auto once = Timer::scheduled(Seconds(0.001), false, DispatchQueue::main(), [&] { ++fired; });
  EXPECT_TRUE(MainLoop::runUntil([&] { return fired == 1; }, Seconds(20)));
  bool later = false;
  DispatchQueue::main().asyncAfter(Seconds(0.05), [&] { later = true; });
  EXPECT_TRUE(MainLoop::runUntil([&] { return later; }, Seconds(20)));
  EXPECT_EQ(fired, 1);
}

TEST(Timer, DroppingTheHandleStopsIt) {
  DispatchQueue queue("test.timer.drop");
  std::atomic<int> ticks{0};
  auto timer = Timer::scheduled(Seconds(0), true, queue, [&] { ++ticks; });
  EXPECT_TRUE(MainLoop::runUntil([&] { return ticks.load() >= 2; }, Seconds(20)));
  queue.sync([&] { timer.reset(); });
  int seen = ticks.load();
  std::atomic<bool> marker{false};
  queue.asyncAfter(Seconds(0.05), [&] { marker = true; });
  EXPECT_TRUE(MainLoop::runUntil([&] { return marker.load(); }, Seconds(20)));
  queue.sync([] {});
  EXPECT_EQ(ticks.load(), seen);
}

// A delay read from outside can be any double: one beyond what the clock counts waits (as long as
// the clock goes), it never wraps round to a time past and runs at once.
TEST(Timer, ADelayBeyondTheClockNeverComesDue) {
  DispatchQueue queue("test.timer.far");
  std::atomic<int> ran{0};
  std::vector<std::shared_ptr<Timer>> timers;
  for (double far : {1e12, 1e300, std::numeric_limits<double>::infinity()}) {
    queue.asyncAfter(Seconds(far), [&] { ++ran; });
    timers.push_back(Timer::scheduled(Seconds(far), true, queue, [&] { ++ran; }));
  }
  std::atomic<bool> marker{false};
  queue.asyncAfter(Seconds(0.05), [&] { marker = true; });
  EXPECT_TRUE(MainLoop::runUntil([&] { return marker.load(); }, Seconds(20)));
  queue.sync([] {});
  EXPECT_EQ(ran.load(), 0);
  for (auto& timer : timers) timer->invalidate();
}

// A repeating tick is planned one interval after the planned time of the last, not after its
// late firing: under load a 0.1 s seconds timer otherwise falls behind by every firing's delay.
TEST(Timer, ARepeatingTimerKeepsItsPlannedTimesWhenItFiresLate) {
  using std::chrono::milliseconds;
  const TimerClock::time_point planned{milliseconds(1000)};
  struct Case {
    const char* what;
    milliseconds firedAfterPlanned;
    milliseconds nextAfterPlanned;
  };
  const Case cases[] = {
      {"on time", milliseconds(0), milliseconds(100)},
      {"late within the interval", milliseconds(17), milliseconds(100)},
      {"late by just under an interval", milliseconds(99), milliseconds(100)},
      {"late by exactly an interval: that tick is passed", milliseconds(100), milliseconds(200)},
      {"late past three planned ticks: they are not made up", milliseconds(350), milliseconds(400)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(nextTick(planned, Seconds(0.1), planned + c.firedAfterPlanned),
              planned + c.nextAfterPlanned);
  }
  // Twenty firings each 17 ms late end where the schedule says, not 340 ms behind it.
  auto tick = planned;
  for (int i = 0; i < 20; ++i) tick = nextTick(tick, Seconds(0.1), tick + milliseconds(17));
  EXPECT_EQ(tick, planned + milliseconds(2000));
}
