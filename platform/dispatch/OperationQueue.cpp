#include <algorithm>
#include <condition_variable>
#include <limits>

#include "platform/dispatch/Operation.h"

namespace dispatch {

namespace {
// A block operation: the queue's addOperation(Work).
class BlockOperation : public Operation {
 public:
  explicit BlockOperation(Work block) : block_(std::move(block)) {}
  void main() override { block_(); }

 private:
  Work block_;
};
}  // namespace

struct OperationQueue::Core : std::enable_shared_from_this<OperationQueue::Core> {
  struct Entry {
    std::shared_ptr<Operation> operation;
    int observerId = 0;
    bool started = false;
    // The queue's thread has come back from start (an operation stays counted until then, so
    // that nothing of it still runs once the queue reports it empty).
    bool startReturned = false;
  };

  explicit Core(std::string queueName)
      : name(std::move(queueName)),
        // As wide as it gets: the queue's own maximum decides how many run at once, and without
        // one every ready operation runs, however many wait for each other.
        workers(name, DispatchQueue::Kind::concurrent, std::numeric_limits<int>::max()) {}

  std::string name;
  // Where the operations run: the dispatch workers, which stay for the next operations, so that
  // neither the thread handing an operation over nor the operation pays for a thread's start.
  DispatchQueue workers;
  mutable std::mutex mutex;
  std::condition_variable emptied;  // told of every removal
  std::vector<Entry> entries;
  int maxConcurrent = -1;
  bool suspended = false;

  // A cancelled operation is started whatever its readiness says (its dependencies no longer
  // count, and an asynchronous operation that finished itself on cancel is no longer "ready"):
  // its start then ends it as cancelled.
  static bool canStart(const Operation& operation) {
    return operation.isCancelled() || operation.isReady();
  }

  void schedule() {
    std::vector<std::shared_ptr<Operation>> toStart;
    {
      std::lock_guard lock(mutex);
      if (suspended) return;
      int running = 0;
      for (auto& entry : entries)
        if (entry.started) ++running;
      for (auto& entry : entries) {
        if (maxConcurrent >= 0 && running >= maxConcurrent) break;
        if (entry.started || !canStart(*entry.operation)) continue;
        entry.started = true;
        ++running;
        toStart.push_back(entry.operation);
      }
    }
    for (auto& operation : toStart) {
      workers.async([self = shared_from_this(), operation] {
        operation->start();
        self->startReturned(operation);
      });
    }
  }

  // Requires: mutex held.
  void eraseEntry(std::vector<Entry>::iterator entry) {
    entry->operation->removeObserver(entry->observerId);
    entries.erase(entry);
    emptied.notify_all();
  }

  std::vector<Entry>::iterator find(const Operation& operation) {
    return std::find_if(entries.begin(), entries.end(),
                        [&](const Entry& entry) { return entry.operation.get() == &operation; });
  }

  void finished(Operation& operation) {
    {
      std::lock_guard lock(mutex);
      auto entry = find(operation);
      if (entry == entries.end()) return;
      if (entry->started) {
        if (entry->startReturned) eraseEntry(entry);
      } else if (!operation.isCancelled()) {
        // Finished without ever running: it leaves at once. A cancelled one waits for its start.
        eraseEntry(entry);
      }
    }
    schedule();
  }

  void startReturned(const std::shared_ptr<Operation>& operation) {
    {
      std::lock_guard lock(mutex);
      auto entry = find(*operation);
      if (entry != entries.end()) {
        entry->startReturned = true;
        if (operation->isFinished()) eraseEntry(entry);
      }
    }
    schedule();
  }
};

OperationQueue::OperationQueue(std::string name) : core_(std::make_shared<Core>(std::move(name))) {}

OperationQueue::~OperationQueue() = default;

void OperationQueue::addOperation(const std::shared_ptr<Operation>& operation) {
  if (!operation) return;
  std::weak_ptr<Core> weakCore = core_;
  int id = operation->addObserver(
      [weakCore](Operation& changed, const std::string& key, KeyChange change) {
        if (change != KeyChange::didChange) return;
        auto core = weakCore.lock();
        if (!core) return;
        if (key == "isFinished" && changed.isFinished()) {
          core->finished(changed);
        } else if (key == "isReady") {
          core->schedule();
        }
      });
  {
    std::lock_guard lock(core_->mutex);
    core_->entries.push_back({operation, id, false});
  }
  // An operation that finished before it was queued leaves at once, unless it was cancelled:
  // then it still gets its start.
  if (operation->isFinished() && !operation->isCancelled()) {
    core_->finished(*operation);
    return;
  }
  core_->schedule();
}

void OperationQueue::addOperation(Work block) {
  addOperation(std::make_shared<BlockOperation>(std::move(block)));
}

void OperationQueue::addOperations(const std::vector<std::shared_ptr<Operation>>& operations,
                                   bool waitUntilFinished) {
  for (auto& operation : operations) addOperation(operation);
  if (!waitUntilFinished) return;
  // Until the queue is done with them, not only until they report finished: the queue's thread
  // may still be returning from a start.
  std::unique_lock lock(core_->mutex);
  core_->emptied.wait(lock, [&] {
    return std::none_of(operations.begin(), operations.end(), [&](const auto& operation) {
      return operation && core_->find(*operation) != core_->entries.end();
    });
  });
}

void OperationQueue::cancelAllOperations() {
  for (auto& operation : operations()) operation->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  std::unique_lock lock(core_->mutex);
  core_->emptied.wait(lock, [this] { return core_->entries.empty(); });
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
  {
    std::lock_guard lock(core_->mutex);
    core_->maxConcurrent = count;
  }
  core_->schedule();
}

int OperationQueue::maxConcurrentOperationCount() const {
  std::lock_guard lock(core_->mutex);
  return core_->maxConcurrent;
}

void OperationQueue::setSuspended(bool suspended) {
  {
    std::lock_guard lock(core_->mutex);
    core_->suspended = suspended;
  }
  if (!suspended) core_->schedule();
}

bool OperationQueue::isSuspended() const {
  std::lock_guard lock(core_->mutex);
  return core_->suspended;
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
  std::lock_guard lock(core_->mutex);
  std::vector<std::shared_ptr<Operation>> result;
  for (auto& entry : core_->entries) result.push_back(entry.operation);
  return result;
}

std::size_t OperationQueue::operationCount() const {
  std::lock_guard lock(core_->mutex);
  return core_->entries.size();
}

const std::string& OperationQueue::name() const {
  return core_->name;
}

}  // namespace dispatch
