#pragma once
// What the flow screen tests share (the application comes from tests/support/QtEnvironment.cpp):
// transitions without animation, a way to let the main queue and pending paints run, and image
// comparison.
#include <QApplication>
#include <QImage>
#include <QTest>

#include "platform/ui/Screen.h"

namespace flow_test {

inline void ensureApplication() {
  uikit::Screen::setAnimationsEnabled(false);
}

// Runs the event loop (and with it the main queue) for a moment.
inline void settle(int milliseconds = 20) {
  QTest::qWait(milliseconds);
}

inline bool sameImage(const QImage& a, const QImage& b) {
  return !a.isNull() &&
         a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace flow_test
