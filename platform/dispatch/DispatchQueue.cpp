#include "platform/dispatch/DispatchQueue.h"

#include <semaphore.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/dispatch/Cores.h"
#include "platform/dispatch/DispatchGroup.h"

namespace dispatch {

namespace {
using Clock = std::chrono::steady_clock;

thread_local std::vector<const QueueCore*> currentQueues;

// Queues handed to a pool and not yet served to their end: each request is served once.
std::atomic<int> handedOutQueues{0};

struct CurrentQueueScope {
  explicit CurrentQueueScope(const QueueCore* core) { currentQueues.push_back(core); }
  ~CurrentQueueScope() { currentQueues.pop_back(); }
};
}  // namespace

struct QueueCore : std::enable_shared_from_this<QueueCore> {
  struct Item {
    Work work;
    bool isBarrier = false;
  };

  std::string label;
  int width = 1;
  bool isMain = false;
  QualityOfService qualityOfService = QualityOfService::unspecified;

  std::mutex mutex;
  std::deque<Item> items;
  int running = 0;
  bool barrierRunning = false;
  // Workers serving the queue: running an item, or about to look for one.
  int workers = 0;

  void enqueue(Work work, bool isBarrier);
  bool canTakeFront() const {
    if (items.empty() || barrierRunning) return false;
    if (items.front().isBarrier) return running == 0;
    return running < width;
  }
  // Whether the queue should ask for one more worker: something can run, the queue is below its
  // width, and fewer workers are looking for items than there are items.
  bool wantsWorker() const {
    return canTakeFront() && workers < width && workers - running < static_cast<int>(items.size());
  }
  // Runs items while any can run; on return the calling worker no longer serves the queue.
  void serve();
  int raisedNiceness() const {
    return qualityOfService == QualityOfService::background ? 10
           : qualityOfService == QualityOfService::utility  ? 5
                                                            : 0;
  }
};

namespace {

// The main queue's own state: items wait here until pumped or handed to the executor.
struct MainState {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Work> items;
  std::function<void(Work)> executor;
  std::atomic<bool> hasMainThread{false};
  std::thread::id mainThread;
};

MainState& mainState() {
  static MainState* state = new MainState();
  return *state;
}

std::shared_ptr<QueueCore> makeMainCore() {
  auto core = std::make_shared<QueueCore>();
  core->label = "com.apple.main-thread";
  core->isMain = true;
  return core;
}

// One thread holds every delayed item and hands each to its queue when it falls due.
class DelayScheduler {
 public:
  static DelayScheduler& instance() {
    static DelayScheduler* scheduler = new DelayScheduler();
    return *scheduler;
  }
  void schedule(Clock::time_point due, DispatchQueue queue, Work work) {
    std::lock_guard lock(mutex_);
    items_.emplace(due, std::make_pair(std::move(queue), std::move(work)));
    if (!started_) {
      started_ = true;
      std::thread([this] { loop(); }).detach();
    }
    wake_.notify_one();
  }
  // The next due time, for a pumping main loop that wants to sleep until then.
  std::optional<Clock::time_point> nextDue() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    return items_.begin()->first;
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (items_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto first = items_.begin();
      if (first->first > Clock::now()) {
        wake_.wait_until(lock, first->first);
        continue;
      }
      auto entry = std::move(first->second);
      items_.erase(first);
      lock.unlock();
      entry.first.async(std::move(entry.second));
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<Clock::time_point, std::pair<DispatchQueue, Work>> items_;
  bool started_ = false;
};

void postToMain(Work work) {
  auto& state = mainState();
  std::function<void(Work)> executor;
  {
    std::lock_guard lock(state.mutex);
    if (!state.executor) {
      state.items.push_back(std::move(work));
      state.wake.notify_all();
      return;
    }
    executor = state.executor;
  }
  executor(std::move(work));
}

// A wake-up for one sleeping thread. Posting never waits: not for the woken thread to run, nor
// for earlier waiters to leave (which a condition variable's signal may do).
class Wakeup {
 public:
  Wakeup() { sem_init(&semaphore_, 0, 0); }
  ~Wakeup() { sem_destroy(&semaphore_); }
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  void post() { sem_post(&semaphore_); }
  void wait() {
    while (sem_wait(&semaphore_) != 0) {
    }
  }
  // Whether a post came within `timeout`.
  bool waitFor(std::chrono::milliseconds timeout) {
    timespec due{};
    clock_gettime(CLOCK_REALTIME, &due);
    auto ns = due.tv_nsec + (timeout.count() % 1000) * 1'000'000;
    due.tv_sec += timeout.count() / 1000 + ns / 1'000'000'000;
    due.tv_nsec = ns % 1'000'000'000;
    for (;;) {
      if (sem_timedwait(&semaphore_, &due) == 0) return true;
      if (errno != EINTR) return false;
    }
  }

 private:
  sem_t semaphore_;
};

class WorkerPool;

// The one thread that starts worker threads, so that a thread handing out work (often the main
// thread) never waits for a thread's creation (its stack's mapping waits for the process's memory
// map, which busy workers hold often).
class ThreadStarter {
 public:
  static ThreadStarter& instance() {
    static ThreadStarter* starter = new ThreadStarter();
    return *starter;
  }
  void startWorkerFor(WorkerPool* pool) {
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(pool);
    }
    wake_.post();
  }

 private:
  ThreadStarter() {
    std::thread([this] { loop(); }).detach();
  }
  void loop();

  std::mutex mutex_;
  std::deque<WorkerPool*> pending_;
  Wakeup wake_;
};

// The worker threads of one priority step. A queue that has work and wants a worker is handed
// the most recently idle one (warm caches), or waits for the next one to come free or be started.
class WorkerPool {
 public:
  static WorkerPool& forRaisedNiceness(int raisedBy) {
    static auto* pools = new std::map<int, WorkerPool*>{
        {0, new WorkerPool(0)}, {5, new WorkerPool(5)}, {10, new WorkerPool(10)}};
    return *pools->at(raisedBy);
  }

  void request(std::shared_ptr<QueueCore> queue) {
    handedOutQueues.fetch_add(1, std::memory_order_relaxed);
    Worker* worker = nullptr;
    bool start = false;
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        worker = idle_.back();
        idle_.pop_back();
        worker->queue = std::move(queue);
      } else {
        waiting_.push_back(std::move(queue));
        if (starting_ < static_cast<int>(waiting_.size())) {
          ++starting_;
          start = true;
        }
      }
    }
    if (worker) worker->wake.post();
    if (start) ThreadStarter::instance().startWorkerFor(this);
  }

  // The body of a worker thread.
  void run() {
    Worker self;
    std::unique_lock lock(mutex_);
    --starting_;
    for (;;) {
      std::shared_ptr<QueueCore> queue;
      if (!waiting_.empty()) {
        queue = std::move(waiting_.front());
        waiting_.pop_front();
      } else {
        idle_.push_back(&self);
        lock.unlock();
        bool woken = self.wake.waitFor(kLinger);
        lock.lock();
        if (!woken) {
          auto entry = std::find(idle_.begin(), idle_.end(), &self);
          if (entry != idle_.end()) {
            idle_.erase(entry);
            return;
          }
          // Handed a queue just as the wait ran out: its post is on the way.
          lock.unlock();
          self.wake.wait();
          lock.lock();
        }
        queue = std::move(self.queue);
      }
      lock.unlock();
      takeNiceness(self);
      queue->serve();
      queue.reset();
      handedOutQueues.fetch_sub(1, std::memory_order_release);
      lock.lock();
    }
  }

 private:
  // An idle worker stays this long, so that work handed out now and then finds a thread.
  static constexpr std::chrono::milliseconds kLinger{5000};

  struct Worker {
    Wakeup wake;
    std::shared_ptr<QueueCore> queue;  // the queue it is handed; set under the pool's lock
    int niceness = 0;
    bool nicenessKnown = false;
  };

  explicit WorkerPool(int raisedBy) : raisedBy_(raisedBy) {}

  // A worker runs `raisedBy_` steps below the main thread's priority as it is now (a thread
  // inherits its creator's niceness, and a program started with `nice` keeps its lower priority
  // everywhere). Checked each time a worker takes a queue, since the main thread's may change.
  void takeNiceness(Worker& self) const {
    errno = 0;
    int mainNiceness = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (errno != 0) return;
    int niceness = std::min(19, mainNiceness + raisedBy_);
    auto thread = static_cast<id_t>(syscall(SYS_gettid));
    if (!self.nicenessKnown) {
      errno = 0;
      int current = getpriority(PRIO_PROCESS, thread);
      if (errno != 0) return;
      self.niceness = current;
      self.nicenessKnown = true;
    }
    if (self.niceness != niceness && setpriority(PRIO_PROCESS, thread, niceness) == 0)
      self.niceness = niceness;
  }

  int raisedBy_;
  std::mutex mutex_;
  std::vector<Worker*> idle_;
  std::deque<std::shared_ptr<QueueCore>> waiting_;
  int starting_ = 0;  // threads asked of the starter that have not yet begun
};

void ThreadStarter::loop() {
  for (;;) {
    wake_.wait();
    WorkerPool* pool = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) continue;
      pool = pending_.front();
      pending_.pop_front();
    }
    for (;;) {
      try {
        std::thread([pool] { pool->run(); }).detach();
        break;
      } catch (const std::system_error& error) {
        // Out of threads for now: the queues wait rather than lose their work.
        std::fprintf(stderr, "dispatch: cannot start a worker thread (%s), retrying\n",
                     error.what());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }
}

}  // namespace

bool workersIdle() {
  return handedOutQueues.load(std::memory_order_acquire) == 0;
}

void QueueCore::enqueue(Work work, bool isBarrier) {
  if (isMain) {
    auto core = shared_from_this();
    postToMain([core, work = std::move(work)] {
      CurrentQueueScope scope(core.get());
      work();
    });
    return;
  }
  // The caller is often the main thread handing out work item by item: it holds the queue's lock
  // only to add the item, and hands the queue to a pool worker with a post that never waits.
  bool askWorker = false;
  {
    std::lock_guard lock(mutex);
    items.push_back({std::move(work), isBarrier});
    askWorker = wantsWorker();
    if (askWorker) ++workers;
  }
  if (askWorker) WorkerPool::forRaisedNiceness(raisedNiceness()).request(shared_from_this());
}

void QueueCore::serve() {
  std::unique_lock lock(mutex);
  for (;;) {
    if (!canTakeFront()) {
      --workers;
      return;
    }
    Item item = std::move(items.front());
    items.pop_front();
    ++running;
    if (item.isBarrier) barrierRunning = true;
    // Another item may be runnable beside this one on a concurrent queue.
    bool askWorker = wantsWorker();
    if (askWorker) ++workers;
    lock.unlock();
    if (askWorker) WorkerPool::forRaisedNiceness(raisedNiceness()).request(shared_from_this());
    {
      CurrentQueueScope scope(this);
      item.work();
    }
    item.work = nullptr;
    lock.lock();
    --running;
    if (item.isBarrier) barrierRunning = false;
  }
}

DispatchQueue::DispatchQueue(std::string label, Kind kind, int width) {
  core_ = std::make_shared<QueueCore>();
  core_->label = std::move(label);
  if (kind == Kind::serial) {
    core_->width = 1;
  } else {
    core_->width = width > 0 ? width : std::max(2, usableCores());
  }
}

DispatchQueue::DispatchQueue(std::string label, Kind kind, QualityOfService qualityOfService)
    : DispatchQueue(std::move(label), kind) {
  core_->qualityOfService = qualityOfService;
}

DispatchQueue DispatchQueue::main() {
  static std::shared_ptr<QueueCore>* core = new std::shared_ptr<QueueCore>(makeMainCore());
  return DispatchQueue(*core);
}

DispatchQueue DispatchQueue::global() {
  static DispatchQueue* queue = new DispatchQueue("global", Kind::concurrent, 64);
  return *queue;
}

DispatchQueue DispatchQueue::global(QualityOfService qualityOfService) {
  static auto* queues = [] {
    auto* result = new std::map<QualityOfService, DispatchQueue>();
    for (auto qos : {QualityOfService::background, QualityOfService::utility,
                     QualityOfService::userInitiated, QualityOfService::userInteractive}) {
      DispatchQueue queue("global", Kind::concurrent, 64);
      queue.core_->qualityOfService = qos;
      result->emplace(qos, queue);
    }
    return result;
  }();
  if (qualityOfService == QualityOfService::standard ||
      qualityOfService == QualityOfService::unspecified)
    return global();
  return queues->at(qualityOfService);
}

QualityOfService DispatchQueue::qualityOfService() const {
  return core_->qualityOfService;
}

const std::string& DispatchQueue::label() const {
  return core_->label;
}
bool DispatchQueue::isMain() const {
  return core_->isMain;
}

void DispatchQueue::async(Work work) const {
  core_->enqueue(std::move(work), false);
}

void DispatchQueue::async(DispatchGroup& group, Work work) const {
  group.enter();
  core_->enqueue(
      [group, work = std::move(work)]() mutable {
        work();
        group.leave();
      },
      false);
}

void DispatchQueue::asyncBarrier(Work work) const {
  core_->enqueue(std::move(work), true);
}

namespace {
void runAndWait(QueueCore& core, const Work& work, bool isBarrier) {
  if (core.isMain && MainLoop::isMainThread()) {
    bool hasExecutor = false;
    {
      auto& state = mainState();
      std::lock_guard lock(state.mutex);
      hasExecutor = static_cast<bool>(state.executor);
    }
    // The executor's loop is the one we are running in: nothing could reach the item, so it
    // runs here.
    if (hasExecutor) {
      CurrentQueueScope scope(&core);
      work();
      return;
    }
  }
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  core.enqueue(
      [&] {
        work();
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_all();
      },
      isBarrier);
  std::unique_lock lock(mutex);
  if (core.isMain && MainLoop::isMainThread()) {
    // Waiting on the main thread for the main queue: run it here instead of deadlocking.
    lock.unlock();
    while (true) {
      MainLoop::pump();
      std::lock_guard check(mutex);
      if (finished) return;
    }
  }
  done.wait(lock, [&] { return finished; });
}
}  // namespace

void DispatchQueue::sync(const Work& work) const {
  runAndWait(*core_, work, false);
}
void DispatchQueue::syncBarrier(const Work& work) const {
  runAndWait(*core_, work, true);
}

std::chrono::steady_clock::duration clockDelay(Seconds delay) {
  constexpr double kLongest = 1e9;
  if (!(delay.count() > 0)) return {};
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      Seconds(std::min(delay.count(), kLongest)));
}

void DispatchQueue::asyncAfter(Seconds delay, Work work) const {
  auto due = Clock::now() + clockDelay(delay);
  DelayScheduler::instance().schedule(due, *this, std::move(work));
}

bool DispatchQueue::isCurrent() const {
  return std::find(currentQueues.begin(), currentQueues.end(), core_.get()) != currentQueues.end();
}

int MainLoop::pump() {
  auto& state = mainState();
  if (!state.hasMainThread.load()) adoptCurrentThread();
  int count = 0;
  for (;;) {
    Work work;
    {
      std::lock_guard lock(state.mutex);
      if (state.items.empty()) return count;
      work = std::move(state.items.front());
      state.items.pop_front();
    }
    work();
    ++count;
  }
}

bool MainLoop::runUntil(const std::function<bool()>& done, Seconds timeout) {
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  auto& state = mainState();
  for (;;) {
    pump();
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    std::unique_lock lock(state.mutex);
    state.wake.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(5)),
                          [&] { return !state.items.empty(); });
  }
}

void MainLoop::runFor(Seconds duration) {
  runUntil([] { return false; }, duration);
}

void MainLoop::setExecutor(std::function<void(Work)> executor) {
  auto& state = mainState();
  std::deque<Work> pending;
  {
    std::lock_guard lock(state.mutex);
    state.executor = executor;
    if (executor) pending.swap(state.items);
  }
  for (auto& work : pending) executor(std::move(work));
}

void MainLoop::adoptCurrentThread() {
  auto& state = mainState();
  std::lock_guard lock(state.mutex);
  state.mainThread = std::this_thread::get_id();
  state.hasMainThread = true;
}

bool MainLoop::isMainThread() {
  auto& state = mainState();
  if (!state.hasMainThread.load()) return false;
  std::lock_guard lock(state.mutex);
  return state.mainThread == std::this_thread::get_id();
}

// --- groups ---

struct DispatchGroup::State {
  std::mutex mutex;
  std::condition_variable emptied;
  int count = 0;
  std::vector<std::pair<DispatchQueue, Work>> notifications;
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

void DispatchGroup::enter() {
  std::lock_guard lock(state_->mutex);
  ++state_->count;
}

void DispatchGroup::leave() {
  std::vector<std::pair<DispatchQueue, Work>> ready;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->count > 0) --state_->count;
    if (state_->count != 0) return;
    ready.swap(state_->notifications);
    state_->emptied.notify_all();
  }
  for (auto& [queue, work] : ready) queue.async(std::move(work));
}

void DispatchGroup::notify(const DispatchQueue& queue, Work work) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->count != 0) {
      state_->notifications.emplace_back(queue, std::move(work));
      return;
    }
  }
  queue.async(std::move(work));
}

bool DispatchGroup::wait(Seconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->emptied.wait_for(lock, timeout, [this] { return state_->count == 0; });
}

}  // namespace dispatch
