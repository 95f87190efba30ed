#include "platform/imaging/OpenCVPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/core/parallel/parallel_backend.hpp>
#include <thread>
#include <vector>

namespace imaging {

namespace {

class Pool : public cv::parallel::ParallelForAPI {
 public:
  explicit Pool(int threads) : threads_(std::max(1, threads)), count_(threads_) {}

  ~Pool() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
  }

  void parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* data) override {
    if (tasks <= 0) return;
    // A loop begun while another runs (OpenCV itself runs such a loop serially) or with one
    // stripe is the caller's alone.
    const int count = std::min(count_.load(), threads_);
    std::unique_lock running(running_, std::try_to_lock);
    if (tasks == 1 || count == 1 || !running.owns_lock()) {
      body(0, tasks, data);
      return;
    }
    auto job = std::make_shared<Job>();
    job->tasks = tasks;
    job->body = body;
    job->data = data;
    const int helpers = std::min(tasks, count) - 1;
    {
      std::lock_guard lock(mutex_);
      startWorkers();
      job_ = job;
      ++generation_;
      wanted_ = helpers;
    }
    // One helper is woken; each wakes the next while stripes are left, so a loop the caller
    // finishes alone wakes few.
    wake_.notify_one();
    work(*job);
    {
      std::unique_lock lock(mutex_);
      finished_.wait(lock, [&] { return job->done.load() == tasks; });
      job_.reset();
      wanted_ = 0;
    }
    if (job->failure) std::rethrow_exception(job->failure);
  }

  int getThreadNum() const override { return index_; }
  int getNumThreads() const override { return count_.load(); }
  // A count of none or below is the pool's own; the pool never grows past it.
  int setNumThreads(int threads) override {
    return count_.exchange(threads > 0 ? threads : threads_);
  }
  const char* getName() const override { return "vivi"; }

 private:
  struct Job {
    int tasks = 0;
    FN_parallel_for_body_cb_t body = nullptr;
    void* data = nullptr;
    std::atomic<int> next{0}, done{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
  };

  // Requires mutex_ held.
  void startWorkers() {
    if (!workers_.empty()) return;
    for (int i = 1; i < threads_; ++i) workers_.emplace_back([this, i] { serve(i); });
  }

  void work(Job& job) {
    for (int stripe; (stripe = job.next.fetch_add(1)) < job.tasks;) {
      try {
        job.body(stripe, stripe + 1, job.data);
      } catch (...) {
        std::lock_guard lock(job.failureMutex);
        if (!job.failure) job.failure = std::current_exception();
      }
      if (job.done.fetch_add(1) + 1 == job.tasks) {
        std::lock_guard lock(mutex_);
        finished_.notify_all();
      }
    }
  }

  void serve(int index) {
    index_ = index;
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || (job_ && generation_ != seen && wanted_ > 0); });
      if (stopping_) return;
      seen = generation_;
      --wanted_;
      auto job = job_;
      if (wanted_ > 0 && job->next.load() + 1 < job->tasks) wake_.notify_one();
      lock.unlock();
      work(*job);
      lock.lock();
    }
  }

  const int threads_;
  std::atomic<int> count_;  // what OpenCV is told, and its algorithms split their work by
  std::mutex running_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::vector<std::thread> workers_;
  std::shared_ptr<Job> job_;
  std::uint64_t generation_ = 0;
  int wanted_ = 0;
  bool stopping_ = false;
  static thread_local int index_;
};

thread_local int Pool::index_ = 0;

}  // namespace

void useOwnOpenCVPool() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The count OpenCV's own pool gives this process (its CPU affinity), asked before it goes.
    cv::parallel::setParallelForBackend(std::make_shared<Pool>(cv::getNumThreads()), false);
  });
}

}  // namespace imaging
