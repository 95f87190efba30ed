#pragma once
// Running the main queue's work from the main thread while that thread waits outside its loop (a
// program on its way out waiting for workers to stop): a worker may hand work to the main queue
// and wait for it, and the wait must not hold it up.
#include <functional>

namespace dispatch {

// How the main thread runs the main-queue items already handed to the main executor without
// running that executor's loop; set with the executor (empty: those items wait for the loop).
void setMainExecutorDrain(std::function<void()> drain);

// On the main thread: runs the items the main queue holds now (pumped, or through the executor's
// drain). Elsewhere it does nothing.
void runMainQueueItems();

}  // namespace dispatch
