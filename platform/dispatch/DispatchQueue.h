#pragma once
// Dispatch queues in the manner of the phone's: serial and concurrent queues with labels and
// barriers, a main queue, and delayed work. A queue is a cheap shared handle.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace dispatch {

using Work = std::function<void()>;
using Seconds = std::chrono::duration<double>;

// A delay in the steady clock's units: none when negative or not a number, and a billion seconds
// (some 31 years, never for a running program) when longer, so that a delay read from outside
// (1e300 seconds) neither overflows the clock nor comes due at once.
std::chrono::steady_clock::duration clockDelay(Seconds delay);

class DispatchGroup;
struct QueueCore;

// How urgent a queue's work is. Work of the background and utility classes runs on threads with a
// raised nice value; the other classes run at the process's priority. `standard` is the
// platform's "default" class.
enum class QualityOfService {
  unspecified,
  background,
  utility,
  standard,
  userInitiated,
  userInteractive
};

class DispatchQueue {
 public:
  enum class Kind { serial, concurrent };

  // Requires: nothing. Ensures: a new queue; a concurrent queue runs up to `width` items at once.
  explicit DispatchQueue(std::string label, Kind kind = Kind::serial, int width = 0);
  DispatchQueue(std::string label, Kind kind, QualityOfService qualityOfService);

  // The main queue. Its work runs where the main executor puts it: a pumpable loop by default
  // (see MainLoop), Qt's event loop in the app.
  static DispatchQueue main();
  // A shared concurrent queue for work that belongs to no named queue.
  static DispatchQueue global();
  // The shared concurrent queue of one quality-of-service class (one queue per class).
  static DispatchQueue global(QualityOfService qualityOfService);

  const std::string& label() const;
  QualityOfService qualityOfService() const;
  bool isMain() const;

  void async(Work work) const;
  void async(DispatchGroup& group, Work work) const;
  // A barrier waits for everything queued before it and holds back everything queued after it.
  void asyncBarrier(Work work) const;
  // Runs work and waits for it. Never call it on the queue one is running on.
  void sync(const Work& work) const;
  void syncBarrier(const Work& work) const;
  // Ensures: `work` runs once `delay` (as clockDelay counts it) has passed.
  void asyncAfter(Seconds delay, Work work) const;

  // Whether the calling thread is currently running an item of this queue.
  bool isCurrent() const;

  bool operator==(const DispatchQueue& other) const { return core_ == other.core_; }

 private:
  explicit DispatchQueue(std::shared_ptr<QueueCore> core) : core_(std::move(core)) {}
  std::shared_ptr<QueueCore> core_;
  friend class MainLoop;
};

// The default home of the main queue: nothing runs until somebody pumps it. Tests and tools pump
// it; the app hands the main queue to Qt through setExecutor.
class MainLoop {
 public:
  // Runs what is queued now (and what that queues) until nothing is left; returns items run.
  static int pump();
  // Pumps until `done` returns true or the timeout passes; returns whether `done` held.
  static bool runUntil(const std::function<bool()>& done, Seconds timeout = Seconds(10));
  // Pumps for the given time, also running delayed items as they fall due.
  static void runFor(Seconds duration);
  // Hands every main-queue item to `executor` from now on (the items already queued too).
  // Passing an empty function goes back to the pumpable loop.
  static void setExecutor(std::function<void(Work)> executor);
  // Marks the calling thread as the main thread (the first thread that pumps, by default).
  static void adoptCurrentThread();
  static bool isMainThread();
};

}  // namespace dispatch
