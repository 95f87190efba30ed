// Concurrent calibrations under ThreadSanitizer (a .cc file, so that the folder's glob leaves it
// to the sanitizer program; the plain test program compiles it through LiveRaceTests.cpp). No
// image work here: OpenCV's thread pool is not instrumented.
#include <gtest/gtest.h>

#include <thread>

#include "tests/live/LiveTestSupport.h"

namespace {

using namespace livetest;

class LiveCalibrationRace : public LiveFixture {
 protected:
  void SetUp() override {
    LiveFixture::SetUp();
    config->overrides["min_required_seconds_past"] = 0;
    make();
    calibrateOverTheWholeFrame();
  }
};

TEST_F(LiveCalibrationRace, TwoQuickChecksFinishingTogetherEnterSyncOnce) {
  holdQuickChecks = true;
  live->calibrate({faceOfWidth(260)}, square(1));
  live->calibrate({faceOfWidth(260)}, square(2));
  ASSERT_EQ(heldQuickChecks.size(), 2u);
  std::atomic<int> syncs = 0;
  auto watch = live->viewState.publisher().sink([&](const LiveViewModel::ViewState& state) {
    if (state.kind == ViewKind::sync) ++syncs;
  });
  std::atomic<bool> go = false;
  std::vector<std::thread> threads;
  for (auto& check : heldQuickChecks)
    threads.emplace_back([&go, check] {
      while (!go) std::this_thread::yield();
      check(true);
    });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(syncs, 1);
  EXPECT_EQ(live->state().kind, ViewKind::sync);
}

TEST_F(LiveCalibrationRace, ManyCalibrationsAtOnceEnterSyncOnce) {
  auto squareOne = square(1);
  std::atomic<int> syncs = 0;
  auto watch = live->viewState.publisher().sink([&](const LiveViewModel::ViewState& state) {
    if (state.kind == ViewKind::sync) ++syncs;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) live->calibrate({faceOfWidth(t % 2 ? 260 : 100)}, squareOne);
    });
  live->resetToCalibration();
  for (auto& thread : threads) thread.join();
  EXPECT_LE(syncs, 2) << "once before the reset at most, once after";
  EXPECT_GE(syncs, 1);
}

}  // namespace
