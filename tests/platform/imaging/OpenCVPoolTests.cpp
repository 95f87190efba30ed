#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <set>
#include <thread>
#include <vector>

#include "platform/imaging/OpenCVPool.h"

namespace {

// Two grey pictures, the second the first moved by a few pixels, with texture to follow.
std::pair<cv::Mat, cv::Mat> movedPair() {
  cv::Mat first(192, 160, CV_8U);
  cv::RNG random(20261226);
  random.fill(first, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(first, first, {0, 0}, 2.0);
  cv::Mat second;
  const cv::Matx23f shift(1, 0, 3.5f, 0, 1, -2.25f);
  cv::warpAffine(first, second, shift, first.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  return {first, second};
}

// Work whose result depends on how many threads OpenCV says it has (the optical flow splits its
// search by it) and work it splits by rows.
cv::Mat flowAndResize() {
  const auto [first, second] = movedPair();
  cv::Mat flow(first.size(), CV_32FC2, cv::Scalar::all(0));
  auto dis = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_FAST);
  dis->calc(first, second, flow);
  cv::Mat resized;
  cv::resize(flow, resized, {}, 1.7, 1.3, cv::INTER_LINEAR);
  return resized;
}

bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

}  // namespace

// Before and after the pool takes OpenCV's loops (in a process of its own, as ctest runs each
// case; run with the other cases, the pool may already be there, which the case allows): the
// same thread count, the same results to the bit.
TEST(OpenCVPool, KeepsTheThreadCountAndEveryResult) {
#if defined(__SANITIZE_THREAD__)
  // OpenCV's own pool runs the loops before the switch, and its library is not instrumented.
  GTEST_SKIP() << "OpenCV's own pool is not instrumented";
#endif
  const int threads = cv::getNumThreads();
  const cv::Mat before = flowAndResize();
  imaging::useOwnOpenCVPool();
  EXPECT_EQ(cv::getNumThreads(), threads);
  EXPECT_TRUE(sameBytes(flowAndResize(), before));
  imaging::useOwnOpenCVPool();  // a second call changes nothing
  EXPECT_EQ(cv::getNumThreads(), threads);
}

// Loops from several threads at once, of one stripe, of a few and of many: every index is run
// once, and a loop with work to share has it run on more than one thread.
TEST(OpenCVPool, RunsEveryStripeOnceFromThreadsAtOnce) {
  imaging::useOwnOpenCVPool();
  std::atomic<bool> shared{false};
  auto loop = [&](int count) {
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
    std::mutex mutex;
    std::set<std::thread::id> threads;
    cv::parallel_for_(cv::Range(0, count), [&](const cv::Range& range) {
      {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      }
      for (int i = range.start; i < range.end; ++i) runs[std::size_t(i)]++;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(runs[std::size_t(i)], 1) << count << " at " << i;
    }
    if (threads.size() > 1) shared = true;
  };
  for (int count : {1, 3, 64, 1000}) loop(count);
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) loop(1 + (t * 37 + round * 11) % 200);
    });
  }
  for (auto& caller : callers) caller.join();
  if (cv::getNumThreads() > 1) {
    EXPECT_TRUE(shared);
  }
}

// A count set (one: every loop on its caller) is the count told and used, until set again.
TEST(OpenCVPool, TakesASetThreadCount) {
  imaging::useOwnOpenCVPool();
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  EXPECT_EQ(cv::getNumThreads(), 1);
  const auto caller = std::this_thread::get_id();
  std::atomic<int> elsewhere{0};
  cv::parallel_for_(cv::Range(0, 64), [&](const cv::Range&) {
    if (std::this_thread::get_id() != caller) ++elsewhere;
  });
  EXPECT_EQ(elsewhere, 0);
  cv::setNumThreads(threads);
  EXPECT_EQ(cv::getNumThreads(), threads);
}

// A stripe that fails ends the loop with its error in the caller, and the pool runs the next.
TEST(OpenCVPool, HandsAStripesErrorToTheCaller) {
  imaging::useOwnOpenCVPool();
  EXPECT_THROW(cv::parallel_for_(cv::Range(0, 50),
                                 [](const cv::Range& range) {
                                   if (range.start <= 17 && 17 < range.end)
                                     CV_Error(cv::Error::StsError, "stripe 17");
                                 }),
               cv::Exception);
  std::atomic<int> sum{0};
  cv::parallel_for_(cv::Range(0, 100), [&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) sum += i;
  });
  EXPECT_EQ(sum, 4950);
}
