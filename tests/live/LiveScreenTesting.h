#pragma once
// Helpers of the live screen tests: letting Qt's events and the main queue run for a while.

#include <QApplication>
#include <QElapsedTimer>

#include "platform/dispatch/DispatchQueue.h"

namespace livetest {

// Runs Qt's events and the pumpable main queue for about `milliseconds` (at least one round).
inline void pumpFor(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  do {
    QApplication::processEvents();
    dispatch::MainLoop::pump();
  } while (timer.elapsed() < milliseconds);
}

}  // namespace livetest
