#pragma once
// What the shell's screen tests share: waiting on the event loop, and keeping screenshots. With
// SHELL_SCREENSHOTS set (a folder), the screens under test are written there as PNG files; run
// the test under Xvfb with QT_QPA_PLATFORM=xcb to see them as a window shows them.

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <cstdlib>
#include <functional>

namespace shelltest {

inline bool waitUntil(const std::function<bool()>& done, int milliseconds = 8000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > milliseconds) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

inline void keepScreenshot(QWidget& window, const char* name) {
  const char* folder = std::getenv("SHELL_SCREENSHOTS");
  if (!folder) return;
  QApplication::processEvents();
  window.grab().save(QString("%1/%2.png").arg(folder, name));
}

}  // namespace shelltest
