/*
 * Plays the person in a journey: it finds widgets in the live window, sends them mouse clicks and
 * keeps the event loop turning while it waits. The first failure sets failed_, after which waits
 * and clicks return false at once and shot keeps no more pictures, so the rest of a walk runs
 * through quickly and the first cause stays the one reported. clickButton waits for its button,
 * while click and clickAt need the widget to be visible already.
 */
#include "tests/app/Driver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"

namespace apptest {

Driver::Driver(uikit::Window& window, QString shotsFolder) : window_(window), shots_(shotsFolder) {
  shots_.mkpath(".");
}

bool Driver::waitFor(const std::function<bool()>& done, const std::string& what, int milliseconds) {
  if (failed_) return false;
  QElapsedTimer timer;
  timer.start();
  // The condition is tested before the clock, so one that came true during the last round still
  // counts. Processing events here is what lets the app move on while the walk is waiting.
  while (!done()) {
    if (timer.elapsed() > milliseconds) {
      fail("waited " + std::to_string(milliseconds) + " ms for " + what);
      return false;
    }
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

uikit::Screen* Driver::visibleScreen() const {
  uikit::Screen* screen = window_.topScreen();
  // Descends through containers to the screen a person sees: a tab bar holding a navigation
  // controller gives that controller's top screen. An empty container is returned itself, and the
  // depth limit ends the descent after 16 steps.
  for (int depth = 0; screen && depth < 16; ++depth) {
    if (auto* navigation = qobject_cast<uikit::NavigationController*>(screen)) {
      if (!navigation->topScreen()) return screen;
      screen = navigation->topScreen();
    } else if (auto* tabs = qobject_cast<uikit::TabBarController*>(screen)) {
      if (!tabs->selectedScreen()) return screen;
      screen = tabs->selectedScreen();
    } else {
      return screen;
    }
  }
  return screen;
}

QAbstractButton* Driver::visibleButton(const QString& text) const {
  for (auto* button : window_.findChildren<QAbstractButton*>()) {
    // Hidden or disabled buttons do not match, so clickButton goes on waiting until the button can
    // be used.
    if (button->isVisible() && button->isEnabled() && button->text() == text) return button;
  }
  return nullptr;
}

bool Driver::click(QWidget* widget, const std::string& what) {
  // A null widget is passed on with an empty point, and clickAt turns it into a failure.
  return clickAt(widget, widget ? widget->rect().center() : QPoint(), what);
}

bool Driver::clickAt(QWidget* widget, QPoint point, const std::string& what) {
  if (failed_) return false;
  if (!widget || !widget->isVisible()) {
    fail("cannot click " + what + ": it is not on the screen");
    return false;
  }
  QTest::mouseClick(widget, Qt::LeftButton, {}, point);
  return true;
}

bool Driver::clickButton(const QString& text) {
  QAbstractButton* button = nullptr;
  if (!waitFor([&] { return (button = visibleButton(text)) != nullptr; },
               "a button \"" + text.toStdString() + "\""))
    return false;
  return click(button, "the button \"" + text.toStdString() + "\"");
}

void Driver::answerPermissionQuestions(bool allow) {
  // The timer belongs to the window and keeps ticking, so it answers questions that come up later,
  // also while waitFor is processing events.
  auto* timer = new QTimer(&window_);
  QObject::connect(timer, &QTimer::timeout, &window_, [this, allow] {
    auto* alert = qobject_cast<uikit::AlertController*>(window_.topScreen());
    if (!alert || !alert->isViewLoaded() || !alert->view()->isVisible()) return;
    // The permission questions have exactly two answers: don't allow (cancel) and allow.
    if (alert->actions().size() != 2) return;
    // The order matters because the button is picked by index below: 0 refuses, 1 allows.
    if (alert->actions()[0].style != uikit::AlertController::Action::Style::cancel) return;
    auto* button = alert->button(allow ? 1 : 0);
    if (button && button->isVisible()) QTest::mouseClick(button, Qt::LeftButton);
  });
  timer->start(100);
}

void Driver::shot(const QString& name) {
  // After a failure only the failure's own picture: later steps did not happen.
  if (failed_) return;
  // Lets pending layout and painting finish before the window is grabbed.
  QApplication::processEvents();
  // The running number keeps the pictures in step order: a first shot called "notice-1" becomes
  // "01-notice-1.png".
  QString file =
      shots_.filePath(QString("%1-%2.png").arg(++shotNumber_, 2, 10, QChar('0')).arg(name));
  if (!window_.grab().save(file, "PNG"))
    std::fprintf(stderr, "cannot write %s\n", file.toLocal8Bit().constData());
}

void Driver::keep(const QString& file, const QString& name) {
  QString copy = shots_.filePath(name);
  // QFile::copy does not overwrite, so an earlier copy has to go first.
  QFile::remove(copy);
  if (!QFile::copy(file, copy))
    std::fprintf(stderr, "cannot keep %s\n", file.toLocal8Bit().constData());
}

void Driver::fail(const std::string& message) {
  if (failed_) return;
  std::fprintf(stderr, "FAILED: %s\n", message.c_str());
  // What stood on top, for a failure that a later run does not repeat.
  static const char* const kAppearances[] = {"disappeared", "appearing", "appeared",
                                             "disappearing"};
  std::string chain;
  for (uikit::Screen* screen = window_.topScreen(); screen;) {
    // The appearance's value is the index into kAppearances, so those names must follow the order
    // of the enum.
    chain += std::string(chain.empty() ? "" : " > ") + screen->metaObject()->className() + " (" +
             kAppearances[static_cast<int>(screen->appearance())] + ")";
    if (auto* navigation = qobject_cast<uikit::NavigationController*>(screen))
      screen = navigation->topScreen();
    else if (auto* tabs = qobject_cast<uikit::TabBarController*>(screen))
      screen = tabs->selectedScreen();
    else
      screen = nullptr;
  }
  std::fprintf(stderr, "on top: %s\n", chain.c_str());
  // Taken before failed_ is set, because shot does nothing afterwards.
  shot("failure");
  failed_ = true;
}

}  // namespace apptest
