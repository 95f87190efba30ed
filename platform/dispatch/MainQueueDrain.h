#pragma once
// Running the main queue's work from the main thread while that thread waits outside its loop (a
// program on its way out waiting for workers to stop): a worker may hand work to the main queue
// and wait for it, and the wait must not hold it up.
#include <chrono>
#include <functional>

namespace dispatch {

// How the main thread runs the main-queue items already handed to the main executor without
// running that executor's loop; set with the executor (empty: those items wait for the loop).
void setMainExecutorDrain(std::function<void()> drain);

// On the main thread: runs the items the main queue holds now (pumped, or through the executor's
// drain). Elsewhere it does nothing.
void runMainQueueItems();

// True while no queue's work runs on a worker thread or waits for one.
bool workersIdle();

// At a program's end, on the main thread: waits until the workers are idle or `bound` has passed,
// running the main queue's items meanwhile (a worker may wait for one). The libraries' per-thread
// state goes with the program's statics, and a worker still inside such a library (OpenCV among
// them) then takes the whole process down. Returns whether the workers went idle.
bool waitForIdleWorkers(std::chrono::milliseconds bound);

}  // namespace dispatch
