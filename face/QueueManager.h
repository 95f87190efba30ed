#pragma once
// A serial work queue that runs at most one job at a time and drops a job offered while another
// runs, telling the offering side at once (on the main queue) that nothing was produced. Live
// mode runs its detection and its generation on two of these.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/DispatchQueue.h"

namespace face {

class QueueManager : public std::enable_shared_from_this<QueueManager> {
 public:
  // The queue's label is "com.n58ocean.vivicanto." followed by the name.
  static std::shared_ptr<QueueManager> create(const std::string& name,
                                              dispatch::QualityOfService qualityOfService);

  // Returns at once. While a job runs, the completion gets nothing on the main queue and the
  // job is not run; otherwise the job runs on the queue (unless the manager has gone by then)
  // and the completion, which may be empty, gets its result on the main queue.
  // The busy flag is taken when the job is offered (test and set), so of two offers close
  // together only the first runs; it is released once the result has been handed to the main
  // queue, or when the manager is gone before the job could run.
  template <class R>
  void execute(std::function<std::optional<R>()> job,
               std::function<void(std::optional<R>)> completion) {
    if (isExistInQueue_.exchange(true)) {
      dispatch::DispatchQueue::main().async([completion] {
        if (completion) completion(std::nullopt);
      });
      return;
    }
    std::weak_ptr<QueueManager> weak = shared_from_this();
    queue_.async([weak, job = std::move(job), completion = std::move(completion)] {
      auto self = weak.lock();
      if (!self) return;
      auto result = job();
      dispatch::DispatchQueue::main().async([completion, result] {
        if (completion) completion(result);
      });
      self->isExistInQueue_ = false;
    });
  }

  const dispatch::DispatchQueue& queue() const { return queue_; }
  bool isExistInQueue() const { return isExistInQueue_; }

 private:
  QueueManager(const std::string& name, dispatch::QualityOfService qualityOfService)
      : queue_("com.n58ocean.vivicanto." + name, dispatch::DispatchQueue::Kind::serial,
               qualityOfService) {}
  dispatch::DispatchQueue queue_;
  std::atomic<bool> isExistInQueue_{false};
};

}  // namespace face
