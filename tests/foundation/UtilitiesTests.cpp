#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "PrintCapture.h"
#include "foundation/FPSMeasuring.h"
#include "foundation/ThreadSafeProperty.h"
#include "foundation/TimeChecker.h"
#include "foundation/Utilities.h"

using foundation::TimeChecker;

TEST(TimeChecker, PrintsTheStepFromThePreviousLabelOfTheLevel) {
  PrintCapture capture;
  TimeChecker::setStartTime(1000);
  TimeChecker::check("start", "FullBodyDynamicOperation", 1010);
  EXPECT_TRUE(capture.lines().empty());
  TimeChecker::check("finished✅", "FullBodyDynamicOperation", 1011.234);
  TimeChecker::check("again", "FullBodyDynamicOperation", 1011.25);
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{"TOLOPA level: FullBodyDynamicOperation: start ➡️ "
                                      "finished✅: 1.23, from start: 11.23",
                                      "TOLOPA level: FullBodyDynamicOperation: finished✅ ➡️ "
                                      "again: 0.02, from start: 11.25"}));
}

TEST(TimeChecker, LevelsAreSeparateAndAnEmptyLevelHasNoLevelPart) {
  PrintCapture capture;
  TimeChecker::setStartTime(0);
  TimeChecker::check("a", "", 2);
  TimeChecker::check("x", "other", 3);  // first of its level: the time since start counts
  TimeChecker::check("b", "", 4.5);
  TimeChecker::check("y", "other", 5);
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{"TOLOPA: a ➡️ b: 2.5, from start: 4.5",
                                      "TOLOPA level: other: x ➡️ y: 2.0, from start: 5.0"}));
}

TEST(TimeChecker, AnEmptyPreviousLabelPrintsNothing) {
  PrintCapture capture;
  TimeChecker::check("", "quiet", 1);
  TimeChecker::check("next", "quiet", 2);
  EXPECT_TRUE(capture.lines().empty());
  TimeChecker::check("last", "quiet", 3);
  EXPECT_EQ(capture.lines().size(), 1u);
}

TEST(TimeChecker, ManyThreadsMayCheckAtOnce) {
  PrintCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) TimeChecker::check("step", "thread" + std::to_string(t % 2));
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(capture.lines().size(), 2u * 200 - 2);
}

TEST(FPSMeasuring, ClosesAWindowOnlyAfterMoreThanASecond) {
  double now = 100;
  foundation::FPSMeasuring meter([&] { return now; });
  std::vector<double> published;
  auto subscription = meter.fps.sink([&](double value) { published.push_back(value); });

  now = 100.5;
  meter.frameDone();
  EXPECT_EQ(meter.newStartTime(), 100.5);
  EXPECT_EQ(meter.averageFPS(), 0);
  EXPECT_EQ(meter.fps.get(), 2);  // 1 frame in 0.5 s

  now = 101.0;  // exactly one second: the window stays open
  meter.frameDone();
  EXPECT_TRUE(meter.arrayOfFPSForEachSecond().empty());
  EXPECT_EQ(meter.averageFPS(), 4);  // 2 frames in 0.5 s since the first one

  now = 102.0;
  meter.frameDone();
  EXPECT_EQ(meter.arrayOfFPSForEachSecond(), std::vector<double>{1.5});
  EXPECT_EQ(meter.debugFramesDone(), 0);
  EXPECT_EQ(meter.debugFrameCapturingStartTime(), 102.0);
  EXPECT_EQ(meter.newFramesDone(), 3);
  EXPECT_EQ(published, (std::vector<double>{0, 2, 2, 1.5}));
  meter.clearArrayOfFPSForEachSecond();
  EXPECT_TRUE(meter.arrayOfFPSForEachSecond().empty());
}

TEST(ThreadSafeProperty, ReadsSeeEarlierWritesFromAnyThread) {
  foundation::ThreadSafeProperty<std::optional<double>> property(std::nullopt, "isolation");
  EXPECT_EQ(property.isolationQueue().label(), "ru.n58ocean.vivicanto.isolation");
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        property.setValue(t * 100.0 + i);
        (void)property.value();
      }
    });
  for (auto& writer : writers) writer.join();
  property.setValue(7.5);
  EXPECT_EQ(property.value(), 7.5);
}

TEST(Utilities, ArrayHelpers) {
  EXPECT_EQ(foundation::indexOfMax(std::vector<int>{3, 7, 7, 1}), 1u);
  EXPECT_EQ(foundation::indexOfMax(std::vector<double>{-2}), 0u);
  std::vector<int> values{30, 10, 20};
  auto indices = foundation::sortedIndices(values, std::less<int>());
  EXPECT_EQ(indices, (std::vector<std::size_t>{1, 2, 0}));
  EXPECT_EQ(foundation::elements(values, indices), (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(foundation::elements(values, {2, 2}), (std::vector<int>{20, 20}));
}

TEST(Utilities, CompleteOnMainQueueHandsTheResultOverLater) {
  std::optional<std::string> received;
  bool ranOnMain = false;
  std::thread worker([&] {
    foundation::completeOnMainQueue(std::string("done"), [&](std::string value) {
      ranOnMain = dispatch::DispatchQueue::main().isCurrent();
      received = value;
    });
  });
  worker.join();
  EXPECT_FALSE(received);  // nothing runs until the main queue does
  EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return received.has_value(); }));
  EXPECT_EQ(received, "done");
  EXPECT_TRUE(ranOnMain);
}
